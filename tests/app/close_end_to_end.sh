#!/usr/bin/env bash
# Closing the window with the window manager's close while a long song plays and is still
# being read: the program is gone at once (its background work is given up, not waited for;
# the sound stopped, not played out), with status 0 and what it remembers written. The time
# is taken by waiting for the process as its parent: a process that is no longer ours
# lingers as a zombie until the system reaps it, which a check with `kill -0` counts as
# still running.
#   close_end_to_end.sh BIN_DIR
set -u
bin=$1
# shellcheck source=tests/app/x11_session.sh
source "$(dirname "$0")/x11_session.sh"
begin_x11_test close

# Half an hour: its waveform and suggestion are still being read when the window closes.
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=300:duration=1800:sample_rate=8000" \
    -ac 1 -b:a 16k "$work/song.mp3" || fail "no song"

"$bin/celdomo" "$work/song.mp3" >"$work/celdomo.log" 2>&1 &
app=$!
echo $app >"$work/celdomo.pid"
win=$(window_of "$app")
[ -n "$win" ] || fail "no window"
sleep 0.3  # the song opens and plays; its reading goes on
xdotool windowactivate --sync "$win" 2>/dev/null
start=$(date +%s%N)
xdotool key alt+F4
wait $app
status=$?
took=$((($(date +%s%N) - start) / 1000000))
echo "gone after $took ms"
[ "$status" -eq 0 ] || fail "exit status $status"
# Far above what it takes (tens of milliseconds).
[ "$took" -le 1500 ] || fail "the program lived on $took ms after its window was closed"
grep -q '^Position=' "$work/config/celdomo/celdomo.conf" 2>/dev/null ||
    fail "the settings were not written"
echo "ok"
