// The suggested section's analysis after the decode: chroma profiles, the repetition search
// and the onset snap over whole songs, timed apart from their decode (goals: under 0.3 s for
// 10 minutes, under 1.5 s for 103 minutes), with the memory the analysis holds; and the
// evaluation set of twenty songs of known form with its score.
// bench/chorus_bench.sh makes the songs and runs this on them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/uChorusFinder.h"
#include "tests/fixtures/uChorusSongs.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;

namespace {

// Decodes the song named by the environment variable and times only the analysis.
void SuggestAfterDecode(benchmark::State& State, const char* Variable) {
    const char* file = std::getenv(Variable);
    if (file == nullptr) {
        State.SkipWithError("run bench/chorus_bench.sh (it names the songs)");
        return;
    }
    using TClock = std::chrono::steady_clock;
    double songSeconds = 0;
    double featureBytes = 0;
    for (auto _ : State) {
        TSongReader reader;
        std::string error;
        if (!reader.Open(file, error)) {
            State.SkipWithError(error.c_str());
            return;
        }
        TChromaFeatures features(reader.Info().SampleRate);
        TClock::duration spent{};
        reader.ReadMono(
            0, -1,
            [&](const float* mono, int64_t frames) {
                const auto from = TClock::now();
                features.Push(mono, frames);
                spent += TClock::now() - from;
            },
            error);
        const auto from = TClock::now();
        features.Finish();
        TChorusSearch search;
        search.MaxCandidates = 3;
        benchmark::DoNotOptimize(FindChorusCandidates(features, search));
        spent += TClock::now() - from;
        State.SetIterationTime(std::chrono::duration<double>(spent).count());
        songSeconds = static_cast<double>(features.SongFrames()) / reader.Info().SampleRate;
        featureBytes = static_cast<double>((features.Chroma().size() + features.Envelope().size()) *
                                           sizeof(float));
    }
    State.counters["song_s"] = songSeconds;
    State.counters["features_MB"] = featureBytes / 1e6;
    // The search's own tables: coarse profiles, per step 50 lag buckets of 8 bytes.
    State.counters["search_MB"] = songSeconds * 2 * (12 * 4 + 50 * 8 + 16) / 1e6;
}

void BM_TenMinutes(benchmark::State& State) { SuggestAfterDecode(State, "CELDOMO_BENCH_SONG"); }
void BM_103Minutes(benchmark::State& State) {
    SuggestAfterDecode(State, "CELDOMO_BENCH_LONG_SONG");
}

// The twenty songs of known form: how many suggestions start within 1.5 s of a chorus start.
void BM_EvaluationSet(benchmark::State& State) {
    std::string error;
    const std::vector<test::TFormSong> songs = test::MakeChorusSongs(error);
    if (songs.empty()) {
        State.SkipWithError(error.c_str());
        return;
    }
    int32_t hits = 0;
    for (auto _ : State) {
        hits = 0;
        for (const test::TFormSong& song : songs) {
            TChromaFeatures features(song.SampleRate);
            features.Push(song.Mono.data(), static_cast<int64_t>(song.Mono.size()));
            features.Finish();
            const std::vector<TChorusCandidate> c = FindChorusCandidates(features, {});
            if (c.empty()) continue;
            const int32_t nearest = test::NearestChorusStartMs(song, c[0].StartMs);
            if (std::abs(c[0].StartMs - nearest) <= 1500) ++hits;
        }
    }
    // The same songs through the whole suggestion (decode, search, downbeats and bars).
    int32_t onBars = 0;
    test::TTempDir dir;
    for (const test::TFormSong& song : songs) {
        test::TPcm pcm;
        pcm.SampleRate = song.SampleRate;
        pcm.Channels = 1;
        for (const float v : song.Mono) pcm.Samples.push_back(static_cast<int32_t>(v * 32767.0f));
        const std::string file = dir.File("song.wav");
        test::WriteWav(file, pcm);
        TSongReader reader;
        std::string error;
        std::vector<TChorusCandidate> c;
        if (!reader.Open(file, error) ||
            SuggestCandidates(reader, {}, c, error) != TSuggestStatus::Ok) {
            continue;
        }
        const int32_t nearest = test::NearestChorusStartMs(song, c[0].StartMs);
        if (std::abs(c[0].StartMs - nearest) <= 1500) ++onBars;
    }
    State.counters["songs"] = static_cast<double>(songs.size());
    State.counters["starts_within_1.5s"] = hits;
    State.counters["on_downbeats_within_1.5s"] = onBars;
}

}  // namespace

BENCHMARK(BM_TenMinutes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_103Minutes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_EvaluationSet)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
