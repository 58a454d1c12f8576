#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    if (!pcm.empty()) std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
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
        int64_t frames = 0;
        for (size_t k = 0; k < index.size(); ++k) {
            const TFrameIndexEntry e = index[k];
            // Frame n ends n frames' samples after the start, to the microsecond.
            sum = ++frames * spf * 1000000 / c.rate;
            ASSERT_NEAR(e.EndTime, sum, 1);
            sum = e.EndTime;
            if (k > 0) {
                ASSERT_EQ(e.Offset, index[k - 1].Offset + index[k - 1].Size);
            }
        }
        EXPECT_EQ(d.DurationUs(), sum);
        EXPECT_EQ(d.FInfo.Duration, sum / 1000);
        const double exactMs = 1000.0 * static_cast<double>(index.size()) * spf / c.rate;
        EXPECT_NEAR(d.FInfo.Duration, exactMs, 1);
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

namespace {

// The entry a seek to Percent must land on, found by a plain walk over the index.
size_t ExpectedSeekEntry(const TMPG123Decoder& D, double Percent) {
    const auto t = static_cast<int64_t>(static_cast<double>(D.DurationUs()) * Percent);
    for (size_t k = 0; k < D.FrameList().size(); ++k) {
        if (D.FrameList()[k].EndTime >= t) return k;
    }
    return 0;
}

}  // namespace

// Seek lands on the frame the index names, GetPosition reports it, and the PCM that follows
// is the reference decode from that frame on, from its first sample (the seek has refilled
// the filter memory and the Layer III bit reservoir, which reaches up to 511 bytes back,
// several small frames of a VBR stream). Reading a little before each seek leaves decoded
// bytes of the old position pending; none of them may come out after the seek.
TEST(MPG123Decoder, SeekLandsOnTheIndexedFrameAndDiscardsPendingOutput) {
    REQUIRE_TOOLS();
    TTempDir dir;
    struct Case {
        std::string name;
        std::function<void(const std::string&)> make;
    };
    const std::vector<Case> cases = {
        {"cbr",
         [](const std::string& f) {
             ASSERT_TRUE(MakeMp3(f, 44100, 2, 4.0, {"-b", "128"}));
         }},
        {"vbr",
         [](const std::string& f) {
             ASSERT_TRUE(MakeMp3(f, 44100, 2, 4.0, {"-V", "3"}));
         }},
        {"mp2", [](const std::string& f) { ASSERT_TRUE(MakeMp2(f, 48000, 2, 4.0, 192)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.File(c.name + ".mpa");
        c.make(file);
        const std::vector<int16_t> ref = Mpg123Decode(file);
        TMPG123Decoder d;
        ASSERT_TRUE(d.Open(file, false));
        const size_t spf = static_cast<size_t>(SamplesPerFrame(d.FirstFrame())) * 2;
        for (double p : {0.5, 0.0, 0.1, 0.37, 0.9, 0.5}) {
            SCOPED_TRACE(p);
            uint8_t small[1000];
            uint32_t size = sizeof small;
            ASSERT_TRUE(d.Read(small, size));  // leaves most of a decoded block pending
            d.Seek(p);
            const size_t k = ExpectedSeekEntry(d, p);
            const auto& e = d.FrameList()[k];
            EXPECT_EQ(d.FilePosition(), k == 0 ? d.AudioStart() : e.Offset);
            EXPECT_EQ(d.GetPosition(), k == 0 ? 0 : e.EndTime / 1000);
            const std::vector<int16_t> pcm = DecodeAll(d, {3000}, 3 * spf * 2);
            ASSERT_GE(pcm.size(), 3 * spf);
            EXPECT_EQ(FirstMismatch(pcm, ref, k * spf), -1);
        }
    }
}

// Index times keep all 64 bits: a 40-minute stream has the right length, and seeks and
// positions near its end are right (32 bits of microseconds wrap after about 35 minutes).
TEST(MPG123Decoder, LongSongsKeepTheirLengthAndPositions) {
    if (!MPEGLibraryAvailable()) GTEST_SKIP() << "libmpg123.so.0 is not installed";
    TTempDir dir;
    const std::string file = dir.File("long.mp3");
    // MPEG-2.5 Layer III, 8 kbit/s, 8000 Hz mono: 72-byte frames of 72 ms each.
    const int frames = 34000;
    std::vector<uint8_t> bytes;
    bytes.reserve(frames * 72);
    for (int i = 0; i < frames; ++i) {
        const uint8_t frame[8] = {0xFF, 0xE3, 0x18, 0xC4, 0, 0, 0, 0};
        bytes.insert(bytes.end(), frame, frame + 8);
        bytes.resize(bytes.size() + 64, 0);
    }
    WriteAll(file, bytes);
    TMPG123Decoder d;
    ASSERT_TRUE(d.Open(file, false));
    // The first frame has an empty start, so it counts as an information frame.
    ASSERT_EQ(d.FrameList().size(), static_cast<size_t>(frames - 1));
    const int64_t totalUs = int64_t{frames - 1} * 72000;
    EXPECT_EQ(d.DurationUs(), totalUs);
    EXPECT_EQ(d.FInfo.Duration, totalUs / 1000);
    EXPECT_GT(d.DurationUs(), int64_t{INT32_MAX});
    for (double p : {0.6, 0.99}) {
        d.Seek(p);
        const size_t k = ExpectedSeekEntry(d, p);
        EXPECT_EQ(d.FilePosition(), d.FrameList()[k].Offset);
        EXPECT_NEAR(d.GetPosition(), p * d.FInfo.Duration, 72);
    }
}

TEST(MPG123Decoder, AudioStartAfterTheId3v2Tag) {
    REQUIRE_TOOLS();
    TTempDir dir;
    const std::string mp3 = dir.File("plain.mp3");
    ASSERT_TRUE(MakeMp3(mp3, 44100, 2, 1.0, {"-b", "128", "-t"}));
    const std::vector<uint8_t> audio = ReadAll(mp3);
    struct Case {
        std::string name;
        std::vector<uint8_t> prefix;
        int64_t audioStart;
    };
    std::vector<uint8_t> beyond = Id3v2Tag(0);
    beyond[6] = 0x7F;  // claims about 256 MB
    const std::vector<Case> cases = {
        {"tag of 1000 bytes", Id3v2Tag(1000), 1010},
        {"size beyond the file: scan from 0", beyond, 10},
        {"no tag", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.prefix;
        Append(bytes, audio);
        const std::string file = dir.File("tagged.mp3");
        WriteAll(file, bytes);
        TMPG123Decoder d;
        ASSERT_TRUE(d.Open(file, false));
        EXPECT_EQ(d.AudioStart(), c.audioStart);
        EXPECT_EQ(d.FrameList().front().Offset, c.audioStart);
        EXPECT_EQ(DecodeAll(d), Mpg123Decode(mp3));
        // A seek into the first frame goes back to the audio start, not into the tag.
        d.Seek(0.004);
        EXPECT_EQ(d.FilePosition(), c.audioStart);
        EXPECT_EQ(DecodeAll(d), Mpg123Decode(mp3));
    }
}

TEST(MPG123Decoder, XingTagFieldsAndTheUnindexedInformationFrame) {
    REQUIRE_TOOLS();
    TTempDir dir;
    const std::string file = dir.File("vbr.mp3");
    ASSERT_TRUE(MakeMp3(file, 44100, 2, 3.0, {"-V", "5"}));
    const std::vector<uint8_t> bytes = ReadAll(file);
    TMPG123Decoder d;
    ASSERT_TRUE(d.Open(file, false));
    EXPECT_TRUE(d.FirstFrame().Valid);
    EXPECT_TRUE(d.FirstFrame().EmptyStart);
    EXPECT_EQ(d.XingFlags() & 7u, 7u);  // frames, bytes and table
    EXPECT_EQ(d.XingFrames(), d.FrameList().size());
    EXPECT_EQ(d.XingBytes(), bytes.size());
    EXPECT_EQ(d.FrameList().front().Offset, d.AudioStart() + d.FirstFrame().FrameSize);

    // Opened shared, nothing is indexed: the length comes from the Xing frame count.
    TMPG123Decoder shared;
    ASSERT_TRUE(shared.Open(file, true));
    EXPECT_TRUE(shared.FrameList().empty());
    const int64_t xingUs = static_cast<int64_t>(d.XingFrames() * 1152.0 / 44100 * 1e6);
    EXPECT_EQ(shared.DurationUs(), xingUs);
    EXPECT_NEAR(shared.FInfo.Duration, d.FInfo.Duration, 30);
}

// Opened shared, the file is not indexed at open: the length is estimated from the file size,
// seeks are proportional and land on a frame header, positions come from indexing up to the
// read position.
TEST(MPG123Decoder, SharedOpenEstimatesAndIndexesOnDemand) {
    REQUIRE_TOOLS();
    TTempDir dir;
    const std::string file = dir.File("cbr.mp3");
    ASSERT_TRUE(MakeMp3(file, 44100, 2, 3.0, {"-b", "128", "-t"}));
    const std::vector<uint8_t> bytes = ReadAll(file);
    TMPG123Decoder d;
    ASSERT_TRUE(d.Open(file, true));
    EXPECT_TRUE(d.FrameList().empty());
    EXPECT_EQ(d.DurationUs(), static_cast<int64_t>(bytes.size() * 8.0 / 128 * 1000));
    d.Seek(0.5);
    const int64_t pos = d.FilePosition();
    EXPECT_NEAR(static_cast<double>(pos), bytes.size() * 0.5, 420);
    EXPECT_TRUE(IsFrameHeader(&bytes[pos]));
    EXPECT_NEAR(d.GetPosition(), d.FInfo.Duration * 0.5, 30);
    EXPECT_FALSE(d.FrameList().empty());
    EXPECT_FALSE(DecodeAll(d).empty());
}

TEST(MPG123Decoder, WithoutTheLibraryEveryFileIsRefused) {
    REQUIRE_TOOLS();
    TTempDir dir;
    const std::string file = dir.File("a.mp3");
    ASSERT_TRUE(MakeMp3(file, 44100, 2, 1.0, {"-b", "128"}));
    // A missing file, and a library that lacks the entry points.
    for (const std::string& lib : {dir.File("libmpg123.so.0"), std::string("libm.so.6")}) {
        SCOPED_TRACE(lib);
        const TPlayCommLibrary missing(lib);
        EXPECT_FALSE(missing.Available());
        EXPECT_EQ(missing.GetMPGDecoderInterface(0), nullptr);
        TMPG123Decoder d(&missing);
        EXPECT_FALSE(d.Open(file, false));
        EXPECT_EQ(d.GetPosition(), 0);
        uint8_t buf[64];
        uint32_t size = sizeof buf;
        EXPECT_FALSE(d.Read(buf, size));
        EXPECT_EQ(size, 0u);
        d.Seek(0.5);
        d.Close();
    }
    // The real one, loaded by name the same way, works.
    const TPlayCommLibrary real("libmpg123.so.0");
    ASSERT_TRUE(real.Available());
    TMPG123Decoder d(&real);
    EXPECT_TRUE(d.Open(file, false));
}

TEST(MPG123Decoder, ChosenForMpegFilesByExtensionAndByContent) {
    REQUIRE_TOOLS();
    TTempDir dir;
    ASSERT_TRUE(MakeMp3(dir.File("a.mp3"), 44100, 2, 1.0, {"-b", "128"}));
    ASSERT_TRUE(MakeMp2(dir.File("b.mp2"), 44100, 2, 1.0, 192));
    TDecoderSet set;
    EXPECT_EQ(ChooseDecoder(set, dir.File("a.mp3"), false), dtMPEG);
    EXPECT_EQ(ChooseDecoder(set, dir.File("b.mp2"), false), dtMPEG);
    EXPECT_NE(dynamic_cast<TMPG123Decoder*>(CreateDecoder(dtMPEG).get()), nullptr);
}

// Bad input: Open fails or decoding ends cleanly; no crash, no hang, no read out of bounds
// (this executable also runs under AddressSanitizer).
TEST(MPG123Decoder, BadInputFailsOrEndsCleanly) {
    REQUIRE_TOOLS();
    TTempDir dir;
    const std::string good = dir.File("good.mp3");
    ASSERT_TRUE(MakeMp3(good, 44100, 2, 2.0, {"-b", "128"}));
    const std::vector<uint8_t> audio = ReadAll(good);
    std::mt19937 rng(7);
    auto randomBytes = [&](size_t n) {
        std::vector<uint8_t> v(n);
        for (auto& b : v) b = static_cast<uint8_t>(rng());
        return v;
    };
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        bool mayOpen;
    };
    std::vector<Case> cases;
    cases.push_back({"random bytes", randomBytes(300000), true});
    cases.push_back({"truncated frame",
                     std::vector<uint8_t>(audio.begin(), audio.begin() + audio.size() / 2 + 211),
                     true});
    {
        std::vector<uint8_t> v = {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
        Append(v, randomBytes(5000));
        cases.push_back({"ID3 size beyond the file", v, true});
    }
    {
        std::vector<uint8_t> v(10 * 1024 * 1024, 0x20);
        v[5 * 1024 * 1024] = 0xFF;
        v[5 * 1024 * 1024 + 1] = 0xFB;
        v[5 * 1024 * 1024 + 2] = 0x90;
        cases.push_back({"10 MB of junk with a lone header", v, false});
        std::vector<uint8_t> early(v.size(), 0x20);
        early[1000] = 0xFF;
        early[1001] = 0xFB;
        early[1002] = 0x90;
        cases.push_back({"junk with a lone header near the start", early, false});
    }
    cases.push_back({"zero-length file", {}, false});
    cases.push_back({"four bytes of header only", {0xFF, 0xFB, 0x90, 0x00}, false});
    {
        std::vector<uint8_t> v(audio.begin(), audio.begin() + 20000);
        const std::vector<uint8_t> junk = randomBytes(20000);
        Append(v, junk);
        Append(v, std::vector<uint8_t>(audio.begin() + 20000, audio.end()));
        cases.push_back({"random block in the middle", v, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.File("bad.mp3");
        WriteAll(file, c.bytes);
        TMPG123Decoder d;
        ASSERT_TRUE(d.Open(good, false));  // a good song first: nothing of it may remain
        const bool opened = d.Open(file, false);
        if (!opened) {
            EXPECT_EQ(d.FInfo.Duration, 0);
            EXPECT_EQ(d.FInfo.SampleRate, 0);
            EXPECT_EQ(d.GetPosition(), 0);
        }
        if (!c.mayOpen) {
            EXPECT_FALSE(opened);
        }
        if (!opened) {
            d.Close();
            continue;
        }
        const std::vector<int16_t> pcm = DecodeAll(d, {4096, 77}, 64u << 20);
        EXPECT_LT(pcm.size() * 2, 64u << 20) << "decoding must end";
        d.Seek(0.5);
        d.GetPosition();
        DecodeAll(d);
    }
}

// Junk between frames: each run after a valid frame is one loss of sync. Twenty losses still
// open, the twenty-first fails; a run longer than one search block opens without an index.
TEST(MPG123Decoder, SyncLossesWhileIndexing) {
    REQUIRE_TOOLS();
    TTempDir dir;
    const std::string mp3 = dir.File("cbr.mp3");
    ASSERT_TRUE(MakeMp3(mp3, 44100, 2, 2.0, {"-b", "128", "-t"}));
    const std::vector<uint8_t> audio = ReadAll(mp3);
    std::vector<size_t> starts;
    for (size_t p = 0; p + 4 <= audio.size(); p += FrameSizeOf(DecodeFrameHeader(&audio[p]))) {
        ASSERT_TRUE(IsFrameHeader(&audio[p]));
        starts.push_back(p);
    }
    ASSERT_GT(starts.size(), 40u);
    auto withJunk = [&](int Runs, size_t RunBytes) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < starts.size(); ++i) {
            const size_t end = i + 1 < starts.size() ? starts[i + 1] : audio.size();
            out.insert(out.end(), audio.begin() + starts[i], audio.begin() + end);
            // Clean frames first: the first frame must be confirmed by its successor.
            const int at = static_cast<int>(i) - 10;
            if (at >= 0 && at < Runs) out.resize(out.size() + RunBytes, 0x20);
        }
        return out;
    };
    struct Case {
        int runs;
        size_t runBytes;
        bool opens, broken;
    };
    for (const Case& c : {Case{20, 7, true, false}, Case{21, 7, false, false},
                          Case{1, 34581, true, true}, Case{1, 34580, true, false}}) {
        SCOPED_TRACE(::testing::Message() << c.runs << " runs of " << c.runBytes);
        const std::string file = dir.File("junk.mp3");
        const std::vector<uint8_t> bytes = withJunk(c.runs, c.runBytes);
        WriteAll(file, bytes);
        TMPG123Decoder d;
        ASSERT_EQ(d.Open(file, false), c.opens);
        if (!c.opens) continue;
        EXPECT_EQ(d.IndexBroken(), c.broken);
        if (c.broken) {
            EXPECT_TRUE(d.FrameList().empty());
            // Without an index the length is estimated and seeks are proportional.
            EXPECT_EQ(d.DurationUs(), static_cast<int64_t>(bytes.size() * 8.0 / 128 * 1000));
            d.Seek(0.5);
            EXPECT_EQ(d.FilePosition(), static_cast<int64_t>(bytes.size() / 2));
            EXPECT_GT(d.GetPosition(), 0);
        } else {
            EXPECT_EQ(d.FrameList().size(), starts.size());
        }
    }
}

// A VBR song of real music: its length, positions and seek targets come from the frame count
// (frames x samples per frame / rate), which is what a player plays; bytes x 8 / bit rate
// drifts from it by a tenth of a percent and more.
TEST(MPG123Decoder, VbrMusicLastsWhatItsFramesHold) {
    REQUIRE_TOOLS();
    const std::string song = "/usr/share/games/frozen-bubble/snd/frozen-mainzik-2p.ogg";
    if (access(song.c_str(), R_OK) != 0) GTEST_SKIP() << "frozen-bubble-data is needed";
    TTempDir dir;
    const std::string wav = dir.File("src.wav");
    const std::string mp3 = dir.File("vbr.mp3");
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", song, "-t", "60", "-ar", "44100",
                          "-ac", "2", "-c:a", "pcm_s16le", wav}),
              0);
    ASSERT_EQ(RunProgram({"lame", "--quiet", "-V", "2", wav, mp3}), 0);
    const std::vector<int16_t> ref = Mpg123Decode(mp3);
    ASSERT_FALSE(ref.empty());
    const int64_t refFrames = static_cast<int64_t>(ref.size()) / 2;

    TMPG123Decoder d;
    ASSERT_TRUE(d.Open(mp3, false));
    const int64_t truthUs = refFrames * 1000000 / 44100;
    EXPECT_NEAR(d.DurationUs(), truthUs, 1);
    EXPECT_EQ(d.FInfo.Duration, truthUs / 1000);
    // The fixture is one where sizes and rates do not sum to the length.
    int64_t byBytes = 0;
    const std::vector<uint8_t> bytes = ReadAll(mp3);
    for (const TFrameIndexEntry& e : d.FrameList()) {
        byBytes += FrameDurationUs(e.Size, BitRateOf(DecodeFrameHeader(&bytes[e.Offset])));
    }
    EXPECT_GT(std::abs(byBytes - truthUs), 20000) << "the song does not show the drift";

    // Seek and position: a target lands on the frame holding it; the position reported
    // there is that frame's end time, and what is left to decode is the song's rest from the
    // frame's start on, to the sample.
    const auto& index = d.FrameList();
    for (double p : {0.5, 0.99}) {
        SCOPED_TRACE(p);
        d.Seek(p);
        const int64_t target = static_cast<int64_t>(p * static_cast<double>(d.DurationUs()));
        const auto at = std::find_if(index.begin(), index.end(), [&](const TFrameIndexEntry& e) {
            return e.Offset == d.FilePosition();
        });
        ASSERT_NE(at, index.end());
        const int64_t startUs = at == index.begin() ? 0 : (at - 1)->EndTime;
        EXPECT_LT(startUs, target);
        EXPECT_GE(at->EndTime, target);
        EXPECT_EQ(d.GetPosition(), at->EndTime / 1000);
        const std::vector<int16_t> rest = DecodeAll(d);
        const int64_t restUs = static_cast<int64_t>(rest.size()) / 2 * 1000000 / 44100;
        EXPECT_NEAR(startUs + restUs, truthUs, 2);
    }
}

namespace {

// Frames of interleaved samples that mpg123 itself decodes from index frame First on
// (-k skips to it, with its own way of settling the codec there), at most Frames of them.
std::vector<int16_t> Mpg123FromFrame(const std::string& File, size_t First, size_t Frames) {
    std::string out;
    RunProgram({"sh", "-c",
                "mpg123 -q --no-gapless -e s16 -s -k " + std::to_string(First) + " -n " +
                    std::to_string(Frames) + " '" + File + "'"},
               &out);
    std::vector<int16_t> pcm(out.size() / 2);
    std::memcpy(pcm.data(), out.data(), pcm.size() * 2);
    return pcm;
}

}  // namespace

// After a seek the codec has decoded the frames before the target and thrown their sound
// away, so the first sample read is the target frame's first sample as a decode from the
// start gives it: no silence or settling noise where a ring or a resumed song begins (without
// the pre-roll the first frames differ by thousands of steps). Once the bit reservoir and
// the filter history are refilled the codec's sums are those of the full decode, but its
// floating-point synthesis may round a sample the other way depending on how long that codec
// instance has run (seen for mono and MPEG-2, however long the pre-roll): one step is
// allowed, against our own full decode and against mpg123's own skip to the frame. The read
// position stays the target frame.
TEST(MPG123Decoder, SeekDecodesTheTargetFrameAsAFullDecodeDoes) {
    REQUIRE_TOOLS();
    const std::string music = "/usr/share/games/frozen-bubble/snd/frozen-mainzik-1p.ogg";
    const bool haveMusic = access(music.c_str(), R_OK) == 0;
    TTempDir dir;
    auto lame = [](int rate, int ch, std::vector<std::string> args) {
        return [=](const std::string& f) { ASSERT_TRUE(MakeMp3(f, rate, ch, 6.0, args)); };
    };
    auto song = [&](std::vector<std::string> args) {
        return [&music, args](const std::string& f) {
            const std::string wav = f + ".wav";
            ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", music, "-ss", "20", "-t",
                                  "12", "-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le", wav}),
                      0);
            std::vector<std::string> cmd = {"lame", "--quiet"};
            cmd.insert(cmd.end(), args.begin(), args.end());
            cmd.push_back(wav);
            cmd.push_back(f);
            ASSERT_EQ(RunProgram(cmd), 0);
        };
    };
    struct Case {
        std::string name;
        std::function<void(const std::string&)> make;
        bool needsMusic = false;
    };
    const std::vector<Case> cases = {
        {"cbr128", lame(44100, 2, {"-b", "128"})},
        {"cbr320", lame(44100, 2, {"-b", "320"})},
        {"vbr", lame(44100, 2, {"-V", "2"})},
        {"mpeg2_22050", lame(22050, 2, {"-b", "64"})},
        {"mono", lame(44100, 1, {"-b", "96", "-m", "m"})},
        {"mp2", [](const std::string& f) { ASSERT_TRUE(MakeMp2(f, 44100, 2, 6.0, 192)); }},
        {"music_cbr128", song({"-b", "128"}), true},
        {"music_vbr", song({"-V", "4"}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsMusic && !haveMusic) continue;
        const std::string file = dir.File(c.name + ".mpa");
        c.make(file);
        TMPG123Decoder d;
        ASSERT_TRUE(d.Open(file, false));
        const std::vector<int16_t> full = DecodeAll(d);
        const size_t frame = static_cast<size_t>(SamplesPerFrame(d.FirstFrame())) *
                             static_cast<size_t>(d.FInfo.Channels);
        const size_t frames = d.FrameList().size();
        ASSERT_EQ(full.size(), frames * frame);
        for (double p : {0.013, 0.25, 0.5, 0.77, 0.5}) {
            SCOPED_TRACE(p);
            d.Seek(p);
            const size_t k = ExpectedSeekEntry(d, p);
            ASSERT_GT(k, 0u);
            EXPECT_EQ(d.FilePosition(), d.FrameList()[k].Offset);
            EXPECT_EQ(d.GetPosition(), d.FrameList()[k].EndTime / 1000);
            const size_t n = std::min<size_t>(6, frames - k);
            const std::vector<int16_t> pcm = DecodeAll(d, {1000, 4096}, n * frame * 2);
            ASSERT_GE(pcm.size(), n * frame);
            const std::vector<int16_t> head(pcm.begin(), pcm.begin() + n * frame);
            EXPECT_LE(MaxSampleDifference(head, full, k * frame), 1) << "frame " << k;
            const std::vector<int16_t> theirs = Mpg123FromFrame(file, k, n);
            ASSERT_EQ(theirs.size(), n * frame);
            EXPECT_LE(MaxSampleDifference(theirs, full, k * frame), 1);
        }
    }
}

// A decoder opened with the index another decoder made of the same file builds none of its own
// and then seeks, reports positions and decodes exactly as the one that indexed the file.
TEST(MPG123Decoder, SharedIndexSeeksAndReadsLikeItsOwn) {
    REQUIRE_TOOLS();
    TTempDir dir;
    struct Case {
        std::string name;
        int32_t rate;
        int32_t channels;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"cbr128", 44100, 2, {"-b", "128"}},   {"cbr320_plain", 48000, 2, {"-b", "320", "-t"}},
        {"vbr_xing", 44100, 2, {"-V", "3"}},   {"mono_mpeg2", 22050, 1, {"-b", "48", "-m", "m"}},
        {"mpeg25_vbr", 11025, 2, {"-V", "6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.File(c.name + ".mp3");
        ASSERT_TRUE(MakeMp3(file, c.rate, c.channels, 4.0, c.args));
        TMPG123Decoder own;
        const int64_t before = TMPG123Decoder::IndexBuilds();
        ASSERT_TRUE(own.Open(file, false));
        EXPECT_EQ(TMPG123Decoder::IndexBuilds(), before + 1);
        const TSharedFrameIndex index = own.SharedIndex();
        ASSERT_NE(index, nullptr);
        EXPECT_EQ(&index->Frames, &own.FrameList());

        TMPG123Decoder shared;
        ASSERT_TRUE(shared.Open(file, false, index));
        EXPECT_EQ(TMPG123Decoder::IndexBuilds(), before + 1);
        EXPECT_EQ(shared.SharedIndex(), index);
        EXPECT_EQ(shared.DurationUs(), own.DurationUs());
        EXPECT_EQ(shared.AudioStart(), own.AudioStart());
        EXPECT_EQ(shared.FInfo.Duration, own.FInfo.Duration);
        EXPECT_EQ(shared.FInfo.BitRate, own.FInfo.BitRate);
        EXPECT_EQ(DecodeAll(shared, {3000}), DecodeAll(own, {3000}));
        for (double p : {0.5, 0.0, 0.13, 0.37, 0.9, 0.999}) {
            SCOPED_TRACE(p);
            own.Seek(p);
            shared.Seek(p);
            EXPECT_EQ(shared.FilePosition(), own.FilePosition());
            EXPECT_EQ(shared.GetPosition(), own.GetPosition());
            EXPECT_EQ(DecodeAll(shared, {4096}, 40000), DecodeAll(own, {4096}, 40000));
        }
        // Closing one leaves the other reading the index it shares.
        own.Close();
        shared.Seek(0.25);
        EXPECT_FALSE(DecodeAll(shared, {4096}, 8192).empty());
    }
}

namespace {

void SetModified(const std::string& FileName, const struct stat& Like, int64_t ShiftSeconds) {
    struct timespec times[2] = {Like.st_atim, Like.st_mtim};
    times[1].tv_sec += ShiftSeconds;
    ASSERT_EQ(::utimensat(AT_FDCWD, FileName.c_str(), times, 0), 0);
}

}  // namespace

// An index made of the file before it was written again is not used once the file's size or
// modification time differ: the file is indexed anew and read by its present frames. The
// rewritten files keep the old index's frames plausible (inside the file, after the audio
// start), so only the size and time tell.
TEST(MPG123Decoder, ChangedFileIsIndexedAgain) {
    REQUIRE_TOOLS();
    TTempDir dir;
    const std::string file = dir.File("song.mp3");
    ASSERT_TRUE(MakeMp3(file, 44100, 2, 3.0, {"-b", "128", "-t"}));
    const std::vector<uint8_t> original = ReadAll(file);
    // Four zero bytes after the fifth frame move every later frame; dropping as many at the
    // end keeps the file's size.
    struct Case {
        std::string name;
        bool keepSize;
        int64_t shiftSeconds;  // of the modification time against the original's
    };
    const std::vector<Case> cases = {
        {"same size, later time", true, 2},
        {"other size, same time", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(file, original);
        struct stat was {};
        ASSERT_EQ(::stat(file.c_str(), &was), 0);
        TMPG123Decoder first;
        ASSERT_TRUE(first.Open(file, false));
        const TSharedFrameIndex stale = first.SharedIndex();
        ASSERT_NE(stale, nullptr);
        ASSERT_GT(stale->Frames.size(), 10u);
        const auto cut = static_cast<std::ptrdiff_t>(stale->Frames[5].Offset);
        std::vector<uint8_t> moved(original.begin(), original.begin() + cut);
        moved.insert(moved.end(), 4, 0);
        moved.insert(moved.end(), original.begin() + cut, original.end() - (c.keepSize ? 4 : 0));
        WriteAll(file, moved);
        SetModified(file, was, c.shiftSeconds);

        TMPG123Decoder fresh;
        ASSERT_TRUE(fresh.Open(file, false));
        const int64_t before = TMPG123Decoder::IndexBuilds();
        TMPG123Decoder again;
        ASSERT_TRUE(again.Open(file, false, stale));
        EXPECT_EQ(TMPG123Decoder::IndexBuilds(), before + 1);
        EXPECT_NE(again.SharedIndex(), stale);
        ASSERT_EQ(again.FrameList().size(), fresh.FrameList().size());
        for (size_t k = 0; k < fresh.FrameList().size(); ++k) {
            ASSERT_EQ(again.FrameList()[k].Offset, fresh.FrameList()[k].Offset) << k;
        }
        again.Seek(0.5);
        fresh.Seek(0.5);
        EXPECT_EQ(again.FilePosition(), fresh.FilePosition());
        EXPECT_EQ(DecodeAll(again, {4096}, 40000), DecodeAll(fresh, {4096}, 40000));
    }
}

// The compact frame table gives back every entry as it was put in, across runs of frames, at
// the largest offsets and sizes it holds, and searches like the plain list.
TEST(MPG123Decoder, FrameTableKeepsEveryEntry) {
    std::vector<TFrameIndexEntry> plain;
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> step(0, 144000);  // µs of one frame, silence too
    int64_t time = int64_t{1} << 40;
    int32_t offset = 0x7fff0000;
    for (size_t k = 0; k < 3 * TFrameTable::kRun + 5; ++k) {
        time += step(random);
        const int32_t size = k % 3 == 0 ? 65535 : static_cast<int32_t>(k % 2881);
        plain.push_back({time, offset + static_cast<int32_t>(k % 65536), size});
    }
    TFrameTable table;
    table.reserve(10);
    for (const TFrameIndexEntry& e : plain) table.push_back(e);
    ASSERT_EQ(table.size(), plain.size());
    for (size_t k = 0; k < plain.size(); ++k) {
        const TFrameIndexEntry e = table[k];
        ASSERT_EQ(e.EndTime, plain[k].EndTime) << k;
        ASSERT_EQ(e.Offset, plain[k].Offset) << k;
        ASSERT_EQ(e.Size, plain[k].Size) << k;
    }
    EXPECT_EQ(table.back().EndTime, plain.back().EndTime);
    auto later = [](const TFrameIndexEntry& e, int64_t t) { return e.EndTime < t; };
    for (size_t k : {size_t{0}, TFrameTable::kRun - 1, TFrameTable::kRun, plain.size() - 1}) {
        const int64_t t = plain[k].EndTime;
        EXPECT_EQ(std::lower_bound(table.begin(), table.end(), t, later) - table.begin(),
                  std::lower_bound(plain.begin(), plain.end(), t, later) - plain.begin());
    }
    table.clear();
    EXPECT_TRUE(table.empty());
    table.push_back(plain[5]);
    EXPECT_EQ(table.front().EndTime, plain[5].EndTime);
}
