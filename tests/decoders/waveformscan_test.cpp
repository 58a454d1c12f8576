#include "decoders/uWaveformScan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

#include "decoders/uMPG123Decoder.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/fixtures/uMPEGFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

const char* const kMusic = "/usr/share/games/frozen-bubble/snd/frozen-mainzik-1p.ogg";

// Reference peaks computed straight from interleaved samples at the given full scale.
std::vector<TPeak> DirectPeaks(const std::vector<int32_t>& Samples, int32_t Channels,
                               int32_t Slices, double FullScale) {
    const int64_t frames = static_cast<int64_t>(Samples.size()) / Channels;
    std::vector<TPeak> peaks(static_cast<size_t>(Slices), TPeak{0.0f, 0.0f});
    for (int32_t i = 0; i < Slices; ++i) {
        const int64_t a = i * frames / Slices;
        const int64_t b = (i + 1) * frames / Slices;
        if (a == b) continue;
        int32_t lo = INT32_MAX;
        int32_t hi = INT32_MIN;
        double squares = 0;
        for (int64_t k = a * Channels; k < b * Channels; ++k) {
            const int32_t v = Samples[static_cast<size_t>(k)];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            squares += (v / FullScale) * (v / FullScale);
        }
        peaks[static_cast<size_t>(i)] = {
            static_cast<float>(lo / FullScale), static_cast<float>(hi / FullScale),
            static_cast<float>(std::sqrt(squares / static_cast<double>((b - a) * Channels)))};
    }
    return peaks;
}

void ExpectPeaksNear(const std::vector<TPeak>& Got, const std::vector<TPeak>& Want,
                     double Tolerance) {
    ASSERT_EQ(Got.size(), Want.size());
    int bad = 0;
    for (size_t i = 0; i < Got.size() && bad < 5; ++i) {
        // The RMS adds the squares of the samples' top 16 bits: a step of 2^-15 at most.
        if (std::abs(Got[i].Min - Want[i].Min) > Tolerance ||
            std::abs(Got[i].Max - Want[i].Max) > Tolerance ||
            std::abs(Got[i].Rms - Want[i].Rms) > std::max(Tolerance, 1.0 / 32768)) {
            ADD_FAILURE() << "slice " << i << ": got " << Got[i].Min << " " << Got[i].Max << " "
                          << Got[i].Rms << ", want " << Want[i].Min << " " << Want[i].Max << " "
                          << Want[i].Rms;
            ++bad;
        }
    }
}

// White noise: every sample matters, so a slice boundary one frame off shows.
TPcm Noise(int32_t Rate, int32_t Channels, int32_t Bits, int64_t Frames) {
    TPcm pcm;
    pcm.SampleRate = Rate;
    pcm.Channels = Channels;
    pcm.BitsPerSample = Bits;
    std::mt19937 random(static_cast<uint32_t>(Bits * 100 + Channels));
    const int64_t top = (int64_t{1} << (Bits - 1)) - 1;
    std::uniform_int_distribution<int64_t> value(-top - 1, top);
    pcm.Samples.resize(static_cast<size_t>(Frames * Channels));
    for (auto& s : pcm.Samples) s = static_cast<int32_t>(value(random));
    return pcm;
}

// A minute of real music as MP3 and, decoded by mpg123 without gap trimming (our decoder
// keeps every frame too), as 16-bit samples.
class TMusicMP3 : public testing::Test {
protected:
    static void SetUpTestSuite() {
        FDir = new TTempDir;
        FMp3 = FDir->File("music.mp3");
        const std::string wav = FDir->File("music.wav");
        const std::string raw = FDir->File("music.raw");
        FReady = HaveProgram("ffmpeg") && HaveProgram("lame") && HaveProgram("mpg123") &&
                 RunProgram({"ffmpeg", "-v", "error", "-y", "-i", kMusic, "-t", "60", "-ac", "2",
                             "-ar", "44100", wav}) == 0 &&
                 RunProgram({"lame", "--quiet", "-b", "192", wav, FMp3}) == 0 &&
                 RunProgram(
                     {"sh", "-c", "mpg123 -q --no-gapless -s '" + FMp3 + "' > '" + raw + "'"}) == 0;
        if (!FReady) return;
        const std::vector<uint8_t> bytes = ReadAll(raw);
        FSamples.resize(bytes.size() / 2);
        for (size_t i = 0; i < FSamples.size(); ++i) {
            FSamples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        }
    }
    static void TearDownTestSuite() {
        delete FDir;
        FDir = nullptr;
    }
    void SetUp() override {
        if (!FReady) GTEST_SKIP() << "ffmpeg, lame, mpg123 or frozen-bubble-data missing";
    }

    static inline TTempDir* FDir = nullptr;
    static inline std::string FMp3;
    static inline std::vector<int32_t> FSamples;
    static inline bool FReady = false;
};

}  // namespace

// WAV songs of every width and channel count, slice counts that divide the length, do not,
// and exceed it: every slice equals the direct computation.
TEST(WaveformScan, PeaksOfWavEqualTheSamples) {
    struct TCase {
        int32_t Bits;
        int32_t Channels;
        int64_t Frames;
        int32_t Slices;
    };
    const TCase cases[] = {{16, 2, 100000, 4096}, {16, 1, 99991, 1000}, {8, 2, 50000, 777},
                           {24, 2, 30001, 2000},  {32, 1, 40000, 3},    {16, 2, 10, 25}};
    TTempDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Bits << " bits, " << c.Channels << " channels, "
                                        << c.Frames << " frames, " << c.Slices << " slices");
        const TPcm pcm = Noise(22050, c.Channels, c.Bits, c.Frames);
        const std::string song = dir.File("noise.wav");
        WriteWav(song, pcm);
        std::string error;
        const std::vector<TPeak> got = TWaveformScan::ExactPeaks(song, c.Slices, error);
        ASSERT_TRUE(error.empty()) << error;
        ExpectPeaksNear(
            got, DirectPeaks(pcm.Samples, c.Channels, c.Slices, std::ldexp(1.0, c.Bits - 1)), 1e-7);
        // The detail of a range starts at its exact frame: 100 ms from 0.2 s on.
        if (c.Frames < 22050) continue;
        TWaveformScan scan;
        const std::vector<TPeak> detail = scan.Detail(song, 200, 300, 50, &error);
        ASSERT_TRUE(error.empty()) << error;
        const std::vector<int32_t> range(pcm.Samples.begin() + 4410 * c.Channels,
                                         pcm.Samples.begin() + 6615 * c.Channels);
        ExpectPeaksNear(detail, DirectPeaks(range, c.Channels, 50, std::ldexp(1.0, c.Bits - 1)),
                        1e-7);
    }
}

// PCM of 20 or 25 bits comes in containers of 3 and 4 bytes (the valid bits at the top, as
// WAV writers store them): the scan reads the containers, whose peaks stay within full scale.
TEST(WaveformScan, PeaksOfOddWidthWavFollowTheirContainers) {
    const struct {
        int32_t Bits;
        int32_t Channels;
        int32_t ContainerBits;
    } cases[] = {{20, 2, 24}, {25, 1, 32}, {12, 2, 16}};
    TTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Bits);
        TPcm pcm = Noise(22050, c.Channels, c.Bits, 30000);
        std::vector<uint8_t> file = ReadAll([&] {
            // The samples at the top of their containers, in a header that says c.Bits.
            TPcm wide = pcm;
            wide.BitsPerSample = c.ContainerBits;
            for (auto& v : wide.Samples) v *= 1 << (c.ContainerBits - c.Bits);
            pcm = wide;
            WriteWav(dir.File("wide.wav"), wide);
            return dir.File("wide.wav");
        }());
        file[34] = static_cast<uint8_t>(c.Bits);
        WriteAll(dir.File("odd.wav"), file);
        std::string error;
        const std::vector<TPeak> got = TWaveformScan::ExactPeaks(dir.File("odd.wav"), 500, error);
        ASSERT_TRUE(error.empty()) << error;
        for (const TPeak& p : got) {
            ASSERT_GE(p.Min, -1.0f);
            ASSERT_LE(p.Max, 1.0f);
        }
        ExpectPeaksNear(
            got, DirectPeaks(pcm.Samples, c.Channels, 500, std::ldexp(1.0, c.ContainerBits - 1)),
            1e-7);
    }
}

// The parallel MPEG scan (several workers, chunks joined in order) against mpg123's own
// decoding of the same file, and the detail of a range against the same samples.
TEST_F(TMusicMP3, PeaksOfMp3MatchMpg123) {
    for (const int32_t workers : {1, 4}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        std::string error;
        const std::vector<TPeak> got =
            TWaveformScan::ExactPeaks(FMp3, 2000, error, nullptr, workers);
        ASSERT_TRUE(error.empty()) << error;
        ExpectPeaksNear(got, DirectPeaks(FSamples, 2, 2000, 32768.0), 0.01);
    }
    TWaveformScan scan;
    std::string error;
    const std::vector<TPeak> detail = scan.Detail(FMp3, 10000, 13000, 300, &error);
    ASSERT_TRUE(error.empty()) << error;
    const std::vector<int32_t> range(FSamples.begin() + 441000 * 2, FSamples.begin() + 573300 * 2);
    ExpectPeaksNear(detail, DirectPeaks(range, 2, 300, 32768.0), 0.01);
}

// One frame index per open song: the scan indexes the song once, and its detail requests and
// the snap reader opened with its index read through the same one, giving the peaks a reader
// that indexed the file itself gives. A scan of another song drops the index.
TEST_F(TMusicMP3, DetailAndSnapReaderUseTheScansIndex) {
    const std::string other = FDir->File("other.mp3");
    ASSERT_TRUE(MakeMp3(other, 44100, 2, 2.0, {"-b", "128"}));
    TWaveformScan fresh;
    std::string error;
    const std::vector<TPeak> expected = fresh.Detail(FMp3, 20000, 24000, 218, &error);
    ASSERT_FALSE(expected.empty()) << error;

    TWaveformScan scan;
    const int64_t before = TMPG123Decoder::IndexBuilds();
    scan.Start(FMp3);
    scan.Wait();
    ASSERT_TRUE(scan.Snapshot().Error.empty());
    EXPECT_EQ(TMPG123Decoder::IndexBuilds(), before + 1);
    const TSharedSongIndex index = scan.FrameIndex(FMp3);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(scan.FrameIndex(other), nullptr);

    TSongReader snap;
    ASSERT_TRUE(snap.Open(FMp3, error, index)) << error;
    EXPECT_EQ(snap.FrameIndex(), index);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::vector<TPeak> detail = scan.Detail(FMp3, 20000, 24000, 218, &error);
        ASSERT_EQ(detail.size(), expected.size()) << error;
        for (size_t i = 0; i < detail.size(); ++i) {
            EXPECT_EQ(detail[i].Min, expected[i].Min) << i;
            EXPECT_EQ(detail[i].Max, expected[i].Max) << i;
        }
    }
    EXPECT_EQ(TMPG123Decoder::IndexBuilds(), before + 1);
    EXPECT_EQ(scan.FrameIndex(FMp3), index);

    scan.Start(other);
    scan.Wait();
    EXPECT_EQ(scan.FrameIndex(FMp3), nullptr);
    EXPECT_NE(scan.FrameIndex(other), nullptr);
}

// Zoom requests read through a scan of their own (none started) index the song once and keep
// that index for the requests after them.
TEST_F(TMusicMP3, DetailRequestsIndexTheSongOnce) {
    TWaveformScan detail;
    const int64_t before = TMPG123Decoder::IndexBuilds();
    for (int32_t at : {5000, 30000, 50000}) {
        std::string error;
        EXPECT_FALSE(detail.Detail(FMp3, at, at + 4000, 100, &error).empty()) << error;
    }
    EXPECT_EQ(TMPG123Decoder::IndexBuilds(), before + 1);
}

// A decoder whose stated length is an estimate: it delivers Frames frames of a known
// sequence, whatever its duration says.
class TEstimatingDecoder : public TDecoderModule {
public:
    TEstimatingDecoder(int32_t DurationMs, int64_t Frames)
        : FDurationMs(DurationMs), FLeft(Frames) {}
    bool Open(const std::string&, bool) override {
        FInfo = {FDurationMs, 128, 8000, 1, 16};
        return true;
    }
    bool Read(void* Buffer, uint32_t& Size) override {
        auto* s = static_cast<int16_t*>(Buffer);
        const auto n = static_cast<uint32_t>(std::min<int64_t>(Size / 2, FLeft));
        for (uint32_t i = 0; i < n; ++i) s[i] = Sample(FNext++);
        FLeft -= n;
        Size = 2 * n;
        return FLeft > 0;
    }
    static int16_t Sample(int64_t I) { return static_cast<int16_t>((I * 7919) % 30011 - 15000); }

private:
    int32_t FDurationMs;
    int64_t FLeft;
    int64_t FNext = 0;
};

// Songs longer or shorter than their decoder says: the exact peaks come from a second pass
// over the true length.
TEST(WaveformScan, ExactPeaksFollowTheTrueLength) {
    TTempDir dir;
    const std::string song = dir.File("estimated.xyz");
    WriteAll(song, {1, 2, 3});
    for (const int64_t frames : {6000, 8000, 9999}) {
        SCOPED_TRACE(frames);
        auto factory = [frames](TDecoderType type) -> std::unique_ptr<TDecoderModule> {
            if (type == dtExtend) return std::make_unique<TEstimatingDecoder>(1000, frames);
            return nullptr;
        };
        std::string error;
        const std::vector<TPeak> got =
            TWaveformScan::ExactPeaks(song, 100, error, nullptr, 0, factory);
        ASSERT_TRUE(error.empty()) << error;
        std::vector<int32_t> samples;
        for (int64_t i = 0; i < frames; ++i) samples.push_back(TEstimatingDecoder::Sample(i));
        ExpectPeaksNear(got, DirectPeaks(samples, 1, 100, 32768.0), 1e-7);
    }
}

// A decoder that never ends: only the cancel check stops a scan of it.
class TEndlessDecoder : public TDecoderModule {
public:
    bool Open(const std::string&, bool) override {
        FInfo = {3600000, 1411, 44100, 2, 16};
        return true;
    }
    bool Read(void* Buffer, uint32_t& Size) override {
        auto* s = static_cast<int16_t*>(Buffer);
        for (uint32_t i = 0; i < Size / 2; ++i)
            s[i] = static_cast<int16_t>((FNext++ % 2000) - 1000);
        return true;
    }

private:
    uint32_t FNext = 0;
};

// Partial pictures come while the scan runs, and Cancel returns promptly.
TEST(WaveformScan, CancelStopsARunningScanAtOnce) {
    TTempDir dir;
    const std::string song = dir.File("endless.xyz");
    WriteAll(song, {1, 2, 3});
    TWaveformScan scan([](TDecoderType type) -> std::unique_ptr<TDecoderModule> {
        if (type == dtExtend) return std::make_unique<TEndlessDecoder>();
        return nullptr;
    });
    std::atomic<int> updates{0};
    scan.OnUpdate = [&] { ++updates; };
    scan.Start(song);
    while (scan.Snapshot().SlicesFilled == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto before = std::chrono::steady_clock::now();
    scan.Cancel();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::milliseconds(50));
    const TWaveformSnapshot s = scan.Snapshot();
    EXPECT_TRUE(s.Finished);
    EXPECT_FALSE(s.Exact);
    EXPECT_GT(s.SlicesFilled, 0);
    EXPECT_LT(s.SlicesFilled, TWaveformScan::kOverviewSlices);
    EXPECT_GT(updates.load(), 0);
    EXPECT_NEAR(s.Peaks[0].Min, -1000 / 32768.0, 1e-6);
    EXPECT_NEAR(s.Peaks[0].Max, 999 / 32768.0, 1e-6);
}

TEST_F(TMusicMP3, CancelStopsAnMpegScan) {
    TWaveformScan scan({}, 2);
    scan.Start(FMp3);
    while (scan.Snapshot().SlicesFilled == 0 && !scan.Snapshot().Finished) {
        std::this_thread::yield();
    }
    const auto before = std::chrono::steady_clock::now();
    scan.Cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));
    EXPECT_TRUE(scan.Snapshot().Finished);
}

TEST(WaveformScan, UnreadableSongFails) {
    TTempDir dir;
    const std::string song = dir.File("text.txt");
    WriteAll(song, {'h', 'e', 'l', 'l', 'o'});
    std::string error;
    bool unreadable = false;
    EXPECT_TRUE(TWaveformScan::ExactPeaks(song, 10, error, &unreadable).empty());
    EXPECT_TRUE(unreadable);
    EXPECT_NE(error.find("no decoder"), std::string::npos) << error;
    EXPECT_TRUE(TWaveformScan::ExactPeaks(dir.File("missing.wav"), 10, error).empty());
}
