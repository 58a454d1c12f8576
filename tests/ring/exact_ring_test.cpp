// A ring holds exactly the marked span of its song: from the sample of its start mark to the
// one its length ends on (the song's last sample for a section that runs to the song's end),
// for every format, against the song's own decode from its start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoders/uDecoderChoice.h"
#include "platform/uDispatcher.h"
#include "ring/uRingMaker.h"
#include "ring/uRingShape.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/fixtures/uMPEGFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

const char* const kMusic = "/usr/share/games/frozen-bubble/snd/frozen-mainzik-1p.ogg";

// The whole decode of the song by its family's decoder, as the ring maker's own reads it.
std::vector<uint8_t> FullDecode(const std::string& Song, TDecoderType Family, TAudioInfo& Info) {
    std::unique_ptr<TDecoderModule> d = OpenRingDecoder(Song, Family);
    std::vector<uint8_t> out;
    if (!d) return out;
    Info = d->FInfo;
    std::vector<uint8_t> buffer(10000);
    for (;;) {
        auto size = static_cast<uint32_t>(buffer.size());
        const bool more = d->Read(buffer.data(), size);
        out.insert(out.end(), buffer.begin(), buffer.begin() + size);
        if (!more) break;
    }
    return out;
}

// Cuts [StartMs, EndMs) of Song into a WAV ring and returns the ring's sound.
std::vector<uint8_t> CutRing(const TTempDir& Dir, const std::string& Song, TDecoderType Family,
                             int32_t StartMs, int32_t EndMs) {
    TQueueDispatcher dispatcher;
    TRingMaker maker;
    bool done = false;
    bool failed = false;
    maker.OnFinish = [&](void*) { done = true; };
    maker.OnError = [&](void*) { done = failed = true; };
    maker.Prepare(Song, Family, kEncoderWAV);
    const std::string out = Dir.File("ring.wav");
    if (!maker.Convert(out, StartMs, EndMs, 0, 0, 10000, 2)) return {};
    if (!dispatcher.PumpUntil([&] { return done; }, 20000) || failed) return {};
    const std::vector<uint8_t> file = ReadAll(out);
    return file.size() > 44 ? std::vector<uint8_t>(file.begin() + 44, file.end())
                            : std::vector<uint8_t>{};
}

std::vector<int16_t> Samples16(const std::vector<uint8_t>& Bytes) {
    std::vector<int16_t> samples(Bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(Bytes[2 * i] | (Bytes[2 * i + 1] << 8));
    }
    return samples;
}

}  // namespace

TEST(ExactRing, TheRingIsTheMarkedSpanOfTheSongsDecode) {
    if (!HaveProgram("ffmpeg") || !HaveProgram("lame") || access(kMusic, R_OK) != 0) {
        GTEST_SKIP() << "ffmpeg, lame or frozen-bubble-data missing";
    }
    struct TSong {
        const char* Name;
        TDecoderType Family;
        std::vector<std::string> Make;  // the command after the source WAV's name
    };
    const std::vector<TSong> songs = {
        {"cbr.mp3", dtMPEG, {"lame", "--quiet", "-b", "128"}},
        {"vbr.mp3", dtMPEG, {"lame", "--quiet", "-V", "4"}},
        {"mpeg2.mp3", dtMPEG, {"lame", "--quiet", "--resample", "22.05", "-b", "64"}},
        {"layer2.mp2", dtMPEG, {"ffmpeg", "-v", "error", "-y", "-i", "", "-c:a", "mp2"}},
        {"song.wav", dtWAV, {"ffmpeg", "-v", "error", "-y", "-i", "", "-c:a", "pcm_s16le"}},
        {"song.wma", dtWMA, {"ffmpeg", "-v", "error", "-y", "-i", "", "-c:a", "wmav2"}},
        {"song.flac", dtExtend, {"ffmpeg", "-v", "error", "-y", "-i", "", "-c:a", "flac"}},
    };
    TTempDir dir;
    const std::string source = dir.File("source.wav");
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", kMusic, "-ss", "40", "-t", "7.0123",
                          "-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le", source}),
              0);
    for (const TSong& song : songs) {
        SCOPED_TRACE(song.Name);
        const std::string file = dir.File(song.Name);
        std::vector<std::string> cmd = song.Make;
        if (cmd[0] == "lame") {
            cmd.push_back(source);
        } else {
            *std::find(cmd.begin(), cmd.end(), "") = source;
        }
        cmd.push_back(file);
        ASSERT_EQ(RunProgram(cmd), 0);
        TAudioInfo info;
        const std::vector<uint8_t> full = FullDecode(file, song.Family, info);
        const std::vector<int16_t> fullSamples = Samples16(full);
        const int64_t frameBytes = int64_t{info.Channels} * info.BitsPerSample / 8;
        ASSERT_EQ(frameBytes, 4);
        const auto frames = static_cast<int64_t>(full.size()) / frameBytes;
        // Marks inside a codec frame, on the first sample, and a section to the song's end.
        const struct {
            int32_t StartMs, EndMs;
        } sections[] = {{2345, 2712}, {0, 333}, {4999, 6001}, {5000, info.Duration}};
        for (const auto& s : sections) {
            SCOPED_TRACE(testing::Message() << s.StartMs << "-" << s.EndMs);
            const std::vector<uint8_t> ring = CutRing(dir, file, song.Family, s.StartMs, s.EndMs);
            ASSERT_FALSE(ring.empty());
            const double percent = static_cast<double>(s.StartMs) / info.Duration;
            const int64_t first = FrameOfPercent(percent, info.Duration, info.SampleRate);
            ASSERT_NEAR(first, int64_t{s.StartMs} * info.SampleRate / 1000, 1);
            TRingShape shape;
            shape.StartMs = s.StartMs;
            shape.EndMs = s.EndMs;
            const int64_t length = s.EndMs == info.Duration
                                       ? frames - first  // to the song's last sample
                                       : RingSection(info, shape).PassBytes / frameBytes;
            EXPECT_EQ(static_cast<int64_t>(ring.size()), length * frameBytes);
            // A decode that begins inside a stream may round a sample one step the other way.
            EXPECT_LE(MaxSampleDifference(Samples16(ring), fullSamples,
                                          static_cast<size_t>(first * info.Channels)),
                      1);
        }
    }
}
