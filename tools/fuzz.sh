#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + fuzzer instrumentation) and
# runs each one for a bounded time. FUZZ_SECONDS sets the time per target (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
if ! ls tests/fuzz/*_fuzz.cpp >/dev/null 2>&1; then
    echo "fuzz: no targets"
    exit 0
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCELDOMO_SANITIZE=address -DCELDOMO_FUZZ=ON -DCELDOMO_GUI=OFF -DCELDOMO_BENCH=OFF >/dev/null
targets=()
for f in tests/fuzz/*_fuzz.cpp; do
    targets+=("$(basename "${f%.cpp}")")
done
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"
for t in "${targets[@]}"; do
    corpus=build-fuzz/corpus/$t
    mkdir -p "$corpus"
    seeds=tests/fuzz/seeds/${t%_fuzz}
    extra=()
    [ -d "$seeds" ] && extra+=("$seeds")
    echo "fuzz: $t for ${seconds}s"
    build-fuzz/bin/"$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=0 "$corpus" "${extra[@]}" 2>build-fuzz/"$t".log || {
        tail -50 build-fuzz/"$t".log
        echo "fuzz: $t FAILED"
        exit 1
    }
done
echo "fuzz: ${#targets[@]} passed, 0 failed"
