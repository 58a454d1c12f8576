#!/usr/bin/env bash
# Builds the Debian package celdomo_VERSION_ARCH.deb in build-package/ from a Release build
# (installs what is missing first; JOBS=N limits the build jobs). Install it with
#     apt-get install ./build-package/celdomo_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCELDOMO_BENCH=OFF >/dev/null
cmake --build build-package -j "${JOBS:-$(nproc)}"
(cd build-package && cpack -G DEB)
ls build-package/celdomo_*.deb
