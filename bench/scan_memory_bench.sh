#!/usr/bin/env bash
# The heap the waveform adds per open song (goal < 4 MiB): the scan's peak and what stays
# after it, for a 10-minute and a 103-minute 192 kbit/s MP3 and a 10-minute WAV made from real
# recorded music (frozen-bubble-data), each alone and then opened one after another.
#   bash bench/scan_memory_bench.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
music=/usr/share/games/frozen-bubble/snd
for tool in ffmpeg lame; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash tools/setup.sh)" >&2; exit 1; }
done
[ -x "$build/bin/scan_memory_bench" ] || { echo "bench: $build/bin/scan_memory_bench not built" >&2; exit 1; }
[ -r "$music/frozen-mainzik-1p.ogg" ] || { echo "bench: frozen-bubble-data is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The songs of bench/peaks_vs_mpg123.sh: ten minutes of the game's tunes, and ten copies of
# it without information frames joined with three minutes more.
ffmpeg -v error -y -i "$music/frozen-mainzik-1p.ogg" -i "$music/frozen-mainzik-2p.ogg" \
    -i "$music/introzik.ogg" -filter_complex \
    "[0:a][1:a][2:a][0:a][1:a]concat=n=5:v=0:a=1,atrim=0:600,aresample=44100" -ac 2 \
    -c:a pcm_s16le "$work/ten.wav"
lame --quiet -b 192 "$work/ten.wav" "$work/ten.mp3"
lame --quiet -t -b 192 "$work/ten.wav" "$work/plain.mp3"
ffmpeg -v error -y -i "$work/ten.wav" -t 180 "$work/three.wav"
lame --quiet -t -b 192 "$work/three.wav" "$work/three.mp3"
for _ in 1 2 3 4 5 6 7 8 9 10; do cat "$work/plain.mp3"; done >"$work/long.mp3"
cat "$work/three.mp3" >>"$work/long.mp3"
rm -f "$work/three.wav" "$work/plain.mp3" "$work/three.mp3"
"$build/bin/scan_memory_bench" "$work/ten.mp3" "$work/long.mp3" "$work/ten.wav"
