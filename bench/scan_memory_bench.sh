#!/usr/bin/env bash
# The heap the waveform adds per open song (goal < 4 MiB): the scan's peak and what stays
# after it, for a 10-minute and a 103-minute 192 kbit/s MP3 and a 10-minute WAV made from real
# recorded music (frozen-bubble-data), each alone and then opened one after another.
#   bash bench/scan_memory_bench.sh [BUILD_DIR]      (default: build)
set -euo pipefail
source "$(dirname "$0")/common.sh"
need_built "$build/bin/scan_memory_bench"
# The songs of bench/peaks_vs_mpg123.sh, and the ten minutes as WAV.
music_songs
"$build/bin/scan_memory_bench" "$work/ten.mp3" "$work/long.mp3" "$work/ten.wav"
