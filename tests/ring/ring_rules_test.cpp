// The main window's option rules without a window: fade, gain, quality and size estimates
// (the option value's own tests are in tests/session).
#include <gtest/gtest.h>

#include <string>

#include "platform/uGlobalFunc.h"
#include "ring/uRingEstimate.h"
#include "ring/uRingRules.h"

using namespace celdomo;

namespace {

// Sets only the format; the section's length reaches the estimates as a separate argument.
TAudioInfo Song(int32_t Rate, int32_t Channels, int32_t Bits) {
    TAudioInfo info;
    info.SampleRate = Rate;
    info.Channels = Channels;
    info.BitsPerSample = Bits;
    return info;
}

}  // namespace

// A fade that is off gives 0 whatever the text says. One that is on never gives less than 200 ms
// here: numbers below that and text that isn't a whole number both give 200. Spaces around the
// number and a plus sign are accepted, but "99999999999", too big for 32 bits, falls back to 200
// instead of a largest value.
TEST(RingRules, FadeLengthFromTheEdit) {
    struct TCase {
        bool On;
        const char* Text;
        int32_t Want;
    };
    const TCase cases[] = {
        {true, "5000", 5000},  {true, " 3000 ", 3000},
        {true, "+2500", 2500}, {true, "199", 200},
        {true, "-5", 200},     {true, "abc", 200},
        {true, "", 200},       {true, "12ab", 200},
        {true, "1 2", 200},    {true, "99999999999", 200},
        {false, "5000", 0},    {false, "abc", 0},
    };
    for (const TCase& c : cases) EXPECT_EQ(FadeMs(c.On, c.Text), c.Want) << '"' << c.Text << '"';
}

// 10000 stands for unchanged volume and each step of the bar adds 1000, so position 33 gives 10000
// + 33 × 1000 = 43000. With the gain off, the position is ignored.
TEST(RingRules, GainFollowsTheBar) {
    EXPECT_EQ(GainFromPosition(true, 0), 10000);
    EXPECT_EQ(GainFromPosition(true, 10), 20000);
    EXPECT_EQ(GainFromPosition(true, 33), 43000);
    EXPECT_EQ(GainFromPosition(true, 100), 110000);
    EXPECT_EQ(GainFromPosition(false, 100), 10000);
    EXPECT_DOUBLE_EQ(GainFactor(10), 2.0);
}

TEST(RingRules, PositionAndTimeMeetWithoutOverflow) {
    EXPECT_EQ(PositionToMs(1000, 1000, 3000000), 3000000);
    EXPECT_EQ(PositionToMs(500, 1000, 7), 4);  // 3.5 halves to even
    EXPECT_EQ(PositionToMs(5, 0, 1000), 0);
    EXPECT_EQ(MsToPosition(3000000, 1000, 3000000), 1000);
    // 25 × 1000 / 10000 = 2.5 goes down to 2, while 3.5 above goes up to 4: together they tell
    // halves-to-even from plain rounding up.
    EXPECT_EQ(MsToPosition(25, 1000, 10000), 2);
    EXPECT_EQ(MsToPosition(5000, 1000, 0), 0);
    // A 10-hour song: ms × position would overflow 32 bits.
    EXPECT_EQ(PositionToMs(999, 1000, 36000000), 35964000);
}

// Entry 0 depends on the song's rate: 192 is kept, 24 is raised to 32, and an unknown (-1) or very
// high rate gives 128. The other valid entries name their own rate, so entry 4 gives 192 even for
// a 32 kbps song. An index just outside the table, -1 or 5, gives -1.
TEST(RingRules, QualityTable) {
    struct TCase {
        int Entry;
        int32_t SongKbps;
        int32_t Want;
    };
    const TCase cases[] = {
        {0, 192, 192}, {0, 24, 32},  {0, 48, 128},  {0, 56, 128}, {0, -1, 128},  {0, 1411, 128},
        {1, 320, 64},  {2, 320, 96}, {3, 320, 128}, {4, 32, 192}, {-1, 192, -1}, {5, 192, -1},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(QualityKbps(c.Entry, c.SongKbps), c.Want) << c.Entry << " " << c.SongKbps;
    EXPECT_STREQ(kRingQualities[0].Text, "默认");
    EXPECT_STREQ(kRingQualities[4].Text, "很好");
}

TEST(RingRules, SizeEstimates) {
    // 30000 ms × 128 kbps / 8 = 480000 bytes, or 468.75 KB, rounded to 469.
    EXPECT_EQ(EstimateKB(30000, 128, false), 469);
    EXPECT_EQ(EstimateKB(30000, 320, false), 1172);
    // The last argument halves the size: 5291250 bytes become 2583.6 KB.
    EXPECT_EQ(EstimateKB(30000, 1411, true), 2584);
    EXPECT_EQ(EstimateKB(30000, 0, false), 0);
    struct TCase {
        TAudioInfo Info;
        bool Mono;
        int32_t Want;
    };
    // 44 header bytes and one frame more than the rounded section, in KB.
    const TCase cases[] = {
        {Song(44100, 2, 16), false, 5168},  // (44 + 1323001 × 4) / 1024
        {Song(44100, 2, 16), true, 2584},
        {Song(44100, 1, 16), true, 2584},
        {Song(48000, 6, 24), false, 25313},
        {Song(48000, 6, 24), true, 4219},  // mixed to one channel, as the ring is
        {Song(0, 2, 16), false, 0},
        {Song(44100, 0, 16), false, 0},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(EstimateWavKB(30000, c.Info, c.Mono), c.Want)
            << c.Info.SampleRate << " Hz " << c.Info.Channels << " ch " << c.Info.BitsPerSample;
    }
    // An empty section counts as 0, without even the header.
    EXPECT_EQ(EstimateWavKB(0, Song(44100, 2, 16), false), 0);
    // 44100 × 2 × 16 = 1411200 bits a second.
    EXPECT_EQ(WavRingKbps(Song(44100, 2, 16)), 1411);
    EXPECT_EQ(WavRingKbps(Song(48000, 6, 24)), 6912);
    EXPECT_EQ(WavRingKbps(Song(0, 2, 16)), 0);
}

TEST(RingRules, RateListsOfTheFormats) {
    EXPECT_TRUE(RingRates(TRingFormat::MP3).empty());
    EXPECT_TRUE(RingRates(TRingFormat::WAV).empty());
    // Each list lies within what its encoder takes, lowest first.
    for (TRingFormat f : {TRingFormat::M4R, TRingFormat::M4A, TRingFormat::Opus}) {
        const auto rates = RingRates(f);
        // Must stop the test when it fails: front() and back() below need an entry.
        ASSERT_FALSE(rates.empty());
        const TRateRange range = RingRateRange(f);
        EXPECT_EQ(rates.front().Kbps, range.MinKbps);
        EXPECT_EQ(rates.back().Kbps, range.MaxKbps);
        for (size_t i = 1; i < rates.size(); ++i) EXPECT_LT(rates[i - 1].Kbps, rates[i].Kbps);
    }
    const auto ogg = RingRates(TRingFormat::Ogg);
    ASSERT_FALSE(ogg.empty());
    for (const TRingRate& r : ogg) EXPECT_TRUE(r.Quality >= -1 && r.Quality <= 10);
    // The nearest entry, by rate or by quality.
    const auto aac = RingRates(TRingFormat::M4A);
    // A rate beyond either end takes the end entry: 1411 gives 256 and 10 gives 64.
    EXPECT_EQ(aac[NearestRingRate(aac, 1411, 0)].Kbps, 256);
    EXPECT_EQ(aac[NearestRingRate(aac, 120, 0)].Kbps, 128);
    EXPECT_EQ(aac[NearestRingRate(aac, 10, 0)].Kbps, 64);
    // Ogg entries are matched by quality, so the rate of 999 has no say and 5.4 picks 5.
    EXPECT_EQ(ogg[NearestRingRate(ogg, 999, 5.4)].Quality, 5);
    // An empty list has no nearest entry, so the result must be checked before it is used as an
    // index.
    EXPECT_EQ(NearestRingRate({}, 128, 5), -1);
}
