/*
 * Decodes songs with TAddInDecoder and compares the samples with what the ffmpeg program makes of
 * the same file, from the start and after seeks. Signal makes a test sound, ffmpeg or the APE
 * writer turns it into a song, and the fixture keeps that song with its reference decode for the
 * parameterised tests. The rows of Formats say how close the match must be. The damage and video
 * tests build their own files and check the end of the stream and the loudness instead. A failed
 * ffmpeg run fails the test here; it does not skip it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "decoders/uAddInDecoder.h"
#include "decoders/uDecoderChoice.h"
#include "tests/fixtures/uApeWriter.h"
#include "tests/fixtures/uFixtures.h"

namespace celdomo {
namespace {

using test::TPcm;
using test::TTempDir;

// Music-like test sound: a sweep per channel plus noise, so no stretch repeats and a
// misplaced seek shows.
TPcm Signal(int32_t Rate, int32_t Channels, int32_t Bits, int64_t Frames) {
    TPcm pcm;
    pcm.SampleRate = Rate;
    pcm.Channels = Channels;
    pcm.BitsPerSample = Bits;
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> noise(-0.05, 0.05);
    // Largest positive sample value: 32767 for 16 bits, 8388607 for 24. The sweep and noise
    // together stay within 0.45 of it, so nothing clips.
    const double full = std::ldexp(1.0, Bits - 1) - 1.0;
    // One running phase per channel, so Channels must not exceed 8.
    double phase[8] = {};
    for (int64_t f = 0; f < Frames; ++f) {
        const double t = static_cast<double>(f) / Rate;
        for (int32_t c = 0; c < Channels; ++c) {
            // The phase is summed step by step because the pitch rises: channel 0 goes from 200 Hz
            // to 2000 Hz in 3 s. Samples are appended frame by frame, the channels interleaved.
            phase[c] += 2.0 * M_PI * (200.0 + 150.0 * c + 600.0 * t) / Rate;
            const double v = 0.4 * std::sin(phase[c]) + noise(random);
            pcm.Samples.push_back(static_cast<int32_t>(std::lround(v * full)));
        }
    }
    return pcm;
}

// Takes the bytes in the machine's own order, which fits the s16le data on a little-endian
// machine. An odd last byte is dropped.
std::vector<int16_t> AsSamples(const std::vector<uint8_t>& Bytes) {
    std::vector<int16_t> samples(Bytes.size() / 2);
    std::memcpy(samples.data(), Bytes.data(), samples.size() * 2);
    return samples;
}

// The whole song as ffmpeg decodes it to 16-bit PCM (mixed down to stereo beyond two
// channels).
std::vector<int16_t> FfmpegDecode(const TTempDir& Dir, const std::string& File, int Channels) {
    const std::string raw = Dir.File("reference.raw");
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-i", File};
    if (Channels > 2) args.insert(args.end(), {"-ac", "2"});
    args.insert(args.end(), {"-f", "s16le", "-c:a", "pcm_s16le", raw});
    // A failed run gives an empty vector, which SetUp turns into a test failure.
    if (test::RunProgram(args) != 0) return {};
    return AsSamples(test::ReadAll(raw));
}

// Reads from the decoder's current position to its end. Chunk is the request in bytes; Read
// changes size to what it delivered.
std::vector<int16_t> DecodeAll(TDecoderModule& Decoder, uint32_t Chunk) {
    std::vector<int16_t> all;
    std::vector<uint8_t> buffer(Chunk);
    // The cap ends the loop even if a decoder never reports its end.
    for (int calls = 0; calls < 1000000; ++calls) {
        uint32_t size = Chunk;
        const bool more = Decoder.Read(buffer.data(), size);
        EXPECT_LE(size, Chunk);
        const size_t at = all.size();
        all.resize(at + size / 2);
        // The data is kept before more is tested, because the call that reports the end may still
        // deliver samples.
        std::memcpy(all.data() + at, buffer.data(), size / 2 * 2);
        if (!more) break;
    }
    return all;
}

// One song to make and what its decode must look like. Rate, Channels and Bits describe the source
// sound; the decoder delivers 16 bits and at most two channels whatever they are. Empty
// EncoderArgs mean that WriteApe makes the song.
struct TFormat {
    const char* Name;
    const char* Extension;
    std::vector<std::string> EncoderArgs;
    int32_t Rate;
    int32_t Channels;
    int32_t Bits;
    int32_t DecodedRate;
    bool Lossless;
    int64_t FrameSamples;  // the longest codec frame: how far a seek may land off
};

const std::vector<TFormat>& Formats() {
    // Built on the first call, so the table does not depend on the order in which static objects
    // are set up.
    static const std::vector<TFormat> formats = {
        {"flac", ".flac", {"-c:a", "flac"}, 44100, 2, 16, 44100, true, 4608},
        // APE files come from our own writer (no encoder is packaged).
        {"ape", ".ape", {}, 44100, 2, 16, 44100, true, 9216},
        {"ape-mono", ".ape", {}, 32000, 1, 16, 32000, true, 9216},
        {"flac-mono", ".flac", {"-c:a", "flac"}, 22050, 1, 16, 22050, true, 4608},
        {"flac-24bit", ".flac", {"-c:a", "flac"}, 48000, 2, 24, 48000, true, 4608},
        {"flac-5.1", ".flac", {"-c:a", "flac"}, 44100, 6, 16, 44100, true, 4608},
        {"vorbis", ".ogg", {"-c:a", "libvorbis", "-q:a", "4"}, 44100, 2, 16, 44100, false, 2048},
        {"opus", ".opus", {"-c:a", "libopus", "-b:a", "96k"}, 48000, 2, 16, 48000, false, 960},
        {"aac",
         ".m4a",
         {"-c:a", "aac", "-b:a", "128k", "-aac_pns", "0"},
         44100,
         2,
         16,
         44100,
         false,
         1024},
    };
    return formats;
}

// Makes the song of one table row and ffmpeg's decode of it anew for each test. A fatal failure in
// SetUp keeps the test body from running, so the tests can count on a song and a reference that is
// not empty.
class FFDecodeTest : public ::testing::TestWithParam<TFormat> {
protected:
    void SetUp() override {
        const TFormat& f = GetParam();
        // Three seconds of sound, counted in frames: 132300 at 44100 Hz.
        FSource = Signal(f.Rate, f.Channels, f.Bits, f.Rate * 3);
        const std::string wav = FDir.File("source.wav");
        test::WriteWav(wav, FSource);
        FSong = FDir.File(std::string("song") + f.Extension);
        if (f.EncoderArgs.empty()) {
            test::WriteApe(FSong, FSource);
        } else {
            std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-i", wav};
            args.insert(args.end(), f.EncoderArgs.begin(), f.EncoderArgs.end());
            args.push_back(FSong);
            ASSERT_EQ(test::RunProgram(args), 0) << "ffmpeg could not make the " << f.Name;
        }
        // The reference is decoded from the encoded song, not taken from the source, so lossy
        // formats can be compared sample for sample too.
        FReference = FfmpegDecode(FDir, FSong, f.Channels);
        ASSERT_FALSE(FReference.empty());
    }
    // Channels after decoding: mono stays mono, and six channels come out as two.
    int OutChannels() const { return GetParam().Channels == 1 ? 1 : 2; }

    TTempDir FDir;
    TPcm FSource;
    std::string FSong;
    std::vector<int16_t> FReference;
};

TEST_P(FFDecodeTest, DecodesSampleForSampleLikeFfmpeg) {
    const TFormat& f = GetParam();
    // The decoder choice hands these songs to the add-ins, not to a decoder of its own.
    TDecoderSet decoders;
    EXPECT_EQ(ChooseDecoder(decoders, FSong, false), dtExtend);
    TAddInDecoder decoder;
    ASSERT_TRUE(decoder.Open(FSong, false));
    // The song's own type, not the add-in's whole list.
    EXPECT_EQ("." + decoder.GetTypeName(), f.Extension);
    EXPECT_EQ(decoder.FInfo.SampleRate, f.DecodedRate);
    EXPECT_EQ(decoder.FInfo.Channels, OutChannels());
    EXPECT_EQ(decoder.FInfo.BitsPerSample, 16);
    // Values to frames to milliseconds: 264600 stereo values are 132300 frames, or 3000 ms at
    // 44100 Hz. The 30 ms below leave room for a stated length that is not exactly the decoded
    // one.
    const int64_t referenceMs =
        static_cast<int64_t>(FReference.size()) / OutChannels() * 1000 / f.DecodedRate;
    EXPECT_NEAR(decoder.FInfo.Duration, referenceMs, 30);
    EXPECT_GT(decoder.FInfo.BitRate, 0);

    // 4098 bytes are 2049 samples, an odd number, so a filled request ends in the middle of a
    // stereo frame. The result must not depend on how the reads are cut.
    for (uint32_t chunk : {16384u, 4098u}) {
        if (chunk != 16384u) {
            // The first pass has read to the end; opening the same decoder again must start the
            // song over.
            ASSERT_TRUE(decoder.Open(FSong, false));
        }
        const std::vector<int16_t> decoded = DecodeAll(decoder, chunk);
        // Fatal on purpose: the loop below indexes both vectors by the length of one.
        ASSERT_EQ(decoded.size(), FReference.size()) << f.Name << " chunk " << chunk;
        // The full length stands for "no difference", so a failure prints the index of the first
        // wrong sample instead of thousands of lines.
        size_t firstDifference = decoded.size();
        for (size_t i = 0; i < decoded.size(); ++i)
            if (decoded[i] != FReference[i]) {
                firstDifference = i;
                break;
            }
        EXPECT_EQ(firstDifference, decoded.size()) << f.Name << " chunk " << chunk;
        EXPECT_EQ(decoder.GetPosition(),
                  static_cast<int32_t>(decoded.size() / OutChannels() * 1000 / f.DecodedRate));
    }
    // 24-bit songs are cut to 16 bits and 5.1 is mixed down, so neither can equal its source.
    if (f.Lossless && f.Channels <= 2 && f.Bits == 16) {
        // Lossless and unmixed: the very samples that went in.
        ASSERT_EQ(FReference.size(), FSource.Samples.size());
        for (size_t i = 0; i < FReference.size(); ++i)
            ASSERT_EQ(FReference[i], FSource.Samples[i]) << i;
    }
}

TEST_P(FFDecodeTest, SeekLandsWithinOneFrameOfTheTarget) {
    const TFormat& f = GetParam();
    const int channels = OutChannels();
    const int64_t total = static_cast<int64_t>(FReference.size()) / channels;
    for (double percent : {0.5, 0.25, 0.9, 0.0}) {
        TAddInDecoder decoder;
        ASSERT_TRUE(decoder.Open(FSong, false));
        std::vector<uint8_t> scratch(8192);
        uint32_t size = 8192;
        // Reading first leaves the decoder in mid-song, so the seek must also get rid of what was
        // decoded before it. At 0.0 this checks the way back to the start.
        ASSERT_TRUE(decoder.Read(scratch.data(), size));
        decoder.Seek(percent);
        // The expected frame comes from the decoder's own Duration in whole milliseconds: 3000 ms
        // at 44100 Hz are 132300 frames, so 0.25 gives frame 33075. The float nearest to 0.9 is
        // slightly smaller, and rounding still gives 119070.
        const int64_t target =
            std::llround(static_cast<float>(percent) *
                         (static_cast<double>(decoder.FInfo.Duration) * f.DecodedRate / 1000.0));
        // GetPosition counts whole milliseconds, hence the extra 1 on top of one sample's time.
        EXPECT_NEAR(decoder.GetPosition(), target * 1000.0 / f.DecodedRate,
                    1000.0 / f.DecodedRate + 1)
            << f.Name << " " << percent;
        const int64_t window = 2048;
        std::vector<int16_t> got(window * channels);
        size = static_cast<uint32_t>(got.size() * 2);
        ASSERT_TRUE(decoder.Read(got.data(), size));
        // One call must fill the whole window, as the search below compares every value in got.
        ASSERT_EQ(size, got.size() * 2);

        // Where in the whole decode does this stretch sit best?
        int64_t bestOffset = -1;
        double bestError = std::numeric_limits<double>::max();
        // The search reaches two codec frames to either side, twice what is allowed, so that a
        // landing too far off is found and reported. For FLAC at 0.5 it runs from frame 56934 to
        // 75366. The limits keep the window inside the reference.
        const int64_t from = std::max<int64_t>(0, target - 2 * f.FrameSamples);
        const int64_t to = std::min<int64_t>(total - window, target + 2 * f.FrameSamples);
        for (int64_t offset = from; offset <= to; ++offset) {
            double error = 0;
            // Adding stops once the sum reaches the best so far, which keeps the search quick.
            // After an exact match the best is 0 and later offsets end at once; on a tie the
            // earlier offset stays.
            for (int64_t i = 0; i < window * channels && error < bestError; ++i)
                error += std::abs(got[i] - FReference[offset * channels + i]);
            if (error < bestError) {
                bestError = error;
                bestOffset = offset;
            }
        }
        EXPECT_LE(std::abs(bestOffset - target), f.FrameSamples) << f.Name << " " << percent;
        // The noise in the source makes a stretch unlike its neighbours, so a lossless song must
        // match at the target itself, with no error at all.
        if (f.Lossless) {
            EXPECT_EQ(bestOffset, target) << f.Name << " " << percent;
            EXPECT_EQ(bestError, 0.0) << f.Name << " " << percent;
        } else {
            // Decoding after a jump may differ slightly from decoding straight through.
            EXPECT_LT(bestError / (window * channels), 64.0) << f.Name << " " << percent;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FFDecodeTest, ::testing::ValuesIn(Formats()),
                         [](const ::testing::TestParamInfo<TFormat>& info) {
                             std::string name = info.param.Name;
                             // Test names may hold only letters, digits and underscores:
                             // "flac-5.1" becomes "flac_5_1".
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace celdomo

namespace celdomo {
namespace {

// Damaged songs either fail to open or play to a clean end: no crash, no endless stream.
TEST(FFDecodeDamage, DamagedSongsFailToOpenOrEndCleanly) {
    TTempDir dir;
    const TPcm source = Signal(44100, 2, 16, 44100 * 2);
    const std::string wav = dir.File("source.wav");
    test::WriteWav(wav, source);
    const struct {
        const char* Extension;
        std::vector<std::string> Args;
    } formats[] = {
        {".flac", {"-c:a", "flac"}},
        {".ogg", {"-c:a", "libvorbis"}},
        {".opus", {"-c:a", "libopus"}},
        {".ape", {}},
    };
    // The numeric value also seeds the random bytes and appears in failure messages, so the order
    // matters for repeating a failure.
    enum class TDamage { Truncated, HeaderOnly, Garbage, Zeros, Random, Empty };
    for (const auto& format : formats) {
        const std::string song = dir.File(std::string("good") + format.Extension);
        if (format.Args.empty()) {
            test::WriteApe(song, source);
        } else {
            std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-i", wav};
            args.insert(args.end(), format.Args.begin(), format.Args.end());
            args.push_back(song);
            ASSERT_EQ(test::RunProgram(args), 0);
        }
        const std::vector<uint8_t> good = test::ReadAll(song);
        // The damage below relies on this size: garbage covers 4000 bytes from one third on, which
        // at 10001 bytes ends at 7333.
        ASSERT_GT(good.size(), 10000u);
        for (TDamage damage : {TDamage::Truncated, TDamage::HeaderOnly, TDamage::Garbage,
                               TDamage::Zeros, TDamage::Random, TDamage::Empty}) {
            std::vector<uint8_t> bytes = good;
            std::mt19937 random(static_cast<unsigned>(damage) + 7);
            switch (damage) {
                case TDamage::Truncated:
                    bytes.resize(bytes.size() / 2);
                    break;
                case TDamage::HeaderOnly:
                    bytes.resize(std::min<size_t>(bytes.size(), 60));
                    break;
                case TDamage::Garbage:
                    for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 4000; ++i)
                        bytes[i] = static_cast<uint8_t>(random());
                    break;
                case TDamage::Zeros:
                    // The first 100 bytes and the second half stay as they were, so a decoder may
                    // open the song and has to get across the gap.
                    std::fill(bytes.begin() + 100, bytes.begin() + bytes.size() / 2, 0);
                    break;
                case TDamage::Random:
                    for (auto& b : bytes) b = static_cast<uint8_t>(random());
                    break;
                case TDamage::Empty:
                    bytes.clear();
                    break;
            }
            const std::string bad = dir.File(std::string("bad") + format.Extension);
            test::WriteAll(bad, bytes);
            TAddInDecoder decoder;
            const std::string what =
                std::string(format.Extension) + " damage " + std::to_string(int(damage));
            // Refusing the file is a good outcome; the checks below are for songs that do open.
            if (!decoder.Open(bad, false)) continue;
            EXPECT_GT(decoder.FInfo.SampleRate, 0) << what;
            EXPECT_GT(decoder.FInfo.Channels, 0) << what;
            // Counts bytes, those of the last read included. The limit below is 576000, three
            // seconds of 16-bit stereo at 48 kHz, while the source lasts two.
            uint64_t delivered = 0;
            std::vector<uint8_t> buffer(16384);
            int calls = 0;
            // A stream that ends leaves the loop before calls is raised, so reaching 10000 means
            // that it never reported an end.
            for (; calls < 10000; ++calls) {
                uint32_t size = 16384;
                const bool more = decoder.Read(buffer.data(), size);
                delivered += size;
                if (!more) break;
            }
            EXPECT_LT(calls, 10000) << what << ": the stream never ended";
            // Never more than the undamaged song holds (48 kHz for Opus), with a margin.
            EXPECT_LE(delivered, 48000u * 4 * 3) << what;
        }
    }
}

}  // namespace
}  // namespace celdomo

namespace celdomo {
namespace {

// Videos and phone recordings open as their first audio track, even when a later track is
// marked as the one to play by default (libavformat's "best" stream): the picture is skipped.
TEST(FFDecodeVideo, AVideoOpensAsItsFirstAudioTrack) {
    TTempDir dir;
    const struct {
        const char* Extension;
        std::vector<std::string> Codecs;
    } videos[] = {
        {".mp4", {"-c:v", "mpeg4", "-c:a", "aac"}},
        {".mkv", {"-c:v", "mpeg4", "-c:a", "flac"}},
        {".webm", {"-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus"}},
        {".mov", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}},
    };
    for (const auto& v : videos) {
        SCOPED_TRACE(v.Extension);
        const std::string file = dir.File(std::string("film") + v.Extension);
        // Picture, a tone (the first track) and silence (the second, marked default).
        std::vector<std::string> args = {"ffmpeg",
                                         "-v",
                                         "error",
                                         "-y",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "color=c=blue:size=64x64:rate=10:duration=2",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "sine=frequency=440:sample_rate=48000:duration=2",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "anullsrc=r=48000:cl=stereo",
                                         "-t",
                                         "2",
                                         "-map",
                                         "0:v",
                                         "-map",
                                         "1:a",
                                         "-map",
                                         "2:a",
                                         "-disposition:a:0",
                                         "0",
                                         "-disposition:a:1",
                                         "default"};
        // ffmpeg applies options to the file named after them, so the codecs must come before the
        // output name. The -c:a choice holds for both audio tracks.
        args.insert(args.end(), v.Codecs.begin(), v.Codecs.end());
        args.push_back(file);
        ASSERT_EQ(test::RunProgram(args), 0) << "ffmpeg could not make the video";

        TDecoderSet set;
        ASSERT_EQ(ChooseDecoder(set, file, false), dtExtend);
        TDecoderModule& d = *set.Get(dtExtend);
        EXPECT_NEAR(d.FInfo.Duration, 2000, 100);
        const std::vector<int16_t> pcm = DecodeAll(d, 8192);
        // Two seconds at 48 kHz give at least 96000 samples; half is enough here. It also keeps
        // the division below from meeting an empty decode.
        ASSERT_GT(pcm.size(), size_t{48000});
        // Sum of squares for the RMS. Had the silent default track been picked, it would stay near
        // 0 and the last check would fail.
        double sum = 0;
        for (int16_t s : pcm) sum += static_cast<double>(s) * s;
        // The sine is at 1/8 of full scale: its RMS is about 0.088; silence's is 0.
        EXPECT_GT(std::sqrt(sum / static_cast<double>(pcm.size())) / 32768.0, 0.05);
    }
}

}  // namespace
}  // namespace celdomo
