#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "decoders/uDecoderChoice.h"
#include "platform/uDispatcher.h"
#include "ring/uLameExport.h"
#include "ring/uMP3Encoder.h"
#include "ring/uRingJob.h"
#include "ring/uRingMaker.h"
#include "ring/uWAVEncoder.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/ring/uPatternDecoder.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

int16_t Sample16(const TBytes& wav, int64_t frame, int channel, int channels) {
    const size_t at = 44 + static_cast<size_t>((frame * channels + channel) * 2);
    return static_cast<int16_t>(wav[at] | (wav[at + 1] << 8));
}

// A pattern decoder that counts how often a song was opened with it.
class TCountingDecoder : public TPatternDecoder {
public:
    TCountingDecoder(std::atomic<int>& Opens, TBytes Data)
        : TPatternDecoder(8000, 2, 16, std::move(Data)), FOpens(Opens) {}
    bool Open(const std::string&, bool) override {
        ++FOpens;
        FPosition = 0;
        return true;
    }

private:
    std::atomic<int>& FOpens;
};

// Counts a ring maker's end events.
struct TJobEnd {
    int Finished = 0;
    int Errors = 0;
    explicit TJobEnd(TRingMaker& Maker) {
        Maker.OnFinish = [this](void*) { ++Finished; };
        Maker.OnError = [this](void*) { ++Errors; };
    }
    bool Wait(TQueueDispatcher& Dispatcher) const {
        return Dispatcher.PumpUntil([this] { return Finished + Errors > 0; }, 20000);
    }
};

}  // namespace

TEST(RingJob, TheOutputFormatFollowsTheExtension) {
    struct TCase {
        const char* Name;
        std::optional<TRingFormat> Format;
    };
    const TCase cases[] = {
        {"ring.wav", TRingFormat::WAV},    {"/a/b/RING.MP3", TRingFormat::MP3},
        {"x.mp3.wav", TRingFormat::WAV},   {"Ring.Wav", TRingFormat::WAV},
        {"/music.mp3/ring", std::nullopt}, {"ring", std::nullopt},
        {"ring.flac", std::nullopt},       {"ring.mp3 ", std::nullopt},
        {"Ring.M4R", TRingFormat::M4R},    {"ring.m4a", TRingFormat::M4A},
        {"ring.ogg", TRingFormat::Ogg},    {"ring.OPUS", TRingFormat::Opus},
        {"ring.opus.x", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RingFormatOfFile(c.Name), c.Format) << c.Name;
    }
    EXPECT_EQ(RingFormatExtensions(), ".wav, .mp3, .m4r, .m4a, .ogg, .opus");
    for (const auto& f : kRingFormats) {
        EXPECT_EQ(RingFormatOfFile(std::string("r") + RingFormatExtension(f.Format)), f.Format);
    }
}

// The encoder of each format, with the bit rate through the table (unknown rates give 128).
TEST(RingJob, TheEncoderFollowsTheFormatAndBitRate) {
    TRingJobOptions options;
    EXPECT_NE(dynamic_cast<TWAVEncoder*>(CreateRingEncoder(options).get()), nullptr);
    options.Format = TRingFormat::MP3;
    const std::pair<int32_t, const char*> rates[] = {
        {64, "64Kbps"}, {320, "320Kbps"}, {128, "128Kbps"}, {48, "128Kbps"}, {999, "128Kbps"}};
    for (const auto& [kbps, text] : rates) {
        options.BitrateKbps = kbps;
        auto encoder = CreateRingEncoder(options);
        ASSERT_NE(dynamic_cast<TMP3Encoder*>(encoder.get()), nullptr);
        std::string settings;
        encoder->GetSettingsText(settings);
        EXPECT_NE(settings.find(std::string("比特率：") + text), std::string::npos)
            << kbps << ": " << settings;
    }
}

// Every field of the options reaches the job: the section, the fades, the gain, the channels.
TEST(RingJob, OpensTheSongOfTheFamilyAndAppliesEveryOption) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    TPcm pcm;
    pcm.SampleRate = 8000;
    pcm.Channels = 2;
    pcm.BitsPerSample = 16;
    pcm.Samples.assign(8000 * 2, 1000);  // 1 s, constant
    const std::string song = dir.File("song.wav");
    WriteWav(song, pcm);
    const std::string out = dir.File("ring.wav");

    TRingJobOptions options;
    options.StartMs = 200;
    options.EndMs = 700;
    options.FadeInMs = 100;
    options.FadeOutMs = 100;
    options.Gain = 20000;
    options.Channels = 1;
    TRingMaker maker;
    TJobEnd end(maker);
    ASSERT_TRUE(StartRingJob(maker, song, dtWAV, options, out));
    ASSERT_TRUE(end.Wait(dispatcher));
    ASSERT_EQ(end.Finished, 1) << maker.LastError();
    const TBytes f = ReadAll(out);
    const int64_t frames = 4000 + 1;  // 500 ms and one frame more
    ASSERT_EQ(f.size(), static_cast<size_t>(44 + frames * 2));
    EXPECT_EQ(f[22], 1);                       // mono
    EXPECT_EQ(Sample16(f, 2000, 0, 1), 2000);  // doubled, between the fades
    EXPECT_LT(Sample16(f, 0, 0, 1), 100);      // the fade-in begins near silence
    EXPECT_LT(Sample16(f, frames - 2, 0, 1), 100);

    // dtNone: nothing to convert and no event.
    EXPECT_FALSE(StartRingJob(maker, song, dtNone, options, dir.File("none.wav")));
    EXPECT_FALSE(fs::exists(dir.File("none.wav")));
}

// ringcut's path: the decoder the choice opened becomes the job's, so the song is opened once.
// The double reads a name no real decoder accepts: a second, fresh open would find nothing.
TEST(RingJob, TheChosenDecoderIsTheJobsAndTheSongIsOpenedOnce) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    const std::string song = dir.File("song.pattern");
    WriteAll(song, TBytes{1});
    std::atomic<int> opens{0};
    const TBytes data = DistinctPcm16(8000, 2);  // 1 s of 8 kHz stereo
    TDecoderSet decoders([&](TDecoderType type) -> std::unique_ptr<TDecoderModule> {
        if (type != dtExtend) return nullptr;
        return std::make_unique<TCountingDecoder>(opens, data);
    });
    const TDecoderType type = ChooseDecoder(decoders, song, false);
    ASSERT_EQ(type, dtExtend);
    ASSERT_EQ(opens.load(), 1);
    TDecoderModule* chosen = decoders.Get(type);

    TRingJobOptions options;
    options.StartMs = 250;
    options.EndMs = 750;
    const std::string out = dir.File("ring.wav");
    TRingMaker maker;
    TJobEnd end(maker);
    ASSERT_TRUE(StartRingJob(maker, decoders, type, options, out));
    EXPECT_EQ(maker.Decoder(), chosen);
    ASSERT_TRUE(end.Wait(dispatcher));
    ASSERT_EQ(end.Finished, 1) << maker.LastError();
    EXPECT_EQ(opens.load(), 1);

    // The ring is the section, from its start, as a freshly opened decoder gives it.
    const TBytes f = ReadAll(out);
    ASSERT_EQ(f.size(), static_cast<size_t>(44 + (4000 + 1) * 4));
    const size_t from = 2000 * 4;
    EXPECT_TRUE(std::equal(f.begin() + 44, f.end(), data.begin() + from));

    // The set no longer holds it: the next Get makes a fresh one.
    EXPECT_NE(decoders.Get(type), chosen);
    EXPECT_EQ(decoders.Release(dtNone), nullptr);
}
