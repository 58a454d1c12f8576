#!/usr/bin/env bash
# The suggested section's analysis time after the decode on a 10-minute song of real music
# (frozen-bubble-data, its three tunes one after the other): goal < 500 ms.
#   bash bench/chorus_bench.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
music=/usr/share/games/frozen-bubble/snd
command -v ffmpeg >/dev/null || { echo "bench: ffmpeg is missing (bash tools/setup.sh)" >&2; exit 1; }
[ -x "$build/bin/chorus_bench" ] || { echo "bench: $build/bin/chorus_bench not built" >&2; exit 1; }
[ -r "$music/introzik.ogg" ] || { echo "bench: frozen-bubble-data is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -y -i "$music/frozen-mainzik-1p.ogg" -i "$music/frozen-mainzik-2p.ogg" \
    -i "$music/introzik.ogg" -filter_complex \
    "[0:a][1:a][2:a][0:a][1:a]concat=n=5:v=0:a=1,atrim=0:600,aresample=44100" -ac 2 \
    -c:a pcm_s16le "$work/song.wav"
CELDOMO_BENCH_SONG=$work/song.wav "$build/bin/chorus_bench" --benchmark_format=console
