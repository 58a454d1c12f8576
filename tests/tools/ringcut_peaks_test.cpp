/*
 * Runs the ringcut program with --peaks, compares the printed pairs with the lowest and highest
 * samples worked out from a generated song, and checks the exit status for bad arguments and
 * unreadable songs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "platform/uGlobalFunc.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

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
        // k indexes interleaved samples, hence the factor 2 on both bounds. The division comes
        // before it, so a slice starts on a whole frame: slice 3 covers frames 300 to 400 and
        // slice 4 frames 401 to 500, that is 101 and 100 frames.
        for (int64_t k = 2 * (i * frames / slices); k < 2 * ((i + 1) * frames / slices); ++k) {
            want[0] = std::min(want[0], pcm.Samples[static_cast<size_t>(k)]);
            want[1] = std::max(want[1], pcm.Samples[static_cast<size_t>(k)]);
        }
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
    // A count of 0 gives 2 although text.txt is no song either, so the usage check wins over the
    // status 3 of a song that cannot be read.
    EXPECT_EQ(RunRingcut({"--peaks", "0", text}), 2);
    EXPECT_EQ(RunRingcut({"--peaks", "10"}), 2);
    EXPECT_EQ(RunRingcut({"--peaks", "10", text}), 3);
    EXPECT_EQ(RunRingcut({"--peaks", "10", dir.File("missing.wav")}), 3);
}
