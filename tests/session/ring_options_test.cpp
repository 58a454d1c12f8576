// The ring options value: the ring job it asks for and the size it estimates.
#include <gtest/gtest.h>

#include <string>

#include "platform/uGlobalFunc.h"
#include "ring/uRingEstimate.h"
#include "session/uRingOptions.h"

using namespace celdomo;

namespace {

// A 44.1 kHz stereo 16-bit song (its length does not matter here).
constexpr TAudioInfo kStereo{0, 0, 44100, 2, 16};

}  // namespace

TEST(RingOptions, GivesTheJob) {
    TRingOptionsState state;
    TRingJobOptions job = state.JobOptions(1000, 31000);
    EXPECT_EQ(job.StartMs, 1000);
    EXPECT_EQ(job.EndMs, 31000);
    EXPECT_EQ(job.FadeInMs, 0);
    EXPECT_EQ(job.FadeOutMs, 0);
    EXPECT_EQ(job.Gain, 10000);
    EXPECT_EQ(job.Channels, 2);
    EXPECT_EQ(job.Format, TRingFormat::MP3);
    EXPECT_EQ(job.BitrateKbps, 128);

    state.Format = TRingFormat::WAV;
    state.BitrateKbps = 1411;
    state.Channels = 1;
    state.FadeInOn = true;
    state.FadeInText = "abc";
    state.FadeOutOn = true;
    state.FadeOutText = "3000";
    state.GainPosition = 10;
    job = state.JobOptions(0, 5000);
    EXPECT_EQ(job.FadeInMs, 200);
    EXPECT_EQ(job.FadeOutMs, 3000);
    EXPECT_EQ(job.Gain, 10000);  // the bar moved, but the gain is off
    EXPECT_EQ(job.Channels, 1);
    EXPECT_EQ(job.Format, TRingFormat::WAV);
    state.GainOn = true;
    EXPECT_EQ(state.JobOptions(0, 5000).Gain, 20000);
    state.FadeInOn = false;
    EXPECT_EQ(state.JobOptions(0, 5000).FadeInMs, 0);
}

TEST(RingOptions, EstimatesItsFormat) {
    TRingOptionsState state;
    const TAudioInfo stereo = kStereo;
    state.BitrateKbps = 320;
    EXPECT_EQ(state.EstimateKB(30000, stereo), 1172);
    state.Channels = 1;  // MP3 rings are not halved
    EXPECT_EQ(state.EstimateKB(30000, stereo), 1172);
    state.Format = TRingFormat::WAV;
    EXPECT_EQ(state.EstimateKB(30000, stereo), 2584);
    state.Channels = 2;
    EXPECT_EQ(state.EstimateKB(30000, stereo), 5168);
}

TEST(RingOptions, GivesThePhoneOptions) {
    TRingOptionsState state;
    TRingJobOptions job = state.JobOptions(0, 5000);
    EXPECT_EQ(job.Preset, TRingPreset::Custom);
    EXPECT_EQ(job.MaxKB, 0);
    EXPECT_FALSE(job.NormalizeLufs.has_value());
    EXPECT_LT(job.Quality, -1);  // MP3 goes by its rate
    state.Format = TRingFormat::Ogg;
    state.OggQuality = 7;
    state.Normalize = true;
    job = state.JobOptions(0, 5000);
    EXPECT_EQ(job.Quality, 7);
    EXPECT_EQ(job.NormalizeLufs.value_or(0), kDefaultRingLufs);
    state.Format = TRingFormat::MP3;
    state.Preset = TRingPreset::Small;
    job = state.JobOptions(0, 5000);
    EXPECT_EQ(job.MaxKB, kSmallMaxKB);
    EXPECT_EQ(job.Preset, TRingPreset::Small);
    EXPECT_LT(job.Quality, -1);
}

TEST(RingOptions, EstimatesThePhoneFormats) {
    const TAudioInfo stereo = kStereo;
    struct TCase {
        TRingFormat Format;
        TRingPreset Preset;
        int32_t Kbps;
        int32_t DurationMs;
        int32_t RingMs;  // what the estimate is made for
        int32_t EstimateKbps;
    };
    const TCase cases[] = {
        {TRingFormat::M4A, TRingPreset::Custom, 192, 30000, 30000, 192},
        {TRingFormat::Opus, TRingPreset::Custom, 64, 30000, 30000, 64},
        // An iPhone ring is at most 40 s long.
        {TRingFormat::M4R, TRingPreset::IPhone, 256, 50000, 40000, 256},
        {TRingFormat::M4R, TRingPreset::IPhone, 256, 30000, 30000, 256},
        // The small preset's rate is the highest within 1 MB: 96 kbit/s for 80 s.
        {TRingFormat::MP3, TRingPreset::Small, 192, 80000, 80000, 96},
    };
    for (const TCase& c : cases) {
        TRingOptionsState state;
        state.Format = c.Format;
        state.Preset = c.Preset;
        state.BitrateKbps = c.Kbps;
        EXPECT_EQ(state.RingMs(c.DurationMs), c.RingMs);
        const int64_t bytes = EstimateRingBytes(
            c.Format, c.EstimateKbps, TRingJobOptions::kNoQuality, c.RingMs, 2, 44100, 16);
        EXPECT_EQ(state.EstimateKB(c.DurationMs, stereo), Round(bytes / 1024.0))
            << RingFormatExtension(c.Format) << " " << c.DurationMs;
    }
}

TEST(RingOptions, EveryFieldIsPartOfTheKey) {
    // A ring made with other options must never count as the ring of these.
    using TChange = void (*)(TRingOptionsState&);
    const TChange changes[] = {
        [](TRingOptionsState& O) { O.Format = TRingFormat::Ogg; },
        [](TRingOptionsState& O) { O.Quality = 3; },
        [](TRingOptionsState& O) { O.BitrateKbps = 96; },
        [](TRingOptionsState& O) { O.OggQuality = 5.5; },
        [](TRingOptionsState& O) { O.Preset = TRingPreset::Android; },
        [](TRingOptionsState& O) { O.Normalize = true; },
        [](TRingOptionsState& O) { O.Channels = 1; },
        [](TRingOptionsState& O) { O.FadeInOn = true; },
        [](TRingOptionsState& O) { O.FadeInText = "3000"; },
        [](TRingOptionsState& O) { O.FadeOutOn = true; },
        [](TRingOptionsState& O) { O.FadeOutText = "300"; },
        [](TRingOptionsState& O) { O.GainOn = true; },
        [](TRingOptionsState& O) { O.GainPosition = 10; },
    };
    const TRingOptionsState base;
    for (size_t i = 0; i < std::size(changes); ++i) {
        TRingOptionsState changed = base;
        changes[i](changed);
        EXPECT_NE(OptionsKey(changed), OptionsKey(base)) << "change " << i;
        EXPECT_FALSE(changed == base) << "change " << i;
    }
    EXPECT_TRUE(TRingOptionsState{} == base);
}
