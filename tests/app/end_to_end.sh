#!/usr/bin/env bash
# The real program under a virtual X server: a song sent the way the main player sends it, a
# ring saved through the window, a second start that only raises the first, and a start after
# a crashed first copy.
#   end_to_end.sh BIN_DIR SCREENSHOT
set -u
bin=$1
shot=$2
command -v xvfb-run >/dev/null || { echo "xvfb-run missing"; exit 77; }
command -v ffmpeg >/dev/null || { echo "ffmpeg missing"; exit 77; }

work=$(mktemp -d "${CELDOMO_TEST_TMP:-/tmp}/e2e-XXXXXX")
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
unset QT_QPA_PLATFORM  # the real window system, under the virtual server
export XDG_RUNTIME_DIR=$work/run HOME=$work CELDOMO_AUDIO_DEVICE=null
export CELDOMO_INSTANCE_NAME=celdomo-e2e-$$
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do echo "== $f"; cat "$f"; done; exit 1; }

ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:duration=8" -ac 2 -b:a 128k \
    "$work/歌曲.mp3" || fail "no song"

cat > "$work/first.txt" <<STEPS
wait-song
answer-save $work/out/铃声.txt
click btnSaveRing
wait-visible btnOK
click btnOK
sleep 300
shot $shot
sleep 2500
quit
STEPS
mkdir "$work/out" "$work/Desktop"
CELDOMO_TEST_SCRIPT=$work/first.txt xvfb-run -a "$bin/celdomo" >"$work/first.log" 2>&1 &
first=$!
# Wait for its command socket, then send the song as the main player does.
for _ in $(seq 100); do [ -S "$work/run/celdomo.sock" ] && break; sleep 0.1; done
"$bin/zarnu-send" "$work/歌曲.mp3" || fail "zarnu-send"

# A second start while the first runs: it raises the first window and ends at once.
sleep 1
start=$(date +%s%N)
timeout 20 xvfb-run -a "$bin/celdomo" >"$work/second.log" 2>&1 || fail "second start failed"
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
kill -0 $first 2>/dev/null || fail "the first copy ended before the second start returned"
echo "second start ended after ${elapsed} ms"

wait $first || fail "first copy exit status $?"
ring="$work/out/铃声.mp3"
[ -s "$ring" ] || fail "no ring at $ring"
[ -e "$work/out/铃声.txt" ] && fail "the typed extension was kept"
if command -v ffprobe >/dev/null; then
    duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$ring")
    awk -v d="$duration" 'BEGIN { exit !(d > 7.5 && d < 8.5) }' || fail "ring lasts $duration s"
fi
[ -s "$shot" ] || fail "no screenshot"
[ -f "$work/Desktop/Quovel.desktop" ] || fail "no desktop shortcut"
[ -f "$bin/tonvell.dat" ] || [ -f "$work/.local/share/celdomo/tonvell.dat" ] || fail "no usage file"

# A crashed copy leaves its block behind; the next start takes over and runs its window.
echo "sleep 60000" > "$work/hang.txt"
CELDOMO_TEST_SCRIPT=$work/hang.txt xvfb-run -a "$bin/celdomo" >"$work/crashed.log" 2>&1 &
for _ in $(seq 100); do [ -S "$work/run/celdomo-instance.sock" ] && break; sleep 0.1; done
victim=$(pgrep -f "^$bin/celdomo" -n)
[ -n "$victim" ] || fail "the copy to crash is not running"
kill -KILL "$victim"
sleep 0.5
printf 'shot %s\nquit\n' "$work/after-crash.png" > "$work/after.txt"
CELDOMO_TEST_SCRIPT=$work/after.txt timeout 30 xvfb-run -a "$bin/celdomo" >"$work/after.log" 2>&1 ||
    fail "start after a crash: status $?"
[ -s "$work/after-crash.png" ] || fail "the start after a crash showed no window"
echo "ok"
