#!/usr/bin/env bash
# Times `ringcut --peaks 2000` (the waveform scan, MPEG decoded in parallel chunks) against
# `mpg123 -s` decoding the same file to /dev/null, on a 10-minute and a 103-minute 192 kbit/s
# MP3 made from real recorded music (frozen-bubble-data). Prints both times and the ratio
# ringcut/mpg123: goal at most 0.35 with 4 or more cores, at most 0.7 on 2 cores (run once
# more under `taskset -c 0,1` for that figure).
#   bash bench/peaks_vs_mpg123.sh [BUILD_DIR]      (default: build)
set -euo pipefail
source "$(dirname "$0")/common.sh"
ringcut=$build/bin/ringcut
need hyperfine mpg123
need_built "$ringcut"
music_songs
rm -f "$work/ten.wav"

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
