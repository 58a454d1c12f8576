#!/usr/bin/env bash
# The MPEG figures, in one run on a 10-minute 192 kbit/s MP3 made here:
# 1. mpeg_bench: open with the whole-file frame index built (goal: median under 15 ms);
# 2. the ring job (30 s from 60 s, 2 s fades, gain x2, 128 kbit/s MP3) through ringcut,
#    ffmpeg and sox, and the physical floor: lame -b 128 -q 5 encoding the same 30 s of PCM
#    plus mpg123 decoding them. Goals: ringcut faster than ffmpeg and sox, and within 1.1
#    times the floor. Prints every time and the ratios.
#   bash bench/mpeg_ring_bench.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
ringcut=$build/bin/ringcut
for tool in hyperfine sox ffmpeg lame mpg123; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash tools/setup.sh)" >&2; exit 1; }
done
for bin in "$ringcut" "$build/bin/mpeg_bench"; do
    [ -x "$bin" ] || { echo "bench: $bin not built" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
song=$work/song.mp3
# Ten minutes of a tone over noise, so the frames are not all alike.
sox -q -n -r 44100 -c 2 -b 16 -t raw - synth 600 sine 440 pinknoise vol 0.3 |
    lame --quiet -r -s 44.1 --bitwidth 16 -b 192 -q 7 - "$song"

echo "== open with the frame index (10-minute 192 kbit/s MP3)"
CELDOMO_BENCH_MP3=$song "$build/bin/mpeg_bench" --benchmark_filter=BM_MPEGOpenWithIndex \
    --benchmark_format=csv 2>/dev/null >"$work/open.csv"
awk -F, '/_median"?,/ {
        gsub(/"/, "", $1)
        printf "open median %.2f ms (goal < 15 ms): %s\n", $3, $3 < 15 ? "met" : "NOT met"
    }' "$work/open.csv"

# The floor's input: the same 30 s as PCM, decoded once here (1152 samples a frame).
first=$((60 * 44100 / 1152))
count=$((30 * 44100 / 1152))
mpg123 -q --no-gapless -k "$first" -n "$count" -e s16 -O "$work/section.raw" "$song"

ring_cmd="$ringcut --quiet --start 60000 --end 90000 --fade-in 2000 --fade-out 2000 --gain 20000 --bitrate 128 $song $work/ring.mp3"
ffmpeg_cmd="ffmpeg -v error -y -ss 60 -t 30 -i $song -af volume=2,afade=t=in:d=2,afade=t=out:st=28:d=2 -c:a libmp3lame -b:a 128k -compression_level 5 $work/ffmpeg.mp3"
# -C 128.5: 128 kbit/s at LAME quality 5, as the others.
sox_cmd="sox -q -V1 $song -C 128.5 $work/sox.mp3 trim 60 30 vol 2 fade t 2 30 2"
lame_cmd="lame --quiet -r -s 44.1 --bitwidth 16 -b 128 -q 5 $work/section.raw $work/floor.mp3"
mpg123_cmd="mpg123 -q --no-gapless -k $first -n $count -e s16 -O $work/floor.raw $song"

echo "== the ring job"
hyperfine --style basic --warmup 2 --min-runs 10 --export-csv "$work/times.csv" \
    -n ringcut "$ring_cmd" -n ffmpeg "$ffmpeg_cmd" -n sox "$sox_cmd" \
    -n floor-lame "$lame_cmd" -n floor-mpg123 "$mpg123_cmd"

awk -F, '
    NR > 1 { mean[$1] = $2 }
    END {
        floor = mean["floor-lame"] + mean["floor-mpg123"]
        r = mean["ringcut"]
        printf "ringcut %.1f ms, ffmpeg %.1f ms, sox %.1f ms, floor %.1f ms (lame %.1f + mpg123 %.1f)\n",
            r * 1000, mean["ffmpeg"] * 1000, mean["sox"] * 1000, floor * 1000,
            mean["floor-lame"] * 1000, mean["floor-mpg123"] * 1000
        printf "ringcut/ffmpeg %.3f (goal < 1): %s\n", r / mean["ffmpeg"], r < mean["ffmpeg"] ? "met" : "NOT met"
        printf "ringcut/sox    %.3f (goal < 1): %s\n", r / mean["sox"], r < mean["sox"] ? "met" : "NOT met"
        printf "ringcut/floor  %.3f (goal <= 1.1): %s\n", r / floor, r <= 1.1 * floor ? "met" : "NOT met"
    }' "$work/times.csv"
