#!/usr/bin/env bash
# The suggested section's analysis time after the decode on a 10-minute and a 103-minute song
# of real music (frozen-bubble-data's tunes; goals < 300 ms and < 1.5 s) and the score of the
# evaluation set (twenty songs of known form: starts within 1.5 s of a chorus start).
#   bash bench/chorus_bench.sh [BUILD_DIR]      (default: build)
set -euo pipefail
source "$(dirname "$0")/common.sh"
need_built "$build/bin/chorus_bench"
music_songs
CELDOMO_BENCH_SONG=$work/ten.wav CELDOMO_BENCH_LONG_SONG=$work/long.mp3 \
    "$build/bin/chorus_bench" --benchmark_format=console
