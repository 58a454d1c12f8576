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
    // JobOptions returns a value worked out from the state at that moment, so the test calls it
    // again after changing fields.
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
    // Text that is not a number does not turn the fade off: the job falls back to 200 ms, while
    // the "3000" below is taken as it stands.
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
    // The same bar position, 10, now counts: the gain goes from 10000 to 20000.
    state.GainOn = true;
    EXPECT_EQ(state.JobOptions(0, 5000).Gain, 20000);
    // The switch decides before the text does, so the fade length is 0 although FadeInText still
    // holds a string.
    state.FadeInOn = false;
    EXPECT_EQ(state.JobOptions(0, 5000).FadeInMs, 0);
}

TEST(RingOptions, EstimatesItsFormat) {
    TRingOptionsState state;
    const TAudioInfo stereo = kStereo;
    // 320 kbit/s for 30 s is 1200000 bytes, or 1171.9 KB, which rounds to 1172.
    state.BitrateKbps = 320;
    EXPECT_EQ(state.EstimateKB(30000, stereo), 1172);
    state.Channels = 1;  // MP3 rings are not halved
    EXPECT_EQ(state.EstimateKB(30000, stereo), 1172);
    // A WAV ring goes by its samples and not by BitrateKbps, which is still 320: 44100 * 2 bytes *
    // 30 s is 2646000 bytes, about 2584 KB for one channel and twice that for two.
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
    // Ogg Vorbis quality starts at -1, so a value below that cannot be mistaken for a real
    // quality.
    EXPECT_LT(job.Quality, -1);  // MP3 goes by its rate
    state.Format = TRingFormat::Ogg;
    state.OggQuality = 7;
    state.Normalize = true;
    job = state.JobOptions(0, 5000);
    EXPECT_EQ(job.Quality, 7);
    // With value_or a missing target shows up as a failed comparison and not as an exception.
    EXPECT_EQ(job.NormalizeLufs.value_or(0), kDefaultRingLufs);
    // OggQuality is still 7 from above; going back to MP3 has to keep it out of the job.
    state.Format = TRingFormat::MP3;
    state.Preset = TRingPreset::Small;
    job = state.JobOptions(0, 5000);
    EXPECT_EQ(job.MaxKB, kSmallMaxKB);
    EXPECT_EQ(job.Preset, TRingPreset::Small);
    EXPECT_LT(job.Quality, -1);
}

TEST(RingOptions, EstimatesThePhoneFormats) {
    const TAudioInfo stereo = kStereo;
    // Kbps is the rate put into the state, and EstimateKbps the rate the estimate should use once
    // the preset has had its say.
    struct TCase {
        TRingFormat Format;
        TRingPreset Preset;
        int32_t Kbps;
        int32_t DurationMs;
        int32_t RingMs;  // what the estimate is made for
        int32_t EstimateKbps;
    };
    // In the last row 192 is asked for and 96 expected: 96 kbit/s for 80 s is 960000 bytes, within
    // 1 MB, while 112 kbit/s would already be 1120000.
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
        // The expected size comes from the shared estimate function with the channels, rate and
        // bits of kStereo, so this checks which bitrate and length the state picks, not the
        // formula itself.
        const int64_t bytes = EstimateRingBytes(
            c.Format, c.EstimateKbps, TRingJobOptions::kNoQuality, c.RingMs, 2, 44100, 16);
        // Dividing by 1024.0 keeps the fraction for Round; an integer division would cut 937.5
        // down to 937 first.
        EXPECT_EQ(state.EstimateKB(c.DurationMs, stereo), Round(bytes / 1024.0))
            << RingFormatExtension(c.Format) << " " << c.DurationMs;
    }
}

TEST(RingOptions, EveryFieldIsPartOfTheKey) {
    // A ring made with other options must never count as the ring of these.
    using TChange = void (*)(TRingOptionsState&);
    // Each entry changes one field to something other than its default. The texts, the gain
    // position and the repeats count even while their switch or type leaves them unused. A field
    // added to TRingOptionsState needs an entry here, because nothing else in this test would
    // notice it.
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
        [](TRingOptionsState& O) { O.FadeInShape = TFadeShape::SCurve; },
        [](TRingOptionsState& O) { O.FadeOutShape = TFadeShape::Log; },
        [](TRingOptionsState& O) { O.Seamless = true; },
        [](TRingOptionsState& O) { O.Type = TRingType::Alarm; },
        [](TRingOptionsState& O) { O.Repeats = 5; },
    };
    const TRingOptionsState base;
    for (size_t i = 0; i < std::size(changes); ++i) {
        // A fresh copy for each change, so that a difference in the key comes from that one field
        // alone.
        TRingOptionsState changed = base;
        changes[i](changed);
        EXPECT_NE(OptionsKey(changed), OptionsKey(base)) << "change " << i;
        EXPECT_FALSE(changed == base) << "change " << i;
    }
    // Guards the checks above: an operator== that returned false for any pair would pass them all.
    EXPECT_TRUE(TRingOptionsState{} == base);
}

TEST(RingOptions, TheTypeShapesAndJoinGoIntoTheJob) {
    TRingOptionsState state;
    TRingJobOptions job = state.JobOptions(1000, 11000);
    EXPECT_EQ(job.Type, TRingType::Ringtone);
    EXPECT_EQ(job.Repeats, 1);  // the alarm's count stays out of a ringtone
    EXPECT_EQ(job.SeamlessMs, 0);
    EXPECT_EQ(job.FadeInShape, TFadeShape::Linear);
    state.FadeInShape = TFadeShape::Exp;
    state.FadeOutShape = TFadeShape::EqualPower;
    // The state holds only a switch for the join; the length in the job is the default one, or 0
    // when the switch is off.
    state.Seamless = true;
    job = state.JobOptions(1000, 11000);
    EXPECT_EQ(job.FadeInShape, TFadeShape::Exp);
    EXPECT_EQ(job.FadeOutShape, TFadeShape::EqualPower);
    EXPECT_EQ(job.SeamlessMs, kDefaultSeamlessMs);

    state.Type = TRingType::Alarm;
    state.Repeats = 4;
    job = state.JobOptions(1000, 11000);
    EXPECT_EQ(job.Type, TRingType::Alarm);
    EXPECT_EQ(job.Repeats, 4);
    // FadeOutOn is still false here, so the length comes from the selection: 11000 - 1000 = 10000.
    EXPECT_EQ(job.FadeOutMs, 10000);  // no length given: the whole last pass
    // Switched on, the fade takes its length from the text, even for an alarm.
    state.FadeOutOn = true;
    state.FadeOutText = "2500";
    EXPECT_EQ(state.JobOptions(1000, 11000).FadeOutMs, 2500);
    // A count above the limit is cut to kAlarmMaxRepeats in the job, not refused.
    state.Repeats = 99;
    EXPECT_EQ(state.JobOptions(1000, 11000).Repeats, kAlarmMaxRepeats);

    // Repeats is still 99 in the state, yet a notification plays once.
    state.Type = TRingType::Notification;
    job = state.JobOptions(0, 3000);
    EXPECT_EQ(job.Repeats, 1);
    EXPECT_EQ(job.MaxKB, kNotificationMaxKB);
    state.Preset = TRingPreset::Small;  // the tighter target wins
    EXPECT_EQ(state.JobOptions(0, 3000).MaxKB, kNotificationMaxKB);
}

TEST(RingOptions, LengthSizeAndHintFollowTheType) {
    const TAudioInfo stereo = kStereo;
    // RingMs is the length of the whole ring with its passes, while DurationMs is the selection it
    // is made from.
    struct TCase {
        const char* Name;
        TRingType Type;
        TRingPreset Preset;
        TRingFormat Format;
        int32_t Repeats;
        int32_t DurationMs;
        int32_t RingMs;
        int32_t HintKB;
    };
    // The ringtone and notification rows carry 3 repeats to show that these types ignore them. The
    // iPhone alarm would last 4 * 20000 = 80000 ms and is held to 40000 in all, but its size hint
    // still counts four passes of 1024 KB.
    const TCase cases[] = {
        {"ringtone", TRingType::Ringtone, TRingPreset::Custom, TRingFormat::M4A, 3, 30000, 30000,
         1024},
        {"long notification", TRingType::Notification, TRingPreset::Custom, TRingFormat::M4A, 3,
         30000, kNotificationMaxMs, kNotificationMaxKB},
        {"alarm of 3 passes", TRingType::Alarm, TRingPreset::Custom, TRingFormat::M4A, 3, 10000,
         30000, 3 * 1024},
        {"alarm of 6 passes", TRingType::Alarm, TRingPreset::Custom, TRingFormat::Opus, 6, 10000,
         60000, 6 * 1024},
        {"iPhone alarm, 40 s in all", TRingType::Alarm, TRingPreset::IPhone, TRingFormat::M4R, 4,
         20000, 40000, 4 * 1024},
    };
    for (const TCase& c : cases) {
        TRingOptionsState state;
        state.Type = c.Type;
        state.Preset = c.Preset;
        state.Format = c.Format;
        state.Repeats = c.Repeats;
        state.BitrateKbps = 128;
        EXPECT_EQ(state.RingMs(c.DurationMs), c.RingMs) << c.Name;
        // Passes must add up to the ring exactly: under the 40 s limit each of the four is
        // shortened from 20000 to 10000 ms.
        EXPECT_EQ(state.PassMs(c.DurationMs) * (c.Type == TRingType::Alarm ? c.Repeats : 1),
                  c.RingMs)
            << c.Name;
        EXPECT_EQ(state.SizeHintKB(c.DurationMs), c.HintKB) << c.Name;
        TRingJobOptions job = state.JobOptions(0, c.DurationMs);
        TRingFit fit;
        // The expected size below uses job as it stands after this call, so EstimateKB has to
        // agree with the fitted rate and quality. A failure here ends the whole test, not just
        // this row.
        ASSERT_TRUE(FitRingOptions(job, stereo, fit)) << c.Name;
        const int64_t bytes =
            EstimateRingBytes(job.Format, job.BitrateKbps, job.Quality, c.RingMs, 2, 44100, 16);
        EXPECT_EQ(state.EstimateKB(c.DurationMs, stereo), Round(bytes / 1024.0)) << c.Name;
    }
    // A notification is kept within its size: even an MP3 at 320 kbit/s.
    TRingOptionsState mp3;
    mp3.Type = TRingType::Notification;
    // Without a size limit, 5 s at 320 kbit/s would be 200000 bytes, about 195 KB.
    mp3.BitrateKbps = 320;
    EXPECT_LE(mp3.EstimateKB(5000, stereo), kNotificationMaxKB);
    EXPECT_EQ(mp3.JobOptions(0, 5000).MaxKB, kNotificationMaxKB);
}

TEST(RingOptions, ChoosingATypeShowsItsSettings) {
    TRingOptionsState state;
    // Set by hand so that the check below shows ChooseType switching the fade on.
    state.FadeOutOn = false;
    state.ChooseType(TRingType::Notification);
    EXPECT_EQ(state.Type, TRingType::Notification);
    EXPECT_TRUE(state.FadeOutOn);
    // The length is stored as text, in the same field the user edits and JobOptions reads.
    EXPECT_EQ(state.FadeOutText, std::to_string(kNotificationFadeOutMs));
    EXPECT_TRUE(state.Normalize);
    EXPECT_FALSE(state.Seamless);

    // Chosen on top of the notification's settings, so the fade-out it switched on has to be
    // switched off again.
    state.ChooseType(TRingType::Alarm);
    EXPECT_EQ(state.Type, TRingType::Alarm);
    EXPECT_EQ(state.Repeats, kAlarmDefaultRepeats);
    EXPECT_TRUE(state.Seamless);
    EXPECT_FALSE(state.FadeOutOn);  // the last pass fades out whole
    // With no fade length of its own, the alarm fades over the whole pass: 8000 - 0 = 8000.
    EXPECT_EQ(state.JobOptions(0, 8000).FadeOutMs, 8000);

    // Back to a ringtone: what the user sees stays as it is.
    state.ChooseType(TRingType::Ringtone);
    // The alarm's join and the normalizing stay on in the state, but the alarm's repeat count does
    // not reach the ringtone's job, which plays once.
    EXPECT_EQ(state.Type, TRingType::Ringtone);
    EXPECT_TRUE(state.Seamless);
    EXPECT_TRUE(state.Normalize);
    EXPECT_EQ(state.JobOptions(0, 8000).Repeats, 1);
}
