#!/usr/bin/env bash
# Installs the Debian packages Celdomo needs to build, run and test; only the missing ones.
# Run as root or with sudo on Debian 12.
set -euo pipefail

PACKAGES=(
    # toolchain
    build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev
    clang-format
    # Qt 6
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-webengine-dev libqt6opengl6-dev
    libgl-dev qt6-l10n-tools qt6-tools-dev qt6-translations-l10n qt6-wayland weston
    # audio and media libraries
    libasound2-dev libmpg123-dev libmp3lame-dev
    libavcodec-dev libavformat-dev libavutil-dev libswresample-dev
    libcdio-dev libcdio-paranoia-dev libtag1-dev
    # FLAC and Opus songs through their own libraries (bound at run time; Ogg Vorbis through
    # libvorbisfile of libvorbis-dev below)
    libflac-dev libopusfile-dev
    # phone rings: Vorbis and Opus encoders (bound at run time), resampling, loudness
    libvorbis-dev libopusenc-dev libopus-dev libsoxr-dev libebur128-dev
    # beats and tempo for the suggested section and the snaps (bound at run time)
    libaubio-dev
    # data and network
    libpugixml-dev zlib1g-dev libcurl4-openssl-dev libcpp-httplib-dev
    # rings to phones: GIO (headers; opened at run time) for mounted phones and D-Bus, libmtp
    # (opened at run time), QR codes; the tests fetch with curl and read the code with zbarimg
    libglib2.0-dev libmtp-dev libqrencode-dev curl zbar-tools
    # the reference ring service: embedded and shared catalogues, a server for its tests,
    # its event-driven HTTP front, systemd's unit checker and socket-activation stand-in,
    # the proxy its cluster test puts in front of three processes
    libsqlite3-dev libpq-dev postgresql libmicrohttpd-dev systemd nginx-light
    # fonts, desktop helpers
    fonts-wqy-microhei xdg-user-dirs
    # tests and benchmarks
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    ffmpeg lame mpg123 sox libsox-fmt-all hyperfine time xvfb xauth x11-utils
    vorbis-tools opus-tools
    # the accessibility bus and a client that walks it
    at-spi2-core dbus-daemon libglib2.0-bin python3-gi
    # a real pointer for the compositor nested in the virtual X server, and screen dumps
    xdotool x11-apps
    # a window manager for the tests that type with real keys
    openbox
    # real recorded music (its .ogg songs) for the decoder tests and the format matrix, and
    # more for the songs of known form the chorus finder is measured on
    frozen-bubble-data extremetuxracer-data
    # packaging and its checks
    desktop-file-utils appstream dpkg-dev lintian debootstrap bash-completion
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
