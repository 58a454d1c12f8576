/*
 * Runs whole WAV jobs over songs held in memory and compares the written files with bytes worked
 * out separately. A job is opened, Encode is called until it returns false, and Close finishes it
 * before the file is read back. The expected data takes the same section of the source through the
 * sample operations and then starts at byte 44, behind the header. The Size that Encode reports
 * counts source bytes, also when the file is mono, and the tests on alignment and chunk lengths
 * rest on that.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "ring/uSampleOps.h"
#include "ring/uWAVEncoder.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/ring/uPatternDecoder.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

// The top byte is made unsigned before the shift; as an int, a byte of 128 or more would be
// shifted into the sign.
uint32_t Le32At(const TBytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t Le16At(const TBytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// The 32-bit fields come first, then the 16-bit ones, and ParseHeader fills them by position, so
// both orders must change together.
struct THeader {
    uint32_t RiffSize, FmtSize, SampleRate, ByteRate, DataSize;
    uint16_t Format, Channels, BlockAlign, Bits;
};

// Needs at least 44 bytes, which both callers assert first. The fixed offsets hold because the
// 16-byte format chunk is followed directly by the data chunk.
THeader ParseHeader(const TBytes& f) {
    EXPECT_GE(f.size(), 44u);
    EXPECT_EQ(0, std::memcmp(f.data(), "RIFF", 4));
    EXPECT_EQ(0, std::memcmp(f.data() + 8, "WAVEfmt ", 8));
    EXPECT_EQ(0, std::memcmp(f.data() + 36, "data", 4));
    return {Le32At(f, 4),  Le32At(f, 16), Le32At(f, 24), Le32At(f, 28), Le32At(f, 40),
            Le16At(f, 20), Le16At(f, 22), Le16At(f, 32), Le16At(f, 34)};
}

// Runs a whole job; returns the Size of every Encode call.
std::vector<uint32_t> RunJob(TEncoderModule& e, int maxCalls = 100000) {
    std::vector<uint32_t> sizes;
    uint32_t size = 0;
    bool more = true;
    // The cap ends a job that would go on forever. Such a run returns exactly maxCalls sizes,
    // which callers detect with a less-than check.
    while (more && static_cast<int>(sizes.size()) < maxCalls) {
        more = e.Encode(false, size);
        // The size is kept even when Encode returns false, since the last call may still deliver
        // data.
        sizes.push_back(size);
    }
    e.Close();
    return sizes;
}

// i * 13 alone would repeat every 256 bytes; adding i >> 9 changes the pattern every 512, so data
// from a wrong place is more likely to show.
TBytes Pattern(size_t n) {
    TBytes d(n);
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    return d;
}

}  // namespace

// Name and settings are available from a new encoder, before any Open.
TEST(WAVEncoder, NamesAndSettings) {
    TWAVEncoder e;
    EXPECT_EQ(e.Name(), "WAVE 文件输出");
    EXPECT_TRUE(e.Available());
    EXPECT_FALSE(e.Configurable());
    std::string text;
    e.GetSettingsText(text);
    EXPECT_EQ(text, "源文件质量");
}

// Header fields and data for each width and channel choice.
TEST(WAVEncoder, HeaderDescribesTheWrittenData) {
    struct TCase {
        const char* Name;
        int32_t Rate, SourceChannels, Bits, Channels, TotalBytes;
        uint32_t FileSize, RiffSize, DataSize, ByteRate;
        uint16_t HeaderChannels, BlockAlign;
    };
    // DataSize is the section divided by the source's channels if it is mixed to mono. FileSize
    // adds the 44-byte header, and RiffSize is 8 less than FileSize. For CD stereo to mono:
    // 1764004 / 2 = 882002, 882046 and 882038. A mono source stays mono even when two channels are
    // asked for.
    const TCase cases[] = {
        {"CD stereo kept", 44100, 2, 16, 2, 1764004, 1764048, 1764040, 1764004, 176400, 2, 4},
        {"CD stereo to mono", 44100, 2, 16, 1, 1764004, 882046, 882038, 882002, 88200, 1, 2},
        {"mono source, channels kept", 22050, 1, 16, 2, 44100, 44144, 44136, 44100, 44100, 1, 2},
        {"8-bit stereo to mono", 8000, 2, 8, 1, 16000, 8044, 8036, 8000, 8000, 1, 1},
        {"24-bit stereo to mono", 48000, 2, 24, 1, 60000, 30044, 30036, 30000, 144000, 1, 3},
        {"32-bit stereo kept", 44100, 2, 32, 2, 80000, 80044, 80036, 80000, 352800, 2, 8},
        // A wider source mixes its front pair down, as the other formats do.
        {"6 channels to mono", 48000, 6, 16, 1, 12000, 2044, 2036, 2000, 96000, 1, 2},
    };
    TTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The spare 4096 bytes make TotalBytes, not the end of the source, stop the job.
        const TBytes source = Pattern(static_cast<size_t>(c.TotalBytes) + 4096);
        TPatternDecoder d(c.Rate, c.SourceChannels, c.Bits, source);
        TWAVEncoder e;
        // The cases share one path, so a shorter ring after a longer one also shows that Open
        // discards the old contents.
        const std::string out = dir.File("ring.wav");
        // A gain of 10000 and no fade-out leave the samples alone, so the data can be compared
        // byte for byte.
        ASSERT_TRUE(e.Open(&d, out, c.TotalBytes, 0, 0, 10000, c.Channels));
        RunJob(e);
        const TBytes f = ReadAll(out);
        ASSERT_EQ(f.size(), c.FileSize);
        const THeader h = ParseHeader(f);
        EXPECT_EQ(h.RiffSize, c.RiffSize);
        EXPECT_EQ(h.FmtSize, 16u);
        EXPECT_EQ(h.Format, 1);
        EXPECT_EQ(h.Channels, c.HeaderChannels);
        EXPECT_EQ(h.SampleRate, static_cast<uint32_t>(c.Rate));
        EXPECT_EQ(h.ByteRate, c.ByteRate);
        EXPECT_EQ(h.BlockAlign, c.BlockAlign);
        EXPECT_EQ(h.Bits, c.Bits);
        EXPECT_EQ(h.DataSize, c.DataSize);

        TBytes expected(source.begin(), source.begin() + c.TotalBytes);
        if (c.HeaderChannels != c.SourceChannels) {
            MixToMono(expected.data(), static_cast<uint32_t>(expected.size()), c.Bits,
                      c.SourceChannels);
            // MixToMono packs its result at the front and leaves the buffer's length alone; the
            // tail must be cut off before the comparison.
            expected.resize(expected.size() / static_cast<size_t>(c.SourceChannels));
        }
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), f.begin() + 44));
    }
}

TEST(WAVEncoder, FadeOutStartsWithAFreshChunk) {
    TTempDir dir;
    TPatternDecoder d(44100, 2, 16, Pattern(1100000));
    TWAVEncoder e;
    // 2000 ms is 352800 bytes at 176400 bytes per second.
    ASSERT_TRUE(e.Open(&d, dir.File("f.wav"), 1000000, 0, 2000, 10000, 2));
    const std::vector<uint32_t> sizes = RunJob(e);
    ASSERT_GE(sizes.size(), 21u);
    // The fade-out starts at byte 1000000 - 352800 = 647200. That is 19 full chunks of 32768 and
    // one of 24608, which is cut short so that the next chunk lies entirely inside the fade.
    for (int i = 0; i < 19; ++i) EXPECT_EQ(sizes[static_cast<size_t>(i)], 32768u) << i;
    EXPECT_EQ(sizes[19], 24608u);
    uint32_t rest = 0;
    for (size_t i = 20; i < sizes.size(); ++i) rest += sizes[i];
    EXPECT_EQ(rest, 352800u);
    EXPECT_EQ(sizes[20], 32768u);
}

// A fade-out that is not a whole number of frames (2003 ms at 44.1 kHz 16-bit stereo is
// 353329.2 bytes) must neither stall the job nor shift the frames after its start, whether
// the decoder cuts requests to whole frames or delivers any byte count.
TEST(WAVEncoder, FadeOutOfPartialFramesKeepsFramesAligned) {
    const int32_t total = 1000000;
    const int64_t frames = total / 4;
    for (bool wholeFrames : {true, false}) {
        for (int32_t channels : {2, 1}) {
            SCOPED_TRACE(testing::Message()
                         << "whole frames " << wholeFrames << ", channels " << channels);
            TTempDir dir;
            const TBytes source = DistinctPcm16(frames + 1000, 2);
            TPatternDecoder d(44100, 2, 16, source, wholeFrames);
            TWAVEncoder e;
            ASSERT_TRUE(e.Open(&d, dir.File("f.wav"), total, 0, 2003, 10000, channels));
            // About 31 chunks of 32768 bytes cover the section, so reaching 1000 calls means the
            // job is stuck.
            const std::vector<uint32_t> sizes = RunJob(e, 1000);
            ASSERT_LT(sizes.size(), 1000u) << "the job does not end";
            uint32_t consumed = 0;
            for (uint32_t s : sizes) {
                // Source frames are 4 bytes. A chunk ending inside one would swap bytes or
                // channels in all that follows.
                EXPECT_EQ(s % 4, 0u);
                consumed += s;
            }
            EXPECT_EQ(consumed, static_cast<uint32_t>(total));

            // Expected: the section, its last 353328 bytes (88332 whole frames) ramped.
            TBytes expected(source.begin(), source.begin() + total);
            // 353329 bytes rounded down to whole frames: 88332 * 4. The ramp then begins at byte
            // 646672, which is the start of a frame.
            const int32_t fade = 353328;
            ApplyFadeOut(expected.data() + total - fade, fade, 16, 2, fade, fade);
            if (channels == 1) {
                // Fading comes before mixing. Both truncate, so the other order could give
                // slightly different samples.
                MixToMono(expected.data(), total, 16, 2);
                expected.resize(total / 2);
            }
            const TBytes f = ReadAll(dir.File("f.wav"));
            ASSERT_EQ(f.size(), expected.size() + 44);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), f.begin() + 44));
        }
    }
}

// 24-bit stereo frames are 6 bytes: chunks of 32768 bytes would end inside a frame.
TEST(WAVEncoder, AnyByteDecoderWithWideFramesStaysAligned) {
    TTempDir dir;
    const TBytes source = Pattern(600000);
    // With false the decoder delivers any byte count, so keeping to whole frames is up to the
    // encoder: 32768 % 6 leaves 2 bytes over.
    TPatternDecoder d(48000, 2, 24, source, false);
    TWAVEncoder e;
    // Halving the samples makes alignment matter: scaling from the wrong byte would give different
    // values, whereas a plain copy would hide the shift.
    ASSERT_TRUE(e.Open(&d, dir.File("w.wav"), 300000, 0, 0, 5000, 2));
    for (uint32_t s : RunJob(e)) EXPECT_EQ(s % 6, 0u);
    TBytes expected(source.begin(), source.begin() + 300000);
    ApplyGain(expected.data(), 300000, 24, 2, 5000);
    const TBytes f = ReadAll(dir.File("w.wav"));
    ASSERT_EQ(f.size(), 300044u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), f.begin() + 44));
}

TEST(WAVEncoder, SourceEndingEarlyAndRepeatedCalls) {
    TTempDir dir;
    TPatternDecoder d(44100, 2, 16, Pattern(10000));
    TWAVEncoder e;
    ASSERT_TRUE(e.Open(&d, dir.File("s.wav"), 100000, 0, 0, 10000, 2));
    uint32_t size = 0;
    // The song holds 10000 of the 100000 bytes asked for. Encode reports the end but still hands
    // over what it read, and the header must give the written length, not the planned one.
    EXPECT_FALSE(e.Encode(false, size));
    EXPECT_EQ(size, 10000u);
    EXPECT_FALSE(e.Encode(false, size));  // after the end: nothing more
    EXPECT_EQ(size, 0u);
    e.Close();
    // A second Close must leave the finished file as it is.
    e.Close();
    const TBytes f = ReadAll(dir.File("s.wav"));
    ASSERT_EQ(f.size(), 10044u);
    EXPECT_EQ(ParseHeader(f).DataSize, 10000u);
    EXPECT_FALSE(e.Encode(false, size));  // closed
    EXPECT_EQ(size, 0u);
}

// A section that is not a whole number of frames, with a decoder that reads whole frames
// only: the last request yields nothing, which must end the job rather than repeat forever.
TEST(WAVEncoder, ADecoderThatDeliversNothingEndsTheJob) {
    TTempDir dir;
    TPatternDecoder d(44100, 2, 16, Pattern(100000));
    TWAVEncoder e;
    // 4003 bytes are 1000 frames and 3 bytes. Asked for those 3, the decoder rounds down to 0 and
    // returns true, so the return value alone would never end the job. The file holds 4000 bytes
    // and the header.
    ASSERT_TRUE(e.Open(&d, dir.File("n.wav"), 4003, 0, 0, 10000, 2));
    const std::vector<uint32_t> sizes = RunJob(e, 50);
    EXPECT_LT(sizes.size(), 50u);
    EXPECT_EQ(ReadAll(dir.File("n.wav")).size(), 4044u);
}

TEST(WAVEncoder, OpenFailsWithoutLeavingAFile) {
    TTempDir dir;
    TPatternDecoder d(44100, 2, 16, Pattern(1000));
    TWAVEncoder e;
    // Open does not create missing folders; it fails and leaves a message in LastError.
    EXPECT_FALSE(e.Open(&d, dir.File("no/such/folder/r.wav"), 1000, 0, 0, 10000, 2));
    EXPECT_FALSE(e.LastError().empty());
    EXPECT_FALSE(e.Open(&d, dir.Path(), 1000, 0, 0, 10000, 2));  // a folder
    EXPECT_FALSE(e.Open(nullptr, dir.File("r.wav"), 1000, 0, 0, 10000, 2));
    EXPECT_FALSE(fs::exists(dir.File("r.wav")));
    // A device takes the open but refuses the placeholder header; the failed start must not
    // delete it. A link stands in for the device, so a regression removes only the link.
    if (fs::exists("/dev/full")) {
        const std::string link = dir.File("full.wav");
        fs::create_symlink("/dev/full", link);
        EXPECT_FALSE(e.Open(&d, link, 1000, 0, 0, 10000, 2));
        EXPECT_TRUE(fs::is_symlink(link));
    }
    uint32_t size = 0;
    // After a failed Open, Encode must return false and not touch a decoder or file.
    EXPECT_FALSE(e.Encode(false, size));
}

TEST(WAVEncoder, FadeBytesFollowTheSourceFormat) {
    struct TCase {
        int32_t Rate, Channels, Bits, Ms, Bytes;
    };
    // Bytes are the source's byte rate times the time, truncated: 176400 * 2.003 = 353329.2 gives
    // 353329, which is not rounded to whole frames. Zero and negative times give 0, and a result
    // beyond int32_t stops at INT32_MAX.
    const TCase cases[] = {{44100, 2, 16, 2000, 352800},
                           {44100, 2, 16, 2003, 353329},
                           {8000, 1, 8, 1, 8},
                           {48000, 2, 24, 10, 2880},
                           {44100, 2, 16, 0, 0},
                           {44100, 2, 16, -5, 0},
                           {192000, 8, 32, INT32_MAX, INT32_MAX}};
    for (const auto& c : cases) {
        TAudioInfo info;
        info.SampleRate = c.Rate;
        info.Channels = c.Channels;
        info.BitsPerSample = c.Bits;
        EXPECT_EQ(TEncoderModule::MsToSourceBytes(info, c.Ms), c.Bytes) << c.Ms;
    }
}
