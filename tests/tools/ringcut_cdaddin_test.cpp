// ringcut on songs the add-in decoder reads (FLAC, APE) and on tracks of a CD image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/uGlobalFunc.h"
#include "tests/fixtures/uApeWriter.h"
#include "tests/fixtures/uCdImage.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

std::vector<uint8_t> RingData(const std::string& Ring) {
    const std::vector<uint8_t> bytes = ReadAll(Ring);
    if (bytes.size() < 44) return {};
    return {bytes.begin() + 44, bytes.end()};
}

}  // namespace

TEST(RingcutAddIn, CutsFlacAndApeSongsAsFfmpegDecodesThem) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
    TTempDir dir;
    const TPcm source = MakeTone(44100, 2, 16, 44100 * 3, 0.4);
    const std::string wav = dir.File("source.wav");
    WriteWav(wav, source);
    const std::string flac = dir.File("song.flac");
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "flac", flac}), 0);
    const std::string ape = dir.File("song.ape");
    WriteApe(ape, source);
    const std::vector<uint8_t> pcm = PcmBytes(source);

    for (const std::string& song : {flac, ape}) {
        SCOPED_TRACE(song);
        std::string info;
        ASSERT_EQ(RunProgram({AppFolder() + "ringcut", "--info", song}, &info), 0) << info;
        EXPECT_NE(info.find("type=extend\n"), std::string::npos) << info;
        EXPECT_NE(info.find("duration_ms=3000\n"), std::string::npos) << info;
        EXPECT_NE(info.find("sample_rate=44100\nchannels=2\nbits=16\n"), std::string::npos) << info;

        // The whole song: the very samples (both formats are lossless).
        const std::string whole = dir.File("whole.wav");
        std::string output;
        ASSERT_EQ(RunProgram({AppFolder() + "ringcut", song, whole}, &output), 0) << output;
        EXPECT_TRUE(RingData(whole) == pcm);

        // A section starts exactly at its first sample.
        const std::string part = dir.File("part.wav");
        ASSERT_EQ(
            RunProgram({AppFolder() + "ringcut", "--start", "1250", "--end", "2250", song, part},
                       &output),
            0)
            << output;
        const std::vector<uint8_t> data = RingData(part);
        ASSERT_EQ(data.size(), 176400u + 4);
        EXPECT_EQ(0, std::memcmp(data.data(), pcm.data() + 1250 * 176400 / 1000, data.size()));
    }
}

// A song cut short (a broken download) whose header still states its whole length: the
// decoder ends early, and the job fails naming how much is missing instead of writing a short
// ring; the ring it was to replace stays.
TEST(RingcutAddIn, ASongThatEndsBeforeItsStatedLengthFails) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
    TTempDir dir;
    const std::string wav = dir.File("source.wav");
    WriteWav(wav, MakeTone(44100, 2, 16, 44100 * 6, 0.4));
    const std::string flac = dir.File("song.flac");
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "flac", flac}), 0);
    std::vector<uint8_t> bytes = ReadAll(flac);
    bytes.resize(bytes.size() / 2);
    WriteAll(flac, bytes);
    const std::string ring = dir.File("ring.wav");
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    WriteAll(ring, old);
    std::string output;
    EXPECT_EQ(RunProgram({AppFolder() + "ringcut", "--quiet", flac, ring}, &output), 5);
    EXPECT_NE(output.find("ms before the section's end"), std::string::npos) << output;
    EXPECT_EQ(ReadAll(ring), old);
}

TEST(RingcutCD, CutsTracksOfACDImage) {
    TTempDir dir;
    const TCdImage image = WriteCdImage(dir.Path(), "disc", {150, 375, 150});
    const std::string track = image.CueFile + "/Track02.cda";
    std::string info;
    ASSERT_EQ(RunProgram({AppFolder() + "ringcut", "--info", track}, &info), 0) << info;
    EXPECT_EQ(info,
              "type=cd\nduration_ms=5000\nbitrate=176400\nsample_rate=44100\nchannels=2\n"
              "bits=16\ntempo_bpm=none\n");

    const std::string ring = dir.File("ring.wav");
    std::string output;
    ASSERT_EQ(RunProgram({AppFolder() + "ringcut", "--start", "2000", "--end", "3000", track, ring},
                         &output),
              0)
        << output;
    const std::vector<uint8_t> data = RingData(ring);
    ASSERT_EQ(data.size(), 176400u + 4);
    const uint8_t* at = image.Bin.data() + (image.TrackStarts[1] + 150) * 2352;
    EXPECT_EQ(0, std::memcmp(data.data(), at, data.size()));

    // A track the disc lacks, or a name without a track number: cannot open, no ring.
    for (const std::string& name : {image.CueFile + "/Track04.cda", image.CueFile + "/Track2.cda",
                                    dir.File("none.cue") + "/Track01.cda"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(RunProgram({AppFolder() + "ringcut", name, ring + ".2.wav"}, &output), 3)
            << output;
        EXPECT_FALSE(std::filesystem::exists(ring + ".2.wav"));
    }
}
