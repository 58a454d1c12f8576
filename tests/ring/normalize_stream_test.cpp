// Normalisation in two passes: the measurement, the streamed limiter, what reaches the encoder,
// and the memory a long section takes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "platform/uDispatcher.h"
#include "ring/uFloatPcm.h"
#include "ring/uLoudness.h"
#include "ring/uRingMaker.h"
#include "ring/uWAVEncoder.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/ring/uPatternDecoder.h"

// Every allocation of this program is counted (live bytes and their peak), so that a test can
// see what a job holds at its most. Each block carries its size in front of it.
namespace {

std::atomic<int64_t> gLiveBytes{0};
std::atomic<int64_t> gPeakBytes{0};
constexpr size_t kHeader = 16;  // keeps the blocks aligned as malloc's are

void* CountedAlloc(size_t Bytes) {
    auto* block = static_cast<char*>(std::malloc(Bytes + kHeader));
    if (block == nullptr) throw std::bad_alloc();
    *reinterpret_cast<size_t*>(block) = Bytes;
    const int64_t live =
        gLiveBytes.fetch_add(static_cast<int64_t>(Bytes)) + static_cast<int64_t>(Bytes);
    int64_t peak = gPeakBytes.load();
    while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live)) {
    }
    return block + kHeader;
}

void CountedFree(void* Pointer) {
    if (Pointer == nullptr) return;
    char* block = static_cast<char*>(Pointer) - kHeader;
    gLiveBytes.fetch_sub(static_cast<int64_t>(*reinterpret_cast<size_t*>(block)));
    std::free(block);
}

}  // namespace

void* operator new(size_t Bytes) { return CountedAlloc(Bytes); }
void* operator new[](size_t Bytes) { return CountedAlloc(Bytes); }
void* operator new(size_t Bytes, const std::nothrow_t&) noexcept {
    try {
        return CountedAlloc(Bytes);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t Bytes, const std::nothrow_t&) noexcept {
    try {
        return CountedAlloc(Bytes);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* Pointer) noexcept { CountedFree(Pointer); }
void operator delete[](void* Pointer) noexcept { CountedFree(Pointer); }
void operator delete(void* Pointer, size_t) noexcept { CountedFree(Pointer); }
void operator delete[](void* Pointer, size_t) noexcept { CountedFree(Pointer); }
void operator delete(void* Pointer, const std::nothrow_t&) noexcept { CountedFree(Pointer); }
void operator delete[](void* Pointer, const std::nothrow_t&) noexcept { CountedFree(Pointer); }

using namespace celdomo;
using namespace celdomo::test;

namespace {

namespace fs = std::filesystem;

// 16-bit stereo made as it is read, so that a long song takes no memory: a quiet 440 Hz tone
// with a loud click every half second, which the limiter has to catch.
class TClickSong : public TDecoderModule {
public:
    TClickSong(int32_t SampleRate, int64_t Frames) : FFrames(Frames) {
        FInfo.SampleRate = SampleRate;
        FInfo.Channels = 2;
        FInfo.BitsPerSample = 16;
        FInfo.Duration = static_cast<int32_t>(Frames * 1000 / SampleRate);
    }
    void Seek(double Percent) override {
        FFrame =
            std::clamp<int64_t>(std::llround(Percent * static_cast<double>(FFrames)), 0, FFrames);
    }
    bool Read(void* Buffer, uint32_t& Size) override {
        const int64_t frames = std::min<int64_t>(Size / 4, FFrames - FFrame);
        auto* out = static_cast<int16_t*>(Buffer);
        const int32_t rate = FInfo.SampleRate;
        for (int64_t i = 0; i < frames; ++i, ++FFrame) {
            double v = 0.05 * std::sin(2 * M_PI * 440.0 * static_cast<double>(FFrame) / rate);
            const int64_t inClick = FFrame % (rate / 2);
            if (inClick < 40) v = (inClick / 5) % 2 == 0 ? 0.9 : -0.9;
            out[2 * i] = out[2 * i + 1] = static_cast<int16_t>(std::lround(v * 32767));
        }
        Size = static_cast<uint32_t>(frames * 4);
        return FFrame < FFrames;
    }

private:
    int64_t FFrames;
    int64_t FFrame = 0;
};

// What a whole job through the WAV encoder delivered, run on this thread (no worker), and the
// most memory it held beyond what was held before it.
struct TJob {
    int64_t Delivered = 0;
    int64_t PeakBytes = 0;
    TNormalizeResult Normalized;
};

TJob RunJob(TDecoderModule& Song, int32_t TotalBytes, const std::string& Target) {
    TJob job;
    TWAVEncoder encoder;
    encoder.SetNormalize(-14, -1);
    const int64_t before = gLiveBytes.load();
    gPeakBytes.store(before);
    EXPECT_TRUE(encoder.Open(&Song, Target, TotalBytes, 0, 0, 10000, 2));
    uint32_t size = 0;
    for (bool more = true; more;) {
        more = encoder.Encode(false, size);
        job.Delivered += size;
    }
    encoder.Close();
    job.PeakBytes = gPeakBytes.load() - before;
    if (encoder.Normalized()) job.Normalized = *encoder.Normalized();
    return job;
}

}  // namespace

// Twenty minutes of section (46 MB of PCM) are normalised in a few MB: neither pass holds the
// section, and every byte of it reaches the encoder.
TEST(NormalizeStream, ALongSectionIsNormalisedInBoundedMemory) {
    constexpr int32_t kRate = 8000;
    struct TCase {
        int64_t Seconds;
        int64_t MaxBytes;
    };
    // The cells of the limiter's prediction grow with the section up to their room (2 MB),
    // then get coarser; the rest is a piece or two of PCM and the hops' energies.
    const TCase cases[] = {{60, 2 << 20}, {20 * 60, 4 << 20}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Seconds) + " s");
        TClickSong song(kRate, c.Seconds * kRate);
        const auto total = static_cast<int32_t>(c.Seconds * kRate * 4);
        const TJob job = RunJob(song, total, "/dev/null");
        EXPECT_EQ(job.Delivered, total);
        EXPECT_LT(job.PeakBytes, c.MaxBytes) << "of a section of " << total << " bytes";
        EXPECT_TRUE(job.Normalized.Limited);
        EXPECT_NEAR(job.Normalized.ResultLufs, -14, 0.5);
        EXPECT_LE(job.Normalized.PeakDbtp, -1.0 + 0.01);
    }
}

// The second pass starts where the first did: each sample of the section comes out with the
// planned gain, from decoders that deliver whole frames and any byte count alike.
TEST(NormalizeStream, EverySampleOfTheSectionGetsThePlannedGain) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    struct TCase {
        int32_t Channels;
        int32_t Bits;
        bool WholeFrames;
    };
    // Six channels: every one of them gets the gain, not the first two alone.
    const TCase cases[] = {
        {2, 16, true}, {2, 16, false}, {1, 24, false}, {2, 8, true}, {6, 16, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Channels) + " ch, " + std::to_string(c.Bits) + " bits" +
                     (c.WholeFrames ? "" : ", any byte count"));
        // 5 s of a quiet tone; the section is 1 s ... 4 s. Six channels weigh more than two in
        // the loudness (a WAV ring keeps them all): quieter, so that they too get a gain.
        const double level = c.Channels > 2 ? 0.02 : 0.05;
        const std::vector<uint8_t> data =
            PcmBytes(MakeTone(8000, c.Channels, c.Bits, 40000, level));
        auto decoder =
            std::make_unique<TPatternDecoder>(8000, c.Channels, c.Bits, data, c.WholeFrames);
        auto encoder = std::make_unique<TWAVEncoder>();
        encoder->SetNormalize(-20, -1);
        TRingMaker maker;
        bool done = false;
        maker.OnFinish = [&](void*) { done = true; };
        maker.OnError = [&](void*) { done = true; };
        maker.PrepareWith(std::move(decoder), std::move(encoder));
        const std::string out = dir.File("r.wav");
        ASSERT_TRUE(maker.Convert(out, 1000, 4000, 0, 0, 10000, 2));
        ASSERT_TRUE(dispatcher.PumpUntil([&] { return done; }, 20000));
        ASSERT_EQ(maker.LastError(), "");
        const auto& normalized = maker.Encoder()->Normalized();
        ASSERT_TRUE(normalized.has_value());
        EXPECT_FALSE(normalized->Limited);
        EXPECT_GT(normalized->GainDb, 3);
        const std::vector<uint8_t> ring = ReadAll(out);
        const int32_t align = c.Channels * c.Bits / 8;
        const size_t bytes = ring.size() - TWAVEncoder::kHeaderBytes;
        EXPECT_EQ(bytes, static_cast<size_t>(maker.TotalBytes()));
        const auto frames = static_cast<int32_t>(bytes / align);
        std::vector<float> got(static_cast<size_t>(frames * c.Channels));
        std::vector<float> want(got.size());
        PcmToFloat(ring.data() + TWAVEncoder::kHeaderBytes, frames * c.Channels, c.Bits, 1, 1,
                   got.data());
        PcmToFloat(data.data() + 8000 * align, frames * c.Channels, c.Bits, 1, 1, want.data());
        const double gain = std::pow(10.0, normalized->GainDb / 20);
        const double step = 1.0 / (1 << (c.Bits - 1));
        int wrong = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            if (std::fabs(got[i] - want[i] * gain) > step * 1.01 && ++wrong < 5) {
                ADD_FAILURE() << "sample " << i << ": " << got[i] << " for " << want[i] * gain;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// A song that ends early in either pass leaves the job short, and the ring maker fails it.
TEST(NormalizeStream, AShortReadInEitherPassFailsTheJob) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    struct TCase {
        const char* Name;
        int64_t EndAt;            // in both passes (-1: never)
        int64_t EndAtSecondPass;  // from the seek back on (-1: never)
        bool Whole;
    };
    // 5 s of 8 kHz 16-bit stereo (32000 bytes a second); the section is 0 ... 4 s.
    const TCase cases[] = {
        {"both passes whole", -1, -1, true},
        {"both passes end at 2 s", 64000, -1, false},
        // The second pass reads no more than the first measured.
        {"the first pass ends at 2 s", 64000, int64_t{1} << 40, false},
        {"the second pass ends at 2 s", -1, 64000, false},
        {"the second pass ends 300 ms early", -1, 128000 - 9600, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto decoder = std::make_unique<TPatternDecoder>(
            8000, 2, 16, PcmBytes(MakeTone(8000, 2, 16, 40000, 0.1)));
        decoder->FEndAt = c.EndAt;
        decoder->FEndAtSecondSeek = c.EndAtSecondPass;
        auto encoder = std::make_unique<TWAVEncoder>();
        encoder->SetNormalize(-14, -1);
        TRingMaker maker;
        int finished = 0;
        int errors = 0;
        maker.OnFinish = [&](void*) { ++finished; };
        maker.OnError = [&](void*) { ++errors; };
        maker.PrepareWith(std::move(decoder), std::move(encoder));
        const std::string out = dir.File("r.wav");
        ASSERT_TRUE(maker.Convert(out, 0, 4000, 0, 0, 10000, 2));
        ASSERT_TRUE(dispatcher.PumpUntil([&] { return finished + errors > 0; }, 20000));
        EXPECT_EQ(finished, c.Whole ? 1 : 0);
        EXPECT_EQ(errors, c.Whole ? 0 : 1);
        EXPECT_EQ(fs::exists(out), c.Whole);
        if (!c.Whole) {
            EXPECT_NE(maker.LastError().find("ms before the section's end"), std::string::npos)
                << maker.LastError();
        }
        fs::remove(out);
    }
}

// The K-weighting stages at 48 kHz are the published ones.
TEST(SectionMeasure, KWeightingAt48kHzIsTheStandardFilter) {
    const auto stages = TSectionMeasure::KWeighting(48000);
    const double shelf[] = {1.53512485958697, -2.69169618940638, 1.19839281085285,
                            -1.69065929318241, 0.73248077421585};
    const double highPass[] = {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
    for (int stage = 0; stage < 2; ++stage) {
        const auto& s = stages[static_cast<size_t>(stage)];
        const double* want = stage == 0 ? shelf : highPass;
        const double got[] = {s.B0, s.B1, s.B2, s.A1, s.A2};
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(got[i], want[i], 1e-8) << stage << "/" << i;
    }
}

// The first pass measures as libebur128 does, at several rates and with the cells merged
// (a small room): merging keeps the hops' energies, only the limiter's view gets coarser.
TEST(SectionMeasure, LoudnessMatchesLibebur128WhateverTheCells) {
    struct TCase {
        int32_t Rate;
        int32_t Channels;
        int32_t OutChannels;
        size_t MaxCells;
    };
    const TCase cases[] = {
        {44100, 2, 2, TSectionMeasure::kDefaultMaxCells},
        {48000, 1, 1, TSectionMeasure::kDefaultMaxCells},
        {22050, 2, 1, TSectionMeasure::kDefaultMaxCells},
        {8000, 2, 2, 300},
        {44100, 2, 2, 1000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Rate) + " Hz, " + std::to_string(c.Channels) + "->" +
                     std::to_string(c.OutChannels) + ", " + std::to_string(c.MaxCells) + " cells");
        // 10 s: a tone whose level steps down by 20 dB halfway (the gating sees both halves).
        TPcm tone = MakeTone(c.Rate, c.Channels, 16, c.Rate * 10, 0.3);
        for (size_t i = tone.Samples.size() / 2; i < tone.Samples.size(); ++i) {
            tone.Samples[i] /= 10;
        }
        const std::vector<uint8_t> pcm = PcmBytes(tone);
        TSectionMeasure measure(c.Rate, 16, c.Channels, c.OutChannels, c.MaxCells);
        // In odd pieces, as decoders deliver them.
        for (size_t at = 0; at < pcm.size(); at += 4099) {
            measure.Add(pcm.data() + at, std::min<size_t>(4099, pcm.size() - at));
        }
        EXPECT_LE(measure.Cells(), std::max<size_t>(c.MaxCells, 100));
        const auto frames = static_cast<int32_t>(tone.Frames());
        std::vector<float> floats(static_cast<size_t>(frames * c.OutChannels));
        PcmToFloat(pcm.data(), frames, 16, c.Channels, c.OutChannels, floats.data());
        TLoudnessMeter meter(c.OutChannels, c.Rate, false);
        meter.Add(floats.data(), frames);
        EXPECT_NEAR(measure.Lufs(), meter.Result().IntegratedLufs, 0.05);
    }
}

// The limiter's gain curve lands on the right frames whatever the sample width: the common
// 16-bit stereo format has a path of its own, and a section with clicks (the curve moving
// fast) comes out of it as the same section at 32 bits does.
TEST(NormalizeStream, TheGainCurveIsTheSameForEveryWidth) {
    TClickSong song(8000, 8000 * 3);
    std::vector<uint8_t> pcm16(8000 * 3 * 4);
    uint32_t size = static_cast<uint32_t>(pcm16.size());
    song.Read(pcm16.data(), size);
    ASSERT_EQ(size, pcm16.size());
    std::vector<uint8_t> pcm32(pcm16.size() * 2);
    for (size_t i = 0; i < pcm16.size() / 2; ++i) {
        int16_t v;
        std::memcpy(&v, pcm16.data() + 2 * i, 2);
        const int32_t wide = static_cast<int32_t>(v) * 65536;
        std::memcpy(pcm32.data() + 4 * i, &wide, 4);
    }
    TAudioInfo info;
    info.SampleRate = 8000;
    info.Channels = 2;
    info.BitsPerSample = 16;
    const TNormalizeResult r16 = NormalizeSection(pcm16, info, 2, -14, -1, 10000);
    info.BitsPerSample = 32;
    const TNormalizeResult r32 = NormalizeSection(pcm32, info, 2, -14, -1, 10000);
    ASSERT_TRUE(r16.Limited);
    EXPECT_NEAR(r16.GainDb, r32.GainDb, 1e-6);
    int wrong = 0;
    for (size_t i = 0; i < pcm16.size() / 2; ++i) {
        int16_t a;
        int32_t b;
        std::memcpy(&a, pcm16.data() + 2 * i, 2);
        std::memcpy(&b, pcm32.data() + 4 * i, 4);
        if (std::abs(a - b / 65536.0) > 1.5 && ++wrong < 5) {
            ADD_FAILURE() << "sample " << i << ": " << a << " at 16 bits, " << b / 65536.0
                          << " at 32";
        }
    }
    EXPECT_EQ(wrong, 0);
}
