// The engine's side of phone rings: tags, the size estimate and target, presets through the
// job seam, loudness normalisation and the clipping count.
#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/uDispatcher.h"
#include "ring/uFloatPcm.h"
#include "ring/uLoudness.h"
#include "ring/uRingEstimate.h"
#include "ring/uRingJob.h"
#include "ring/uRingMaker.h"
#include "ring/uVorbisEncoder.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

namespace fs = std::filesystem;

const char* const kMusic = "/usr/share/games/frozen-bubble/snd/frozen-mainzik-1p.ogg";

// Runs one job to its end; the ring maker's last error, empty when it finished.
std::string RunJob(const std::string& Song, TDecoderType Type, const TRingJobOptions& Options,
                   const std::string& Out) {
    TQueueDispatcher dispatcher;
    TRingMaker maker;
    maker.FPauseAfterProgressMs = 0;
    int finished = 0;
    int errors = 0;
    maker.OnFinish = [&](void*) { ++finished; };
    maker.OnError = [&](void*) { ++errors; };
    if (!StartRingJob(maker, Song, Type, Options, Out))
        return "did not start: " + maker.LastError();
    dispatcher.PumpUntil([&] { return finished + errors > 0; }, 60000);
    if (finished == 1) return {};
    return "failed: " + maker.LastError();
}

// A WAV of the recorded music (Seconds of it), or empty when ffmpeg or the music is missing.
std::string MusicWav(const TTempDir& Dir, int Seconds) {
    if (!HaveProgram("ffmpeg") || !fs::exists(kMusic)) return {};
    const std::string file = Dir.File("music.wav");
    if (RunProgram({"ffmpeg", "-v", "error", "-y", "-i", kMusic, "-t", std::to_string(Seconds),
                    file}) != 0) {
        return {};
    }
    return file;
}

struct TTags {
    std::string Title;
    std::string Artist;
};
TTags ReadTags(const std::string& File) {
    const TagLib::FileRef ref(File.c_str(), false);
    if (ref.isNull() || ref.tag() == nullptr) return {};
    return {ref.tag()->title().to8Bit(true), ref.tag()->artist().to8Bit(true)};
}

}  // namespace

// Every ring with tags carries the title and artist: split from the song's name, or the
// song's own tags when it has them; given tags win over both. WAV rings stay plain.
TEST(PhoneRing, RingsCarryTitleAndArtist) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
    TTempDir dir;
    const std::string named = dir.File("王菲 - 红豆.wav");
    WriteWav(named, MakeTone(22050, 2, 16, 22050, 0.3));
    const std::string tagged = dir.File("track01.mp3");
    ASSERT_EQ(
        RunProgram({"ffmpeg", "-v", "error", "-y", "-i", named, "-metadata", "title=Own Title",
                    "-metadata", "artist=Own Artist", "-c:a", "libmp3lame", tagged}),
        0);
    struct TSong {
        std::string File;
        TDecoderType Type;
        TRingTags Given;
        TTags Expected;
    };
    const TSong songs[] = {{named, dtWAV, {}, {"红豆", "王菲"}},
                           {tagged, dtMPEG, {}, {"Own Title", "Own Artist"}},
                           {named, dtWAV, {"Given", "Someone"}, {"Given", "Someone"}}};
    for (const TSong& s : songs) {
        for (const char* ext : {".mp3", ".m4r", ".m4a", ".ogg", ".opus"}) {
            SCOPED_TRACE(s.File + " to " + ext);
            TRingJobOptions options;
            options.EndMs = 500;
            options.Format = *RingFormatOfFile(ext);
            options.Tags = s.Given;
            const std::string ring = dir.File(std::string("ring") + ext);
            ASSERT_EQ(RunJob(s.File, s.Type, options, ring), "");
            const TTags tags = ReadTags(ring);
            EXPECT_EQ(tags.Title, s.Expected.Title);
            EXPECT_EQ(tags.Artist, s.Expected.Artist);
        }
    }
    // WAV: exactly header and samples.
    TRingJobOptions wav;
    wav.EndMs = 500;
    ASSERT_EQ(RunJob(named, dtWAV, wav, dir.File("ring.wav")), "");
    EXPECT_EQ(fs::file_size(dir.File("ring.wav")), 44u + (11025 + 1) * 4);
}

// The estimate of every format against the written size of a 30 s ring of recorded music.
TEST(PhoneRing, EstimateIsWithinTwoPercentOfTheWrittenSize) {
    TTempDir dir;
    const std::string song = MusicWav(dir, 40);
    if (song.empty()) GTEST_SKIP() << "ffmpeg and frozen-bubble-data are needed";
    struct TCase {
        TRingFormat Format;
        int32_t Kbps;
        int32_t Channels;
    };
    const TCase cases[] = {
        {TRingFormat::WAV, 0, 2},   {TRingFormat::WAV, 0, 1},    {TRingFormat::MP3, 64, 2},
        {TRingFormat::MP3, 192, 2}, {TRingFormat::MP3, 320, 1},  {TRingFormat::M4R, 64, 2},
        {TRingFormat::M4R, 128, 1}, {TRingFormat::M4A, 256, 2},  {TRingFormat::Ogg, 64, 2},
        {TRingFormat::Ogg, 128, 1}, {TRingFormat::Ogg, 256, 2},  {TRingFormat::Opus, 32, 2},
        {TRingFormat::Opus, 96, 1}, {TRingFormat::Opus, 256, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << RingFormatExtension(c.Format) << " " << c.Kbps
                                        << " kbit/s, " << c.Channels << " ch");
        TRingJobOptions options;
        options.StartMs = 5000;
        options.EndMs = 35000;
        options.Format = c.Format;
        options.BitrateKbps = c.Kbps;
        options.Channels = c.Channels;
        const std::string ring = dir.File(std::string("ring") + RingFormatExtension(c.Format));
        ASSERT_EQ(RunJob(song, dtWAV, options, ring), "");
        const auto written = static_cast<double>(fs::file_size(ring));
        const auto estimate = static_cast<double>(EstimateRingBytes(
            c.Format, c.Kbps, TRingJobOptions::kNoQuality, 30000, c.Channels, 44100, 16));
        EXPECT_NEAR(estimate / written, 1.0, 0.02) << estimate << " vs " << written;
    }
    EXPECT_EQ(
        EstimateRingBytes(TRingFormat::Opus, 96, TRingJobOptions::kNoQuality, 0, 2, 44100, 16), 0);
}

// Where the song's rate leaves the AAC encoder fewer bits than asked, the estimate is of the
// rate it writes: a mono 22 kHz song at 256 kbit/s comes out near 110 kbit/s.
TEST(PhoneRing, AacEstimateFollowsTheEncodersTopRate) {
    TTempDir dir;
    if (MusicWav(dir, 40).empty()) GTEST_SKIP() << "ffmpeg and frozen-bubble-data are needed";
    struct TCase {
        int32_t Rate, Channels, Kbps;
    };
    const TCase cases[] = {{22050, 1, 256}, {22050, 1, 128}, {8000, 1, 256},
                           {22050, 2, 256}, {32000, 2, 256}, {48000, 1, 256}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Rate << " Hz, " << c.Channels << " ch at " << c.Kbps);
        const std::string song = dir.File("low.wav");
        ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", kMusic, "-t", "40", "-ar",
                              std::to_string(c.Rate), "-ac", std::to_string(c.Channels), song}),
                  0);
        TRingJobOptions options;
        options.StartMs = 5000;
        options.EndMs = 35000;
        options.Format = TRingFormat::M4R;
        options.BitrateKbps = c.Kbps;
        const std::string ring = dir.File("ring.m4r");
        ASSERT_EQ(RunJob(song, dtWAV, options, ring), "");
        const auto written = static_cast<double>(fs::file_size(ring));
        const auto estimate = static_cast<double>(EstimateRingBytes(
            TRingFormat::M4R, c.Kbps, TRingJobOptions::kNoQuality, 30000, c.Channels, c.Rate, 16));
        EXPECT_NEAR(estimate / written, 1.0, 0.08) << estimate << " vs " << written;
    }
}

// The size target picks the highest rate whose estimate fits: any whole rate of AAC, Opus
// and Ogg, the table's rates of MP3; WAV and rates below the lowest fail.
TEST(PhoneRing, SizeTargetPicksTheHighestFittingRate) {
    TAudioInfo song;
    song.SampleRate = 44100;
    song.Channels = 2;
    song.BitsPerSample = 16;
    struct TCase {
        TRingFormat Format;
        int32_t Ms;
        int32_t MaxKB;
        int32_t Kbps;  // 0: fails
    };
    const TCase cases[] = {
        {TRingFormat::MP3, 50000, 1024, 160}, {TRingFormat::MP3, 30000, 1024, 256},
        {TRingFormat::MP3, 10000, 1024, 320}, {TRingFormat::M4R, 30000, 1024, 256},
        {TRingFormat::M4A, 50000, 1024, 158}, {TRingFormat::Opus, 50000, 1024, 162},
        {TRingFormat::Ogg, 50000, 1024, 161}, {TRingFormat::Opus, 50000, 100, 0},
        {TRingFormat::WAV, 10000, 1024, 0},   {TRingFormat::WAV, 5000, 1024, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << RingFormatExtension(c.Format) << " " << c.Ms << " ms in "
                                        << c.MaxKB << " KB");
        TRingJobOptions options;
        options.Format = c.Format;
        options.EndMs = c.Ms;
        options.MaxKB = c.MaxKB;
        options.Quality = 5;
        TRingFit fit;
        const bool ok = FitRingOptions(options, song, fit);
        EXPECT_EQ(ok, c.Kbps != 0) << fit.Error;
        if (c.Kbps > 0) {
            EXPECT_EQ(options.BitrateKbps, c.Kbps);
            EXPECT_LT(options.Quality, -1);  // by bit rate now
            const int64_t bytes = EstimateRingBytes(
                c.Format, options.BitrateKbps, TRingJobOptions::kNoQuality, c.Ms, 2, 44100, 16);
            EXPECT_LE(bytes, c.MaxKB * 1024);
        }
        if (c.Kbps == 0) {
            EXPECT_FALSE(fit.Error.empty());
        }
    }
}

// A ring that comes out larger than its target fails: no file, and a ring that was there
// stays as it was.
TEST(PhoneRing, RingOverTheTargetIsAnError) {
    TTempDir dir;
    const std::string song = dir.File("song.wav");
    WriteWav(song, MakeTone(44100, 2, 16, 44100 * 3, 0.5));
    for (const char* ext : {".wav", ".mp3", ".ogg"}) {
        SCOPED_TRACE(ext);
        const std::string ring = dir.File(std::string("ring") + ext);
        WriteAll(ring, {1, 2, 3});
        TRingJobOptions options;
        options.EndMs = 2000;
        options.Format = *RingFormatOfFile(ext);
        options.MaxKB = 10;  // far below what 2 s become at any rate
        const std::string error = RunJob(song, dtWAV, options, ring);
        EXPECT_NE(error.find("more than the 10 KB allowed"), std::string::npos) << error;
        EXPECT_EQ(ReadAll(ring), (std::vector<uint8_t>{1, 2, 3}));
    }
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.Path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 4u);  // the song and the three old rings: no temporary file left
}

// The presets' settings, and the iPhone's 40 s limit applied by the job itself too.
TEST(PhoneRing, PresetsSetTheirFormats) {
    struct TCase {
        TRingPreset Preset;
        TRingFormat Format;
        int32_t Kbps;
        double Quality;
        int32_t MaxKB;
    };
    const TCase cases[] = {
        {TRingPreset::IPhone, TRingFormat::M4R, 256, TRingJobOptions::kNoQuality, 0},
        {TRingPreset::Android, TRingFormat::Ogg, 128, 5, 0},
        {TRingPreset::Small, TRingFormat::MP3, 128, TRingJobOptions::kNoQuality, kSmallMaxKB},
        {TRingPreset::Custom, TRingFormat::WAV, 128, TRingJobOptions::kNoQuality, 0},
    };
    for (const TCase& c : cases) {
        TRingJobOptions options;
        ApplyRingPreset(c.Preset, options);
        EXPECT_EQ(options.Format, c.Format);
        EXPECT_EQ(options.BitrateKbps, c.Kbps);
        EXPECT_EQ(options.Quality, c.Quality);
        EXPECT_EQ(options.MaxKB, c.MaxKB);
    }
    EXPECT_EQ(RingPresetOfName("iPhone"), TRingPreset::IPhone);
    EXPECT_EQ(RingPresetOfName("SMALL"), TRingPreset::Small);
    EXPECT_EQ(RingPresetOfName("nokia"), std::nullopt);

    // 50 s of an 8 kHz mono song: the job writes 40 s even without FitRingOptions.
    TTempDir dir;
    const std::string song = dir.File("song.wav");
    WriteWav(song, MakeTone(8000, 1, 16, 8000 * 55, 0.5));
    TRingJobOptions options;
    ApplyRingPreset(TRingPreset::IPhone, options);
    options.StartMs = 2000;
    options.EndMs = 52000;
    options.Format = TRingFormat::WAV;  // no codec needed to see the length
    ASSERT_EQ(RunJob(song, dtWAV, options, dir.File("ring.wav")), "");
    EXPECT_EQ(fs::file_size(dir.File("ring.wav")), 44u + (8000 * 40 + 1) * 2);
    TRingFit fit;
    options.EndMs = 52000;
    TAudioInfo info;
    info.SampleRate = 8000;
    info.Channels = 1;
    info.BitsPerSample = 16;
    ASSERT_TRUE(FitRingOptions(options, info, fit));
    EXPECT_EQ(options.EndMs, 42000);
    ASSERT_EQ(fit.Notices.size(), 1u);
}

// A quiet tone with a loud click every half second: normalising it needs the limiter.
TPcm TonesWithClicks(int32_t Channels, int32_t Bits) {
    TPcm pcm = MakeTone(44100, Channels, Bits, 44100 * 4, 0.05);
    const double full = std::ldexp(1.0, Bits - 1) - 1;
    for (int64_t f = 0; f < pcm.Frames(); f += 22050) {
        for (int64_t k = 0; k < 40; ++k) {
            for (int32_t c = 0; c < Channels; ++c) {
                pcm.Samples[static_cast<size_t>((f + k) * Channels + c)] =
                    static_cast<int32_t>(full * 0.9 * ((k / 5) % 2 == 0 ? 1 : -1));
            }
        }
    }
    return pcm;
}

// Normalisation of every sample width: the result meets the target, the limiter keeps the
// peaks at the ceiling where the gain would push them beyond, silence stays silence.
TEST(PhoneRing, NormalizeSectionMeetsTargetAndCeiling) {
    struct TCase {
        int32_t Bits;
        int32_t Channels;
        int32_t OutChannels;
        double Amplitude;  // of the tone; 0: the tone with clicks
        double Target;
        bool Limited;
    };
    const TCase cases[] = {
        {16, 2, 2, 0.02, -14, false}, {8, 1, 1, 0.3, -20, false}, {24, 2, 1, 0.01, -16, false},
        {32, 2, 2, 0.9, -23, false},  {16, 2, 2, 0, -14, true},   {24, 1, 1, 0, -16, true},
        {32, 2, 1, 0, -12, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.Bits << " bits, " << c.Channels << "->" << c.OutChannels
                     << " ch, amplitude " << c.Amplitude << " to " << c.Target);
        const TPcm tone = c.Amplitude > 0
                              ? MakeTone(44100, c.Channels, c.Bits, 44100 * 4, c.Amplitude)
                              : TonesWithClicks(c.Channels, c.Bits);
        std::vector<uint8_t> pcm = PcmBytes(tone);
        TAudioInfo info;
        info.SampleRate = 44100;
        info.Channels = c.Channels;
        info.BitsPerSample = c.Bits;
        const TNormalizeResult r =
            NormalizeSection(pcm, info, c.OutChannels, c.Target, -1.0, 10000);
        EXPECT_EQ(r.Limited, c.Limited);
        EXPECT_NEAR(r.ResultLufs, c.Target, c.Limited ? 0.3 : 0.1);
        EXPECT_LE(r.PeakDbtp, -1.0 + 0.01);
        // libebur128's own measurement of what came out, as the ring's channels carry it.
        const int32_t frames = static_cast<int32_t>(tone.Frames());
        std::vector<float> result(static_cast<size_t>(frames) * c.OutChannels);
        PcmToFloat(pcm.data(), frames, c.Bits, c.Channels, c.OutChannels, result.data());
        TLoudnessMeter meter(c.OutChannels, 44100);
        meter.Add(result.data(), frames);
        EXPECT_NEAR(meter.Result().IntegratedLufs, c.Target, c.Limited ? 0.4 : 0.1);
        EXPECT_LE(meter.Result().TruePeakDbtp, -1.0 + 0.05);
        if (!c.Limited) {
            EXPECT_NEAR(r.GainDb, c.Target - r.MeasuredLufs, 0.01);
        }
    }
    // The user's gain adds to the target: +6 dB.
    const TPcm tone = MakeTone(44100, 2, 16, 44100 * 4, 0.02);
    std::vector<uint8_t> pcm = PcmBytes(tone);
    TAudioInfo info;
    info.SampleRate = 44100;
    info.Channels = 2;
    info.BitsPerSample = 16;
    EXPECT_NEAR(NormalizeSection(pcm, info, 2, -20, -1.0, 20000).ResultLufs, -14, 0.1);

    std::vector<uint8_t> silence(44100 * 4, 0);
    const TNormalizeResult quiet = NormalizeSection(silence, info, 2, -14, -1.0, 10000);
    EXPECT_FALSE(std::isfinite(quiet.MeasuredLufs));
    EXPECT_EQ(silence, std::vector<uint8_t>(44100 * 4, 0));
}

TEST(PhoneRing, ClippedFractionCountsSamplesBeyondTheWidth) {
    struct TCase {
        int32_t Bits;
        double Amplitude;
        int32_t Gain;
        double Low;
        double High;
    };
    // A sine of amplitude a times g clips where |sin| > 1 / (a g): (2/pi) acos(1 / (a g)).
    const TCase cases[] = {
        {16, 0.5, 10000, 0, 0},     {16, 0.5, 19000, 0, 0}, {16, 0.5, 40000, 0.66, 0.68},
        {8, 0.5, 40000, 0.6, 0.72}, {24, 0.25, 8000, 0, 0}, {32, 0.9, 20000, 0.62, 0.63},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Bits << " bits, gain " << c.Gain);
        const std::vector<uint8_t> pcm = PcmBytes(MakeTone(44100, 2, c.Bits, 44100, c.Amplitude));
        const double f =
            ClippedFraction(pcm.data(), static_cast<uint32_t>(pcm.size()), c.Bits, 2, c.Gain);
        EXPECT_GE(f, c.Low);
        EXPECT_LE(f, c.High);
    }
}

// The float stage of the lossy encoders: every width converts to [-1, 1) and back to the same
// samples, a stereo pair mixes down to its average, a mono source feeds both channels.
TEST(PhoneRing, FloatSamplesOfEveryWidth) {
    for (const int32_t bits : {8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        const TPcm tone = MakeTone(8000, 2, bits, 800, 0.7);
        const std::vector<uint8_t> pcm = PcmBytes(tone);
        std::vector<float> stereo(1600);
        PcmToFloat(pcm.data(), 800, bits, 2, 2, stereo.data());
        const double full = std::ldexp(1.0, bits - 1);
        for (size_t i = 0; i < stereo.size(); i += 37) {
            EXPECT_NEAR(stereo[i], tone.Samples[i] / full, 1e-6);
        }
        std::vector<uint8_t> back(pcm.size());
        FloatToPcm(stereo.data(), 1600, bits, back.data());
        // A float holds 24 bits: 32-bit samples come back to within their last 8 bits.
        if (bits < 32) {
            EXPECT_EQ(back, pcm);
        } else {
            for (size_t i = 0; i < pcm.size(); i += 4) {
                int32_t a;
                int32_t b;
                std::memcpy(&a, pcm.data() + i, 4);
                std::memcpy(&b, back.data() + i, 4);
                ASSERT_NEAR(a, b, 128) << i;
            }
        }
        std::vector<float> mono(800);
        PcmToFloat(pcm.data(), 800, bits, 2, 1, mono.data());
        for (size_t f = 0; f < mono.size(); f += 41) {
            EXPECT_NEAR(mono[f], (stereo[2 * f] + stereo[2 * f + 1]) / 2, 1e-6);
        }
        std::vector<float> fromMono(1600);
        PcmToFloat(pcm.data(), 800, bits, 1, 2, fromMono.data());
        // Read as mono, the bytes are 1600 samples of one channel; the first 800 feed both.
        std::vector<float> single(1600);
        PcmToFloat(pcm.data(), 1600, bits, 1, 1, single.data());
        for (size_t f = 0; f < 800; f += 43) {
            EXPECT_EQ(fromMono[2 * f], single[f]);
            EXPECT_EQ(fromMono[2 * f + 1], single[f]);
            EXPECT_NEAR(single[f], tone.Samples[f] / full, 1e-6);
        }
    }
    // Beyond full scale is kept within the width.
    const float loud[] = {1.5f, -1.5f};
    uint8_t out[4];
    FloatToPcm(loud, 2, 16, out);
    EXPECT_EQ(static_cast<int16_t>(out[0] | out[1] << 8), 32767);
    EXPECT_EQ(static_cast<int16_t>(out[2] | out[3] << 8), -32768);
}

// Counting the pages of an Ogg Vorbis stream of a section's samples gives the size of the ring
// written from that section by quality, within 2 %, for every quality and both channel counts.
TEST(PhoneRing, CountedVorbisBytesMatchTheWrittenRing) {
    TTempDir dir;
    const std::string song = MusicWav(dir, 26);
    if (song.empty()) GTEST_SKIP() << "ffmpeg and frozen-bubble-data are needed";
    const std::string raw = dir.File("music.raw");
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", song, "-ss", "3", "-t", "20", "-f",
                          "s16le", "-ac", "2", "-ar", "44100", raw}),
              0);
    const std::vector<uint8_t> pcm = ReadAll(raw);
    const int64_t frames = static_cast<int64_t>(pcm.size() / 4);
    ASSERT_EQ(frames, 20 * 44100);
    struct TCase {
        double Quality;
        int32_t Channels;
    };
    const TCase cases[] = {{1, 2}, {5, 2}, {9, 2}, {1, 1}, {5, 1}, {9, 1}, {-1, 2}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "quality " << c.Quality << ", " << c.Channels << " ch");
        TRingJobOptions options;
        options.StartMs = 3000;
        options.EndMs = 23000;
        options.Format = TRingFormat::Ogg;
        options.Quality = c.Quality;
        options.Channels = c.Channels;
        const std::string ring = dir.File("ring.ogg");
        ASSERT_EQ(RunJob(song, dtWAV, options, ring), "");
        TVorbisBytes bytes;
        std::string error;
        ASSERT_TRUE(CountVorbisBytes(pcm.data(), frames, 16, 2, 44100, c.Channels, c.Quality, {},
                                     bytes, error))
            << error;
        // The three headers, the setup's codebooks above all, take a few kilobytes.
        EXPECT_GT(bytes.Header, 3000);
        EXPECT_LT(bytes.Header, 9000);
        const auto written = static_cast<double>(fs::file_size(ring));
        const auto counted = static_cast<double>(bytes.Header + bytes.Audio);
        EXPECT_NEAR(counted / written, 1.0, 0.02) << counted << " vs " << written;
    }
}

// A count that is stopped, or has nothing to count, is no figure.
TEST(PhoneRing, VorbisCountStopsAndRefusesNothing) {
    const TPcm tone = MakeTone(44100, 2, 16, 44100 * 5, 0.3);
    const std::vector<uint8_t> pcm = PcmBytes(tone);
    const int64_t frames = static_cast<int64_t>(pcm.size() / 4);
    TVorbisBytes bytes;
    std::string error;
    int asked = 0;
    EXPECT_FALSE(CountVorbisBytes(
        pcm.data(), frames, 16, 2, 44100, 2, 5, [&asked] { return ++asked > 3; }, bytes, error));
    EXPECT_EQ(asked, 4);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(CountVorbisBytes(pcm.data(), 0, 16, 2, 44100, 2, 5, {}, bytes, error));
    EXPECT_FALSE(CountVorbisBytes(pcm.data(), frames, 12, 2, 44100, 2, 5, {}, bytes, error));
    ASSERT_TRUE(CountVorbisBytes(pcm.data(), frames, 16, 2, 44100, 2, 5, {}, bytes, error));
    EXPECT_GT(bytes.Audio, 0);
}
