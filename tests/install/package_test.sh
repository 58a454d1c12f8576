#!/usr/bin/env bash
# Makes the Debian packages from the build, checks what dpkg-deb says of each (name, version,
# dependencies found from the linked libraries and those opened at run time, the files, which
# program is in which package), that lintian finds no error, and runs the programs from the
# unpacked packages, the way /usr would hold them but in a temporary root; apt-get checks
# (simulating) that every dependency can be installed.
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
deb_of() { echo "$work/out/${1}_${version}_${arch}.deb"; }
packages="ringcut ringservice"
[ -f "$(deb_of celdomo)" ] && packages="$packages celdomo"
for p in $packages; do
    [ -f "$(deb_of $p)" ] || fail "no $(basename "$(deb_of $p)"): $(ls "$work/out")"
done

# field PACKAGE NAME: a control field of PACKAGE's .deb.
field() { dpkg-deb --field "$(deb_of $1)" "$2"; }
has() {  # has LIST NAME: NAME is one of the comma-separated package names of LIST
    case ", $1," in *", $2"[\ ,]*) return 0 ;; esac
    return 1
}
contents() { dpkg-deb --contents "$(deb_of $1)" | awk '{ print $6 }'; }
for p in $packages; do
    [ "$(field $p Package)" = "$p" ] || fail "package name $(field $p Package)"
    [ "$(field $p Version)" = "$version" ] || fail "$p: version $(field $p Version)"
    [ "$(field $p Architecture)" = "$arch" ] || fail "$p: architecture $(field $p Architecture)"
    contents $p >"$work/contents-$p.log"
    for f in usr/share/doc/$p/copyright usr/share/doc/$p/changelog.gz; do
        grep -qx "\./$f" "$work/contents-$p.log" || fail "$p lacks /$f"
    done
    # Root-owned files only, nothing beside /usr.
    dpkg-deb --contents "$(deb_of $p)" | awk '{ print $2 }' | grep -qv '^root/root$' &&
        fail "$p: files not owned by root"
    grep -v '^\./$' "$work/contents-$p.log" | grep -qv '^\./usr' && fail "$p: files outside /usr"
done

# ringcut: no Qt at all, and every library it opens at run time is a dependency, so an
# installed ringcut makes every format.
depends=$(field ringcut Depends)
for d in libc6 libstdc++6 libasound2 libtag1v5 libmpg123-0 libmp3lame0 libavcodec59 \
         libavformat59 libavutil57 libogg0 libvorbis0a libvorbisenc2 libopusenc0; do
    has "$depends" $d || fail "ringcut's Depends lacks $d: $depends"
done
case "$depends" in *libqt6*) fail "ringcut depends on Qt: $depends" ;; esac
for f in usr/bin/ringcut usr/bin/ringplay usr/bin/ringsend \
         usr/lib/celdomo/InExtend/libzn_ffdecode.so usr/lib/celdomo/InExtend/libzn_ksout.so \
         usr/share/man/man1/ringcut.1.gz usr/share/man/man1/ringplay.1.gz \
         usr/share/man/man1/ringsend.1.gz; do
    grep -qx "\./$f" "$work/contents-ringcut.log" || fail "ringcut lacks /$f"
done
grep -qx '\./usr/bin/ringservice' "$work/contents-ringservice.log" ||
    fail "ringservice lacks /usr/bin/ringservice"
for p in ringcut celdomo; do
    [ -f "$(deb_of $p)" ] && grep -q 'bin/ringservice$' "$work/contents-$p.log" &&
        fail "$p holds the ring service"
done

if [ -f "$(deb_of celdomo)" ]; then
    depends=$(field celdomo Depends)
    for d in libqt6widgets6 ringcut; do
        has "$depends" $d || fail "celdomo's Depends lacks $d: $depends"
    done
    has "$depends" "ringcut (= $version)" || fail "celdomo needs its own ringcut: $depends"
    recommends=$(field celdomo Recommends)
    for d in qt6-wayland qt6-translations-l10n; do
        has "$recommends" $d || fail "celdomo's Recommends lacks $d: $recommends"
    done
    for f in usr/bin/celdomo usr/bin/zarnu-send usr/lib/celdomo/celdomo-orderpage \
             usr/share/applications/celdomo.desktop usr/share/metainfo/celdomo.metainfo.xml \
             usr/share/icons/hicolor/scalable/apps/celdomo.svg \
             usr/share/icons/hicolor/48x48/apps/celdomo.png usr/share/man/man1/celdomo.1.gz; do
        grep -qx "\./$f" "$work/contents-celdomo.log" || fail "celdomo lacks /$f"
    done
    grep -q 'bin/ringplay$' "$work/contents-celdomo.log" && fail "celdomo holds ringplay"
fi

# Every dependency names a package the system's archive has (apt-get only simulates here).
if command -v apt-get >/dev/null; then
    debs=()
    for p in $packages; do debs+=("$(deb_of $p)"); done
    apt-get -s -q install "${debs[@]}" >"$work/apt.log" 2>&1 ||
        fail "apt-get cannot install the packages"
fi

# lintian finds neither an error nor a warning in any package (so the programs carry the
# hardening flags too).
if command -v lintian >/dev/null; then
    for p in $packages; do
        lintian --no-tag-display-limit "$(deb_of $p)" >"$work/lintian-$p.log" 2>&1
        grep -q '^[EW]: ' "$work/lintian-$p.log" && fail "lintian errors or warnings in $p"
        grep -q 'hardening-no-' "$work/lintian-$p.log" && fail "$p is built without hardening"
    done
fi

# Unpacked into a temporary root, the programs run from there.
for p in $packages; do
    dpkg-deb -x "$(deb_of $p)" "$work/root" || fail "dpkg-deb -x $p"
done
cd "$work" || fail "cd"
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:duration=2" song.flac || fail "no song"
env -i PATH="$work/root/usr/bin:/usr/bin:/bin" HOME="$work" CELDOMO_AUDIO_DEVICE=null \
    ringcut --quiet song.flac ring.wav >"$work/ringcut.log" 2>&1 || fail "unpacked ringcut: status $?"
[ -s ring.wav ] || fail "the unpacked ringcut made no ring"
if [ -x "$work/root/usr/bin/celdomo" ]; then
    # The test driver is celdomo-scripted's, a build for the tests only.
    grep -q 'celdomo-scripted' "$work/contents-celdomo.log" && fail "the package holds the scripted test build"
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
# The clean-root test installs these very packages.
rm -rf "$build/packages" && mkdir -p "$build/packages" &&
    for p in $packages; do cp "$(deb_of $p)" "$build/packages/"; done
echo "ok"
