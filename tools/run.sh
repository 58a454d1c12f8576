#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it, with the reference ringtone
# service on loopback for the program's run unless CELDOMO_RING_SERVICE names another
# (tools/with-ringservice.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

if [ -x build/bin/celdomo ]; then
    exec bash tools/with-ringservice.sh build/bin/celdomo "$@"
fi
exec build/bin/ringcut --help
