#!/usr/bin/env bash
# Quiet when idle, quick on every format: each figure against a peer in one run, as ratios
# (ours / peer).
#   1. waveform of a 24-bit FLAC and of an Ogg Vorbis song (10 minutes of real music):
#      `ringcut --peaks 2000` against BBC audiowaveform (-z 256), and against ffmpeg's
#      decode to nothing; goal <= 0.8 x audiowaveform
#   2. memory (largest resident set, /usr/bin/time) of a FLAC, Ogg and Opus job against
#      audiowaveform, goal <= 15 MB; start (a ring of the song's first 10 ms), goal <= 10 ms
#   3. wake-ups of the window program (voluntary context switches of all its threads, from
#      /proc/PID/task/*/status) over 10 s: idle without a song (goal <= 5/s) and playing a
#      10-minute MP3 (goal <= 50/s), with its CPU against `ffmpeg -re -f null` decoding the
#      same song in real time (goal <= 1.0 x); playing on the silent device and through
#      ALSA's null plugin
# audiowaveform is not packaged: set AUDIOWAVEFORM to a built one (or have it on PATH);
# without it the peaks are compared with ffmpeg's decode only.
#   bash bench/quiet_formats_bench.sh [BUILD_DIR] [SECONDS]      (defaults: build, 10)
set -euo pipefail
source "$(dirname "$0")/common.sh"
seconds=${2:-10}
ringcut=$build/bin/ringcut
celdomo=$build/bin/celdomo
need hyperfine ffmpeg Xvfb
need_built "$ringcut" "$celdomo"
aw=${AUDIOWAVEFORM:-$(command -v audiowaveform || true)}
music_songs
rm -f "$work/long.mp3" "$work/plain.mp3"
# A 24-bit FLAC with sound in the low bits too, an Ogg Vorbis and an Opus song.
ffmpeg -v error -y -i "$work/ten.wav" -af volume=0.9 -c:a flac -sample_fmt s32 "$work/ten24.flac"
ffmpeg -v error -y -i "$work/ten.wav" -c:a libvorbis -q:a 5 "$work/ten.ogg"
ffmpeg -v error -y -i "$work/ten.wav" -c:a libopus -b:a 128k "$work/ten.opus"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
mean_ms() { awk -F, -v name="$2" '$1 == name { printf "%.1f", $2 * 1000 }' "$1"; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g ? "met" : "NOT met") }'; }

echo "== waveform (ringcut --peaks 2000), $(nproc) cores"
for song in ten24.flac ten.ogg; do
    file=$work/$song
    cmds=(-n ringcut "$ringcut --peaks 2000 $file" -n ffmpeg "ffmpeg -v error -i $file -f null -")
    [ -n "$aw" ] && cmds+=(-n audiowaveform "$aw -q -i $file -o $work/out.dat -z 256")
    hyperfine -N --style none --warmup 1 --min-runs 5 --export-csv "$work/peaks.csv" \
        "${cmds[@]}" >/dev/null
    ours=$(mean_ms "$work/peaks.csv" ringcut)
    peer=$(mean_ms "$work/peaks.csv" ffmpeg)
    line="$song: ringcut ${ours} ms; ffmpeg decode ${peer} ms, ratio $(ratio "$ours" "$peer")"
    if [ -n "$aw" ]; then
        a=$(mean_ms "$work/peaks.csv" audiowaveform)
        r=$(ratio "$ours" "$a")
        line="$line; audiowaveform ${a} ms, ratio $r (goal <= 0.8): $(verdict "$r" 0.8)"
    fi
    echo "$line"
done

echo "== memory and start"
rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
for song in ten24.flac ten.ogg ten.opus; do
    file=$work/$song
    ours=$(rss "$ringcut" --peaks 2000 "$file")
    line="$song: ringcut --peaks $((ours / 1024)) MB (goal <= 15 MB): $(verdict "$ours" 15360)"
    if [ -n "$aw" ] && [ "$song" != ten.opus ]; then
        peer=$(rss "$aw" -q -i "$file" -o "$work/out.dat" -z 256)
        line="$line; audiowaveform $((peer / 1024)) MB, ratio $(ratio "$ours" "$peer")"
    fi
    # The start of a job: the first 10 ms of the song as a WAV ring, so the time is the
    # program's start and the song's opening (--info also measures the tempo, over the song).
    hyperfine -N --style none --warmup 2 --min-runs 10 --export-csv "$work/start.csv" \
        -n start "$ringcut --end 10 --quiet $file $work/start.wav" >/dev/null
    start=$(mean_ms "$work/start.csv" start)
    echo "$line; start (a 10 ms ring) ${start} ms (goal <= 10): $(verdict "$start" 10)"
done

echo "== wake-ups and CPU over ${seconds} s"
mkdir -m 700 "$work/run" "$work/home"
exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
trap 'kill $xpid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.05; done
display=:$(head -n1 "$work/displayfd")
# Voluntary switches and CPU ns of every thread of PID (threads that end in the window are
# not counted; none of ours do).
sample() {
    local pid=$1 t switches=0 cpu=0 v c
    for t in /proc/"$pid"/task/*; do
        v=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status" 2>/dev/null) || continue
        c=$(awk '{ print $1 }' "$t/schedstat" 2>/dev/null) || continue
        switches=$((switches + ${v:-0}))
        cpu=$((cpu + ${c:-0}))
    done
    echo "$switches $cpu"
}
# Prints "WAKEUPS_PER_S CPU_PERCENT" of PID over the window, after a settling time.
measure() {
    local pid=$1 a b
    sleep 3
    a=$(sample "$pid")
    sleep "$seconds"
    b=$(sample "$pid")
    awk -v a="$a" -v b="$b" -v s="$seconds" 'BEGIN {
        split(a, x, " "); split(b, y, " ")
        printf "%.1f %.3f\n", (y[1] - x[1]) / s, (y[2] - x[2]) / s / 1e7 }'
}
# The window on DEVICE (null: the silent device; benchnull: ALSA's own null plugin, so the
# ALSA path runs as with a sound card).
printf 'pcm.benchnull {\n    type null\n}\n' > "$work/home/.asoundrc"
window() {
    local device=$1
    shift
    XDG_RUNTIME_DIR=$work/run HOME=$work/home CELDOMO_AUDIO_DEVICE=$device DISPLAY=$display \
        CELDOMO_INSTANCE_NAME=celdomo-quiet-$$ "$celdomo" "$@" >/dev/null 2>&1 &
    echo $!
}
pid=$(window null)
read -r idle _ < <(measure "$pid")
kill "$pid"; wait "$pid" 2>/dev/null || true
echo "window idle, no song: ${idle} wake-ups/s (goal <= 5): $(verdict "$idle" 5)"

pid=$(window null "$work/ten.mp3")
read -r wakes cpu < <(measure "$pid")
kill "$pid"; wait "$pid" 2>/dev/null || true
pid=$(window benchnull "$work/ten.mp3")
read -r alsawakes alsacpu < <(measure "$pid")
kill "$pid"; wait "$pid" 2>/dev/null || true
ffmpeg -nostdin -v error -re -i "$work/ten.mp3" -f null - &
fpid=$!
read -r fwakes fcpu < <(measure "$fpid")
kill "$fpid"; wait "$fpid" 2>/dev/null || true
r=$(ratio "$cpu" "$fcpu")
echo "playing a 10-minute MP3: ${wakes} wake-ups/s (goal <= 50): $(verdict "$wakes" 50);" \
     "CPU ${cpu} % of a core; ffmpeg -re -f null ${fcpu} %, ${fwakes} wake-ups/s;" \
     "CPU ratio $r (goal <= 1.0): $(verdict "$r" 1.0)"
r=$(ratio "$alsacpu" "$fcpu")
echo "the same through ALSA (its null plugin): ${alsawakes} wake-ups/s:" \
     "$(verdict "$alsawakes" 50); CPU ${alsacpu} %, ratio $r: $(verdict "$r" 1.0)"
