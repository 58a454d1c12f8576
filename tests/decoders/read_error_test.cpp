#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoders/uDecoderChoice.h"
#include "platform/uDebugTrace.h"
#include "tests/fixtures/uMPEGFixtures.h"
#include "tests/platform/uBreakOpenFile.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

struct TErrorCase {
    const char* Name;
    TDecoderType Type;
    // ffmpeg arguments that make the song from a 3 s tone; empty: our own 16-bit WAV writer.
    std::vector<std::string> Encode;
};

bool MakeSong(const TErrorCase& C, const TTempDir& Dir, std::string& File) {
    File = Dir.File(C.Name);
    if (C.Encode.empty()) {
        WriteWav(File, MakeTone(44100, 2, 16, 3 * 44100));
        return true;
    }
    std::vector<std::string> args = {
        "ffmpeg", "-v",    "error", "-y",
        "-f",     "lavfi", "-i",    "sine=frequency=440:sample_rate=44100:duration=3",
        "-ac",    "2"};
    args.insert(args.end(), C.Encode.begin(), C.Encode.end());
    args.push_back(File);
    return HaveProgram("ffmpeg") && RunProgram(args) == 0;
}

}  // namespace

// A medium that fails in the middle of a song must not look like the song's end: Read
// becomes False soon after, stays False, the decoder says the file failed, and DebugTrace
// names the error. (A decoder that took the error for the end would report no failure.)
TEST(DecoderReadError, AFailingFileStopsTheSongAndIsReportedAsAnError) {
    const TErrorCase cases[] = {
        {"pcm.wav", dtWAV, {}},
        {"adpcm.wav", dtWAV, {"-c:a", "adpcm_ms"}},
        {"song.mp3", dtMPEG, {"-c:a", "libmp3lame", "-b:a", "128k"}},
        {"song.wma", dtWMA, {"-c:a", "wmav2", "-b:a", "128k"}},
    };
    TTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string file;
        if (!MakeSong(c, dir, file)) {
            ADD_FAILURE() << "ffmpeg could not make the song (tools/setup.sh)";
            continue;
        }
        std::unique_ptr<TDecoderModule> decoder = CreateDecoder(c.Type);
        ASSERT_NE(decoder, nullptr);
        if (!decoder->Open(file, false)) {
            if (c.Type == dtMPEG) GTEST_SKIP() << "no MPEG library";
            FAIL() << "the song does not open";
        }
        std::vector<uint8_t> buf(4096);
        for (int i = 0; i < 8; ++i) {
            uint32_t size = 4096;
            ASSERT_TRUE(decoder->Read(buf.data(), size));
        }
        EXPECT_FALSE(decoder->ReadFailed());

        std::vector<std::string> traces;
        TDebugSink previous = SetDebugTraceSink([&](const std::string& t) { traces.push_back(t); });
        ASSERT_EQ(BreakOpenFile(file), 1);
        // What was already read and decoded may still come (a block of input at most).
        uint64_t after = 0;
        int reads = 0;
        for (;; ++reads) {
            ASSERT_LT(reads, 200) << "the decoder reads on past the error";
            uint32_t size = 4096;
            const bool more = decoder->Read(buf.data(), size);
            after += size;
            if (!more) break;
        }
        EXPECT_LT(after, 44100u * 4) << "more than a second came after the error";
        EXPECT_TRUE(decoder->ReadFailed());
        uint32_t size = 4096;
        EXPECT_FALSE(decoder->Read(buf.data(), size)) << "a failed stream stays ended";
        EXPECT_EQ(size, 0u);
        SetDebugTraceSink(previous);
        EXPECT_EQ(traces.size(), 1u);
        if (!traces.empty()) {
            EXPECT_NE(traces[0].find("Read error"), std::string::npos) << traces[0];
        }
    }
}
