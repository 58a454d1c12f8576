#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/uGlobalFunc.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/fixtures/uMPEGFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

// The 16-bit samples of a canonical WAV file the ring writer made.
std::vector<int16_t> WavSamples(const std::string& FileName) {
    const std::vector<uint8_t> bytes = ReadAll(FileName);
    if (bytes.size() < 44) return {};
    std::vector<int16_t> pcm((bytes.size() - 44) / 2);
    std::memcpy(pcm.data(), bytes.data() + 44, pcm.size() * 2);
    return pcm;
}

}  // namespace

// A ring cut from inside an MP3 starts at the sample of its start mark with the song's own
// sound: no leading silence where the codec had not yet refilled its bit reservoir, no
// settling noise, so the ring neither opens with a gap nor a click. It matches mpg123's decode
// of the whole song from that sample on, within the one step the codec's floating-point
// synthesis may round differently after starting inside the stream.
TEST(Ringcut, MpegRingStartsWithTheSoundOfItsFirstFrame) {
    if (!HaveProgram("lame") || !HaveProgram("mpg123") || !HaveProgram("ffmpeg")) {
        GTEST_SKIP() << "lame, mpg123 and ffmpeg are needed (tools/setup.sh)";
    }
    const std::string music = "/usr/share/games/frozen-bubble/snd/frozen-mainzik-1p.ogg";
    TTempDir dir;
    struct Case {
        std::string name;
        int rate, channels, startMs;
        std::function<bool(const std::string&)> make;
    };
    const std::vector<Case> cases = {
        {"cbr128", 44100, 2, 1234,
         [](const std::string& f) {
             return MakeMp3(f, 44100, 2, 4.0, {"-b", "128"});
         }},
        {"mpeg2_mono", 22050, 1, 2100,
         [](const std::string& f) {
             return MakeMp3(f, 22050, 1, 4.0, {"-b", "32", "-m", "m"});
         }},
        {"music_vbr", 44100, 2, 5000,
         [&](const std::string& f) {
             const std::string wav = f + ".wav";
             return access(music.c_str(), R_OK) == 0 &&
                    RunProgram({"ffmpeg", "-v", "error", "-y", "-i", music, "-ss", "30", "-t", "10",
                                "-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le", wav}) == 0 &&
                    RunProgram({"lame", "--quiet", "-V", "3", wav, f}) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string song = dir.File(c.name + ".mp3");
        if (!c.make(song)) {
            ASSERT_EQ(c.name, "music_vbr") << "the fixture could not be made";
            continue;  // frozen-bubble-data is missing
        }
        const std::vector<int16_t> full = Mpg123Decode(song);
        ASSERT_FALSE(full.empty());
        const std::string ring = dir.File(c.name + ".wav");
        std::string output;
        ASSERT_EQ(RunProgram({AppFolder() + "ringcut", "--start", std::to_string(c.startMs),
                              "--end", std::to_string(c.startMs + 1000), song, ring},
                             &output),
                  0)
            << output;
        const std::vector<int16_t> pcm = WavSamples(ring);
        ASSERT_GE(pcm.size(), static_cast<size_t>(c.rate * c.channels));

        const std::vector<int16_t> head(pcm.begin(), pcm.begin() + 40 * c.channels);
        EXPECT_NE(std::count(head.begin(), head.end(), int16_t{0}),
                  static_cast<std::ptrdiff_t>(head.size()))
            << "the ring starts with silence";
        // The ring starts at the sample of its start mark (within the rounding of the mark's
        // fraction of the song): that one, and no other near it, gives the ring's sound.
        const int64_t marked = int64_t{c.startMs} * c.rate / 1000;
        int64_t matched = -1;
        for (int64_t k = marked - 1152; k <= marked + 1152; ++k) {
            if (MaxSampleDifference(pcm, full, static_cast<size_t>(k * c.channels)) <= 1) {
                EXPECT_EQ(matched, -1) << "two starts match";
                matched = k;
            }
        }
        EXPECT_NEAR(matched, marked, 1);
    }
}
