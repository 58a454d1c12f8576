#!/usr/bin/env bash
# What a ring job costs beyond reading the song, on a 103-minute 128 kbit/s MP3 made here:
# the peak memory of `ringcut --info` (the decoder choice: open and frame index) against a
# 30 s WAV and MP3 cut, and with strace present the bytes each reads. Goal: a cut's peak
# memory within 2 MiB of the choice's (the job's buffers; the song is opened once), and its
# reads within 1.1 times the choice's.
#   bash bench/ringcut_long_song.sh [BUILD_DIR]      (default: build)
set -euo pipefail
source "$(dirname "$0")/common.sh"
ringcut=$build/bin/ringcut
need sox lame /usr/bin/time
need_built "$ringcut"
song=$work/song.mp3
sox -q -n -r 44100 -c 2 -b 16 -t raw - synth 6180 sine 440 pinknoise vol 0.3 |
    lame --quiet -r -s 44.1 --bitwidth 16 -b 128 -q 9 - "$song"

peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
reads() {
    strace -f -qq -e trace=read,pread64 -o "$work/trace" "$@" >/dev/null 2>&1
    awk '{ for (i = 1; i <= NF; i++) if ($i == "=") s += $(i + 1) } END { print s + 0 }' "$work/trace"
}

cut=(--quiet --start 60000 --end 90000 "$song")
info_kib=$(peak "$ringcut" --info "$song")
wav_kib=$(peak "$ringcut" "${cut[@]}" "$work/ring.wav")
mp3_kib=$(peak "$ringcut" "${cut[@]}" "$work/ring.mp3")
echo "peak memory: choice $info_kib KiB, WAV cut $wav_kib KiB, MP3 cut $mp3_kib KiB"
for kib in "$wav_kib" "$mp3_kib"; do
    extra=$((kib - info_kib))
    echo "cut - choice = $extra KiB (goal < 2048): $([ "$extra" -lt 2048 ] && echo met || echo 'NOT met')"
done
if command -v strace >/dev/null; then
    info_bytes=$(reads "$ringcut" --info "$song")
    cut_bytes=$(reads "$ringcut" "${cut[@]}" "$work/ring.wav")
    awk -v i="$info_bytes" -v c="$cut_bytes" 'BEGIN {
        printf "bytes read: choice %d, WAV cut %d, ratio %.2f (goal < 1.1): %s\n",
            i, c, c / i, c / i < 1.1 ? "met" : "NOT met"
    }'
else
    echo "bytes read: strace is missing, not measured"
fi
