/*
 * Runs the ringcut program as a child process and judges it by its exit code, its printed text and
 * the ring it writes. Songs are made fresh in a temporary folder: one test computes its samples
 * and works out the expected peaks from them, another has ffmpeg join pieces of music so that the
 * place of the repeated part is known beforehand. Printed numbers are read back through string
 * streams and compared with those expectations. Bad arguments and unreadable songs are told apart
 * by exit codes 2 and 3.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "platform/uGlobalFunc.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

// Puts the program's path in front of Args, so callers pass options and files only; Output may
// stay null when just the exit code matters.
int RunRingcut(std::vector<std::string> Args, std::string* Output = nullptr) {
    Args.insert(Args.begin(), AppFolder() + "ringcut");
    return RunProgram(Args, Output);
}

}  // namespace

// Slice i of N covers frames floor(i*F/N) to floor((i+1)*F/N); the printed peaks of a stereo
// song are those of both channels together.
TEST(RingcutPeaks, PrintsTheSlicesOfTheWholeSong) {
    TTempDir dir;
    TPcm pcm;
    pcm.SampleRate = 8000;
    pcm.Channels = 2;
    // Not a multiple of the 10 slices, so their lengths differ and the rounding is tested: slice 2
    // has 100 frames (200 to 299), slice 3 has 101 (300 to 400).
    const int64_t frames = 1003;
    for (int64_t f = 0; f < frames; ++f) {
        pcm.Samples.push_back(static_cast<int32_t>((f * 7919) % 60001) - 30000);
        pcm.Samples.push_back(static_cast<int32_t>((f * 104729) % 50001) - 25000);
    }
    const std::string song = dir.File("song.wav");
    WriteWav(song, pcm);
    const int32_t slices = 10;
    std::string output;
    ASSERT_EQ(RunRingcut({"--peaks", std::to_string(slices), song}, &output), 0);
    std::istringstream lines(output);
    for (int32_t i = 0; i < slices; ++i) {
        SCOPED_TRACE(i);
        double lo = 2;
        double hi = 2;
        ASSERT_TRUE(lines >> lo >> hi);
        int32_t want[2] = {INT32_MAX, INT32_MIN};
        // Rounding is done in frames and doubled afterwards, so a slice never splits a left/right
        // pair: slice 3 takes samples 600 to 801.
        for (int64_t k = 2 * (i * frames / slices); k < 2 * ((i + 1) * frames / slices); ++k) {
            want[0] = std::min(want[0], pcm.Samples[static_cast<size_t>(k)]);
            want[1] = std::max(want[1], pcm.Samples[static_cast<size_t>(k)]);
        }
        // One 16-bit step is about 3e-5, so this tolerance allows for printed rounding but not for
        // a neighbouring sample value.
        EXPECT_NEAR(lo, want[0] / 32768.0, 1e-6);
        EXPECT_NEAR(hi, want[1] / 32768.0, 1e-6);
    }
    double extra = 0;
    EXPECT_FALSE(lines >> extra) << "more lines than slices";
}

TEST(RingcutPeaks, RefusesBadArguments) {
    TTempDir dir;
    const std::string text = dir.File("text.txt");
    WriteAll(text, {'h', 'i'});
    // The same file gives 3 below with a valid count, so the 2 here comes from the count.
    EXPECT_EQ(RunRingcut({"--peaks", "0", text}), 2);
    EXPECT_EQ(RunRingcut({"--peaks", "10"}), 2);
    EXPECT_EQ(RunRingcut({"--peaks", "10", text}), 3);
    EXPECT_EQ(RunRingcut({"--peaks", "10", dir.File("missing.wav")}), 3);
}

// Verses from the game's two main tunes, a chorus from its intro heard three times (quieter
// each time): the suggestion starts at the first chorus and makes a ring of its length.
TEST(RingcutSuggest, PrintsAndCutsTheChorus) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    TTempDir dir;
    const std::string music = "/usr/share/games/frozen-bubble/snd/";
    const std::string song = dir.File("song.wav");
    // The joined pieces last 25, 30, 25, 30, 20 and 30 s, which puts the choruses at 25, 80 and
    // 130 s.
    ASSERT_EQ(
        RunProgram({"ffmpeg", "-v", "error", "-y", "-i", music + "frozen-mainzik-1p.ogg", "-i",
                    music + "frozen-mainzik-1p.ogg", "-i", music + "frozen-mainzik-2p.ogg", "-i",
                    music + "introzik.ogg", "-filter_complex",
                    "[0:a]atrim=20:45,asetpts=PTS-STARTPTS[v1];"
                    "[1:a]atrim=150:170,asetpts=PTS-STARTPTS[v3];"
                    "[2:a]atrim=40:65,asetpts=PTS-STARTPTS[v2];"
                    "[3:a]atrim=10:40,asetpts=PTS-STARTPTS,asplit=3[c1][c2][c3];"
                    "[c2]volume=0.8[c2q];[c3]volume=0.7[c3q];"
                    "[v1][c1][v2][c2q][v3][c3q]concat=n=6:v=0:a=1",
                    "-ar", "44100", "-ac", "2", song}),
        0);
    struct TCase {
        std::vector<std::string> Length;
        int32_t LengthMs;
    };
    const TCase cases[] = {{{}, 30000}, {{"--length", "20000"}, 20000}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.LengthMs);
        std::vector<std::string> args = {"--suggest"};
        args.insert(args.end(), c.Length.begin(), c.Length.end());
        std::string output;
        std::vector<std::string> print = args;
        print.push_back(song);
        ASSERT_EQ(RunRingcut(print, &output), 0);
        int32_t start = -1;
        int32_t end = -1;
        std::istringstream(output) >> start >> end;
        EXPECT_NEAR(start, 25000, 2000) << output;
        // Without --length the section is the chorus's own (30 s here) in whole bars.
        if (c.Length.empty()) {
            EXPECT_NEAR(end - start, c.LengthMs, 3000) << output;
        } else {
            EXPECT_EQ(end - start, c.LengthMs) << output;
        }

        // Cutting with the same options must choose the section just printed, so the ring's
        // duration is checked against end - start.
        const std::string ring = dir.File("ring.wav");
        std::vector<std::string> cut = args;
        cut.insert(cut.end(), {"--quiet", song, ring});
        ASSERT_EQ(RunRingcut(cut), 0);
        std::string info;
        ASSERT_EQ(RunRingcut({"--info", ring}, &info), 0);
        EXPECT_NE(info.find("duration_ms=" + std::to_string(end - start)), std::string::npos)
            << info;
    }
    EXPECT_EQ(RunRingcut({"--suggest", "--length", "10", song}), 2);
    EXPECT_EQ(RunRingcut({"--suggest", dir.File("missing.wav")}), 3);
}
