#!/usr/bin/env bash
# Installs the ringcut package, with apt-get, into a clean Debian root made by debootstrap
# (minbase: nothing the build machine happened to have) and makes a ring of every format
# there from an MP3 and a FLAC song; apt-get then checks, simulating, that the window's and the
# service's packages install there as well.
#   clean_root_test.sh BUILD_DIR VERSION
set -u
build=$1
version=$2
arch=$(dpkg --print-architecture)
[ "$(id -u)" -eq 0 ] || { echo "needs root for debootstrap and chroot"; exit 77; }
for tool in debootstrap chroot ffmpeg; do
    command -v $tool >/dev/null || { echo "$tool missing (tools/setup.sh)"; exit 77; }
done
debs=$build/packages
[ -f "$debs/ringcut_${version}_${arch}.deb" ] || { echo "no packages in $debs"; exit 1; }

work=$(mktemp -d "${CELDOMO_TEST_TMP:-/tmp}/clean-root-XXXXXX")
root=$work/root
cleanup() {
    umount "$root/proc" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do [ -f "$f" ] && { echo "== $f"; tail -40 "$f"; }; done; exit 1; }

mirror=http://deb.debian.org/debian
if ! debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1; then
    # A machine that cannot reach the archive cannot make the root: nothing was tested.
    grep -qiE 'resolve|connect|download|Failed getting release' "$work/debootstrap.log" &&
        { echo "the Debian archive cannot be reached"; tail -5 "$work/debootstrap.log"; exit 77; }
    fail "debootstrap"
fi
# The build machine's archive list (with its security updates, which the packages' versioned
# dependencies may need) and its name servers.
cp /etc/apt/sources.list "$root/etc/apt/" 2>/dev/null
cp /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list "$root/etc/apt/sources.list.d/" 2>/dev/null
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc" || fail "mount /proc"
mkdir -p "$root/tmp/debs" "$root/tmp/ring"
cp "$debs"/*.deb "$root/tmp/debs/"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp/ring \
    DEBIAN_FRONTEND=noninteractive "$@"; }
in_root apt-get update -q >"$work/apt-update.log" 2>&1 || fail "apt-get update in the root"
in_root apt-get install -y -q --no-install-recommends "/tmp/debs/ringcut_${version}_${arch}.deb" \
    >"$work/apt-install.log" 2>&1 || fail "apt-get install ringcut in the clean root"

# Songs made here, with the build machine's ffmpeg: the root has none.
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:duration=6" -ac 2 \
    "$root/tmp/ring/song.flac" || fail "no FLAC song"
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=660:duration=6" -ac 2 -c:a libmp3lame \
    -b:a 128k "$root/tmp/ring/song.mp3" || fail "no MP3 song"
for song in song.flac song.mp3; do
    for ext in mp3 wav m4r m4a ogg opus; do
        out=/tmp/ring/${song%.*}-ring.$ext
        in_root ringcut --quiet --start 1000 --end 4000 "/tmp/ring/$song" "$out" \
            >"$work/ringcut.log" 2>&1 || fail "ringcut $song to .$ext in the clean root: status $?"
        [ -s "$root$out" ] || fail "no $out"
        # 3 s of the song, as the build machine's ffmpeg reads the ring.
        seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$root$out")
        awk -v s="$seconds" 'BEGIN { exit !(s > 2.9 && s < 3.2) }' ||
            fail "$out lasts $seconds s, not 3"
    done
done

# The other two packages resolve in the clean root too (simulated: the window's Qt is large).
extra=("/tmp/debs/ringservice_${version}_${arch}.deb")
[ -f "$debs/celdomo_${version}_${arch}.deb" ] && extra+=("/tmp/debs/celdomo_${version}_${arch}.deb")
in_root apt-get install -s -q "${extra[@]}" >"$work/apt-simulate.log" 2>&1 ||
    fail "the window's or the service's package cannot be installed in the clean root"
echo "ok"
