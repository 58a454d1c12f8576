#!/usr/bin/env bash
# The player's figures on a 10-minute 128 kbit/s MP3 made here, on the silent real-time
# device: Open to psOpen (goal < 30 ms) and the player threads' CPU time per second of
# sound, decoding included (goal < 2 % of one core).
#   bash bench/player_bench.sh [BUILD_DIR] [SECONDS]      (defaults: build, 20)
set -euo pipefail
source "$(dirname "$0")/common.sh"
seconds=${2:-20}
need sox lame
need_built "$build/bin/player_bench"
song=$work/song.mp3
sox -q -n -r 44100 -c 2 -b 16 -t raw - synth 600 sine 440 pinknoise vol 0.3 |
    lame --quiet -r -s 44.1 --bitwidth 16 -b 128 -q 7 - "$song"

CELDOMO_AUDIO_DEVICE=null CELDOMO_BENCH_MP3=$song CELDOMO_BENCH_SECONDS=$seconds \
    "$build/bin/player_bench" --benchmark_format=console
