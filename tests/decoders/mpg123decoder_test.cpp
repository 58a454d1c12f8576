#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "decoders/uDecoderChoice.h"
#include "decoders/uMPG123Decoder.h"
#include "platform/uGlobalFunc.h"
#include "tests/fixtures/uMPEGFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

bool HaveTools() { return HaveProgram("lame") && HaveProgram("ffmpeg") && HaveProgram("mpg123"); }

#define REQUIRE_TOOLS()                                                                          \
    do {                                                                                         \
        if (!HaveTools()) GTEST_SKIP() << "lame, ffmpeg and mpg123 are needed (tools/setup.sh)"; \
        if (!MPEGLibraryAvailable()) GTEST_SKIP() << "libmpg123.so.0 is not installed";          \
    } while (0)

// Everything the decoder delivers, read in chunks of the given sizes in turn (odd sizes
// exercise the pending-output path). Stops after Limit bytes.
std::vector<int16_t> DecodeAll(TMPG123Decoder& Decoder, std::vector<uint32_t> Chunks = {4096},
                               size_t Limit = 1u << 30) {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> buf(1 << 17);
    size_t turn = 0;
    for (;;) {
        uint32_t size = Chunks[turn++ % Chunks.size()];
        const bool more = Decoder.Read(buf.data(), size);
        bytes.insert(bytes.end(), buf.begin(), buf.begin() + size);
        if (!more || bytes.size() >= Limit) break;
    }
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

// Index of the first differing sample, or -1.
int64_t FirstMismatch(const std::vector<int16_t>& A, const std::vector<int16_t>& B,
                      size_t BOffset = 0) {
    for (size_t i = 0; i < A.size(); ++i) {
        if (BOffset + i >= B.size() || A[i] != B[BOffset + i]) return static_cast<int64_t>(i);
    }
    return -1;
}

void Append(std::vector<uint8_t>& To, const std::vector<uint8_t>& From) {
    To.insert(To.end(), From.begin(), From.end());
}

struct StreamCase {
    std::string name;
    int rate, channels;
    std::function<void(const std::string&)> make;
};

std::vector<StreamCase> StreamCases() {
    auto lame = [](int rate, int ch, std::vector<std::string> args) {
        return [=](const std::string& f) { ASSERT_TRUE(MakeMp3(f, rate, ch, 2.0, args)); };
    };
    return {
        {"cbr128", 44100, 2, lame(44100, 2, {"-b", "128"})},
        {"vbr_xing", 44100, 2, lame(44100, 2, {"-V", "5"})},
        {"mono", 44100, 1, lame(44100, 1, {"-b", "96", "-m", "m"})},
        {"mpeg2_22050", 22050, 2, lame(22050, 2, {"-b", "64"})},
        {"mpeg2_24000_mono", 24000, 1, lame(24000, 1, {"-b", "32", "-m", "m"})},
        {"mpeg25_11025", 11025, 2, lame(11025, 2, {"-b", "32"})},
        {"mpeg25_8000_mono", 8000, 1, lame(8000, 1, {"-b", "16", "-m", "m"})},
        {"id3v2_and_id3v1", 44100, 2,
         [](const std::string& f) {
             ASSERT_TRUE(MakeMp3(f + ".raw", 44100, 2, 2.0, {"-b", "160"}));
             std::vector<uint8_t> bytes = Id3v2Tag(4000);
             Append(bytes, ReadAll(f + ".raw"));
             Append(bytes, Id3v1Tag());
             WriteAll(f, bytes);
         }},
        {"junk_before_first_frame", 44100, 2,
         [](const std::string& f) {
             ASSERT_TRUE(MakeMp3(f + ".raw", 44100, 2, 2.0, {"-b", "128", "-t"}));
             std::vector<uint8_t> bytes;
             for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<uint8_t>("junk"[i % 4]));
             Append(bytes, ReadAll(f + ".raw"));
             WriteAll(f, bytes);
         }},
        {"mp2_44100", 44100, 2,
         [](const std::string& f) { ASSERT_TRUE(MakeMp2(f, 44100, 2, 2.0, 192)); }},
        {"mp2_mpeg2_22050", 22050, 2,
         [](const std::string& f) { ASSERT_TRUE(MakeMp2(f, 22050, 2, 2.0, 64)); }},
        {"mp1_44100", 44100, 2,
         [](const std::string& f) { WriteLayer1(f, 3, 44100, 2, 192, 230); }},
        {"mp1_mpeg2_16000_mono", 16000, 1,
         [](const std::string& f) { WriteLayer1(f, 2, 16000, 1, 64, 80); }},
    };
}

}  // namespace

// Decoded PCM equals libmpg123's own decode of the same file, sample for sample, and the
// length follows from the indexed frames.
TEST(MPG123Decoder, DecodesLikeMpg123AndIndexesEveryAudioFrame) {
    REQUIRE_TOOLS();
    TTempDir dir;
    for (const StreamCase& c : StreamCases()) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.File(c.name + ".mpa");
        c.make(file);
        const std::vector<int16_t> ref = Mpg123Decode(file);
        ASSERT_FALSE(ref.empty());

        TMPG123Decoder d;
        ASSERT_TRUE(d.Open(file, false));
        EXPECT_EQ(d.FInfo.SampleRate, c.rate);
        EXPECT_EQ(d.FInfo.Channels, c.channels);
        EXPECT_EQ(d.FInfo.BitsPerSample, 16);
        EXPECT_EQ(d.FilePosition(), d.AudioStart());

        const int spf = SamplesPerFrame(d.FirstFrame());
        const auto& index = d.FrameList();
        ASSERT_FALSE(index.empty());
        EXPECT_EQ(static_cast<int64_t>(index.size()) * spf * c.channels,
                  static_cast<int64_t>(ref.size()))
            << "the index holds every audio frame and nothing else";
        // Running end times, and a length that agrees with the frame count.
        const std::vector<uint8_t> fileBytes = ReadAll(file);
        int64_t sum = 0;
        for (const TFrameIndexEntry& e : index) {
            sum += FrameDurationUs(e.Size, BitRateOf(DecodeFrameHeader(&fileBytes[e.Offset])));
            ASSERT_EQ(e.EndTime, sum);
            if (&e != &index.front()) {
                ASSERT_EQ(e.Offset, (&e - 1)->Offset + (&e - 1)->Size);
            }
        }
        EXPECT_EQ(d.DurationUs(), sum);
        EXPECT_EQ(d.FInfo.Duration, sum / 1000);
        const double exactMs = 1000.0 * static_cast<double>(index.size()) * spf / c.rate;
        EXPECT_NEAR(d.FInfo.Duration, exactMs, exactMs * 0.01 + 2);
        const double bytes = static_cast<double>(fileBytes.size()) - d.AudioStart();
        EXPECT_EQ(d.FInfo.BitRate, static_cast<int32_t>(Round(bytes * 8 / d.FInfo.Duration)));

        const std::vector<int16_t> pcm = DecodeAll(d, {4096, 1000, 6, 70000});
        ASSERT_EQ(pcm.size(), ref.size());
        EXPECT_EQ(FirstMismatch(pcm, ref), -1);
        uint32_t size = 100;
        uint8_t buf[100];
        EXPECT_FALSE(d.Read(buf, size)) << "still at the end";
        EXPECT_EQ(size, 0u);
    }
}
