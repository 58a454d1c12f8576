#include "analysis/uSnap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/uGlobalFunc.h"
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

namespace {

constexpr double kPi = 3.14159265358979323846;

// A stereo 16-bit song at Rate and the sum of its channels per frame: tones of two unrelated
// pitches, or the first eight seconds of real music resampled to Rate.
struct TSnapSong {
    std::string File;
    std::vector<int32_t> Sum;
};

bool MakeSnapSong(const TTempDir& Dir, int32_t Rate, bool Music, TSnapSong& Song) {
    Song.File = Dir.File((Music ? "music" : "tone") + std::to_string(Rate) + ".wav");
    TPcm pcm;
    pcm.SampleRate = Rate;
    pcm.Channels = 2;
    if (Music) {
        const std::string raw = Dir.File("music.raw");
        if (!HaveProgram("ffmpeg") ||
            RunProgram({"ffmpeg", "-v", "error", "-y", "-i", kMusic, "-t", "8", "-ac", "2", "-ar",
                        std::to_string(Rate), "-f", "s16le", raw}) != 0) {
            return false;
        }
        const std::vector<uint8_t> b = ReadAll(raw);
        for (size_t i = 0; i + 1 < b.size(); i += 2) {
            pcm.Samples.push_back(int16_t(b[i] | (b[i + 1] << 8)));
        }
    } else {
        for (int64_t f = 0; f < int64_t{Rate} * 8; ++f) {
            const double t = static_cast<double>(f) / Rate;
            pcm.Samples.push_back(static_cast<int32_t>(12000 * std::sin(2 * kPi * 311.3 * t)));
            pcm.Samples.push_back(static_cast<int32_t>(9000 * std::sin(2 * kPi * 523.7 * t + 1)));
        }
    }
    WriteWav(Song.File, pcm);
    for (size_t i = 0; i + 1 < pcm.Samples.size(); i += 2) {
        Song.Sum.push_back(pcm.Samples[i] + pcm.Samples[i + 1]);
    }
    return true;
}

}  // namespace

// The ring cut from a snapped start begins on a frame next to a change of sign of the song's
// mix, and the snapped start is the nearest whole millisecond that does.
TEST(Snap, RingFromASnappedStartBeginsAtASignChange) {
    const std::string ringcut = AppFolder() + "ringcut";
    ASSERT_TRUE(std::filesystem::exists(ringcut)) << ringcut;
    TTempDir dir;
    struct TCase {
        int32_t Rate;
        bool Music;
    };
    const TCase cases[] = {{8000, false}, {22050, false}, {44100, false}, {48000, false},
                           {8000, true},  {22050, true},  {44100, true},  {48000, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Rate) + (c.Music ? " Hz music" : " Hz tones"));
        TSnapSong song;
        if (!MakeSnapSong(dir, c.Rate, c.Music, song)) GTEST_SKIP() << "ffmpeg or music missing";
        auto changes = [&](int64_t a) {  // between frames a and a + 1 of the song
            const int32_t x = song.Sum[static_cast<size_t>(a)];
            const int32_t y = song.Sum[static_cast<size_t>(a + 1)];
            return x == 0 || y == 0 || (x < 0) != (y < 0);
        };
        TSongReader reader;
        std::string error;
        ASSERT_TRUE(reader.Open(song.File, error)) << error;
        for (const int32_t mark : {733, 1999, 3141, 5087, 6502}) {
            SCOPED_TRACE(mark);
            const int32_t ms = SnapStartMs(reader, mark, error);
            ASSERT_LE(std::abs(ms - mark), 50);
            const std::string ring = dir.File("ring.wav");
            ASSERT_EQ(RunProgram({ringcut, "--quiet", "--start", std::to_string(ms), "--end",
                                  std::to_string(ms + 100), song.File, ring}),
                      0);
            // The ring's first frames are the song's from the frame of ms on.
            TSongReader cut;
            ASSERT_TRUE(cut.Open(ring, error)) << error;
            std::vector<int32_t> head;
            ASSERT_TRUE(cut.Read(
                0, 16,
                [&](const int32_t* pcm, int64_t frames) {
                    for (int64_t f = 0; f < frames; ++f)
                        head.push_back(pcm[2 * f] + pcm[2 * f + 1]);
                },
                error));
            const int64_t first = reader.FrameOfMs(ms);
            ASSERT_GT(first, 0);
            ASSERT_EQ(head, std::vector<int32_t>(song.Sum.begin() + first,
                                                 song.Sum.begin() + first + 16));
            EXPECT_TRUE(changes(first - 1) || changes(first)) << "no sign change at " << first;
            // No whole millisecond nearer to the mark starts next to a change.
            for (int32_t m = mark - std::abs(ms - mark) + 1; m < mark + std::abs(ms - mark); ++m) {
                const int64_t f = reader.FrameOfMs(m);
                ASSERT_FALSE(changes(f - 1) || changes(f)) << "nearer: " << m << " ms";
            }
        }
    }
}

// A 100 Hz tone at 8 kHz whose crossings all lie halfway between two whole-millisecond frames:
// no millisecond qualifies, and the start goes to the millisecond nearest the nearest crossing.
TEST(Snap, StartWithoutAMillisecondAtACrossingTakesTheNearestCrossing) {
    TTempDir dir;
    TPcm pcm;
    pcm.SampleRate = 8000;
    pcm.Channels = 1;
    for (int64_t f = 0; f < 8000 * 2; ++f) {
        pcm.Samples.push_back(static_cast<int32_t>(20000 * std::sin(2 * kPi * (f - 4.4) / 80)));
    }
    const std::string file = dir.File("between.wav");
    WriteWav(file, pcm);
    TSongReader song;
    std::string error;
    ASSERT_TRUE(song.Open(file, error)) << error;
    for (const int32_t mark : {300, 1004, 1505}) {
        SCOPED_TRACE(mark);
        const int64_t crossing = SnapToZeroCrossing(song, int64_t{mark} * 8, error);
        ASSERT_EQ(crossing % 8, 4);
        const int32_t want = static_cast<int32_t>(std::llround(crossing / 8.0));
        ASSERT_NE(want, mark);
        EXPECT_EQ(SnapStartMs(song, mark, error), want);
    }
}

// An MP3 ring begins at the very sample its start marks, as FrameOfMs says, and its samples
// are the song's from there on.
TEST(Snap, FrameOfMsOfAnMP3IsWhereItsRingBegins) {
    const std::string ringcut = AppFolder() + "ringcut";
    ASSERT_TRUE(std::filesystem::exists(ringcut)) << ringcut;
    if (!HaveProgram("lame") || !HaveProgram("ffmpeg")) GTEST_SKIP() << "lame or ffmpeg missing";
    TTempDir dir;
    const std::string wav = dir.File("music.wav");
    const std::string mp3 = dir.File("music.mp3");
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", kMusic, "-t", "8", "-ac", "2", "-ar",
                          "44100", "-c:a", "pcm_s16le", wav}),
              0);
    ASSERT_EQ(RunProgram({"lame", "--quiet", "-b", "128", wav, mp3}), 0);
    TSongReader song;
    std::string error;
    ASSERT_TRUE(song.Open(mp3, error)) << error;
    for (const int32_t ms : {1000, 2345, 4999, 6001}) {
        SCOPED_TRACE(ms);
        const std::string ring = dir.File("ring.wav");
        ASSERT_EQ(RunProgram({ringcut, "--quiet", "--start", std::to_string(ms), "--end",
                              std::to_string(ms + 200), mp3, ring}),
                  0);
        TSongReader cut;
        ASSERT_TRUE(cut.Open(ring, error)) << error;
        std::vector<int32_t> got, want;
        auto into = [](std::vector<int32_t>& v) {
            return [&v](const int32_t* pcm, int64_t frames) {
                v.insert(v.end(), pcm, pcm + 2 * frames);
            };
        };
        ASSERT_TRUE(cut.Read(0, 256, into(got), error)) << error;
        // The ring begins at the sample of the mark itself, not at its MP3 frame's start.
        const int64_t first = song.FrameOfMs(ms);
        ASSERT_NEAR(first, int64_t{ms} * 441 / 10, 1);
        ASSERT_TRUE(song.Read(first, 256, into(want), error)) << error;
        EXPECT_EQ(got, want);
    }
}
