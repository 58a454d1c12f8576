// What a decoder says it can do (its length in frames, a seek to the sample, where a seek by
// percent lands, ranges decoded apart) must hold against its own decode from the start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "decoders/uDecoderChoice.h"
#include "decoders/uDecoderModule.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/fixtures/uMPEGFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

const char* const kMusic = "/usr/share/games/frozen-bubble/snd/frozen-mainzik-1p.ogg";

// Reads the decoder to its end (at most Limit bytes) in requests of an odd size, so that
// decoders which hand out whole codec frames are cut everywhere.
std::vector<uint8_t> ReadOn(TDecoderModule& D, size_t Limit = SIZE_MAX) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(12000);
    for (;;) {
        auto size = static_cast<uint32_t>(std::min(buffer.size(), Limit - out.size()));
        const bool more = D.Read(buffer.data(), size);
        out.insert(out.end(), buffer.begin(), buffer.begin() + size);
        if (!more || out.size() >= Limit || (size == 0 && out.size() > 0)) break;
    }
    return out;
}

// Largest difference between the 16-bit samples of Got and those of Want from byte Offset
// on, over Got's length; 65536 when Want ends first. Other widths must match byte for byte.
int32_t Difference(const std::vector<uint8_t>& Got, const std::vector<uint8_t>& Want, size_t Offset,
                   int32_t Bits) {
    if (Offset + Got.size() > Want.size()) return 65536;
    if (Bits != 16) {
        return std::equal(Got.begin(), Got.end(), Want.begin() + static_cast<ptrdiff_t>(Offset))
                   ? 0
                   : 65536;
    }
    int32_t worst = 0;
    for (size_t i = 0; i + 1 < Got.size(); i += 2) {
        const int32_t a = static_cast<int16_t>(Got[i] | (Got[i + 1] << 8));
        const int32_t b = static_cast<int16_t>(Want[Offset + i] | (Want[Offset + i + 1] << 8));
        worst = std::max(worst, std::abs(a - b));
    }
    return worst;
}

struct TSong {
    std::string Name;
    TDecoderType Family;
    // ffmpeg output arguments, or a lame run on the song's WAV when Lame is set.
    std::vector<std::string> Args;
    bool Lame = false;
    bool ExactSeek = true;  // SeekToFrame holds
    bool Counted = true;    // FrameCount is known
    bool Ranges = false;    // CanDecodeRanges
    // Largest sample difference after a seek. WMA v1 fills bands with noise from a generator
    // that runs on through the song: after any seek those bands differ, the alignment not.
    int32_t Tolerance = 1;
};

// Makes the song from 8 s of real music; false when a tool is missing.
bool MakeSong(const TSong& Song, const TTempDir& Dir, std::string& File) {
    const std::string wav = Dir.File(Song.Name + ".src.wav");
    if (RunProgram({"ffmpeg", "-v", "error", "-y", "-i", kMusic, "-ss", "30", "-t", "8", "-ar",
                    "44100", "-ac", "2", "-c:a", "pcm_s16le", wav}) != 0) {
        return false;
    }
    File = Dir.File(Song.Name);
    std::vector<std::string> cmd;
    if (Song.Lame) {
        cmd = {"lame", "--quiet"};
        cmd.insert(cmd.end(), Song.Args.begin(), Song.Args.end());
        cmd.push_back(wav);
        cmd.push_back(File);
    } else {
        cmd = {"ffmpeg", "-v", "error", "-y", "-i", wav};
        cmd.insert(cmd.end(), Song.Args.begin(), Song.Args.end());
        cmd.push_back(File);
    }
    return RunProgram(cmd) == 0;
}

}  // namespace

TEST(DecoderQuestions, AnswersHoldAgainstTheDecodeFromTheStart) {
    if (!HaveProgram("ffmpeg") || !HaveProgram("lame") || access(kMusic, R_OK) != 0) {
        GTEST_SKIP() << "ffmpeg, lame or frozen-bubble-data missing";
    }
    const std::vector<TSong> songs = {
        {"pcm16.wav", dtWAV, {"-c:a", "pcm_s16le"}},
        {"pcm24_mono.wav", dtWAV, {"-ac", "1", "-c:a", "pcm_s24le"}},
        {"float.wav", dtWAV, {"-c:a", "pcm_f32le"}},
        {"pcm8_22k.wav", dtWAV, {"-ar", "22050", "-c:a", "pcm_u8"}},
        {"adpcm.wav", dtWAV, {"-c:a", "adpcm_ms"}, false, true, false},
        {"cbr.mp3", dtMPEG, {"-b", "128"}, true, true, true, true},
        {"vbr.mp3", dtMPEG, {"-V", "4"}, true, true, true, true},
        {"mpeg2.mp3", dtMPEG, {"--resample", "22.05", "-b", "64"}, true, true, true, true},
        {"layer2.mp2", dtMPEG, {"-c:a", "mp2", "-b:a", "192k"}, false, true, true, true},
        {"song.flac", dtExtend, {"-c:a", "flac"}, false, true, true, true},
        {"song.wma", dtWMA, {"-c:a", "wmav2", "-b:a", "128k"}, false, true, false},
        {"mono22k.wma",
         dtWMA,
         {"-ar", "22050", "-ac", "1", "-c:a", "wmav2", "-b:a", "32k"},
         false,
         true,
         false},
        {"v1_32k.wma",
         dtWMA,
         {"-ar", "32000", "-c:a", "wmav1", "-b:a", "64k"},
         false,
         true,
         false,
         false,
         600},
    };
    TTempDir dir;
    for (const TSong& song : songs) {
        SCOPED_TRACE(song.Name);
        std::string file;
        ASSERT_TRUE(MakeSong(song, dir, file));
        TDecoderSet set;
        ASSERT_EQ(ChooseDecoder(set, file, false), song.Family);
        TDecoderModule& d = *set.Get(song.Family);
        const TAudioInfo info = d.FInfo;
        const int64_t frameBytes = int64_t{info.Channels} * info.BitsPerSample / 8;
        const std::vector<uint8_t> full = ReadOn(d);
        const auto frames = static_cast<int64_t>(full.size()) / frameBytes;
        ASSERT_GT(frames, info.SampleRate * 7);

        EXPECT_EQ(d.FrameCount(), song.Counted ? frames : -1);
        EXPECT_EQ(d.CanDecodeRanges(), song.Ranges);

        // A sample inside the first codec frame, one just past it, the middle of a frame
        // far in, the last frames, the end and beyond.
        for (int64_t target : {int64_t{0}, int64_t{1}, int64_t{1153}, frames / 2 + 777, frames - 5,
                               frames, frames + 4000}) {
            SCOPED_TRACE(target);
            ASSERT_EQ(d.SeekToFrame(target), song.ExactSeek);
            if (!song.ExactSeek) continue;
            const auto limit = static_cast<size_t>(10000 * frameBytes);
            const std::vector<uint8_t> got = ReadOn(d, limit);
            const int64_t left = std::max<int64_t>(0, frames - target) * frameBytes;
            ASSERT_EQ(static_cast<int64_t>(got.size()), std::min<int64_t>(left, limit));
            if (got.empty()) continue;
            const auto at = static_cast<size_t>(target * frameBytes);
            EXPECT_LE(Difference(got, full, at, info.BitsPerSample), song.Tolerance);
            // A frame off would be far worse than the noise allowed for.
            if (song.Tolerance > 1 && got.size() > 4000 && at >= 4000) {
                EXPECT_GT(
                    Difference(got, full, at - static_cast<size_t>(frameBytes), info.BitsPerSample),
                    4 * song.Tolerance);
            }
        }

        // Where a seek by percent lands, when the decoder can tell.
        for (double p : {0.0, 0.31, 0.77}) {
            SCOPED_TRACE(p);
            const int64_t landing = d.SeekLanding(p);
            if (landing < 0) continue;
            d.Seek(p);
            const std::vector<uint8_t> got = ReadOn(d, 30000);
            ASSERT_FALSE(got.empty());
            EXPECT_LE(Difference(got, full, static_cast<size_t>(landing * frameBytes),
                                 info.BitsPerSample),
                      1);
        }

        // An index handed to a second decoder is taken as it is, not made again.
        if (const TSharedSongIndex index = d.SongIndex(); index) {
            EXPECT_EQ(index->Family, song.Family);
            const auto again = CreateDecoder(song.Family);
            ASSERT_TRUE(again->Open(file, false, index));
            EXPECT_EQ(again->SongIndex(), index);
            ASSERT_TRUE(again->SeekToFrame(frames / 3));
            const std::vector<uint8_t> got = ReadOn(*again, 20000);
            EXPECT_LE(Difference(got, full, static_cast<size_t>(frames / 3 * frameBytes),
                                 info.BitsPerSample),
                      1);
        }
    }
}

// One table names the families, for ringcut --info and for the window.
TEST(DecoderQuestions, FamilyNames) {
    const struct {
        TDecoderType Type;
        const char* Id;
        const char* Shown;
    } cases[] = {
        {dtNone, "none", ""},  {dtMPEG, "mpeg", "mp3"}, {dtWMA, "wma", "wma"},
        {dtWAV, "wav", "wav"}, {dtCD, "cd", "CD音轨"},  {dtExtend, "extend", ""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(DecoderTypeId(c.Type), c.Id);
        EXPECT_EQ(ShownTypeName(c.Type), c.Shown) << c.Id;
    }
    EXPECT_STREQ(DecoderTypeId(static_cast<TDecoderType>(99)), "none");
    EXPECT_EQ(ShownTypeName(dtExtend, "flac"), "flac");
    EXPECT_EQ(ShownTypeName(dtNone, "flac"), "");
}

// A song whose rate no output, encoder or measure here takes is refused, whichever decoder
// would read it (here the add-in, for an AU file).
TEST(DecoderQuestions, SampleRatesOutsideWhatThePartsTakeAreRefused) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    TTempDir dir;
    const struct {
        int32_t Rate;
        bool Opens;
    } cases[] = {{1000000, false}, {96000, true}, {768000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Rate);
        const std::string file = dir.File(std::to_string(c.Rate) + ".au");
        ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "sine=f=1000:r=" + std::to_string(c.Rate) + ":d=0.2", "-c:a",
                              "pcm_s16be", file}),
                  0);
        TDecoderSet set;
        EXPECT_EQ(ChooseDecoder(set, file, false), c.Opens ? dtExtend : dtNone);
    }
}
