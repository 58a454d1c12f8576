#!/usr/bin/env bash
# Decoding a 10-minute WMA v2 song (128 kbit/s) to PCM: TWMADecoder (bench binary, whole
# process: open, index, decode) against `ffmpeg -i f.wma -f s16le -y /dev/null`, in the same
# run. Best of RUNS runs each, alternating. Exit status 1 when ours is slower.
# Usage: bench/wma_vs_ffmpeg.sh [build folder]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-5}
bench="$build/bin/wma_bench"
[ -x "$bench" ] || { echo "build $bench first"; exit 2; }
song="$build/bench-data/ten_minutes_v2_128k.wma"
if [ ! -s "$song" ]; then
    mkdir -p "$(dirname "$song")"
    # A tone with pink noise, so the coder has real work in every band.
    ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=600" \
        -f lavfi -i "anoisesrc=d=600:c=pink:r=44100:a=0.2" \
        -filter_complex "[0:a][1:a]amerge=inputs=2[out]" -map "[out]" -ac 2 \
        -c:a wmav2 -b:a 128k "$song"
fi

now() { date +%s.%N; }
best_ours=999999
best_ffmpeg=999999
for ((i = 0; i < runs; i++)); do
    t0=$(now)
    "$bench" --decode "$song" >/dev/null
    t1=$(now)
    ffmpeg -v error -nostdin -i "$song" -f s16le -y /dev/null
    t2=$(now)
    best_ours=$(awk -v s="$t0" -v e="$t1" -v b="$best_ours" 'BEGIN {d = e - s; print (d < b) ? d : b}')
    best_ffmpeg=$(awk -v s="$t1" -v e="$t2" -v b="$best_ffmpeg" 'BEGIN {d = e - s; print (d < b) ? d : b}')
done
ratio=$(awk -v a="$best_ours" -v b="$best_ffmpeg" 'BEGIN {printf "%.2f", a / b}')
printf 'wma decode, 10 min v2 128k: TWMADecoder %.3f s, ffmpeg %.3f s, ratio %s (best of %d)\n' \
    "$best_ours" "$best_ffmpeg" "$ratio" "$runs"
awk -v r="$ratio" 'BEGIN {exit (r <= 1.0) ? 0 : 1}'
