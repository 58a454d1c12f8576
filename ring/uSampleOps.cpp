#include "ring/uSampleOps.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace celdomo {
namespace {

constexpr int32_t kUnity = 10000;

int32_t Saturate32(int64_t Value) {
    return static_cast<int32_t>(std::clamp<int64_t>(Value, INT32_MIN, INT32_MAX));
}

int16_t Load16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

void Store16(uint8_t* p, int32_t v) {
    const auto u = static_cast<uint16_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
}

int32_t Load32(const uint8_t* p) {
    uint32_t u;
    std::memcpy(&u, p, 4);  // little-endian host
    return static_cast<int32_t>(u);
}

void Store32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

// v * Gain / 10000 in 64 bits, truncated towards zero.
int64_t Scale(int64_t v, int32_t Gain) { return v * Gain / kUnity; }

bool KnownWidth(int32_t Bits) { return Bits == 8 || Bits == 16 || Bits == 24 || Bits == 32; }

// The gain loop of the 8- and 16-bit widths in 32-bit arithmetic, which gives the same results
// as the 64-bit product whenever Peak * |Gain| fits in 32 bits (Peak: the largest magnitude of
// a working value).
bool FitsNarrow(int64_t Peak, int32_t Gain) {
    return Peak * std::abs(static_cast<int64_t>(Gain)) <= INT32_MAX;
}

// Samples go through a local block of fixed length: a loop with a constant count over memory
// nothing else can reach is one the compiler turns into vector code at the usual -O2.
constexpr uint32_t kGainBlock = 64;

template <typename TStored, int32_t Bias, int32_t Lo, int32_t Hi>
TStored GainSample(TStored Stored, int32_t Gain) {
    const int32_t v = static_cast<int32_t>(Stored) - Bias;
    return static_cast<TStored>(std::clamp(v * Gain / kUnity, Lo, Hi) + Bias);
}

// Stored samples are little-endian like the host; Bytes holds Blocks * kGainBlock of them.
template <typename TStored, int32_t Bias, int32_t Lo, int32_t Hi>
[[gnu::always_inline]] inline void GainBlocks(uint8_t* Bytes, uint32_t Blocks, int32_t Gain) {
    TStored block[kGainBlock];
    for (uint32_t n = 0; n < Blocks; ++n, Bytes += sizeof block) {
        std::memcpy(block, Bytes, sizeof block);
        for (uint32_t k = 0; k < kGainBlock; ++k)
            block[k] = GainSample<TStored, Bias, Lo, Hi>(block[k], Gain);
        std::memcpy(Bytes, block, sizeof block);
    }
}

using TGainBlocks = void (*)(uint8_t* Bytes, uint32_t Blocks, int32_t Gain);

template <typename TStored, int32_t Bias, int32_t Lo, int32_t Hi>
void GainBlocksBaseline(uint8_t* Bytes, uint32_t Blocks, int32_t Gain) {
    GainBlocks<TStored, Bias, Lo, Hi>(Bytes, Blocks, Gain);
}

// The division by a constant is 3-4 times cheaper in the wider vector units than in those
// of the x86-64 baseline, so the same loop is also built for them and picked once by what
// the processor has. (Not by the loader's ifunc: a resolver runs before the sanitizers are
// ready.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
template <typename TStored, int32_t Bias, int32_t Lo, int32_t Hi>
[[gnu::target("avx2")]] void GainBlocksAvx2(uint8_t* Bytes, uint32_t Blocks, int32_t Gain) {
    GainBlocks<TStored, Bias, Lo, Hi>(Bytes, Blocks, Gain);
}

template <typename TStored, int32_t Bias, int32_t Lo, int32_t Hi>
[[gnu::target("sse4.1")]] void GainBlocksSse41(uint8_t* Bytes, uint32_t Blocks, int32_t Gain) {
    GainBlocks<TStored, Bias, Lo, Hi>(Bytes, Blocks, Gain);
}

template <typename TStored, int32_t Bias, int32_t Lo, int32_t Hi>
TGainBlocks PickGainBlocks() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return GainBlocksAvx2<TStored, Bias, Lo, Hi>;
    if (__builtin_cpu_supports("sse4.1")) return GainBlocksSse41<TStored, Bias, Lo, Hi>;
    return GainBlocksBaseline<TStored, Bias, Lo, Hi>;
}
#else
template <typename TStored, int32_t Bias, int32_t Lo, int32_t Hi>
TGainBlocks PickGainBlocks() {
    return GainBlocksBaseline<TStored, Bias, Lo, Hi>;
}
#endif

// The whole blocks through the best loop, the rest one sample at a time.
template <typename TStored, int32_t Bias, int32_t Lo, int32_t Hi>
void GainNarrow(uint8_t* Bytes, uint32_t Samples, int32_t Gain) {
    static const TGainBlocks blocks = PickGainBlocks<TStored, Bias, Lo, Hi>();
    const uint32_t whole = Samples / kGainBlock;
    if (whole > 0) blocks(Bytes, whole, Gain);
    for (uint32_t i = whole * kGainBlock; i < Samples; ++i) {
        uint8_t* at = Bytes + i * sizeof(TStored);
        TStored sample;
        std::memcpy(&sample, at, sizeof sample);
        sample = GainSample<TStored, Bias, Lo, Hi>(sample, Gain);
        std::memcpy(at, &sample, sizeof sample);
    }
}

}  // namespace

int32_t ClampSample8(int32_t Value) { return std::clamp(Value, -128, 127); }
int32_t ClampSample16(int32_t Value) { return std::clamp(Value, -32768, 32767); }
int32_t ClampSample24(int32_t Value) { return std::clamp(Value, -8388608, 8388607); }
int32_t ClampSample32(int64_t Value) {
    return static_cast<int32_t>(std::clamp<int64_t>(Value, -2147483647, 2147483647));
}

int32_t ReadSample24(const uint8_t* Bytes) {
    return Bytes[0] + Bytes[1] * 256 + static_cast<int8_t>(Bytes[2]) * 65536;
}

void WriteSample24(uint8_t* Bytes, int32_t Value) {
    const auto u = static_cast<uint32_t>(Value);
    Bytes[0] = static_cast<uint8_t>(u);
    Bytes[1] = static_cast<uint8_t>(u >> 8);
    Bytes[2] = static_cast<uint8_t>(u >> 16);
}

void ApplyGain(void* Buffer, uint32_t ByteCount, int32_t BitsPerSample, int32_t Channels,
               int32_t Gain) {
    if (!KnownWidth(BitsPerSample) || Channels < 1) return;
    const uint32_t width = static_cast<uint32_t>(BitsPerSample / 8);
    const uint32_t frames = ByteCount / width / static_cast<uint32_t>(Channels);
    const uint32_t samples = frames * static_cast<uint32_t>(Channels);
    auto* p = static_cast<uint8_t*>(Buffer);
    // Samples are independent, so one pass in memory order does what a pass per channel does.
    switch (BitsPerSample) {
        case 8:
            if (FitsNarrow(128, Gain)) {
                GainNarrow<uint8_t, 128, -128, 127>(p, samples, Gain);
                return;
            }
            for (uint32_t i = 0; i < samples; ++i) {
                const int32_t r = ClampSample8(Saturate32(Scale(p[i] - 128, Gain)));
                p[i] = static_cast<uint8_t>(r + 128);
            }
            break;
        case 16:
            if (FitsNarrow(32768, Gain)) {
                GainNarrow<int16_t, 0, -32768, 32767>(p, samples, Gain);
                return;
            }
            for (uint32_t i = 0; i < samples; ++i, p += 2) {
                Store16(p, ClampSample16(Saturate32(Scale(Load16(p), Gain))));
            }
            break;
        case 24:
            for (uint32_t i = 0; i < samples; ++i, p += 3) {
                WriteSample24(p, ClampSample24(Saturate32(Scale(ReadSample24(p), Gain))));
            }
            break;
        case 32:
            for (uint32_t i = 0; i < samples; ++i, p += 4) {
                Store32(p, ClampSample32(Scale(Load32(p), Gain)));
            }
            break;
    }
}

void MixToMono(void* Buffer, uint32_t ByteCount, int32_t BitsPerSample, int32_t Channels) {
    if (!KnownWidth(BitsPerSample) || Channels < 1) return;
    // Of more channels the front pair, as every ring's mono mix takes them.
    const int mixed = std::min(Channels, 2);
    const uint32_t width = static_cast<uint32_t>(BitsPerSample / 8);
    const uint32_t frames = ByteCount / width / static_cast<uint32_t>(Channels);
    auto* p = static_cast<uint8_t*>(Buffer);
    const uint32_t frameBytes = width * static_cast<uint32_t>(Channels);
    // Frame f is read before sample f is written, and sample f never lies past frame f.
    for (uint32_t f = 0; f < frames; ++f) {
        const uint8_t* in = p + f * frameBytes;
        uint8_t* out = p + f * width;
        switch (BitsPerSample) {
            case 8: {
                int32_t sum = 0;
                for (int c = 0; c < mixed; ++c) sum += in[c] - 128;
                *out = static_cast<uint8_t>(ClampSample8(sum / mixed) + 128);
                break;
            }
            case 16: {
                int32_t sum = 0;
                for (int c = 0; c < mixed; ++c) sum += Load16(in + 2 * c);
                Store16(out, ClampSample16(sum / mixed));
                break;
            }
            case 24: {
                int64_t sum = 0;
                for (int c = 0; c < mixed; ++c) sum += ReadSample24(in + 3 * c);
                WriteSample24(out, ClampSample24(Saturate32(sum / mixed)));
                break;
            }
            case 32: {
                int64_t sum = 0;
                for (int c = 0; c < mixed; ++c) sum += Load32(in + 4 * c);
                Store32(out, ClampSample32(sum / mixed));
                break;
            }
        }
    }
}

void ApplyFadeIn(void* Buffer, uint32_t Size, int32_t BitsPerSample, int32_t Channels,
                 int32_t FadeInBytes, int32_t& FadeInDone, TFadeShape Shape) {
    if (FadeInBytes <= 0 || FadeInDone > FadeInBytes) return;
    if (!KnownWidth(BitsPerSample) || Channels < 1) return;
    const uint32_t blockAlign = static_cast<uint32_t>(BitsPerSample / 8 * Channels);
    const uint32_t frames = Size / blockAlign;
    auto* p = static_cast<uint8_t*>(Buffer);
    for (uint32_t k = 0; k < frames; ++k) {
        ApplyGain(p + k * blockAlign, blockAlign, BitsPerSample, Channels,
                  FadeFrameGain(Shape, FadeInDone, FadeInBytes));
        FadeInDone += static_cast<int32_t>(blockAlign);
    }
}

void ApplyFadeOut(void* Buffer, uint32_t Size, int32_t BitsPerSample, int32_t Channels,
                  int32_t FadeOutBytes, int32_t Remaining, TFadeShape Shape) {
    if (FadeOutBytes <= 0 || FadeOutBytes < Remaining) return;
    if (!KnownWidth(BitsPerSample) || Channels < 1) return;
    const uint32_t blockAlign = static_cast<uint32_t>(BitsPerSample / 8 * Channels);
    const uint32_t frames = Size / blockAlign;
    auto* p = static_cast<uint8_t*>(Buffer);
    int64_t left = Remaining;
    for (uint32_t k = 0; k < frames; ++k) {
        ApplyGain(p + k * blockAlign, blockAlign, BitsPerSample, Channels,
                  FadeFrameGain(Shape, static_cast<double>(left), FadeOutBytes));
        left -= blockAlign;
    }
}

}  // namespace celdomo
