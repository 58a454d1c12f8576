#!/usr/bin/env bash
# Builds the Debian packages celdomo, ringcut and ringservice (NAME_VERSION_ARCH.deb) in
# build-package/ from a Release build with Debian's build flags (installs what is missing
# first; JOBS=N limits the build jobs). Install them with
#     apt-get install ./build-package/*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
# dpkg-buildflags gives Debian's optimisation and hardening flags; CMake reads no CPPFLAGS,
# so the preprocessor's part goes with the compilers' flags.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
export CFLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags"
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCELDOMO_BENCH=OFF >/dev/null
cmake --build build-package -j "${JOBS:-$(nproc)}"
(cd build-package && cpack -G DEB)
ls build-package/*.deb
