// The peak outputs for other programs: --peaks N --rms and BBC audiowaveform's formats.
#include "analysis/uPeakExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <sstream>

#include "platform/uGlobalFunc.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

constexpr int32_t kRate = 44100;

// A second of a 0.5 full-scale tone, then a second of silence, stereo.
TPcm ToneThenSilence() {
    TPcm pcm = MakeTone(kRate, 2, 16, kRate, 0.5);
    pcm.Samples.resize(pcm.Samples.size() * 2, 0);
    return pcm;
}

std::vector<std::vector<double>> Columns(const std::string& Text) {
    std::vector<std::vector<double>> rows;
    std::istringstream lines(Text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream values(line);
        std::vector<double> row;
        for (double v; values >> v;) row.push_back(v);
        rows.push_back(row);
    }
    return rows;
}

uint32_t Le32(const std::string& B, size_t At) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(B[At + i])} << (8 * i);
    return v;
}

int16_t Le16(const std::string& B, size_t At) {
    return static_cast<int16_t>(static_cast<uint8_t>(B[At]) |
                                (static_cast<uint8_t>(B[At + 1]) << 8));
}

}  // namespace

// The RMS column beside the scan's own MIN MAX, which stay exactly as --peaks prints them,
// for a WAV and an MP3.
TEST(PeakExport, RmsColumn) {
    TTempDir dir;
    const std::string wav = dir.File("song.wav");
    WriteWav(wav, ToneThenSilence());
    std::vector<std::string> songs = {wav};
    if (HaveProgram("lame")) {
        const std::string mp3 = dir.File("song.mp3");
        ASSERT_EQ(RunProgram({"lame", "--quiet", "-b", "128", wav, mp3}), 0);
        songs.push_back(mp3);
    }
    const std::string ringcut = AppFolder() + "ringcut";
    for (const std::string& song : songs) {
        SCOPED_TRACE(song);
        std::string plain;
        std::string withRms;
        // Enough slices for the MP3 to be read by several workers.
        ASSERT_EQ(RunProgram({ringcut, "--peaks", "64", song}, &plain), 0) << plain;
        ASSERT_EQ(RunProgram({ringcut, "--peaks", "64", "--rms", song}, &withRms), 0) << withRms;
        const auto a = Columns(plain);
        const auto b = Columns(withRms);
        ASSERT_EQ(a.size(), 64u);
        ASSERT_EQ(b.size(), 64u);
        for (size_t i = 0; i < 64; ++i) {
            ASSERT_EQ(a[i].size(), 2u);
            ASSERT_EQ(b[i].size(), 3u);
            EXPECT_EQ(a[i][0], b[i][0]) << i;
            EXPECT_EQ(a[i][1], b[i][1]) << i;
        }
        if (song == wav) {
            // The tone's RMS is its amplitude over the square root of two; silence has none.
            for (size_t i = 0; i < 32; ++i) EXPECT_NEAR(b[i][2], 0.5 / std::sqrt(2.0), 0.005) << i;
            for (size_t i = 32; i < 64; ++i) EXPECT_EQ(b[i][2], 0.0) << i;
        }
    }
}

// The binary format: its version 2 header and each pixel's minimum and maximum as 16-bit
// values; the JSON format with the same figures.
TEST(PeakExport, AudiowaveformFormats) {
    TTempDir dir;
    const std::string song = dir.File("song.wav");
    WriteWav(song, ToneThenSilence());
    const std::string ringcut = AppFolder() + "ringcut";
    std::string dat;
    ASSERT_EQ(
        RunProgram({ringcut, "--peaks-format", "dat", "--pixels-per-second", "100", song}, &dat),
        0);
    ASSERT_GE(dat.size(), 24u);
    EXPECT_EQ(Le32(dat, 0), 2u);      // version
    EXPECT_EQ(Le32(dat, 4), 0u);      // 16-bit values
    EXPECT_EQ(Le32(dat, 8), 44100u);  // sample rate
    EXPECT_EQ(Le32(dat, 12), 441u);   // samples per pixel
    EXPECT_EQ(Le32(dat, 16), 200u);   // pixels
    EXPECT_EQ(Le32(dat, 20), 1u);     // channels
    ASSERT_EQ(dat.size(), 24u + 200u * 4u);
    for (size_t p = 0; p < 200; ++p) {
        const int16_t lo = Le16(dat, 24 + 4 * p);
        const int16_t hi = Le16(dat, 26 + 4 * p);
        if (p < 100) {
            EXPECT_NEAR(hi, 16384, 200) << p;
            EXPECT_NEAR(lo, -16384, 200) << p;
        } else {
            EXPECT_EQ(hi, 0) << p;
            EXPECT_EQ(lo, 0) << p;
        }
    }
    std::string json;
    ASSERT_EQ(RunProgram({ringcut, "--peaks-format=json", "--pixels-per-second=100", song}, &json),
              0);
    EXPECT_EQ(json.rfind("{\"version\":2,\"channels\":1,\"sample_rate\":44100,"
                         "\"samples_per_pixel\":441,\"bits\":16,\"length\":200,\"data\":[",
                         0),
              0u)
        << json.substr(0, 200);
    const size_t open = json.find('[');
    std::istringstream values(json.substr(open + 1));
    std::vector<int32_t> data;
    for (std::string v; std::getline(values, v, ',');) data.push_back(std::stoi(v));
    ASSERT_EQ(data.size(), 400u);
    for (size_t p = 0; p < 200; ++p) {
        EXPECT_EQ(data[2 * p], Le16(dat, 24 + 4 * p)) << p;
        EXPECT_EQ(data[2 * p + 1], Le16(dat, 26 + 4 * p)) << p;
    }
}

// An MP3's pixels read by several workers at once are those of one reading from the start.
TEST(PeakExport, ParallelPixelsMatchOneReading) {
    if (!HaveProgram("lame")) GTEST_SKIP() << "lame missing";
    TTempDir dir;
    const std::string wav = dir.File("song.wav");
    // A fading tone: every pixel's loudest sample is near its start, where a worker that
    // began late would miss it.
    TPcm pcm = MakeTone(kRate, 2, 16, kRate * 6, 0.9);
    for (size_t i = 0; i < pcm.Samples.size(); ++i) {
        pcm.Samples[i] =
            static_cast<int32_t>(pcm.Samples[i] * (1.0 - 0.8 * i / pcm.Samples.size()));
    }
    WriteWav(wav, pcm);
    const std::string mp3 = dir.File("song.mp3");
    ASSERT_EQ(RunProgram({"lame", "--quiet", "-b", "128", wav, mp3}), 0);
    std::vector<TPeak> got;
    std::string error;
    ASSERT_TRUE(PixelPeaks(mp3, 441, got, error)) << error;
    TSongReader reader;
    ASSERT_TRUE(reader.Open(mp3, error)) << error;
    ASSERT_TRUE(reader.Decoder()->CanDecodeRanges());
    std::vector<TPeak> want;
    int64_t inPixel = 0;
    int32_t lo = INT32_MAX;
    int32_t hi = INT32_MIN;
    auto flush = [&] {
        want.push_back({static_cast<float>(lo) / 32768.0f, static_cast<float>(hi) / 32768.0f});
        lo = INT32_MAX;
        hi = INT32_MIN;
        inPixel = 0;
    };
    ASSERT_TRUE(reader.Read(
        0, -1,
        [&](const int32_t* s, int64_t frames) {
            for (int64_t f = 0; f < frames; ++f) {
                lo = std::min({lo, s[2 * f], s[2 * f + 1]});
                hi = std::max({hi, s[2 * f], s[2 * f + 1]});
                if (++inPixel == 441) flush();
            }
        },
        error));
    if (inPixel > 0) flush();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Min, want[i].Min) << i;
        EXPECT_EQ(got[i].Max, want[i].Max) << i;
    }
}

// Usage errors: an unknown format, no pixel rate, a pixel rate above the sample rate,
// --rms without --peaks, both outputs at once.
TEST(PeakExport, UsageErrors) {
    TTempDir dir;
    const std::string song = dir.File("song.wav");
    WriteWav(song, ToneThenSilence());
    const std::string ringcut = AppFolder() + "ringcut";
    const std::vector<std::vector<std::string>> bad = {
        {"--peaks-format", "png", "--pixels-per-second", "10", song},
        {"--peaks-format", "dat", song},
        {"--pixels-per-second", "10", song},
        {"--peaks-format", "dat", "--pixels-per-second", "50000", song},
        {"--rms", song},
        {"--peaks", "10", "--rms", "--peaks-format", "dat", "--pixels-per-second", "10", song},
    };
    for (std::vector<std::string> args : bad) {
        args.insert(args.begin(), ringcut);
        std::string output;
        EXPECT_EQ(RunProgram(args, &output), 2) << args[1] << " " << output;
    }
}
