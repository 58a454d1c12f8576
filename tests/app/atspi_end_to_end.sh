#!/usr/bin/env bash
# The real program on the real accessibility bus: under a private session bus, the AT-SPI bus
# launcher and registry start, the program runs under a virtual X server with the bridge on, and
# a client walks its tree over the bus in Chinese and again in English.
#   atspi_end_to_end.sh BIN_DIR
# Exit 77 (skipped) when xvfb-run, dbus-run-session, the bus launcher or the GObject bindings of
# Python are missing.
set -u
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
launcher=""
for l in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
    [ -x "$l" ] && launcher=$l && break
done
[ -n "$launcher" ] || { echo "at-spi-bus-launcher missing"; exit 77; }
for c in xvfb-run dbus-run-session gdbus; do
    command -v $c >/dev/null || { echo "$c missing"; exit 77; }
done
/usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null || { echo "python3-gi missing"; exit 77; }

work=$(mktemp -d "${CELDOMO_TEST_TMP:-/tmp}/atspi-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run" "$work/tmp"

# Runs inside the private session bus, so every process it starts ends with that bus.
cat >"$work/session.sh" <<'SESSION'
set -u
bin=$1 launcher=$2 walker=$3 work=$4 lang=$5
"$launcher" --launch-immediately >"$work/launcher-$lang.log" 2>&1 &
bus=""
for _ in $(seq 100); do
    bus=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
        --method org.a11y.Bus.GetAddress 2>/dev/null | sed -n "s/^('\(.*\)',)$/\1/p")
    [ -n "$bus" ] && break
    sleep 0.1
done
[ -n "$bus" ] || { echo "FAIL: the accessibility bus gave no address"; exit 1; }
# The registry must be up before the program starts, or the program's bridge finds no one to
# register with and stays silent.
gdbus call --address "$bus" --dest org.a11y.atspi.Registry \
    --object-path /org/a11y/atspi/accessible/root \
    --method org.freedesktop.DBus.Properties.Get org.a11y.atspi.Accessible Name >/dev/null ||
    { echo "FAIL: no registry on the accessibility bus"; exit 1; }
printf 'wait-file %s\nquit\n' "$work/walked-$lang" >"$work/steps-$lang.txt"
env CELDOMO_LANG=$lang CELDOMO_TEST_SCRIPT=$work/steps-$lang.txt QT_QPA_PLATFORM=xcb \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 CELDOMO_INSTANCE_NAME=celdomo-atspi-$$-$lang \
    timeout 60 xvfb-run -a "$bin/celdomo-scripted" >"$work/celdomo-$lang.log" 2>&1 &
app=$!
/usr/bin/python3 "$walker" "$bus" celdomo-scripted "$lang"
walked=$?
echo walked >"$work/walked-$lang"
wait $app
status=$?
[ $walked = 0 ] || exit 1
[ $status = 0 ] || { echo "FAIL: celdomo exit status $status"; cat "$work/celdomo-$lang.log"; exit 1; }
SESSION

for lang in zh en; do
    env -u DISPLAY -u WAYLAND_DISPLAY -u AT_SPI_BUS_ADDRESS XDG_RUNTIME_DIR=$work/run \
        HOME=$work XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/.config \
        XDG_CACHE_HOME=$work/.cache TMPDIR=$work/tmp CELDOMO_AUDIO_DEVICE=null \
        timeout 90 dbus-run-session -- bash "$work/session.sh" "$bin" "$launcher" \
        "$here/atspi_walk.py" "$work" "$lang" 2>"$work/session-$lang.err" ||
        { echo "FAIL in $lang"; grep -v 'fd limit' "$work/session-$lang.err"; exit 1; }
done
echo "ok"
