// Open of an MPEG song with its whole-file frame index built, the figure that decides how
// long a song takes to appear. The song is $CELDOMO_BENCH_MP3 (bench/mpeg_ring_bench.sh makes
// a 10-minute 192 kbit/s one). The median of the repetitions is the figure to quote.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "decoders/uMPG123Decoder.h"

namespace {

void BM_MPEGOpenWithIndex(benchmark::State& State) {
    const char* file = std::getenv("CELDOMO_BENCH_MP3");
    if (file == nullptr) {
        State.SkipWithError("set CELDOMO_BENCH_MP3 to an MP3 file");
        return;
    }
    celdomo::TMPG123Decoder decoder;
    size_t frames = 0;
    for (auto _ : State) {
        if (!decoder.Open(file, false)) {
            State.SkipWithError("the file does not open");
            return;
        }
        frames = decoder.FrameList().size();
        benchmark::DoNotOptimize(decoder.FInfo.Duration);
        decoder.Close();
    }
    State.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_MPEGOpenWithIndex)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

// Seeking on the indexed song: a binary search over the index plus a fresh codec instance.
void BM_MPEGSeek(benchmark::State& State) {
    const char* file = std::getenv("CELDOMO_BENCH_MP3");
    celdomo::TMPG123Decoder decoder;
    if (file == nullptr || !decoder.Open(file, false)) {
        State.SkipWithError("set CELDOMO_BENCH_MP3 to an MP3 file");
        return;
    }
    double p = 0.0;
    for (auto _ : State) {
        decoder.Seek(p);
        p = p > 0.9 ? 0.0 : p + 0.0137;
    }
}
BENCHMARK(BM_MPEGSeek)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
