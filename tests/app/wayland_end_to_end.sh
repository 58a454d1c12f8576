#!/usr/bin/env bash
# The real program under a headless Wayland compositor: the skinned window opens, a song is sent
# the way the main player sends it, and a ring is saved through the window.
#   wayland_end_to_end.sh BIN_DIR SCREENSHOT
# Exit 77 (skipped) when weston, its headless back end or Qt's Wayland plugin is missing.
set -u
bin=$1
shot=$2
command -v weston >/dev/null || { echo "weston missing"; exit 77; }
command -v ffmpeg >/dev/null || { echo "ffmpeg missing"; exit 77; }

work=$(mktemp -d "${CELDOMO_TEST_TMP:-/tmp}/wayland-XXXXXX")
name=celdomo-wl-$$
display=wayland-celdomo-$$
# Only what this script started is ended, by the ids it kept.
cleanup() {
    [ -n "${app:-}" ] && kill "$app" 2>/dev/null
    [ -n "${compositor:-}" ] && kill "$compositor" 2>/dev/null
    wait 2>/dev/null
    rm -f "/dev/shm/$name-$(id -u)"
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do echo "== $f"; cat "$f"; done; exit 1; }

mkdir -m 700 "$work/run" "$work/tmp" "$work/out" "$work/Desktop"
unset DISPLAY
export XDG_RUNTIME_DIR=$work/run HOME=$work XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/.config
export XDG_CACHE_HOME=$work/.cache TMPDIR=$work/tmp CELDOMO_AUDIO_DEVICE=null
export CELDOMO_INSTANCE_NAME=$name

weston --backend=headless-backend.so --socket="$display" --idle-time=0 >"$work/weston.log" 2>&1 &
compositor=$!
for _ in $(seq 100); do [ -S "$work/run/$display" ] && break; sleep 0.1; done
if [ ! -S "$work/run/$display" ]; then
    echo "weston cannot start here:"
    cat "$work/weston.log"
    exit 77
fi

ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:duration=8" -ac 2 -b:a 128k \
    "$work/歌曲.mp3" || fail "no song"
cat >"$work/steps.txt" <<STEPS
wait-song
answer-save $work/out/铃声.mp3
click save
wait-visible btnOK
click btnOK
sleep 300
shot $shot
quit
STEPS
# Wayland only: Qt falls back to no other window system, and X has no display here.
QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=$display CELDOMO_TEST_SCRIPT=$work/steps.txt \
    timeout 60 "$bin/celdomo-scripted" >"$work/celdomo.log" 2>&1 &
app=$!
at=$work/run/celdomo@$name.sock
for _ in $(seq 150); do [ -S "$at" ] && break; kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if [ ! -S "$at" ] && grep -q 'Could not find the Qt platform plugin "wayland"' "$work/celdomo.log"
then
    echo "Qt's Wayland plugin is not installed"
    exit 77
fi
[ -S "$at" ] || fail "no command socket $at"
"$bin/zarnu-send" "$work/歌曲.mp3" || fail "zarnu-send"
wait "$app" || fail "celdomo exit status $?"
app=""
[ -s "$work/out/铃声.mp3" ] || fail "no ring saved"
[ -s "$shot" ] || fail "no screenshot"
echo "ok"
