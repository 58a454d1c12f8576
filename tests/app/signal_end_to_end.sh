#!/usr/bin/env bash
# The real program ended by SIGTERM, as a desktop logout ends it: it leaves as closing the
# window does, with 128+15, having written what it remembers.
#   signal_end_to_end.sh BIN_DIR
set -u
bin=$1
command -v xvfb-run >/dev/null || { echo "xvfb-run missing"; exit 77; }
work=$(mktemp -d "${CELDOMO_TEST_TMP:-/tmp}/signal-XXXXXX")
cleanup() {
    [ -s "$work/app.pid" ] && kill -KILL "$(cat "$work/app.pid")" 2>/dev/null
    rm -f "/dev/shm/celdomo-signal-$$-$(id -u)"
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$work/app.log"; exit 1; }
mkdir -m 700 "$work/run"
unset QT_QPA_PLATFORM
export XDG_RUNTIME_DIR=$work/run HOME=$work XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
export XDG_CACHE_HOME=$work/cache CELDOMO_AUDIO_DEVICE=null CELDOMO_INSTANCE_NAME=celdomo-signal-$$
export CELDOMO_RING_SERVICE=http://127.0.0.1:1

xvfb-run -a sh -c 'echo $$ >"$1" && exec "$2"' sh "$work/app.pid" "$bin/celdomo" \
    >"$work/app.log" 2>&1 &
runner=$!
for _ in $(seq 150); do [ -S "$work/run/celdomo@$CELDOMO_INSTANCE_NAME.sock" ] && break; sleep 0.1; done
[ -S "$work/run/celdomo@$CELDOMO_INSTANCE_NAME.sock" ] || fail "the window did not come up"
# Nothing was changed: the settings file is only written as the program ends.
[ -e "$work/config/celdomo/celdomo.conf" ] && fail "settings written before the end"
kill -TERM "$(cat "$work/app.pid")"
wait "$runner"
status=$?
[ "$status" -eq 143 ] || fail "exit status $status, not 143"
grep -q '^Position=' "$work/config/celdomo/celdomo.conf" 2>/dev/null ||
    fail "the settings were not written"
echo "ok"
