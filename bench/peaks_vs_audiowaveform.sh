#!/usr/bin/env bash
# Times `ringcut --peaks-format dat --pixels-per-second 100 SONG > out.dat` against BBC
# audiowaveform making the same file (`-i SONG -o out.dat --pixels-per-second 100 -b 16`), on a
# 10-minute 192 kbit/s MP3 and a 24-bit FLAC of the same real recorded music
# (frozen-bubble-data). The two run in turn, REPS times each (default 7, the order swapped
# every repetition so that neither always finds the caches warm); prints both medians and the
# ratio ringcut/audiowaveform, goal below 1. Run once more under `taskset -c 0,1` for the
# 2-core figure.
# It also checks that audiowaveform reads our .dat (its JSON of it holds our --peaks-format json
# values) and that our pixels agree with its own .dat of a mono MP3 and FLAC of the music: the
# same rate, samples per pixel and pixel count, and each pixel's minimum and maximum within
# TOLERANCE 16-bit steps (default 2: the two use different MP3 decoders).
# audiowaveform is not packaged in Debian: set AUDIOWAVEFORM to a built one (or have it on
# PATH); without it only our times are printed.
#   AUDIOWAVEFORM=/path/to/audiowaveform bash bench/peaks_vs_audiowaveform.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/common.sh"
ringcut=$build/bin/ringcut
reps=${REPS:-7}
tolerance=${TOLERANCE:-2}
need_built "$ringcut"
aw=${AUDIOWAVEFORM:-$(command -v audiowaveform || true)}
if [ -n "$aw" ] && [ ! -x "$aw" ]; then
    echo "bench: AUDIOWAVEFORM=$aw is not a program" >&2
    exit 1
fi
[ -n "$aw" ] || echo "bench: audiowaveform not given (set AUDIOWAVEFORM=...): its rows are skipped"
music_songs
rm -f "$work/long.mp3"
ffmpeg -v error -y -i "$work/ten.wav" -af volume=0.9 -c:a flac -sample_fmt s32 "$work/ten24.flac"
ffmpeg -v error -y -i "$work/ten.wav" -ac 1 -c:a pcm_s16le "$work/mono.wav"
ffmpeg -v error -y -i "$work/mono.wav" -af volume=0.9 -c:a flac -sample_fmt s32 \
    "$work/mono24.flac"
lame --quiet -t -b 128 "$work/mono.wav" "$work/mono.mp3"
rm -f "$work/ten.wav" "$work/mono.wav"

ours() { "$ringcut" --peaks-format dat --pixels-per-second 100 "$1" >"$work/ours.dat"; }
peer() { "$aw" -q -i "$1" -o "$work/peer.dat" --pixels-per-second 100 -b 16; }
# Milliseconds one run of the command takes.
timed() {
    local start end
    start=$(date +%s%N)
    "$@"
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}
median() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END {
    print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
# "SAMPLE_RATE SAMPLES_PER_PIXEL PIXELS" from the header (version 1 has 5 fields, version 2
# adds the channel count), and then the pixels as "MIN MAX" lines (one channel).
headsize() { [ "$(od -An -t u4 -N 4 "$1" | tr -d ' ')" = 1 ] && echo 20 || echo 24; }
header() { od -An -v -t u4 -j 8 -N 12 "$1" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
pixels() { od -An -v -t d2 -w4 -j "$(headsize "$1")" "$1"; }
data() { sed 's/.*"data":\[//; s/\].*//' "$1"; }

echo "== ringcut --peaks-format dat --pixels-per-second 100, $(nproc) cores, median of $reps"
for song in ten.mp3 ten24.flac; do
    file=$work/$song
    ours "$file"
    [ -n "$aw" ] && peer "$file"  # a warm-up each
    mine=""
    theirs=""
    for ((i = 0; i < reps; i++)); do
        if [ $((i % 2)) -eq 0 ] || [ -z "$aw" ]; then
            mine+=" $(timed ours "$file")"
            [ -n "$aw" ] && theirs+=" $(timed peer "$file")"
        else
            theirs+=" $(timed peer "$file")"
            mine+=" $(timed ours "$file")"
        fi
    done
    m=$(echo "$mine" | median)
    if [ -z "$aw" ]; then
        echo "$song: ringcut ${m} ms; audiowaveform skipped (not given)"
        continue
    fi
    t=$(echo "$theirs" | median)
    awk -v s="$song" -v m="$m" -v t="$t" 'BEGIN {
        r = m / t
        printf "%s: ringcut %s ms, audiowaveform %s ms, ratio %.2f (goal < 1): %s\n",
            s, m, t, r, r < 1 ? "met" : "NOT met" }'

done

# The agreement check, on mono songs: audiowaveform mixes the channels into one before taking
# its peaks where ours are over all channels, and it trims the encoder delay a LAME tag gives
# where our decode keeps every frame (as our marks count them), so the stereo, tagged song
# above is 2.5 pixels apart from its picture. A mono MP3 without the tag and a mono 24-bit FLAC
# make the same pixels in both.
[ -n "$aw" ] || exit 0
disagree=0
echo "== agreement with audiowaveform's own .dat (mono songs), within $tolerance steps"
for song in mono.mp3 mono24.flac; do
    file=$work/$song
    ours "$file"
    peer "$file"
    "$ringcut" --peaks-format json --pixels-per-second 100 "$file" >"$work/ours-own.json"
    if "$aw" -q -i "$work/ours.dat" -o "$work/ours.json" && [ -s "$work/ours.json" ]; then
        opened="audiowaveform reads ours"
        [ "$(data "$work/ours.json")" = "$(data "$work/ours-own.json")" ] ||
            opened="$opened, but its JSON of it is NOT our --peaks-format json"
    else
        opened="audiowaveform does NOT read ours"
    fi
    a=$(header "$work/ours.dat")
    b=$(header "$work/peer.dat")
    paste <(pixels "$work/ours.dat") <(pixels "$work/peer.dat") | awk -v tol="$tolerance" \
        -v s="$song" -v opened="$opened" -v a="$a" -v b="$b" '
        NF == 4 {
            n++
            d = ($1 > $3 ? $1 - $3 : $3 - $1)
            e = ($2 > $4 ? $2 - $4 : $4 - $2)
            if (e > d) d = e
            if (d > worst) worst = d
            if (d <= tol) near++
            sum += d
        }
        NF != 4 { uneven++ }
        END {
            share = n ? near / n : 0
            ok = (a == b && !uneven && share == 1 && opened == "audiowaveform reads ours")
            printf "%s: %s; rate, samples per pixel, pixels %s (ours %s, audiowaveform %s); %d pixels, %.2f %% within %d, mean difference %.2f, largest %d: %s\n",
                s, opened, a == b ? "equal" : "DIFFER", a, b, n, 100 * share, tol,
                n ? sum / n : 0, worst, ok ? "agree" : "DO NOT agree"
            exit !ok
        }' || disagree=1
done
exit "$disagree"
