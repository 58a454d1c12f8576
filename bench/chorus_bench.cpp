// The suggested section's analysis after the decode: chroma profiles, the repetition search
// and the beat snap over a whole song decoded beforehand (goal: < 0.5 s for 10 minutes).
// bench/chorus_bench.sh makes a 10-minute song of real music and runs this on it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/uChorusFinder.h"

using namespace celdomo;

namespace {

struct TDecodedSong {
    int32_t SampleRate = 0;
    std::vector<float> Mono;
};

const TDecodedSong& Song() {
    static const TDecodedSong song = [] {
        TDecodedSong s;
        const char* file = std::getenv("CELDOMO_BENCH_SONG");
        TSongReader reader;
        std::string error;
        if (file == nullptr || !reader.Open(file, error)) return s;
        s.SampleRate = reader.Info().SampleRate;
        reader.ReadMono(
            0, -1,
            [&](const float* mono, int64_t frames) {
                s.Mono.insert(s.Mono.end(), mono, mono + frames);
            },
            error);
        return s;
    }();
    return song;
}

void BM_SuggestAfterDecode(benchmark::State& State) {
    const TDecodedSong& song = Song();
    if (song.Mono.empty()) {
        State.SkipWithError("set CELDOMO_BENCH_SONG to a 16-bit song (bench/chorus_bench.sh)");
        return;
    }
    for (auto _ : State) {
        TChromaFeatures features(song.SampleRate);
        features.Push(song.Mono.data(), static_cast<int64_t>(song.Mono.size()));
        features.Finish();
        benchmark::DoNotOptimize(FindChorus(features, 30000));
    }
    State.counters["song_s"] = static_cast<double>(song.Mono.size()) / song.SampleRate;
}

}  // namespace

BENCHMARK(BM_SuggestAfterDecode)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
