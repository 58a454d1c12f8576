// Decoding speed of TWMADecoder. `wma_bench --decode FILE` decodes one song to nothing (for
// bench/wma_vs_ffmpeg.sh, which times it against ffmpeg in the same run); without it the
// Google Benchmark cases decode $CELDOMO_BENCH_WMA.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decoders/uWMADecoder.h"

namespace {

// PCM bytes of the whole song; -1 when it does not open.
int64_t DecodeSong(const std::string& File) {
    celdomo::TWMADecoder decoder;
    if (!decoder.Open(File, false)) return -1;
    std::vector<uint8_t> buffer(64 * 1024);
    int64_t total = 0;
    for (;;) {
        uint32_t size = static_cast<uint32_t>(buffer.size());
        const bool more = decoder.Read(buffer.data(), size);
        total += size;
        benchmark::DoNotOptimize(buffer.data());
        if (!more) break;
    }
    return total;
}

void BM_WMADecodeSong(benchmark::State& State) {
    const char* file = std::getenv("CELDOMO_BENCH_WMA");
    if (file == nullptr) {
        State.SkipWithError("set CELDOMO_BENCH_WMA to a WMA file");
        return;
    }
    int64_t bytes = 0;
    for (auto _ : State) bytes = DecodeSong(file);
    if (bytes < 0) State.SkipWithError("the file does not open");
    State.SetBytesProcessed(bytes * static_cast<int64_t>(State.iterations()));
}
BENCHMARK(BM_WMADecodeSong)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--decode") == 0) {
        const int64_t bytes = DecodeSong(argv[2]);
        if (bytes < 0) return 1;
        std::printf("%lld\n", static_cast<long long>(bytes));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
