#!/usr/bin/env bash
# The real program under a virtual X server: a song sent the way the main player sends it, a
# ring saved through the window, a second start that only raises the first, a start after a
# crashed first copy, songs named on the command line (with and without a running copy), a copy of another name beside them that they never reach or end, and a
# start while another user holds the single-instance block's name.
#   end_to_end.sh BIN_DIR SCREENSHOT
set -u
bin=$1
shot=$2
command -v xvfb-run >/dev/null || { echo "xvfb-run missing"; exit 77; }
command -v ffmpeg >/dev/null || { echo "ffmpeg missing"; exit 77; }

work=$(mktemp -d "${CELDOMO_TEST_TMP:-/tmp}/e2e-XXXXXX")
name=celdomo-e2e-$$
planted=""
# Only what this script started is ended: the programs by the ids they wrote themselves.
cleanup() {
    for f in "$work"/*.pid; do [ -s "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
    kill $(jobs -p) 2>/dev/null
    [ -n "$planted" ] && rm -f "$planted"
    # A copy ended by a signal leaves its block behind.
    rm -f "/dev/shm/$name-$(id -u)" "/dev/shm/$name-other-$(id -u)" "/dev/shm/$name-cli-$(id -u)"
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/run" "$work/tmp"
unset QT_QPA_PLATFORM  # the real window system, under the virtual server
export XDG_RUNTIME_DIR=$work/run HOME=$work XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/.config
export XDG_CACHE_HOME=$work/.cache TMPDIR=$work/tmp CELDOMO_AUDIO_DEVICE=null
export CELDOMO_INSTANCE_NAME=$name
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do echo "== $f"; cat "$f"; done; exit 1; }

# start_celdomo PIDFILE [VAR=VALUE...]: the program under a virtual server of its own. Its own
# process id goes to PIDFILE (the program's, not xvfb-run's: signals reach only this copy).
start_celdomo() {
    local pidfile=$1
    shift
    env "$@" xvfb-run -a sh -c 'echo $$ >"$1" && exec "$2"' sh "$pidfile" "$bin/celdomo-scripted"
}
pid_of() {
    for _ in $(seq 100); do [ -s "$1" ] && break; sleep 0.1; done
    cat "$1"
}
# wait_socket KIND INSTANCE [FOLDER]: the command ("celdomo") or instance socket of an instance.
wait_socket() {
    local at=${3:-$work/run}/$1@$2.sock
    for _ in $(seq 150); do [ -S "$at" ] && return 0; sleep 0.1; done
    fail "no socket $at"
}

# --help and --version answer on the terminal, without a display and without a window.
env -u DISPLAY -u WAYLAND_DISPLAY "$bin/celdomo" --help >"$work/help.log" 2>&1 ||
    fail "celdomo --help: status $?"
grep -q 'Usage: .*celdomo.* \[song\]' "$work/help.log" || fail "celdomo --help: $(cat "$work/help.log")"
version=$(env -u DISPLAY "$bin/celdomo" --version 2>&1)
[[ $version =~ ^celdomo\ [0-9]+\.[0-9]+ ]] || fail "celdomo --version: $version"

ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:duration=8" -ac 2 -b:a 128k \
    "$work/歌曲.mp3" || fail "no song"

# A copy of another name runs beside everything below. The others must not take over its
# sockets, reach it, or end it.
other=$name-other
printf 'wait-song\nshot %s\nsleep 120000\n' "$work/other-song.png" > "$work/other.txt"
start_celdomo "$work/other.pid" CELDOMO_INSTANCE_NAME=$other XDG_DATA_HOME=$work/other-data \
    CELDOMO_TEST_SCRIPT=$work/other.txt >"$work/other.log" 2>&1 &
wait_socket celdomo-instance "$other"
other_pid=$(pid_of "$work/other.pid")

cat > "$work/first.txt" <<STEPS
wait-song
answer-save $work/out/铃声.txt
click save
wait-visible btnOK
click btnOK
sleep 300
shot $shot
sleep 2500
quit
STEPS
mkdir "$work/out" "$work/Desktop"
touch "$work/before-first"
start_celdomo "$work/first.pid" CELDOMO_TEST_SCRIPT=$work/first.txt >"$work/first.log" 2>&1 &
first=$!
# Wait for its command socket, then send the song as the main player does.
wait_socket celdomo "$name"
"$bin/zarnu-send" "$work/歌曲.mp3" || fail "zarnu-send"
CELDOMO_INSTANCE_NAME=$other "$bin/zarnu-send" "$work/歌曲.mp3" || fail "zarnu-send to $other"
for _ in $(seq 100); do [ -s "$work/other-song.png" ] && break; sleep 0.1; done
[ -s "$work/other-song.png" ] || fail "the copy named $other did not get its song"

# A second start while the first runs: it raises the first window and ends at once.
sleep 1
start=$(date +%s%N)
timeout 20 xvfb-run -a "$bin/celdomo" >"$work/second.log" 2>&1 || fail "second start failed"
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
kill -0 "$(cat "$work/first.pid")" 2>/dev/null ||
    fail "the first copy ended before the second start returned"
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
# The usage file this run wrote, in the user's data folder even though the program's folder is
# writable, not one an earlier run left there.
usage=$XDG_DATA_HOME/celdomo/tonvell.dat
[ -e "$bin/tonvell.dat" ] && [ "$bin/tonvell.dat" -nt "$work/before-first" ] &&
    fail "the usage file was written beside the program"
[ -s "$usage" ] && [ "$usage" -nt "$work/before-first" ] || fail "no usage file written at $usage"

# The first copy's end left the other copy reachable on both its sockets.
CELDOMO_INSTANCE_NAME=$other "$bin/zarnu-send" "$work/歌曲.mp3" ||
    fail "the copy named $other cannot be reached after the first ended"
CELDOMO_INSTANCE_NAME=$other timeout 20 xvfb-run -a "$bin/celdomo" >"$work/other2.log" 2>&1 ||
    fail "a second start named $other did not just raise that copy"

# A second start hands over a song whose name GBK cannot write: the program's own hand-over
# is UTF-8.
cp "$work/歌曲.mp3" "$work/café 노래 🎵.mp3"
printf 'wait-song\ntexts %s\nquit\n' "$work/utf8-texts.txt" > "$work/utf8.txt"
start_celdomo "$work/utf8.pid" CELDOMO_INSTANCE_NAME=$name-utf8 CELDOMO_TEST_SCRIPT=$work/utf8.txt \
    >"$work/utf8.log" 2>&1 &
utf8_copy=$!
wait_socket celdomo-instance "$name-utf8"
CELDOMO_INSTANCE_NAME=$name-utf8 timeout 20 xvfb-run -a "$bin/celdomo" "$work/café 노래 🎵.mp3" \
    >"$work/utf8-second.log" 2>&1 || fail "a second start with a name GBK cannot write: status $?"
wait $utf8_copy || fail "the copy given a UTF-8 name: status $?"
grep -qF 'café 노래 🎵' "$work/utf8-texts.txt" ||
    fail "the running copy did not open the song handed over: $(cat "$work/utf8-texts.txt")"

# A crashed copy leaves its block behind; the next start takes over and runs its window.
echo "sleep 60000" > "$work/hang.txt"
start_celdomo "$work/crashed.pid" CELDOMO_TEST_SCRIPT=$work/hang.txt >"$work/crashed.log" 2>&1 &
wait_socket celdomo-instance "$name"
victim=$(pid_of "$work/crashed.pid")
[ -n "$victim" ] && kill -0 "$victim" 2>/dev/null || fail "the copy to crash is not running"
kill -KILL "$victim"
sleep 0.5
printf 'shot %s\nquit\n' "$work/after-crash.png" > "$work/after.txt"
CELDOMO_TEST_SCRIPT=$work/after.txt timeout 30 xvfb-run -a "$bin/celdomo-scripted" >"$work/after.log" 2>&1 ||
    fail "start after a crash: status $?"
[ -s "$work/after-crash.png" ] || fail "the start after a crash showed no window"

# celdomo SONG with no copy running: the window opens the first song named, with the one-file
# message for the others; the settings file is where the user's settings go.
cli=$name-cli
printf 'wait-song\nshot %s\nquit\n' "$work/cold.png" > "$work/cold.txt"
CELDOMO_INSTANCE_NAME=$cli CELDOMO_TEST_SCRIPT=$work/cold.txt timeout 30 xvfb-run -a \
    "$bin/celdomo-scripted" "$work/歌曲.mp3" "$work/other.mp3" >"$work/cold.log" 2>&1 ||
    fail "celdomo SONG: status $?"
[ -s "$work/cold.png" ] || fail "celdomo SONG did not open the song"
grep -q "每次只能打开一个文件" "$work/cold.log" || fail "no one-file message for two songs"
grep -qF "$work/歌曲.mp3" "$XDG_CONFIG_HOME/celdomo/celdomo.conf" ||
    fail "the song opened is not among the recent songs in $XDG_CONFIG_HOME/celdomo/celdomo.conf"
# celdomo SONG beside a running copy: the song opens in that window and the new process ends.
printf 'wait-song\nshot %s\nsleep 60000\n' "$work/handed.png" > "$work/handed.txt"
start_celdomo "$work/handed.pid" CELDOMO_INSTANCE_NAME=$cli CELDOMO_TEST_SCRIPT=$work/handed.txt \
    >"$work/handed.log" 2>&1 &
wait_socket celdomo-instance "$cli"
CELDOMO_INSTANCE_NAME=$cli timeout 20 xvfb-run -a "$bin/celdomo" "$work/歌曲.mp3" \
    >"$work/handing.log" 2>&1 || fail "celdomo SONG beside a running copy: status $?"
for _ in $(seq 100); do [ -s "$work/handed.png" ] && break; sleep 0.1; done
[ -s "$work/handed.png" ] || fail "the running copy did not open the song handed to it"
handed=$(pid_of "$work/handed.pid")
kill -0 "$handed" 2>/dev/null || fail "the running copy ended when a song was handed to it"
kill "$handed"

# Another user made the block's name first, and with no runtime folder the shared socket
# folder too: the program still runs, reachable over a folder of the user's cache, and a
# second start still only raises it.
foreign=$name-foreign
planted=/dev/shm/$foreign-$(id -u)
shared=$TMPDIR/celdomo-$(id -u)
if touch "$planted" && chmod 600 "$planted" && chown 12345 "$planted" 2>/dev/null &&
    mkdir -m 700 "$shared" && chown 12345 "$shared"; then
    printf 'wait-song\nshot %s\nsleep 60000\n' "$work/foreign.png" > "$work/foreign.txt"
    start_celdomo "$work/foreign.pid" -u XDG_RUNTIME_DIR CELDOMO_INSTANCE_NAME=$foreign \
        CELDOMO_TEST_SCRIPT=$work/foreign.txt >"$work/foreign.log" 2>&1 &
    wait_socket celdomo "$foreign" "$XDG_CACHE_HOME/celdomo/sockets"
    env -u XDG_RUNTIME_DIR CELDOMO_INSTANCE_NAME=$foreign "$bin/zarnu-send" "$work/歌曲.mp3" ||
        fail "zarnu-send beside a foreign socket folder"
    for _ in $(seq 100); do [ -s "$work/foreign.png" ] && break; sleep 0.1; done
    [ -s "$work/foreign.png" ] || fail "no song while another user holds the block's name"
    env -u XDG_RUNTIME_DIR CELDOMO_INSTANCE_NAME=$foreign timeout 20 xvfb-run -a "$bin/celdomo" \
        >"$work/foreign2.log" 2>&1 || fail "a second start beside a foreign block: status $?"
    kill -0 "$(cat "$work/foreign.pid")" 2>/dev/null || fail "the copy beside a foreign block ended"
    [ "$(stat -c %u "$planted")" = 12345 ] || fail "the foreign block was taken over"
    [ "$(stat -c %u "$shared")" = 12345 ] || fail "the foreign socket folder was taken over"
    rm -rf "$shared"
else
    echo "not root: the foreign block and folder case is left out"
fi

# A locale of another language: the window speaks English, and CELDOMO_LANG=zh turns it back.
english=${shot%.png}-en.png
printf 'shot %s\ntexts %s\nquit\n' "$english" "$work/english.txt" > "$work/english-steps.txt"
env -u LC_ALL -u LC_MESSAGES LANG=en_US.UTF-8 CELDOMO_INSTANCE_NAME=$name-en \
    CELDOMO_TEST_SCRIPT=$work/english-steps.txt timeout 30 xvfb-run -a "$bin/celdomo-scripted" \
    >"$work/english.log" 2>&1 || fail "start in English: status $?"
[ -s "$english" ] || fail "no English screenshot"
grep -qx "Fade in" "$work/english.txt" || fail "no English texts: $(cat "$work/english.txt")"
LC_ALL=C.UTF-8 grep -qP "[\x{4e00}-\x{9fff}]" "$work/english.txt" && fail "Chinese left in English: $(cat "$work/english.txt")"
printf 'texts %s\nquit\n' "$work/chinese.txt" > "$work/chinese-steps.txt"
env -u LC_ALL -u LC_MESSAGES LANG=en_US.UTF-8 CELDOMO_LANG=zh CELDOMO_INSTANCE_NAME=$name-en \
    CELDOMO_TEST_SCRIPT=$work/chinese-steps.txt timeout 30 xvfb-run -a "$bin/celdomo-scripted" \
    >"$work/chinese.log" 2>&1 || fail "start told Chinese: status $?"
grep -qx "曲首淡入" "$work/chinese.txt" || fail "CELDOMO_LANG=zh not Chinese: $(cat "$work/chinese.txt")"

kill -0 "$other_pid" 2>/dev/null || fail "the copy named $other was ended by this test"
echo "ok"
