#!/usr/bin/env bash
# Typed times with real keys: the program under a virtual X server and a window manager, the
# four time fields reached by a click and by Tab, and the times typed there applied by Enter
# and by leaving the field.
#   typed_time_end_to_end.sh BIN_DIR
set -u
bin=$1
# shellcheck source=tests/app/x11_session.sh
source "$(dirname "$0")/x11_session.sh"
begin_x11_test typed

ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:duration=150" -ac 2 -b:a 128k \
    "$work/song.mp3" || fail "no song"

printf 'wait-song\ngeometry edtCutStartMin %s\nwait-file %s\ntexts %s\nquit\n' \
    "$work/field.xy" "$work/typed.flag" "$work/texts.txt" >"$work/script.txt"
CELDOMO_TEST_SCRIPT=$work/script.txt "$bin/celdomo-scripted" "$work/song.mp3" \
    >"$work/celdomo.log" 2>&1 &
app=$!
echo $app >"$work/celdomo.pid"
win=$(window_of "$app")
[ -n "$win" ] || fail "no window"
sleep 1.5  # the song opens and plays
xdotool windowactivate "$win" 2>/dev/null; sleep 0.3
for _ in $(seq 50); do [ -s "$work/field.xy" ] && break; sleep 0.1; done
[ -s "$work/field.xy" ] || fail "the window did not say where the start's minutes field is"
read -r fx fy <"$work/field.xy"
# The start's minutes field, where the window says it is, then Tab through its arrows to the
# seconds, Enter there; Tab on past the arrows and the end button to the end's minutes and
# seconds, left with Tab.
xdotool mousemove "$fx" "$fy" click 1
sleep 0.2
xdotool key ctrl+a && xdotool type --delay 40 "0"
xdotool key Tab Tab Tab ctrl+a && xdotool type --delay 40 "12.5"
xdotool key Return
sleep 0.2
xdotool key Tab Tab Tab Tab Tab Tab ctrl+a && xdotool type --delay 40 "2"
xdotool key Tab Tab Tab ctrl+a && xdotool type --delay 40 "20"
xdotool key Tab
sleep 0.5
echo typed >"$work/typed.flag"
wait $app || fail "the program: status $?"
# 02:20.0 - 00:12.5 = 127.5 s.
grep -q "时长 02:07" "$work/texts.txt" || fail "the typed section is not 00:12.5-02:20.0"
echo "typed times applied"
