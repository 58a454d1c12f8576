// What a ring's type makes of a job: its defaults, its limits, its length and size, where
// it goes on a phone.
#include <gtest/gtest.h>

#include "ring/uRingEstimate.h"
#include "ring/uRingJob.h"
#include "ring/uRingType.h"

using namespace celdomo;

namespace {

// Applies the type's defaults first and then writes the section and format, so nothing
// ApplyRingType sets can replace what a test asks for. Fields that are not parameters, such as
// Repeats, MaxKB or the fades, keep the type's values until a test overwrites them.
TRingJobOptions Job(TRingType Type, int32_t StartMs, int32_t EndMs,
                    TRingFormat Format = TRingFormat::MP3) {
    TRingJobOptions options;
    ApplyRingType(Type, options);
    options.StartMs = StartMs;
    options.EndMs = EndMs;
    options.Format = Format;
    return options;
}

// Longer than the longest section used below (60 s), so the song's own end never limits a ring.
const TAudioInfo kSong{180000, 320, 44100, 2, 16};

}  // namespace

TEST(RingType, EachTypeSetsItsDefaults) {
    const TRingJobOptions ringtone = Job(TRingType::Ringtone, 0, 30000);
    EXPECT_EQ(ringtone.Repeats, 1);
    EXPECT_FALSE(ringtone.NormalizeLufs.has_value());
    EXPECT_EQ(ringtone.MaxKB, 0);
    const TRingJobOptions note = Job(TRingType::Notification, 0, 3000);
    EXPECT_EQ(note.FadeOutMs, kNotificationFadeOutMs);
    EXPECT_EQ(note.MaxKB, kNotificationMaxKB);
    // An unset loudness reads as 0 here and fails the comparison, where dereferencing an empty
    // optional would be undefined.
    EXPECT_EQ(note.NormalizeLufs.value_or(0), kDefaultRingLufs);
    const TRingJobOptions alarm = Job(TRingType::Alarm, 0, 3000);
    EXPECT_EQ(alarm.Repeats, kAlarmDefaultRepeats);
    EXPECT_EQ(alarm.SeamlessMs, kDefaultSeamlessMs);
    // Names match whatever their case; an unknown name gives an empty optional, not a default
    // type.
    EXPECT_EQ(RingTypeOfName("ALARM"), TRingType::Alarm);
    EXPECT_FALSE(RingTypeOfName("siren").has_value());
}

// The ring's length, its size hint and estimate, its folder, and the limits with their
// notices.
TEST(RingType, LengthSizeAndFolderFollowTheType) {
    struct TCase {
        const char* Name;
        TRingJobOptions Options;
        int32_t LengthMs;
        int32_t HintKB;
        const char* Folder;
        bool AlertTone;
    };
    TRingJobOptions fiveAlarm = Job(TRingType::Alarm, 1000, 11000);
    fiveAlarm.Repeats = 5;
    // The alarm keeps its three default passes. The 40000 ms limit covers all of them, so each
    // pass gets 40000 / 3 = 13333 ms and the ring 3 * 13333 = 39999 ms.
    TRingJobOptions iphoneAlarm = Job(TRingType::Alarm, 0, 20000, TRingFormat::M4R);
    iphoneAlarm.Preset = TRingPreset::IPhone;
    TRingJobOptions iphone = Job(TRingType::Ringtone, 0, 60000, TRingFormat::M4R);
    iphone.Preset = TRingPreset::IPhone;
    TRingJobOptions tooMany = Job(TRingType::Alarm, 0, 1000);
    tooMany.Repeats = 99;
    const TCase cases[] = {
        {"a ringtone", Job(TRingType::Ringtone, 0, 30000), 30000, 1024, "Ringtones", false},
        {"a notification longer than 5 s", Job(TRingType::Notification, 2000, 9000), 5000, 100,
         "Notifications", false},
        {"an alarm of 5 passes", fiveAlarm, 50000, 5 * 1024, "Alarms", false},
        {"an iPhone alarm: 40 s in all", iphoneAlarm, 39999, 3 * 1024, "Alarms", false},
        {"an iPhone ring of 60 s", iphone, 40000, 1024, "Ringtones", false},
        {"an alarm's passes within the limit", tooMany, kAlarmMaxRepeats * 1000,
         kAlarmMaxRepeats * 1024, "Alarms", false},
        {"an iPhone ring under 10 s", Job(TRingType::Ringtone, 0, 9999, TRingFormat::M4R), 9999,
         1024, "Notifications", true},
        {"an iPhone notification", Job(TRingType::Notification, 0, 3000, TRingFormat::M4R), 3000,
         100, "Notifications", true},
        {"a short MP3 ringtone is no alert tone", Job(TRingType::Ringtone, 0, 5000), 5000, 1024,
         "Ringtones", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(RingLengthMs(c.Options), c.LengthMs);
        EXPECT_EQ(RingSizeHintKB(c.Options), c.HintKB);
        EXPECT_STREQ(RingPhoneFolder(c.Options), c.Folder);
        EXPECT_EQ(IsAlertTone(c.Options), c.AlertTone);
        // The shape holds one pass after the limits: 13333 ms for the iPhone alarm, 10000 ms for
        // the alarm of 5 passes.
        EXPECT_EQ(RingShapeOf(c.Options).EndMs - RingShapeOf(c.Options).StartMs,
                  c.LengthMs / RingShapeOf(c.Options).Repeats);
        // The same job as one stretch. The Custom preset keeps the iPhone limit from cutting it
        // again. Repeats is left as it was, so the estimates agree only if a ringtone does not
        // multiply by it.
        const TRingJobOptions plain = [&] {
            TRingJobOptions o = c.Options;
            o.Type = TRingType::Ringtone;
            o.EndMs = o.StartMs + c.LengthMs;
            o.Preset = TRingPreset::Custom;
            return o;
        }();
        // The estimate is the one of a plain ring of the whole length.
        EXPECT_EQ(EstimateJobBytes(c.Options, kSong), EstimateJobBytes(plain, kSong));
    }
    // Both values are over the limit and are lowered in place, 9 s to 5 s and 500 KB to the type's
    // maximum, with one notice for each change.
    TRingJobOptions note = Job(TRingType::Notification, 0, 9000);
    note.MaxKB = 500;
    std::vector<std::string> notices;
    EXPECT_TRUE(LimitRingType(note, &notices));
    EXPECT_EQ(note.EndMs, 5000);
    EXPECT_EQ(note.MaxKB, kNotificationMaxKB);
    EXPECT_EQ(notices.size(), 2u);
}

// The size target fits the whole alarm, all its passes.
TEST(RingType, TheSizeTargetCountsEveryPass) {
    // 20 s at 320 kbps is 800000 bytes, which fits 1048576, so the single ring needs no lower
    // bitrate.
    TRingJobOptions single = Job(TRingType::Ringtone, 0, 20000);
    single.MaxKB = 1024;
    TRingJobOptions alarm = Job(TRingType::Alarm, 0, 20000);
    alarm.MaxKB = 1024;
    TRingFit fit;
    ASSERT_TRUE(FitRingOptions(single, kSong, fit));
    ASSERT_TRUE(FitRingOptions(alarm, kSong, fit));
    EXPECT_EQ(single.BitrateKbps, 320);
    // Three passes at 128 kbps take 960000 bytes; at 160 kbps they would take 1200000 and miss the
    // target.
    EXPECT_EQ(alarm.BitrateKbps, 128);  // 60 s within 1 MB
    EXPECT_LE(EstimateJobBytes(alarm, kSong), 1024 * 1024);
}
