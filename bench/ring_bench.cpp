// Throughput of the ring pipeline's sample work: gain, the two ramps and the mono mix-down
// on 32 KB chunks, and a whole WAV job from memory (30 s of 44.1 kHz 16-bit stereo with 2 s
// fades and gain 20000) written to a temporary file.
// The gain's cost against a plain copy: BM_WholeSongWAVJob/10000 (no gain) against /20000,
// and BM_GainAgainstCopy10min, whose "ratio" counter is the gain pass over a 10-minute song
// divided by a memcpy of it (the goal: the job with gain within 1.5 times the one without).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ring/uSampleOps.h"
#include "ring/uWAVEncoder.h"

namespace {

using namespace celdomo;

std::vector<uint8_t> Noise(size_t n) {
    std::vector<uint8_t> d(n);
    uint32_t x = 12345;
    for (auto& b : d) {
        x = x * 1103515245 + 12345;
        b = static_cast<uint8_t>(x >> 16);
    }
    return d;
}

void BM_ApplyGain(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    std::vector<uint8_t> chunk = Noise(32766);
    for (auto _ : state) {
        ApplyGain(chunk.data(), static_cast<uint32_t>(chunk.size()), bits, 2, 20000);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 32766);
}
BENCHMARK(BM_ApplyGain)->Arg(8)->Arg(16)->Arg(24)->Arg(32);

void BM_FadeIn16(benchmark::State& state) {
    std::vector<uint8_t> chunk = Noise(32768);
    for (auto _ : state) {
        int32_t done = 0;
        ApplyFadeIn(chunk.data(), 32768, 16, 2, 352800, done);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 32768);
}
BENCHMARK(BM_FadeIn16);

void BM_MixToMono16(benchmark::State& state) {
    const std::vector<uint8_t> source = Noise(32768);
    std::vector<uint8_t> chunk = source;
    for (auto _ : state) {
        std::memcpy(chunk.data(), source.data(), chunk.size());
        MixToMono(chunk.data(), 32768, 16, 2);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 32768);
}
BENCHMARK(BM_MixToMono16);

// A decoder over memory: the job's cost without the song's file reads.
class TMemoryDecoder : public TDecoderModule {
public:
    explicit TMemoryDecoder(std::vector<uint8_t> Data, int32_t DurationMs = 30000)
        : FData(std::move(Data)) {
        FInfo = {DurationMs, 0, 44100, 2, 16};
    }
    bool Read(void* Buffer, uint32_t& Size) override {
        const size_t n = std::min<size_t>(Size - Size % 4, FData.size() - FPosition);
        std::memcpy(Buffer, FData.data() + FPosition, n);
        FPosition += n;
        const bool whole = n == Size - Size % 4;
        Size = static_cast<uint32_t>(n);
        return whole;
    }
    std::vector<uint8_t> FData;
    size_t FPosition = 0;
};

// A whole WAV job of Seconds of 16-bit stereo from memory, with FadeMs fades and Gain.
void RunWAVJob(benchmark::State& state, int32_t Seconds, int32_t FadeMs, int32_t Gain) {
    const int32_t bytes = Seconds * 176400;
    TMemoryDecoder decoder(Noise(static_cast<size_t>(bytes) + 4), Seconds * 1000);
    char name[] = "/tmp/ring_bench_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    for (auto _ : state) {
        decoder.FPosition = 0;
        TWAVEncoder encoder;
        if (!encoder.Open(&decoder, name, bytes + 4, FadeMs, FadeMs, Gain, 2)) {
            state.SkipWithError("cannot open the output");
            break;
        }
        uint32_t size = 0;
        while (encoder.Encode(false, size)) {
        }
        encoder.Close();
    }
    unlink(name);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

void BM_WAVJob30s(benchmark::State& state) { RunWAVJob(state, 30, 2000, 20000); }
BENCHMARK(BM_WAVJob30s)->Unit(benchmark::kMillisecond);

// 10 minutes, the gain given by the argument (10000: the job skips the gain pass).
void BM_WholeSongWAVJob(benchmark::State& state) {
    RunWAVJob(state, 600, 0, static_cast<int32_t>(state.range(0)));
}
BENCHMARK(BM_WholeSongWAVJob)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The gain pass over a whole 10-minute song next to a memcpy of the same bytes, both timed in
// each iteration so that the ratio compares like with like.
void BM_GainAgainstCopy10min(benchmark::State& state) {
    const size_t bytes = size_t{600} * 176400;
    const std::vector<uint8_t> source = Noise(bytes);
    std::vector<uint8_t> song(bytes);
    double gainSeconds = 0;
    double copySeconds = 0;
    using TClock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto start = TClock::now();
        std::memcpy(song.data(), source.data(), bytes);
        benchmark::ClobberMemory();
        const auto copied = TClock::now();
        ApplyGain(song.data(), static_cast<uint32_t>(bytes), 16, 2, 20000);
        benchmark::ClobberMemory();
        const auto done = TClock::now();
        copySeconds += std::chrono::duration<double>(copied - start).count();
        gainSeconds += std::chrono::duration<double>(done - copied).count();
    }
    state.counters["copy_ms"] = copySeconds * 1000 / static_cast<double>(state.iterations());
    state.counters["gain_ms"] = gainSeconds * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = copySeconds > 0 ? gainSeconds / copySeconds : 0;
}
BENCHMARK(BM_GainAgainstCopy10min)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
