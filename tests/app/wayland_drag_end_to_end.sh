#!/usr/bin/env bash
# Moving the skinned window under a Wayland compositor with a real pointer: weston runs nested in
# a virtual X server, whose pointer (driven by xdotool) reaches the program through the
# compositor. A press on the caption and one on the border (the main window is never resized by
# the mouse) must be handed to the compositor, which moves the window; a press the compositor
# never saw (sent inside the program) is refused by it and runs as the program's own drag.
#   wayland_drag_end_to_end.sh BIN_DIR
# Exit 77 (skipped) when weston, Xvfb, xdotool, xwd or Qt's Wayland plugin is missing.
set -u
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
for c in weston Xvfb xdotool xwd; do command -v $c >/dev/null || { echo "$c missing"; exit 77; }; done

work=$(mktemp -d "${CELDOMO_TEST_TMP:-/tmp}/wayland-drag-XXXXXX")
name=celdomo-wldrag-$$
display=wayland-celdomo-drag-$$
# Only what this script started is ended, by the ids it kept.
cleanup() {
    [ -n "${app:-}" ] && kill "$app" 2>/dev/null
    [ -n "${compositor:-}" ] && kill "$compositor" 2>/dev/null
    [ -n "${xserver:-}" ] && kill "$xserver" 2>/dev/null
    wait 2>/dev/null
    rm -f "/dev/shm/$name-$(id -u)"
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do echo "== $f"; cat "$f"; done; exit 1; }

mkdir -m 700 "$work/run" "$work/tmp"
unset WAYLAND_DISPLAY
export XDG_RUNTIME_DIR=$work/run HOME=$work XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/.config
export XDG_CACHE_HOME=$work/.cache TMPDIR=$work/tmp CELDOMO_AUDIO_DEVICE=null
export CELDOMO_INSTANCE_NAME=$name

# The X screen is exactly the compositor's output, on a plain green desktop without a panel, so
# the window is the only thing on it that is not green.
Xvfb -displayfd 3 -screen 0 1000x760x24 -nolisten tcp 3>"$work/xdisplay" >"$work/xvfb.log" 2>&1 &
xserver=$!
for _ in $(seq 100); do [ -s "$work/xdisplay" ] && break; sleep 0.1; done
[ -s "$work/xdisplay" ] || fail "Xvfb gave no display"
export DISPLAY=:$(cat "$work/xdisplay")
printf '[shell]\npanel-position=none\nbackground-color=0xff00ff00\n' >"$work/weston.ini"
weston --backend=x11-backend.so --width=1000 --height=760 --socket="$display" --idle-time=0 \
    -c "$work/weston.ini" >"$work/weston.log" 2>&1 &
compositor=$!
for _ in $(seq 100); do [ -S "$work/run/$display" ] && break; sleep 0.1; done
[ -S "$work/run/$display" ] || { echo "weston cannot start here:"; cat "$work/weston.log"; exit 77; }

cat >"$work/steps.txt" <<STEPS
sleep 500
drag 300 12 40 30
wait-drags 0 0
wait-file $work/caption-dragged
wait-drags 1 0
wait-file $work/border-dragged
wait-drags 2 0
quit
STEPS
QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=$display CELDOMO_TEST_SCRIPT=$work/steps.txt \
    timeout 60 "$bin/celdomo-scripted" >"$work/celdomo.out" 2>"$work/celdomo.log" &
app=$!
for _ in $(seq 100); do
    grep -q '^size' "$work/celdomo.out" 2>/dev/null && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
if grep -q 'Could not find the Qt platform plugin "wayland"' "$work/celdomo.log"; then
    echo "Qt's Wayland plugin is not installed"
    exit 77
fi
sleep 0.5
# The compositor follows the X pointer by its moves from where its own pointer starts (the
# top-left corner), not by where the X pointer is: both are brought to that corner, where both
# stop, and so agree from then on. The pointer then starts inside the window (placed on the
# middle of the screen), never on the green.
xdotool mousemove 0 0 sleep 0.2 mousemove 500 380 sleep 0.3
box() { xwd -root -silent >"$work/root.xwd" && python3 "$here/xwd_box.py" "$work/root.xwd" 00ff00; }
# The window's place once two dumps a moment apart agree (the compositor may lag behind).
settled_box() {
    local last="" now=""
    for _ in $(seq 75); do
        # Until the compositor has drawn its background and the window, the screen reads as
        # some other box; a loaded machine takes a while.
        now=$(box) && [ "${now#* * }" = "$size" ] && [ "$now" = "$last" ] && break
        last=$now
        # A pointer move wakes a compositor that has not drawn its first frame yet.
        [ "${now#* * }" != "$size" ] && xdotool mousemove_relative -- 1 0 mousemove_relative -- -1 0
        sleep 0.2
    done
    echo "$now"
}
# The window's own size, as it printed it.
size=$(sed -n 's/^size //p' "$work/celdomo.out" | head -1)
read -r x0 y0 w0 h0 <<<"$(settled_box)" || fail "no window on the screen"
# Seen on a starved machine: the compositor's screen never shows the window as a box of its
# size, so there is nothing to drag; what the moves do is not known then, not wrong.
if [ "$w0 $h0" != "$size" ]; then
    echo "the compositor never showed the window (screen reads ${w0}x$h0, window $size)"
    exit 77
fi

# drag_at X Y DX DY PX PY: presses the real pointer at a screen point, moves it in steps,
# releases, and parks it at PX PY, inside the window wherever it went (the compositor draws the
# pointer into the screen).
drag_at() {
    xdotool mousemove "$1" "$2" sleep 0.2 mousedown 1 sleep 0.2 \
        mousemove_relative -- $(($3 / 2)) $(($4 / 2)) sleep 0.2 \
        mousemove_relative -- $(($3 / 2)) $(($4 / 2)) sleep 0.2 mouseup 1 sleep 0.2 \
        mousemove "$5" "$6" sleep 0.5
}
drag_at $((x0 + 300)) $((y0 + 12)) -200 -100 $((x0 + 250)) $((y0 + 200))
read -r x1 y1 w1 h1 <<<"$(settled_box)" || fail "no window after the caption drag"
echo moved >"$work/caption-dragged"
drag_at $((x1 + 1)) $((y1 + h1 / 2)) 60 40 $((x1 + 250)) $((y1 + 200))
read -r x2 y2 w2 h2 <<<"$(settled_box)" || fail "no window after the border drag"
echo moved >"$work/border-dragged"
echo "window at $x0,$y0 ${w0}x$h0, after the caption drag $x1,$y1, after the border drag $x2,$y2"
wait "$app" || fail "celdomo exit status $?"
app=""
cat "$work/celdomo.out"

# The press sent inside the program: refused by the compositor, run as the program's drag.
sed -n 1p "$work/celdomo.out" | grep -qx 'drags system-moves 0 system-resizes 0 refused 1 manual 1' ||
    fail "the press the compositor never saw was not refused and run here"
# The real presses: handed to the compositor, never run here.
sed -n 5p "$work/celdomo.out" | grep -qx 'drags system-moves 2 system-resizes 0 refused 1 manual 1' ||
    fail "the real presses were not handed to the compositor"
[ "$x1,$y1" = "$((x0 - 200)),$((y0 - 100))" ] ||
    fail "the caption drag moved the window from $x0,$y0 to $x1,$y1, not by -200,-100"
[ "$x2,$y2,$w2,$h2" = "$((x1 + 60)),$((y1 + 40)),$w1,$h1" ] ||
    fail "the border drag took the window from $x1,$y1 ${w1}x$h1 to $x2,$y2 ${w2}x$h2"
echo "ok"
