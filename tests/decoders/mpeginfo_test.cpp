/*
 * Checks the MPEG audio header functions, first on hand-made four-byte headers and then on whole
 * streams. IsFrameHeader decides whether four bytes can start a frame, DecodeFrameHeader splits
 * them into fields, and the other functions derive rates, sizes and offsets from those fields. The
 * stream test chains them: each computed frame size must lead to the next header, and the samples
 * counted on the way must equal what mpg123 decodes.
 */
#include <gtest/gtest.h>

#include "decoders/uMPEGInfo.h"
#include "tests/fixtures/uMPEGFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

// Four header bytes and the values expected from them. version and layer are the raw header codes:
// 3, 2 and 0 mean MPEG-1, 2 and 2.5, while layer 1 is Layer III and layer 3 is Layer I.
struct HeaderCase {
    uint8_t bytes[4];
    int version, layer, kbps, rate, samples, size, sideInfo;
};

}  // namespace

TEST(MPEGInfo, HeaderFieldsAndDerivedValues) {
    const HeaderCase cases[] = {
        // MPEG-1 Layer III 128 kbit/s 44100 Hz stereo, without and with padding, then mono.
        {{0xFF, 0xFB, 0x90, 0x00}, 3, 1, 128, 44100, 1152, 417, 36},
        {{0xFF, 0xFB, 0x92, 0x00}, 3, 1, 128, 44100, 1152, 418, 36},
        {{0xFF, 0xFB, 0x90, 0xC0}, 3, 1, 128, 44100, 1152, 417, 21},
        {{0xFF, 0xFB, 0xE4, 0x44}, 3, 1, 320, 48000, 1152, 960, 36},
        {{0xFF, 0xFB, 0x18, 0x00}, 3, 1, 32, 32000, 1152, 144, 36},
        // MPEG-2 and MPEG-2.5 Layer III share the low-rate row and 576 samples.
        {{0xFF, 0xF3, 0x80, 0xC0}, 2, 1, 64, 22050, 576, 208, 13},
        {{0xFF, 0xF3, 0x14, 0x00}, 2, 1, 8, 24000, 576, 24, 21},
        {{0xFF, 0xE3, 0x84, 0x00}, 0, 1, 64, 12000, 576, 384, 21},
        {{0xFF, 0xE3, 0x48, 0xC0}, 0, 1, 32, 8000, 576, 288, 13},
        // Layer II: 1152 samples in every version.
        {{0xFF, 0xFD, 0x84, 0x00}, 3, 2, 128, 48000, 1152, 384, 36},
        {{0xFF, 0xF5, 0x80, 0x00}, 2, 2, 64, 22050, 1152, 417, 21},
        {{0xFF, 0xF5, 0x82, 0x00}, 2, 2, 64, 22050, 1152, 418, 21},
        // Layer I: 384 samples, sizes in 4-byte slots, padding one slot.
        {{0xFF, 0xFF, 0x40, 0x00}, 3, 3, 128, 44100, 384, 136, 36},
        {{0xFF, 0xFF, 0x42, 0x00}, 3, 3, 128, 44100, 384, 140, 36},
        {{0xFF, 0xFF, 0xE4, 0x00}, 3, 3, 448, 48000, 384, 448, 36},
        {{0xFF, 0xF7, 0x80, 0x00}, 2, 3, 128, 22050, 384, 276, 21},
    };
    for (const HeaderCase& c : cases) {
        // Names the failing row by its last three bytes; the first is 0xFF in all of them.
        SCOPED_TRACE(::testing::Message() << std::hex << int(c.bytes[1]) << ' ' << int(c.bytes[2])
                                          << ' ' << int(c.bytes[3]));
        ASSERT_TRUE(IsFrameHeader(c.bytes));
        const TMPEGFrameInfo info = DecodeFrameHeader(c.bytes);
        EXPECT_EQ(info.Version, c.version);
        EXPECT_EQ(info.Layer, c.layer);
        EXPECT_EQ(BitRateOf(info), c.kbps);
        EXPECT_EQ(SampleRateOf(info), c.rate);
        EXPECT_EQ(SamplesPerFrame(info), c.samples);
        EXPECT_EQ(FrameSizeOf(info), c.size);
        EXPECT_EQ(SideInfoOffset(info), c.sideInfo);
    }
}

TEST(MPEGInfo, SingleBitFields) {
    const uint8_t crc[4] = {0xFF, 0xFA, 0x93, 0x6D};
    const TMPEGFrameInfo info = DecodeFrameHeader(crc);
    EXPECT_TRUE(info.CRCProtected);
    EXPECT_TRUE(info.Padding);
    EXPECT_TRUE(info.PrivateBit);
    EXPECT_EQ(info.ChannelMode, 1);
    EXPECT_EQ(info.ModeExtension, 2);
    EXPECT_TRUE(info.Copyright);
    EXPECT_TRUE(info.Original);
    EXPECT_EQ(info.Emphasis, 1);
    EXPECT_EQ(PaddingBytes(info), 1);
    const uint8_t plain[4] = {0xFF, 0xFB, 0x90, 0x00};
    const TMPEGFrameInfo none = DecodeFrameHeader(plain);
    EXPECT_FALSE(none.CRCProtected);
    EXPECT_FALSE(none.Original);
    EXPECT_EQ(PaddingBytes(none), 0);
}

TEST(MPEGInfo, IsFrameHeaderRejectsEachForbiddenField) {
    struct Case {
        uint8_t bytes[4];
        bool accepted;
        const char* why;
    };
    // The bytes are variations on one valid header. For example, 0xEB in the second byte keeps the
    // three sync bits but has version bits 01, and 0xF9 has layer bits 00; both codes are
    // reserved.
    const Case cases[] = {
        {{0xFF, 0xFB, 0x90, 0x00}, true, "plain"},
        {{0xFF, 0xFB, 0x90, 0x01}, true, "emphasis 1"},
        {{0xFF, 0xFB, 0x90, 0x03}, true, "emphasis 3"},
        {{0xFE, 0xFB, 0x90, 0x00}, false, "b0 not 0xFF"},
        {{0xFF, 0xDB, 0x90, 0x00}, false, "sync bits of b1 missing"},
        {{0xFF, 0xEB, 0x90, 0x00}, false, "reserved version"},
        {{0xFF, 0xF9, 0x90, 0x00}, false, "reserved layer"},
        {{0xFF, 0xFB, 0x0C, 0x00}, false, "free-format bit rate"},
        {{0xFF, 0xFB, 0xF0, 0x00}, false, "bit-rate index 15"},
        {{0xFF, 0xFB, 0x9C, 0x00}, false, "sample-rate index 3"},
        {{0xFF, 0xFB, 0x90, 0x02}, false, "emphasis 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(IsFrameHeader(c.bytes), c.accepted) << c.why;
}

// The lookups answer 0 for a reserved version or layer and for an index without a value, so a
// caller can test the result instead of checking the fields first.
TEST(MPEGInfo, TablesOutsideTheirRangeGiveZero) {
    EXPECT_EQ(BitRateOf(3, 1, 0), 0);
    EXPECT_EQ(BitRateOf(3, 1, 15), 0);
    EXPECT_EQ(BitRateOf(1, 1, 9), 0);
    EXPECT_EQ(BitRateOf(3, 0, 9), 0);
    EXPECT_EQ(SampleRateOf(3, 3), 0);
    EXPECT_EQ(SampleRateOf(1, 0), 0);
    TMPEGFrameInfo reserved;
    reserved.Version = 3;
    reserved.Layer = 1;
    // Without a bit rate there is no frame size. Code that steps through a stream by this size
    // must check for 0, or it would stay on the same spot.
    reserved.BitRateIndex = 0;
    EXPECT_EQ(FrameSizeOf(reserved), 0);
}

TEST(MPEGInfo, FrameDurationInTheIndex) {
    // 3336 / 128 is 26.0625 ms, and the fraction of a microsecond is cut off, not rounded up.
    EXPECT_EQ(FrameDurationUs(417, 128), 26062);  // 3336 bits at 128 bits per ms
    EXPECT_EQ(FrameDurationUs(418, 128), 26125);
    EXPECT_EQ(FrameDurationUs(960, 320), 24000);
    // A bit rate of 0 gives 0 instead of a division by zero.
    EXPECT_EQ(FrameDurationUs(100, 0), 0);
}

// Real encoder output: from the first header every frame size must land exactly on the next
// header and the last frame must end at the end of the file; the samples of the audio frames
// must add up to what mpg123 decodes.
TEST(MPEGInfo, FrameSizesWalkRealStreams) {
    struct Case {
        const char* name;
        int kind;  // 0 lame, 1 ffmpeg mp2, 2 Layer I writer
        int rate, channels, kbps;
        std::vector<std::string> lameArgs;
        int version = 3;
    };
    const std::vector<Case> cases = {
        {"cbr128_44k", 0, 44100, 2, 0, {"-b", "128"}},
        {"cbr320_48k", 0, 48000, 2, 0, {"-b", "320"}},
        {"cbr32_32k_mono", 0, 32000, 1, 0, {"-b", "32", "-m", "m"}},
        {"vbr_44k", 0, 44100, 2, 0, {"-V", "4"}},
        {"mpeg2_22k", 0, 22050, 2, 0, {"-b", "64"}},
        {"mpeg2_16k_mono", 0, 16000, 1, 0, {"-b", "24", "-m", "m"}},
        {"mpeg25_11k", 0, 11025, 2, 0, {"-b", "32"}},
        {"mpeg25_8k_mono", 0, 8000, 1, 0, {"-b", "16", "-m", "m"}},
        {"mp2_44k", 1, 44100, 2, 192, {}},
        {"mp2_22k", 1, 22050, 2, 64, {}},
        {"mp2_16k_mono", 1, 16000, 1, 32, {}},
        {"mp1_44k", 2, 44100, 2, 192, {}, 3},
        {"mp1_32k_mono", 2, 32000, 1, 96, {}, 3},
        {"mp1_22k", 2, 22050, 2, 128, {}, 2},
    };
    if (!HaveProgram("lame") || !HaveProgram("ffmpeg") || !HaveProgram("mpg123")) {
        GTEST_SKIP() << "lame, ffmpeg and mpg123 are needed (tools/setup.sh)";
    }
    TTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.File(std::string(c.name) + ".mpa");
        if (c.kind == 0) {
            ASSERT_TRUE(MakeMp3(file, c.rate, c.channels, 1.5, c.lameArgs));
        } else if (c.kind == 1) {
            ASSERT_TRUE(MakeMp2(file, c.rate, c.channels, 1.5, c.kbps));
        } else {
            WriteLayer1(file, c.version, c.rate, c.channels, c.kbps, 150);
        }
        const std::vector<uint8_t> bytes = ReadAll(file);
        size_t pos = 0;
        int64_t samples = 0, frames = 0;
        int firstRate = 0;
        // Four bytes must remain for a header to be read. One to three bytes left over end the
        // loop and then fail the comparison of pos with the file size, as does a last frame that
        // reaches past the end.
        while (pos + 4 <= bytes.size()) {
            ASSERT_TRUE(IsFrameHeader(&bytes[pos])) << "no header at " << pos;
            const TMPEGFrameInfo info = DecodeFrameHeader(&bytes[pos]);
            if (frames == 0) firstRate = SampleRateOf(info);
            EXPECT_EQ(SampleRateOf(info), c.rate);
            const size_t size = FrameSizeOf(info);
            // A frame must be longer than its header. This also guarantees that pos advances, so
            // the loop ends.
            ASSERT_GT(size, 4u);
            // lame's first frame is its information frame (no audio) when the tag fits.
            const bool info_frame =
                frames == 0 && c.kind == 0 &&
                (std::string(bytes.begin() + pos + SideInfoOffset(info),
                             bytes.begin() + pos + SideInfoOffset(info) + 4) == "Xing" ||
                 std::string(bytes.begin() + pos + SideInfoOffset(info),
                             bytes.begin() + pos + SideInfoOffset(info) + 4) == "Info");
            // lame's information frame has a valid header and a size, so the walk steps over it
            // like any other, but its samples are not sound and would make the total one frame too
            // long.
            if (!info_frame) samples += SamplesPerFrame(info);
            ++frames;
            pos += size;
        }
        EXPECT_EQ(pos, bytes.size());
        EXPECT_EQ(firstRate, c.rate);
        const std::vector<int16_t> pcm = Mpg123Decode(file);
        ASSERT_FALSE(pcm.empty());
        // Samples are counted per channel while mpg123's output is interleaved, so one stereo
        // frame of 1152 samples accounts for 2304 values.
        EXPECT_EQ(static_cast<int64_t>(pcm.size()), samples * c.channels);
    }
}
