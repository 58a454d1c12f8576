#!/usr/bin/env bash
# Renders the skin gallery on a virtual X screen and keeps its screenshot in the build folder.
# Exit 77 (skipped) when no virtual X server is installed.
set -euo pipefail
gallery=$1
out=$2
if ! command -v xvfb-run >/dev/null; then
    echo "xvfb-run not installed: skipped"
    exit 77
fi
exec xvfb-run -a -s "-screen 0 1600x1000x24" env QT_QPA_PLATFORM=xcb "$gallery" --screenshot "$out"
