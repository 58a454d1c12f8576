# Sourced by the end-to-end scripts that drive the real program with real X input: a virtual
# X server on a free display with a window manager (openbox), and the wait for a window.
# The ids of what it starts go into WORK/xvfb.pid and WORK/openbox.pid for the caller's cleanup.

# start_x11_session WORK: exports DISPLAY; exits 77 (skipped) when no display can be had.
start_x11_session() {
    local work=$1 display="" n
    for n in $(seq 70 99); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
        echo $! >"$work/xvfb.pid"
        for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
        if [ -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
    done
    [ -n "$display" ] || { echo "no virtual display"; exit 77; }
    export DISPLAY=$display
    openbox >"$work/openbox.log" 2>&1 &
    echo $! >"$work/openbox.pid"
    sleep 0.5
}

# window_of PID: prints the id of PID's first visible window, waiting up to 10 s; nothing
# when none came up.
window_of() {
    local win=""
    for _ in $(seq 100); do
        win=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -1)
        [ -n "$win" ] && break
        sleep 0.1
    done
    echo "$win"
}
