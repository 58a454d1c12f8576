#!/usr/bin/env bash
# Rings of the suggested part of 20 songs (MP3s of recorded music, frozen-bubble-data, 90 s
# each): one `ringcut --out-dir` run against a shell loop of the same single ringcut runs, in
# one go. Prints both times and the ratio batch/loop (below 1: the batch is faster).
#   bash bench/batch_vs_loop.sh [BUILD_DIR] [JOBS]   (default: build, the number of cores)
set -euo pipefail
source "$(dirname "$0")/common.sh"
ringcut=$build/bin/ringcut
jobs=${2:-$(nproc)}
need hyperfine
need_built "$ringcut"
music_songs
mkdir -p "$work/songs" "$work/batch" "$work/loop"
songs=()
for i in $(seq 1 20); do
    song="$work/songs/song$i.mp3"
    ffmpeg -v error -y -ss $(((i * 23) % 500)) -t 90 -i "$work/ten.wav" -c:a libmp3lame \
        -b:a 192k "$song"
    songs+=("$song")
done
rm -f "$work/ten.wav" "$work/ten.mp3" "$work/long.mp3"

options="--quiet --suggest --preset small"
batch_cmd="rm -f $work/batch/*; $ringcut --out-dir $work/batch -j $jobs $options ${songs[*]} 2>/dev/null"
loop_cmd="for s in ${songs[*]}; do $ringcut $options \$s $work/loop/\$(basename \$s); done"

hyperfine --style basic --warmup 1 --min-runs 5 --export-csv "$work/times.csv" \
    -n batch "$batch_cmd" -n loop "$loop_cmd"
[ "$(ls "$work/batch" | wc -l)" -eq 20 ] || { echo "bench: the batch did not write 20 rings" >&2; exit 1; }

awk -F, -v jobs="$jobs" '
    NR > 1 { mean[$1] = $2 }
    END {
        printf "20 songs: batch (-j %d) %.2f s, shell loop %.2f s, ratio batch/loop %.3f\n",
            jobs, mean["batch"], mean["loop"], mean["batch"] / mean["loop"]
    }' "$work/times.csv"
