#!/usr/bin/env bash
# Times ringcut against sox on the same job, in one run: a 30 s section with 2 s fades and
# gain 20000 (x2) cut out of a 10-minute 44.1 kHz 16-bit stereo WAV. Prints both times, the
# ratio ringcut/sox (goal: at most 1.0) and the peak memory of each (goal for ringcut: under
# 20 MiB).
#   bash bench/ringcut_vs_sox.sh [BUILD_DIR]      (default: build)
set -euo pipefail
source "$(dirname "$0")/common.sh"
ringcut=$build/bin/ringcut
need hyperfine sox /usr/bin/time
need_built "$ringcut"
song=$work/song.wav
sox -q -n -r 44100 -c 2 -b 16 "$song" synth 600 sine 440 sine 660 vol 0.4

# The same job for both: section 60 s..90 s, fade in 2 s, fade out 2 s, amplitude x2.
ring_cmd="$ringcut --quiet --start 60000 --end 90000 --fade-in 2000 --fade-out 2000 --gain 20000 $song $work/ring.wav"
sox_cmd="sox -q -V1 $song $work/sox.wav trim 60 30 vol 2 fade t 2 30 2"

hyperfine --style basic --warmup 3 --min-runs 20 --export-csv "$work/times.csv" \
    -n ringcut "$ring_cmd" -n sox "$sox_cmd"

peak_kib() {
    /usr/bin/time -f %M -o "$work/mem" "$@" >/dev/null 2>&1
    cat "$work/mem"
}
ring_mem=$(peak_kib $ring_cmd)
sox_mem=$(peak_kib $sox_cmd)

awk -F, -v rm="$ring_mem" -v sm="$sox_mem" '
    NR > 1 { mean[$1] = $2 }
    END {
        ratio = mean["ringcut"] / mean["sox"]
        printf "ringcut mean %.2f ms, sox mean %.2f ms, ratio %.3f (goal <= 1.0): %s\n",
            mean["ringcut"] * 1000, mean["sox"] * 1000, ratio, ratio <= 1.0 ? "met" : "NOT met"
        printf "peak memory: ringcut %.1f MiB (goal < 20 MiB: %s), sox %.1f MiB\n",
            rm / 1024, rm < 20 * 1024 ? "met" : "NOT met", sm / 1024
    }' "$work/times.csv"
