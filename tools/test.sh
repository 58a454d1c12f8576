#!/usr/bin/env bash
# Installs what is missing, checks the format, builds everything and runs every test:
# the normal build, then the threaded tests under ThreadSanitizer and the parser tests
# under AddressSanitizer, then a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

jobs=$(nproc)

echo "== format"
git ls-files '*.cpp' '*.h' | xargs -r clang-format --dry-run -Werror

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCELDOMO_WERROR=ON \
    -DCELDOMO_BENCH=ON >/dev/null
cmake --build build -j "$jobs"

echo "== tests"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs")

echo "== ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCELDOMO_SANITIZE=thread \
    -DCELDOMO_GUI=OFF -DCELDOMO_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs"
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../tools/tsan.supp" \
    ctest --output-on-failure -j "$jobs" -L threads)

echo "== AddressSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCELDOMO_SANITIZE=address \
    -DCELDOMO_GUI=OFF -DCELDOMO_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1" \
    ctest --output-on-failure -j "$jobs" -L parsers)

if [ -x tools/fuzz.sh ]; then
    echo "== fuzz"
    bash tools/fuzz.sh
fi
