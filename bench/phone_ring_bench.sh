#!/usr/bin/env bash
# Times phone rings against the usual tools, in one run, on a 30 s section (60 s ... 90 s) of
# a 10-minute MP3 made from recorded music (frozen-bubble-data):
#   M4R   ringcut --bitrate 256 SONG ring.m4r   against ffmpeg -ss 60 -t 30 -i SONG -c:a aac
#         -b:a 256k out.m4a                        (goal: ratio at most 1.2)
#   Ogg   ringcut --quality 5 SONG ring.ogg     against oggenc -q 5 on the decoded section
#         (decoding it is not timed for oggenc)   (goal: ratio at most 1.2)
#   normalisation: the M4R and Ogg jobs with --normalize -14 against the same jobs without
#         (goal: less than 15 % added)
#   memory: an Ogg ring of the whole song (10 minutes, 106 MB of PCM) with and without
#         --normalize -14, time and peak resident size (goal: normalisation adds less than
#         16 MB: it holds no copy of the section)
#   bash bench/phone_ring_bench.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
ringcut=$build/bin/ringcut
music=/usr/share/games/frozen-bubble/snd/frozen-mainzik-1p.ogg
for tool in hyperfine ffmpeg oggenc /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash tools/setup.sh)" >&2; exit 1; }
done
[ -x "$ringcut" ] || { echo "bench: $ringcut not built" >&2; exit 1; }
[ -f "$music" ] || { echo "bench: $music is missing (frozen-bubble-data)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
song=$work/song.mp3
ffmpeg -v error -stream_loop 2 -i "$music" -t 600 -c:a libmp3lame -b:a 192k "$song"
section=$work/section.wav
ffmpeg -v error -ss 60 -t 30 -i "$song" "$section"

cut="$ringcut --quiet --start 60000 --end 90000"
hyperfine --style basic --warmup 2 --min-runs 15 --export-csv "$work/times.csv" \
    -n ringcut-m4r "$cut --bitrate 256 $song $work/ring.m4r" \
    -n ffmpeg-aac "ffmpeg -v error -y -ss 60 -t 30 -i $song -c:a aac -b:a 256k $work/out.m4a" \
    -n ringcut-ogg "$cut --quality 5 $song $work/ring.ogg" \
    -n oggenc "oggenc -Q -q 5 -o $work/out.ogg $section" \
    -n ringcut-m4r-normalize "$cut --bitrate 256 --normalize -14 $song $work/norm.m4r" \
    -n ringcut-ogg-normalize "$cut --quality 5 --normalize -14 $song $work/norm.ogg"

# Medians of the wall time (a shared machine's stray runs weigh less), and the CPU time
# (user + system) of the means beside them.
awk -F, '
    NR > 1 { median[$1] = $4; cpu[$1] = $5 + $6 }
    function report(what, a, b, goal, ratio) {
        ratio = median[a] / median[b]
        printf "%-24s %7.1f ms / %7.1f ms = %.3f (goal %s %.2f): %-7s CPU ratio %.3f\n", what,
            median[a] * 1000, median[b] * 1000, ratio, goal < 1.16 ? "<" : "<=", goal,
            ratio <= goal ? "met" : "NOT met", cpu[a] / cpu[b]
    }
    END {
        report("M4R: ringcut / ffmpeg", "ringcut-m4r", "ffmpeg-aac", 1.2)
        report("Ogg: ringcut / oggenc", "ringcut-ogg", "oggenc", 1.2)
        report("normalised M4R / plain", "ringcut-m4r-normalize", "ringcut-m4r", 1.15)
        report("normalised Ogg / plain", "ringcut-ogg-normalize", "ringcut-ogg", 1.15)
    }' "$work/times.csv"

# Time (s) and peak resident size (KB) of one whole-song job.
whole() {
    /usr/bin/time -f "%e %M" -o "$work/whole.txt" $ringcut --quiet --quality 5 "$@" "$song" \
        "$work/whole.ogg"
    cat "$work/whole.txt"
}
read -r plainTime plainKb < <(whole)
read -r normTime normKb < <(whole --normalize -14)
awk -v pt="$plainTime" -v pk="$plainKb" -v nt="$normTime" -v nk="$normKb" 'BEGIN {
    added = (nk - pk) / 1024
    printf "whole song normalised Ogg %6.2f s, %6.1f MB / plain %6.2f s, %6.1f MB: %+.1f MB (goal < 16 MB): %s\n",
        nt, nk / 1024, pt, pk / 1024, added, added < 16 ? "met" : "NOT met"
}'
