// Trimming a section's leading and trailing silence: in the engine and through ringcut.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "analysis/uSnap.h"
#include "platform/uGlobalFunc.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/fixtures/uWavInfo.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

constexpr int32_t kRate = 44100;

// Parts of (milliseconds, level in dBFS of a 440 Hz tone; below -150: digital silence).
TPcm Song(const std::vector<std::pair<int32_t, double>>& Parts) {
    TPcm pcm;
    pcm.SampleRate = kRate;
    pcm.Channels = 2;
    int64_t t = 0;
    for (const auto& [ms, db] : Parts) {
        const double amplitude = db < -150 ? 0.0 : std::pow(10.0, db / 20.0) * 32767.0;
        for (int64_t i = 0; i < int64_t{ms} * kRate / 1000; ++i, ++t) {
            const auto v = static_cast<int32_t>(
                std::lround(amplitude * std::sin(2 * 3.14159265358979 * 440.0 * t / kRate)));
            pcm.Samples.push_back(v);
            pcm.Samples.push_back(v);
        }
    }
    return pcm;
}

}  // namespace

// The start moves past the leading and the end before the trailing silence (hiss under the
// threshold counts as silence); a louder threshold trims a quiet passage too; a section of
// nothing but silence is an error.
TEST(TrimSilence, FindsTheSound) {
    TTempDir dir;
    const std::string file = dir.File("song.wav");
    WriteWav(file, Song({{2000, -200}, {500, -65}, {3000, -6}, {1000, -40}, {1500, -200}}));
    TSongReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(file, error)) << error;
    struct TCase {
        int32_t StartMs, EndMs;
        double Db;
        int32_t WantStart, WantEnd;
    };
    const TCase cases[] = {
        {0, 8000, -50, 2500, 6500},     // the -65 dB hiss and the silences go
        {0, 8000, -30, 2500, 5500},     // the -40 dB passage goes too
        {3000, 4000, -50, 3000, 4000},  // all sound: nothing to trim
        {1000, 7000, -70, 2000, 6500},  // the hiss stays
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.StartMs) + "-" + std::to_string(c.EndMs) + " at " +
                     std::to_string(c.Db));
        int32_t start = -1;
        int32_t end = -1;
        ASSERT_TRUE(TrimSilence(reader, c.StartMs, c.EndMs, c.Db, start, end, error)) << error;
        EXPECT_NEAR(start, c.WantStart, 10);
        EXPECT_NEAR(end, c.WantEnd, 10);
    }
    int32_t start = -1;
    int32_t end = -1;
    EXPECT_FALSE(TrimSilence(reader, 0, 1900, -50, start, end, error));
    EXPECT_NE(error.find("silence"), std::string::npos) << error;
}

// ringcut --trim-silence[=DB]: the ring holds the sound alone and a note says what moved;
// bad levels are usage errors, a silent section is nothing to convert.
TEST(TrimSilence, Ringcut) {
    TTempDir dir;
    const std::string song = dir.File("song.wav");
    WriteWav(song, Song({{1000, -200}, {2000, -10}, {500, -45}, {1000, -200}}));
    const std::string ringcut = AppFolder() + "ringcut";
    const std::string ring = dir.File("ring.wav");
    std::string output;
    ASSERT_EQ(RunProgram({ringcut, "--quiet", "--trim-silence", song, ring}, &output), 0) << output;
    EXPECT_NE(output.find("silence trimmed"), std::string::npos) << output;
    EXPECT_NEAR(static_cast<double>(ReadWavInfo(ring)->Frames()) / kRate, 2.5, 0.02);
    ASSERT_EQ(RunProgram({ringcut, "--quiet", "--trim-silence=-30", song, ring}, &output), 0)
        << output;
    EXPECT_NEAR(static_cast<double>(ReadWavInfo(ring)->Frames()) / kRate, 2.0, 0.02);
    for (const char* bad : {"--trim-silence=loud", "--trim-silence=5", "--trim-silence=-200"}) {
        EXPECT_EQ(RunProgram({ringcut, bad, song, ring}), 2) << bad;
    }
    EXPECT_EQ(RunProgram({ringcut, "--trim-silence", "--info", song}), 2);
    EXPECT_EQ(RunProgram({ringcut, "--quiet", "--trim-silence", "--end", "900", song,
                          dir.File("none.wav")},
                         &output),
              4)
        << output;
    EXPECT_FALSE(std::filesystem::exists(dir.File("none.wav")));
}
