# Sourced by the end-to-end scripts that drive the real program with real X input: a virtual
# X server on a free display with a window manager (openbox), and the wait for a window.
# The ids of what it starts go into WORK/xvfb.pid and WORK/openbox.pid for the caller's cleanup.

# begin_x11_test NAME: skips (77) without the tools; sets work (a fresh folder, removed at the
# end with everything whose id is in a WORK/*.pid file), fail (prints the logs and texts, exits
# 1), a private environment for the program (Chinese, no sound card, no ring service, instance
# celdomo-NAME-PID) and the virtual display.
begin_x11_test() {
    local name=$1 tool
    for tool in Xvfb openbox xdotool ffmpeg; do
        command -v $tool >/dev/null || { echo "$tool missing"; exit 77; }
    done
    work=$(mktemp -d "${CELDOMO_TEST_TMP:-/tmp}/$name-XXXXXX")
    x11_instance=celdomo-$name-$$
    # Only what this script started is ended, by the ids it kept.
    trap x11_cleanup EXIT
    mkdir -m 700 "$work/run"
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY
    export XDG_RUNTIME_DIR=$work/run HOME=$work XDG_DATA_HOME=$work/data
    export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache CELDOMO_AUDIO_DEVICE=null
    export CELDOMO_LANG=zh CELDOMO_INSTANCE_NAME=$x11_instance
    export CELDOMO_RING_SERVICE=http://127.0.0.1:9
    start_x11_session "$work"
}

x11_cleanup() {
    local f
    for f in "$work"/*.pid; do [ -s "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
    rm -f "/dev/shm/$x11_instance-$(id -u)"
    rm -rf "$work"
}

fail() {
    local f
    echo "FAIL: $*"
    for f in "$work"/*.log "$work"/*.txt; do [ -e "$f" ] && { echo "== $f"; cat "$f"; }; done
    exit 1
}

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
