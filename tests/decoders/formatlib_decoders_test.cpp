// The songs the format libraries read, against the FFmpeg add-in. FLAC through libFLAC: the
// very samples the add-in delivers for the same file, from the start, after an exact seek
// and after a seek by fraction. Ogg Vorbis through libvorbisfile and Opus through
// libopusfile: the same format, length and seek landings, the same samples but for the float
// rounding of two decoder implementations. Songs of more channels stay with the add-in and
// its downmix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "decoders/uAddInDecoder.h"
#include "decoders/uDecoderChoice.h"
#include "decoders/uExtendDecoder.h"
#include "decoders/uFLACDecoder.h"
#include "decoders/uOpusDecoder.h"
#include "decoders/uVorbisDecoder.h"
#include "tests/fixtures/uFixtures.h"

namespace celdomo {
namespace {

using test::TPcm;
using test::TTempDir;

// A sweep per channel plus noise at full width, so that every bit of a sample counts and a
// misplaced seek shows.
TPcm Signal(int32_t Rate, int32_t Channels, int32_t Bits, int64_t Frames, double Noise = 0.05) {
    TPcm pcm;
    pcm.SampleRate = Rate;
    pcm.Channels = Channels;
    pcm.BitsPerSample = Bits;
    std::mt19937 random(99);
    std::uniform_real_distribution<double> noise(-Noise, Noise);
    const double full = std::ldexp(1.0, Bits - 1) - 1.0;
    double phase[8] = {};
    for (int64_t f = 0; f < Frames; ++f) {
        for (int32_t c = 0; c < Channels; ++c) {
            phase[c] += 2.0 * M_PI * (150.0 + 170.0 * c + 300.0 * f / Rate) / Rate;
            const double v = 0.45 * std::sin(phase[c]) + noise(random);
            pcm.Samples.push_back(static_cast<int32_t>(std::lround(v * full)));
        }
    }
    return pcm;
}

std::vector<int16_t> DecodeAll(TDecoderModule& Decoder, uint32_t Chunk) {
    std::vector<int16_t> all;
    std::vector<uint8_t> buffer(Chunk);
    for (int calls = 0; calls < 1000000; ++calls) {
        uint32_t size = Chunk;
        const bool more = Decoder.Read(buffer.data(), size);
        const size_t at = all.size();
        all.resize(at + size / 2);
        std::memcpy(all.data() + at, buffer.data(), size / 2 * 2);
        if (!more) break;
    }
    return all;
}

// A song made by ffmpeg from a test sound, and what the add-in decodes from it.
class TAgainstTheAddIn {
protected:
    void Make(const TPcm& Source, const std::string& Name, const std::vector<std::string>& Codec) {
        const std::string wav = FDir.File("source.wav");
        test::WriteWav(wav, Source);
        FSong = FDir.File(Name);
        std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-i", wav};
        args.insert(args.end(), Codec.begin(), Codec.end());
        args.push_back(FSong);
        ASSERT_EQ(test::RunProgram(args), 0) << "ffmpeg could not make " << Name;
        ASSERT_TRUE(FAddIn.Open(FSong, false));
        FReference = DecodeAll(FAddIn, 16384);
        ASSERT_FALSE(FReference.empty());
    }

    TTempDir FDir;
    std::string FSong;
    TAddInDecoder FAddIn;
    std::vector<int16_t> FReference;
};

struct TCase {
    const char* Name;
    int32_t Rate, Channels, Bits;
    bool Native;  // read through libFLAC, else left to the add-in
};

class FLACDecoderTest : public ::testing::TestWithParam<TCase>, protected TAgainstTheAddIn {
protected:
    void SetUp() override {
        const TCase& c = GetParam();
        std::vector<std::string> codec = {"-c:a", "flac"};
        if (c.Bits > 16) codec.insert(codec.end(), {"-sample_fmt", "s32"});
        Make(Signal(c.Rate, c.Channels, c.Bits, c.Rate * 2 + 1234), "song.flac", codec);
    }
};

TEST_P(FLACDecoderTest, DeliversWhatTheAddInDelivers) {
    const TCase& c = GetParam();
    ASSERT_TRUE(TFLACDecoder::LibraryAvailable());
    TDecoderSet decoders;
    ASSERT_EQ(ChooseDecoder(decoders, FSong, false), dtExtend);
    TExtendDecoder decoder;
    ASSERT_TRUE(decoder.Open(FSong, false));
    EXPECT_EQ(decoder.Native() != nullptr, c.Native) << c.Name;
    EXPECT_EQ(decoder.GetTypeName(), "flac");
    EXPECT_EQ(decoder.FInfo.SampleRate, FAddIn.FInfo.SampleRate);
    EXPECT_EQ(decoder.FInfo.Channels, FAddIn.FInfo.Channels);
    EXPECT_EQ(decoder.FInfo.BitsPerSample, 16);
    EXPECT_EQ(decoder.FInfo.Duration, FAddIn.FInfo.Duration);
    EXPECT_NEAR(decoder.FInfo.BitRate, FAddIn.FInfo.BitRate, FAddIn.FInfo.BitRate / 50 + 1);
    const int32_t channels = decoder.FInfo.Channels;
    for (uint32_t chunk : {16384u, 4098u}) {
        ASSERT_TRUE(decoder.Open(FSong, false));
        const std::vector<int16_t> decoded = DecodeAll(decoder, chunk);
        ASSERT_EQ(decoded.size(), FReference.size()) << c.Name << " chunk " << chunk;
        size_t first = decoded.size();
        for (size_t i = 0; i < decoded.size() && first == decoded.size(); ++i)
            if (decoded[i] != FReference[i]) first = i;
        EXPECT_EQ(first, decoded.size()) << c.Name << " first difference, chunk " << chunk;
        EXPECT_EQ(decoder.GetPosition(), static_cast<int32_t>(decoded.size() / channels * 1000 /
                                                              decoder.FInfo.SampleRate));
    }
    if (!c.Native) return;
    const int64_t total = static_cast<int64_t>(FReference.size()) / channels;
    EXPECT_EQ(decoder.FrameCount(), total);
    EXPECT_TRUE(decoder.CanDecodeRanges());
    // Exact seeks, inside a block, on its edge and past the end.
    for (int64_t frame : {int64_t{0}, int64_t{4095}, int64_t{4096}, total / 3 + 7, total - 5}) {
        ASSERT_TRUE(decoder.SeekToFrame(frame)) << frame;
        std::vector<int16_t> got(512 * channels);
        uint32_t size = static_cast<uint32_t>(got.size() * 2);
        decoder.Read(got.data(), size);
        const size_t expect = std::min<size_t>(got.size(), FReference.size() - frame * channels);
        ASSERT_EQ(size, expect * 2) << frame;
        for (size_t i = 0; i < expect; ++i)
            ASSERT_EQ(got[i], FReference[frame * channels + i]) << frame << " at " << i;
    }
    ASSERT_TRUE(decoder.SeekToFrame(total + 10));
    uint32_t size = 64;
    char scratch[64];
    EXPECT_FALSE(decoder.Read(scratch, size));
    EXPECT_EQ(size, 0u);
    // A seek by fraction lands where the add-in's does, with the same sound after it.
    for (double percent : {0.5, 0.25, 0.75}) {
        decoder.Seek(percent);
        FAddIn.Seek(percent);
        EXPECT_EQ(decoder.GetPosition(), FAddIn.GetPosition()) << percent;
        EXPECT_EQ(decoder.SeekLanding(percent), std::llround(percent * total));
        std::vector<int16_t> a(1024 * channels), b(1024 * channels);
        uint32_t na = static_cast<uint32_t>(a.size() * 2), nb = na;
        ASSERT_TRUE(decoder.Read(a.data(), na));
        ASSERT_TRUE(FAddIn.Read(b.data(), nb));
        ASSERT_EQ(na, nb);
        EXPECT_EQ(a, b) << percent;
    }
    // The scan's workers open the song with the first one's index and decode ranges.
    const TSharedSongIndex index = decoder.SongIndex();
    ASSERT_NE(index, nullptr);
    TExtendDecoder worker;
    ASSERT_TRUE(worker.Open(FSong, false, index));
    EXPECT_EQ(worker.SongIndex(), index);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FLACDecoderTest,
                         ::testing::Values(TCase{"16bit_stereo", 44100, 2, 16, true},
                                           TCase{"24bit_stereo", 48000, 2, 24, true},
                                           TCase{"16bit_mono", 22050, 1, 16, true},
                                           TCase{"24bit_mono", 96000, 1, 24, true},
                                           TCase{"surround_5_1", 44100, 6, 16, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(FLACDecoder, RefusesWhatIsNotFLAC) {
    TTempDir dir;
    const std::string wav = dir.File("a.flac");
    test::WriteWav(wav, Signal(8000, 1, 16, 800));
    TFLACDecoder decoder;
    EXPECT_FALSE(decoder.Open(wav, false));
    EXPECT_FALSE(decoder.Open(dir.File("missing.flac"), false));
    uint32_t size = 16;
    char buffer[16];
    EXPECT_FALSE(decoder.Read(buffer, size));
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(decoder.SeekToFrame(0));
}

struct TOggCase {
    const char* Name;
    const char* Extension;
    std::vector<std::string> Codec;
    int32_t Rate, Channels;
    bool Native;
    int MaxStep;   // the largest difference to FFmpeg's decoder, in 16-bit steps
    double Noise;  // in the source: Opus fills noisy bands its own way in each decoder
    int SeekStep;  // after a seek, against a read from the start; -1: not compared (Opus'
                   // band energies take longer than the restart to settle)
};

class OggDecodersTest : public ::testing::TestWithParam<TOggCase>, protected TAgainstTheAddIn {
protected:
    void SetUp() override {
        const TOggCase& c = GetParam();
        Make(Signal(c.Rate, c.Channels, 16, c.Rate * 2 + 777, c.Noise),
             std::string("song") + c.Extension, c.Codec);
    }
};

TEST_P(OggDecodersTest, DeliversWhatTheAddInDeliversToTheRounding) {
    const TOggCase& c = GetParam();
    ASSERT_TRUE(TVorbisDecoder::LibraryAvailable());
    ASSERT_TRUE(TOpusDecoder::LibraryAvailable());
    TExtendDecoder decoder;
    ASSERT_TRUE(decoder.Open(FSong, false));
    ASSERT_EQ(decoder.Native() != nullptr, c.Native) << c.Name;
    EXPECT_EQ("." + decoder.GetTypeName(), c.Extension);
    EXPECT_EQ(decoder.FInfo.SampleRate, FAddIn.FInfo.SampleRate);
    EXPECT_EQ(decoder.FInfo.Channels, FAddIn.FInfo.Channels);
    EXPECT_EQ(decoder.FInfo.BitsPerSample, 16);
    if (!c.Native) return;
    const int32_t channels = decoder.FInfo.Channels;
    const std::vector<int16_t> decoded = DecodeAll(decoder, 4098);
    ASSERT_EQ(decoded.size(), FReference.size()) << c.Name;
    // The length is what it delivers.
    EXPECT_EQ(decoder.FInfo.Duration,
              static_cast<int32_t>(decoded.size() / channels * 1000 / decoder.FInfo.SampleRate));
    int largest = 0;
    size_t differing = 0;
    for (size_t i = 0; i < decoded.size(); ++i) {
        const int step = std::abs(decoded[i] - FReference[i]);
        largest = std::max(largest, step);
        if (step != 0) ++differing;
    }
    EXPECT_LE(largest, c.MaxStep) << c.Name;
    EXPECT_LT(differing, decoded.size() / 200) << c.Name;  // under 0.5 % of the samples
    // Seeks land on the sample, the sound close to a read from the start there: Vorbis
    // within a step, which the scan's ranges allow; Opus further, so it offers neither
    // ranges nor seeks to the sample.
    const int64_t total = static_cast<int64_t>(decoded.size()) / channels;
    EXPECT_EQ(decoder.FrameCount(), total);
    const bool ranges = c.SeekStep >= 0;
    EXPECT_EQ(decoder.CanDecodeRanges(), ranges);
    EXPECT_EQ(decoder.SeekToFrame(0), ranges);
    for (int64_t frame : {total / 2 + 13, int64_t{5000}, total - 100, int64_t{0}}) {
        if (ranges) {
            ASSERT_TRUE(decoder.SeekToFrame(frame));
        } else {
            decoder.Seek(static_cast<double>(frame) / total);
        }
        ASSERT_EQ(decoder.GetPosition(),
                  static_cast<int32_t>(frame * 1000 / decoder.FInfo.SampleRate));
        std::vector<int16_t> got(1000 * channels);
        uint32_t size = static_cast<uint32_t>(got.size() * 2);
        decoder.Read(got.data(), size);
        const size_t expect = std::min<size_t>(got.size(), decoded.size() - frame * channels);
        ASSERT_EQ(size, expect * 2) << frame;
        if (c.SeekStep < 0) continue;
        for (size_t i = 0; i < expect; ++i)
            ASSERT_NEAR(got[i], decoded[frame * channels + i], c.SeekStep) << frame << " at " << i;
    }
    // A seek by fraction lands where the add-in's does (of the song's own length: for Opus
    // the add-in counts the pre-skip in).
    for (double percent : {0.5, 0.25}) {
        decoder.Seek(percent);
        FAddIn.Seek(percent);
        const double slack = c.SeekStep < 0 ? 8 : 1;
        EXPECT_NEAR(decoder.GetPosition(), FAddIn.GetPosition(), slack) << percent;
        EXPECT_EQ(decoder.SeekLanding(percent), std::llround(percent * total));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, OggDecodersTest,
    ::testing::Values(
        TOggCase{"vorbis_stereo",
                 ".ogg",
                 {"-c:a", "libvorbis", "-q:a", "4"},
                 44100,
                 2,
                 true,
                 1,
                 0.05,
                 1},
        TOggCase{
            "vorbis_mono", ".ogg", {"-c:a", "libvorbis", "-q:a", "0"}, 22050, 1, true, 1, 0.05, 1},
        TOggCase{"vorbis_surround", ".ogg", {"-c:a", "libvorbis"}, 48000, 6, false, 0, 0.05, 0},
        TOggCase{
            "opus_stereo", ".opus", {"-c:a", "libopus", "-b:a", "96k"}, 48000, 2, true, 4, 0, -1},
        TOggCase{
            "opus_mono", ".opus", {"-c:a", "libopus", "-b:a", "64k"}, 48000, 1, true, 4, 0, -1},
        TOggCase{"opus_surround", ".opus", {"-c:a", "libopus"}, 48000, 6, false, 0, 0, 0}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(OggDecoders, EachRefusesTheOthersSongs) {
    TTempDir dir;
    const std::string wav = dir.File("a.wav");
    test::WriteWav(wav, Signal(48000, 2, 16, 4800));
    const std::string ogg = dir.File("a.ogg");
    const std::string opus = dir.File("a.opus");
    ASSERT_EQ(
        test::RunProgram({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "libvorbis", ogg}), 0);
    ASSERT_EQ(test::RunProgram({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "libopus", opus}),
              0);
    TVorbisDecoder vorbis;
    TOpusDecoder opusDecoder;
    EXPECT_FALSE(vorbis.Open(opus, false));
    EXPECT_FALSE(opusDecoder.Open(ogg, false));
    EXPECT_FALSE(vorbis.Open(wav, false));
    EXPECT_FALSE(opusDecoder.Open(wav, false));
    EXPECT_TRUE(vorbis.Open(ogg, false));
    EXPECT_TRUE(opusDecoder.Open(opus, false));
}

}  // namespace
}  // namespace celdomo
