#!/usr/bin/env bash
# Times `ringcut --peaks 2000` (the waveform scan, MPEG decoded in parallel chunks) against
# `mpg123 -s` decoding the same file to /dev/null, on a 10-minute and a 103-minute 192 kbit/s
# MP3 made from real recorded music (frozen-bubble-data). Prints both times and the ratio
# ringcut/mpg123: goal at most 0.35 with 4 or more cores, at most 0.7 on 2 cores (run once
# more under `taskset -c 0,1` for that figure).
#   bash bench/peaks_vs_mpg123.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
ringcut=$build/bin/ringcut
music=/usr/share/games/frozen-bubble/snd
for tool in hyperfine ffmpeg lame mpg123; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash tools/setup.sh)" >&2; exit 1; }
done
[ -x "$ringcut" ] || { echo "bench: $ringcut not built" >&2; exit 1; }
[ -r "$music/frozen-mainzik-1p.ogg" ] || { echo "bench: frozen-bubble-data is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Ten minutes of the game's three tunes one after the other, then that encoded without an
# information frame so that copies of it join into one long stream.
ffmpeg -v error -y -i "$music/frozen-mainzik-1p.ogg" -i "$music/frozen-mainzik-2p.ogg" \
    -i "$music/introzik.ogg" -filter_complex \
    "[0:a][1:a][2:a][0:a][1:a]concat=n=5:v=0:a=1,atrim=0:600,aresample=44100" -ac 2 \
    "$work/ten.wav"
lame --quiet -b 192 "$work/ten.wav" "$work/ten.mp3"
lame --quiet -t -b 192 "$work/ten.wav" "$work/plain.mp3"
ffmpeg -v error -y -i "$work/ten.wav" -t 180 "$work/three.wav"
lame --quiet -t -b 192 "$work/three.wav" "$work/three.mp3"
for _ in 1 2 3 4 5 6 7 8 9 10; do cat "$work/plain.mp3"; done >"$work/long.mp3"
cat "$work/three.mp3" >>"$work/long.mp3"
rm -f "$work"/*.wav

cores=$(nproc)
for song in ten long; do
    file=$work/$song.mp3
    hyperfine --style basic --warmup 2 --min-runs 5 --export-csv "$work/$song.csv" \
        -n ringcut "$ringcut --peaks 2000 $file >/dev/null" \
        -n mpg123 "mpg123 -q -s $file >/dev/null" >/dev/null
    goal=0.35
    [ "$cores" -le 2 ] && goal=0.7
    minutes=$(( $(stat -c %s "$file") * 8 / 192000 / 60 ))
    awk -F, -v name="$song.mp3 (${minutes} min)" -v goal="$goal" -v cores="$cores" '
        NR > 1 { mean[$1] = $2 }
        END {
            ratio = mean["ringcut"] / mean["mpg123"]
            printf "%s, %d cores: ringcut --peaks 2000 %.0f ms, mpg123 -s %.0f ms, ratio %.3f (goal <= %s): %s\n",
                name, cores, mean["ringcut"] * 1000, mean["mpg123"] * 1000, ratio, goal,
                ratio <= goal ? "met" : "NOT met"
        }' "$work/$song.csv"
done
