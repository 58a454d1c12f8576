#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix elsewhere and runs the
# installed programs from there with no build tree on the path: ringcut makes rings (a FLAC
# song needs the add-in from PREFIX/lib/celdomo/InExtend/); the window program opens a FLAC
# song, saves an MP3 ring and sends it to a phone, which opens the order page program from
# lib/celdomo/, every window with the program's icon. The launcher and the AppStream file must
# pass their validators.
#   install_test.sh BUILD_DIR
set -u
build=$1
for tool in ffmpeg desktop-file-validate appstreamcli; do
    command -v $tool >/dev/null || { echo "$tool missing (tools/setup.sh)"; exit 77; }
done

work=$(mktemp -d "${CELDOMO_TEST_TMP:-/tmp}/install-XXXXXX")
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do [ -f "$f" ] && { echo "== $f"; cat "$f"; }; done; exit 1; }

cmake --install "$build" --prefix "$work/first" >"$work/install.log" 2>&1 || fail "cmake --install"
# A prefix moved after installing still works: nothing may remember where it was put.
mv "$work/first" "$work/prefix"
prefix=$work/prefix
gui=0
[ -e "$prefix/bin/celdomo" ] && gui=1

# The layout.
for f in bin/ringcut bin/ringplay bin/zarnu-send bin/ringsend bin/ringservice \
         lib/celdomo/InExtend/libzn_ffdecode.so lib/celdomo/InExtend/libzn_ksout.so \
         share/man/man1/ringcut.1.gz share/man/man1/ringsend.1.gz; do
    [ -f "$prefix/$f" ] || fail "$f is not installed"
done
for f in bin/ringcut bin/ringplay bin/zarnu-send bin/ringsend bin/ringservice; do
    [ -x "$prefix/$f" ] || fail "$f is not executable"
done
[ -e "$prefix/bin/InExtend" ] && fail "add-ins installed beside the programs"
# Nothing test-only or developer-only goes in.
leftovers=$(find "$prefix" -name '*_test' -o -name '*_bench' -o -name 'skin-gen' \
    -o -name 'skin-gallery' -o -name 'test-addins' -o -name '*.a' | head -5)
[ -z "$leftovers" ] || fail "installed test or build files: $leftovers"
# The test driver stays out of the shipped program: it is celdomo-scripted's, built for the
# tests and never installed. The steps below run that build beside the installed program, so
# it finds its add-ins, helpers and icons where the installed one does.
if [ $gui = 1 ]; then
    [ -e "$prefix/bin/celdomo-scripted" ] && fail "the scripted test build is installed"
    grep -qF CELDOMO_TEST_SCRIPT "$prefix/bin/celdomo" && fail "the installed celdomo has the test driver"
fi
# No program or add-in may look for libraries in the build tree.
for f in "$prefix"/bin/* "$prefix"/lib/celdomo/InExtend/*.so; do
    if readelf -d "$f" 2>/dev/null | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
        fail "$f keeps a library path into the build tree"
    fi
done
gzip -t "$prefix/share/man/man1/ringcut.1.gz" || fail "ringcut.1.gz is not gzip"
zcat "$prefix/share/man/man1/ringcut.1.gz" | grep -qF -- '\-\-fade\-out' || fail "ringcut.1 lacks its options"

export PATH="$prefix/bin:/usr/bin:/bin"
export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/home/data
export XDG_CONFIG_HOME=$work/home/.config
export CELDOMO_AUDIO_DEVICE=null CELDOMO_INSTANCE_NAME=celdomo-install-$$
unset CELDOMO_LAME_LIBRARY CELDOMO_MPG123_LIBRARY CELDOMO_TEST_SCRIPT
mkdir -p "$HOME/Desktop" "$work/out"
mkdir -m 700 "$XDG_RUNTIME_DIR"
cd "$work" || fail "cd"
[ "$(command -v ringcut)" = "$prefix/bin/ringcut" ] || fail "ringcut is not the installed one"

ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:duration=4" -ac 2 -ar 44100 song.wav ||
    fail "no WAV song"
ffmpeg -loglevel error -y -i song.wav song.flac || fail "no FLAC song"

# ringcut: a WAV ring of a WAV song, an MP3 ring (LAME) of a FLAC song (the add-in).
ringcut --quiet --start 1000 --end 3000 song.wav "$work/out/ring.wav" >ringcut.log 2>&1 ||
    fail "ringcut WAV ring: status $?"
# 2 s of 16-bit stereo at 44.1 kHz: the sound, plus a header of some 50 bytes.
size=$(stat -c %s "$work/out/ring.wav")
sound=$((2 * 44100 * 4))
[ "$size" -gt $sound ] && [ "$size" -lt $((sound + 100)) ] || fail "the WAV ring has $size bytes"
ringcut --info song.flac >info.log 2>&1 || fail "ringcut --info of a FLAC song: status $?"
grep -qx 'type=extend' info.log || fail "the FLAC song was not read by the add-in"
ringcut --quiet --end 2000 --bitrate 64 song.flac "$work/out/ring.mp3" >mp3.log 2>&1 ||
    fail "ringcut MP3 ring of a FLAC song: status $?"
[ -s "$work/out/ring.mp3" ] || fail "no MP3 ring"

if [ $gui -eq 0 ]; then
    echo "ok (no window program in this build)"
    exit 0
fi

for f in bin/celdomo lib/celdomo/celdomo-orderpage share/applications/celdomo.desktop \
         share/metainfo/celdomo.metainfo.xml share/icons/hicolor/scalable/apps/celdomo.svg \
         share/man/man1/celdomo.1.gz; do
    [ -f "$prefix/$f" ] || fail "$f is not installed"
done
for size in 16 22 24 32 48 64 128 256; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/celdomo.png
    [ -f "$icon" ] || fail "no ${size}x${size} icon"
    # A PNG's width and height are the big-endian words at bytes 16 and 20.
    dims=$(od -An -tu1 -j16 -N8 "$icon" | awk '{ print $3*256+$4 "x" $7*256+$8 }')
    [ "$dims" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $dims"
done

desktop=$prefix/share/applications/celdomo.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx 'Exec=celdomo %f' "$desktop" || fail "the launcher does not start celdomo with the file"
grep -qx 'Icon=celdomo' "$desktop" || fail "the launcher names no icon"
mimes=$(sed -n 's/^MimeType=//p' "$desktop")
for m in audio/mpeg audio/x-mp2 audio/x-ms-wma audio/x-wav audio/ogg audio/flac audio/x-ape \
         audio/x-opus+ogg audio/mp4; do
    case ";$mimes" in *";$m;"*) ;; *) fail "the launcher does not open $m" ;; esac
done
appstreamcli validate --no-net "$prefix/share/metainfo/celdomo.metainfo.xml" >appstream.log 2>&1 ||
    fail "appstreamcli validate"
grep -q '<launchable type="desktop-id">celdomo.desktop</launchable>' \
    "$prefix/share/metainfo/celdomo.metainfo.xml" || fail "the metainfo does not name the launcher"

command -v xvfb-run >/dev/null || { echo "xvfb-run missing"; exit 77; }
unset QT_QPA_PLATFORM
# The installed reference service on a free loopback port, for the send below.
for _ in $(seq 50); do
    # Below the system's ephemeral ports, which the other tests' connections may hold.
    port=$((20000 + RANDOM % 12000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done
ringservice --host 127.0.0.1 --port "$port" --data "$work/service" >service.log 2>&1 &
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
export CELDOMO_RING_SERVICE=http://127.0.0.1:$port CELDOMO_ORDERPAGE_SHOT=$work/order.png

# The window program from the moved prefix: a FLAC song opened (the add-in from
# lib/celdomo/InExtend/), saved as an MP3 ring and sent to a phone, which shows the order
# page (celdomo-orderpage from lib/celdomo/); meanwhile the window's icon is read from the X
# server.
cat > steps.txt <<STEPS
answer-open $work/song.flac
click btnOpen
wait-song
answer-save $work/out/窗口铃声.mp3
click btnSaveRing
wait-visible btnOK
sleep 600
click btnOK
sleep 500
click btnSendToPhone
wait-visible btnOK
sleep 600
click btnOK
wait-file $work/order.png
quit
STEPS
cp "$build/bin/celdomo-scripted" "$prefix/bin/" || fail "no celdomo-scripted in $build/bin"
# Polls the X server while the program runs: for each window title seen, whether the window
# has an icon.
cat > run.sh <<'RUN'
CELDOMO_TEST_SCRIPT=$1 celdomo-scripted >celdomo.log 2>&1 &
program=$!
while kill -0 $program 2>/dev/null; do
    xwininfo -root -tree 2>/dev/null | grep -o '^ *0x[0-9a-f]* "[^"]*"' |
        while read -r window title; do
            case "$(xprop -id "$window" _NET_WM_ICON 2>/dev/null | head -c 40)" in
                *"= "*) echo "$title icon" ;;
                *) echo "$title none" ;;
            esac
        done >>windows.log
    sleep 0.1
done
wait $program
RUN
timeout 120 xvfb-run -a bash run.sh "$work/steps.txt" || fail "celdomo from the prefix: status $?"
[ -s "$work/out/窗口铃声.mp3" ] || fail "the window program saved no ring"
shortcut=$HOME/Desktop/Quovel.desktop
[ -f "$shortcut" ] || fail "no desktop shortcut after the save"
grep -qx 'Icon=celdomo' "$shortcut" || fail "the desktop shortcut names no icon: $(cat "$shortcut")"
desktop-file-validate "$shortcut" || fail "desktop-file-validate of the desktop shortcut"
if command -v xprop >/dev/null; then
    # The main window, its small windows (each kept up 600 ms by the steps above) and the
    # order page program's window; the programs' hidden helper windows show no icon.
    for title in Celdomo铃声制作软件 铃声导出进度 发送铃声到手机 Zarnu手机铃声; do
        grep -qx "\"$title\" icon" windows.log || fail "the window $title showed no icon"
    done
fi
ls "$work/service"/*.ring >/dev/null 2>&1 || fail "the installed service stored no ring"
# The user's files in the user's folders, none in the program's.
[ -s "$XDG_DATA_HOME/celdomo/tonvell.dat" ] || fail "no usage file in $XDG_DATA_HOME/celdomo/"
[ -s "$XDG_CONFIG_HOME/celdomo/celdomo.conf" ] || fail "no settings in $XDG_CONFIG_HOME/celdomo/"
left=$(find "$prefix" -newer "$work/steps.txt" -type f ! -name celdomo-scripted)
[ -z "$left" ] || fail "the window program wrote into its prefix: $left"
[ -s "$work/order.png" ] || fail "no order page from lib/celdomo/celdomo-orderpage"
echo "ok"
