#!/usr/bin/env bash
# Makes the Debian package from the build, checks what dpkg-deb says of it (name, version,
# dependencies found from the linked libraries, the files) and runs ringcut from the unpacked
# package, the way /usr would hold it but in a temporary root; apt-get checks (simulating) that
# every dependency can be installed.
#   package_test.sh BUILD_DIR VERSION
set -u
build=$1
version=$2
for tool in cpack dpkg-deb dpkg-shlibdeps ffmpeg; do
    command -v $tool >/dev/null || { echo "$tool missing"; exit 77; }
done
work=$(mktemp -d "${CELDOMO_TEST_TMP:-/tmp}/package-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do [ -f "$f" ] && { echo "== $f"; cat "$f"; }; done; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    fail "cpack: status $?"
arch=$(dpkg --print-architecture)
deb=$work/out/celdomo_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work/out")"

dpkg-deb --info "$deb" >"$work/info.log" || fail "dpkg-deb --info"
field() { sed -n "s/^ $1: //p" "$work/info.log"; }
[ "$(field Package)" = celdomo ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "architecture $(field Architecture)"
depends=$(field Depends)
# From dpkg-shlibdeps (linked libraries), then the ones opened at run time.
for d in libc6 libstdc++6 libasound2 libcurl4 libtag1v5 libmpg123-0 libmp3lame0; do
    case ", $depends," in *", $d"[\ ,]*) ;; *) fail "Depends lacks $d: $depends" ;; esac
done

# Every dependency names a package the system's archive has (apt-get only simulates here).
if command -v apt-get >/dev/null; then
    apt-get -s -q install "$deb" >"$work/apt.log" 2>&1 || fail "apt-get cannot install the package"
fi

dpkg-deb --contents "$deb" >"$work/contents.log" || fail "dpkg-deb --contents"
for f in usr/bin/ringcut usr/bin/ringplay usr/bin/zarnu-send usr/bin/ringservice \
         usr/lib/celdomo/InExtend/libzn_ffdecode.so usr/lib/celdomo/InExtend/libzn_ksout.so \
         usr/share/man/man1/ringcut.1.gz usr/share/man/man1/ringsend.1.gz; do
    grep -q " \./$f\$" "$work/contents.log" || fail "the package lacks /$f"
done
if grep -q ' \./usr/bin/celdomo$' "$work/contents.log"; then
    for d in libqt6widgets6; do
        case ", $depends," in *", $d"[\ ,]*) ;; *) fail "Depends lacks $d: $depends" ;; esac
    done
    for f in usr/lib/celdomo/celdomo-orderpage usr/share/applications/celdomo.desktop \
             usr/share/metainfo/celdomo.metainfo.xml usr/share/icons/hicolor/scalable/apps/celdomo.svg \
             usr/share/icons/hicolor/48x48/apps/celdomo.png usr/share/man/man1/celdomo.1.gz; do
        grep -q " \./$f\$" "$work/contents.log" || fail "the package lacks /$f"
    done
fi
# Root-owned files only, nothing beside /usr.
awk '{ print $2 }' "$work/contents.log" | grep -qv '^root/root$' && fail "files not owned by root"
awk '{ print $6 }' "$work/contents.log" | grep -v '^\./$' | grep -qv '^\./usr' &&
    fail "files outside /usr"

# Unpacked into a temporary root, the programs run from there.
dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x"
cd "$work" || fail "cd"
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:duration=2" song.flac || fail "no song"
env -i PATH="$work/root/usr/bin:/usr/bin:/bin" HOME="$work" CELDOMO_AUDIO_DEVICE=null \
    ringcut --quiet song.flac ring.wav >"$work/ringcut.log" 2>&1 || fail "unpacked ringcut: status $?"
[ -s ring.wav ] || fail "the unpacked ringcut made no ring"
if [ -x "$work/root/usr/bin/celdomo" ]; then
    # The test driver is celdomo-scripted's, a build for the tests only.
    grep -q 'celdomo-scripted' "$work/contents.log" && fail "the package holds the scripted test build"
    grep -qF CELDOMO_TEST_SCRIPT "$work/root/usr/bin/celdomo" && fail "the packaged celdomo has the test driver"
fi
if [ -x "$work/root/usr/bin/celdomo" ] && command -v xvfb-run >/dev/null &&
    command -v xwininfo >/dev/null; then
    # The stripped window program starts and shows its window, seen on the X server.
    mkdir -m 700 "$work/run"
    cat >show.sh <<'SHOW'
celdomo >celdomo.log 2>&1 &
program=$!
for _ in $(seq 300); do
    # The title is UTF-8: xwininfo prints it only under a UTF-8 locale.
    if LC_ALL=C.UTF-8 xwininfo -root -tree 2>/dev/null | grep -qF '"Celdomo铃声制作软件"'; then
        kill $program
        wait $program
        exit 0
    fi
    kill -0 $program 2>/dev/null || exit 1
    sleep 0.1
done
kill $program
exit 1
SHOW
    env -i PATH="$work/root/usr/bin:/usr/bin:/bin" HOME="$work" XDG_RUNTIME_DIR="$work/run" \
        CELDOMO_AUDIO_DEVICE=null CELDOMO_INSTANCE_NAME=celdomo-package-$$ \
        timeout 60 xvfb-run -a bash show.sh >"$work/show.log" 2>&1 ||
        fail "the unpacked celdomo showed no window: status $?"
fi
echo "ok"
