// Throughput of the ring pipeline's sample work: gain, the two ramps and the mono mix-down
// on 32 KB chunks, and a whole WAV job from memory (30 s of 44.1 kHz 16-bit stereo with 2 s
// fades and gain 20000) written to a temporary file.
#include <benchmark/benchmark.h>
#include <unistd.h>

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
    explicit TMemoryDecoder(std::vector<uint8_t> Data) : FData(std::move(Data)) {
        FInfo = {30000, 0, 44100, 2, 16};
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

void BM_WAVJob30s(benchmark::State& state) {
    TMemoryDecoder decoder(Noise(30 * 176400 + 4));
    char name[] = "/tmp/ring_bench_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    for (auto _ : state) {
        decoder.FPosition = 0;
        TWAVEncoder encoder;
        if (!encoder.Open(&decoder, name, 30 * 176400 + 4, 2000, 2000, 20000, 2)) {
            state.SkipWithError("cannot open the output");
            break;
        }
        uint32_t size = 0;
        while (encoder.Encode(false, size)) {
        }
        encoder.Close();
    }
    unlink(name);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 30 * 176400);
}
BENCHMARK(BM_WAVJob30s)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
