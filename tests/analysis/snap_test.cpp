#include "analysis/uSnap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "tests/fixtures/uFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

const char* const kMusic = "/usr/share/games/frozen-bubble/snd/introzik.ogg";

// Twenty seconds of real music as a 44.1 kHz stereo WAV, and the sum of its channels.
class TMusicWav : public testing::Test {
protected:
    static void SetUpTestSuite() {
        FDir = new TTempDir;
        FSong = FDir->File("music.wav");
        const std::string raw = FDir->File("music.raw");
        FReady = HaveProgram("ffmpeg") &&
                 RunProgram({"ffmpeg", "-v", "error", "-y", "-i", kMusic, "-t", "20", "-ac", "2",
                             "-ar", "44100", "-c:a", "pcm_s16le", FSong}) == 0 &&
                 RunProgram({"ffmpeg", "-v", "error", "-y", "-i", FSong, "-f", "s16le", raw}) == 0;
        if (!FReady) return;
        const std::vector<uint8_t> b = ReadAll(raw);
        for (size_t i = 0; i + 3 < b.size(); i += 4) {
            FSum.push_back(int16_t(b[i] | (b[i + 1] << 8)) + int16_t(b[i + 2] | (b[i + 3] << 8)));
        }
    }
    static void TearDownTestSuite() {
        delete FDir;
        FDir = nullptr;
    }
    void SetUp() override {
        if (!FReady) GTEST_SKIP() << "ffmpeg or frozen-bubble-data missing";
    }
    static bool ChangesSign(int64_t A, int64_t B) {
        const int32_t a = FSum[static_cast<size_t>(A)];
        const int32_t b = FSum[static_cast<size_t>(B)];
        return b == 0 || a == 0 || (a < 0) != (b < 0);
    }

    static inline TTempDir* FDir = nullptr;
    static inline std::string FSong;
    static inline std::vector<int32_t> FSum;
    static inline bool FReady = false;
};

}  // namespace

// Start marks anywhere in the song land next to a change of sign, and no change lies nearer.
TEST_F(TMusicWav, StartSnapsToTheNearestZeroCrossing) {
    TSongReader song;
    std::string error;
    ASSERT_TRUE(song.Open(FSong, error)) << error;
    std::mt19937 random(7);
    std::uniform_int_distribution<int64_t> anywhere(1, static_cast<int64_t>(FSum.size()) - 2);
    for (int i = 0; i < 40; ++i) {
        const int64_t frame = anywhere(random);
        SCOPED_TRACE(frame);
        const int64_t s = SnapToZeroCrossing(song, frame, error);
        ASSERT_GT(s, 0);
        ASSERT_LT(s + 1, static_cast<int64_t>(FSum.size()));
        EXPECT_TRUE(ChangesSign(s - 1, s) || ChangesSign(s, s + 1))
            << "no sign change next to " << s;
        const int64_t distance = std::llabs(s - frame);
        for (int64_t f = std::max<int64_t>(1, frame - distance + 2);
             f <= std::min<int64_t>(frame + distance - 1, static_cast<int64_t>(FSum.size()) - 1);
             ++f) {
            ASSERT_FALSE(ChangesSign(f - 1, f)) << "a nearer change at " << f;
        }
    }
}

// Noise with one silent 50 ms gap: the quiet point is the gap's middle, when the gap is
// within a second of the mark; otherwise the quietest noise near the mark, not the gap.
TEST(Snap, QuietPointFindsTheSilence) {
    TTempDir dir;
    const int32_t rate = 8000;
    TPcm pcm;
    pcm.SampleRate = rate;
    pcm.Channels = 1;
    std::mt19937 random(3);
    std::uniform_int_distribution<int32_t> noise(-20000, 20000);
    const int64_t gapStart = 3 * rate;
    const int64_t gap = rate / 20;
    for (int64_t f = 0; f < 6 * rate; ++f) {
        pcm.Samples.push_back(f >= gapStart && f < gapStart + gap ? 0 : noise(random));
    }
    const std::string file = dir.File("gap.wav");
    WriteWav(file, pcm);
    TSongReader song;
    std::string error;
    ASSERT_TRUE(song.Open(file, error)) << error;
    struct TCase {
        int64_t Mark;
        bool FindsGap;
    };
    const TCase cases[] = {{gapStart, true},
                           {gapStart - rate + gap, true},
                           {gapStart + rate - gap, true},
                           {gapStart - 2 * rate, false},
                           {gapStart + 2 * rate, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Mark);
        const int64_t s = SnapToQuietPoint(song, c.Mark, error);
        if (c.FindsGap) {
            EXPECT_NEAR(s, gapStart + gap / 2, 1);
        } else {
            EXPECT_GT(std::llabs(s - (gapStart + gap / 2)), rate / 2);
            EXPECT_LE(std::llabs(s - c.Mark), rate);
        }
    }
}

TEST(Snap, ZeroCrossingOfAStretch) {
    TMonoStretch s;
    s.FirstFrame = 100;
    s.Mix = {0.5f, 0.4f, 0.1f, -0.3f, -0.2f, -0.1f, 0.2f, 0.3f};
    struct TCase {
        int64_t Frame;
        int64_t Want;
    };
    // Changes between 102|103 (102 is nearer silence) and 105|106 (105).
    const TCase cases[] = {{100, 102}, {103, 102}, {104, 105}, {107, 105}, {500, 105}};
    for (const TCase& c : cases) EXPECT_EQ(NearestZeroCrossing(s, c.Frame), c.Want) << c.Frame;
    s.Mix = {0.5f, 0.4f};
    EXPECT_EQ(NearestZeroCrossing(s, 100), -1);
}
