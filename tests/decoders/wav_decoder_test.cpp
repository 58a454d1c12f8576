/*
 * Tests the WAV decoder on RIFF files that are mostly built byte by byte in memory, written to a
 * temporary directory and opened from there. Small helpers append little-endian fields, wrap
 * bodies into chunks and chunks into a file, so a case can bend one field of an otherwise valid
 * header. Comparisons with ffmpeg's own decode cover MS ADPCM and the wider formats, and are
 * skipped where ffmpeg is not installed. Throughout, Read takes the wanted byte count in its size
 * argument and leaves the delivered count there; false marks the end of the stream, sometimes
 * together with a last piece of data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "decoders/uDecoderChoice.h"
#include "decoders/uTagInfo.h"
#include "decoders/uWAVDecoder.h"
#include "platform/uDebugTrace.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

using TBytes = std::vector<uint8_t>;

// Low byte first, as RIFF stores its numbers. The value is cut to its low 16 bits, so 0x12345 is
// written as 45 23.
void Add16(TBytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Add32(TBytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void AddTag(TBytes& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// The size field counts the body alone, without the 8 bytes of tag and size. No pad byte follows a
// body of odd length, so the next chunk starts right behind it.
TBytes Chunk(const char* tag, const TBytes& body) {
    TBytes b;
    AddTag(b, tag);
    Add32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// A chunk whose size field says DeclaredSize whatever the body holds.
TBytes ChunkSized(const char* tag, uint32_t DeclaredSize, const TBytes& body) {
    // Built like Chunk except for the size, which lets a case claim gigabytes while the body stays
    // a few bytes long.
    TBytes b;
    AddTag(b, tag);
    Add32(b, DeclaredSize);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Builds the 16 basic bytes of a "fmt " body: tag at 0, channels at 2, rate at 4, byte rate at 8,
// block align at 12 and bits at 14. For 44100 Hz, two channels and 16 bits the derived fields are
// 176400 and 4. Absurd inputs wrap in these fields instead of failing, so a case that needs a
// certain block align has to overwrite it.
TBytes PcmFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    TBytes f;
    Add16(f, tag);
    Add16(f, channels);
    Add32(f, rate);
    Add32(f, rate * channels * bits / 8);
    Add16(f, static_cast<uint16_t>(channels * bits / 8));
    Add16(f, bits);
    return f;
}

// Builds a "fmt " body for format tag 2. The extension holds the samples per block, the pair count
// and 4 bytes for each pair, so 7 pairs make an extension of 32 bytes and a body of 50. Rate and
// byte rate are fixed, which is why tests using it compute durations with 22050.
TBytes MsAdpcmFormat(uint16_t channels, uint16_t blockAlign, uint16_t spb, uint16_t coefCount) {
    TBytes f;
    Add16(f, 2);
    Add16(f, channels);
    Add32(f, 22050);
    Add32(f, 11000);
    Add16(f, blockAlign);
    Add16(f, 4);
    Add16(f, static_cast<uint16_t>(4 + 4 * coefCount));
    Add16(f, spb);
    Add16(f, coefCount);
    for (int i = 0; i < coefCount; ++i) {
        // The pair (256, 0) weighs the previous sample by 256/256 and the one before it by
        // nothing, so each prediction is just the last sample.
        Add16(f, 256);
        Add16(f, 0);
    }
    return f;
}

// The outer size covers the "WAVE" tag and all the chunks but not the first 8 bytes: a 16-byte
// format and 400 bytes of data give 436 in a file of 444 bytes. Both tags can be replaced to test
// other spellings and foreign file types.
TBytes Riff(const std::vector<TBytes>& chunks, const char* riff = "RIFF",
            const char* wave = "WAVE") {
    TBytes body;
    AddTag(body, wave);
    for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    TBytes b;
    AddTag(b, riff);
    Add32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

TBytes Ramp(size_t n) {
    TBytes d(n);
    // Multiplying by 7 alone would repeat every 256 bytes; adding i / 256 shifts each following
    // run, so byte 256 is 1 where byte 0 is 0. A read that starts a multiple of 256 bytes off is
    // therefore noticed. Neighbouring bytes differ by 7 or 8 modulo 256, so the pattern can never
    // spell "data" and mislead Find.
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return d;
}

size_t Find(const TBytes& hay, const char* tag) {
    // Written as i + 4 <= size because size() - 4 would wrap to a huge number for input shorter
    // than a tag.
    for (size_t i = 0; i + 4 <= hay.size(); ++i) {
        if (std::memcmp(hay.data() + i, tag, 4) == 0) return i;
    }
    return std::string::npos;
}

// Drains the decoder and joins the bytes before pairing them, so a sample split between two reads
// is put together again. The request must be at least one frame: a PCM read of 3 bytes with 4-byte
// frames returns true with nothing, and this loop would never end on that.
std::vector<int16_t> ReadAllSamples(TDecoderModule& d, uint32_t request) {
    TBytes bytes;
    std::vector<uint8_t> buf(request);
    for (;;) {
        uint32_t size = request;
        const bool more = d.Read(buf.data(), size);
        // Append before looking at the result, because the read that reports the end can still
        // deliver bytes.
        bytes.insert(bytes.end(), buf.begin(), buf.begin() + size);
        if (!more) break;
    }
    std::vector<int16_t> out;
    // A single odd byte at the very end is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out.push_back(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return out;
}

}  // namespace

// Layouts that real writers produce: every one must open at the body of its "data" chunk.
TEST(WAVDecoderHeader, AcceptsTheLayoutsRealFilesUse) {
    const TBytes data = Ramp(4000);
    const TBytes fmt = Chunk("fmt ", PcmFormat(1, 2, 44100, 16));
    const TBytes junk = Chunk("JUNK", TBytes(28, 0));
    const TBytes list =
        Chunk("LIST", TBytes{'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 2, 0, 0, 0, 'x', 0});
    struct TCase {
        const char* Name;
        TBytes File;
    };
    // Puts 4000 foreign bytes ahead of a complete file, so the decoder has to search for "RIFF"
    // and count every chunk offset from where it finds it.
    TBytes prefixed(4000, 'z');
    const TBytes plain = Riff({fmt, Chunk("data", data)});
    prefixed.insert(prefixed.end(), plain.begin(), plain.end());
    // The two 4000-byte cases put the audio at offsets 4044 and 4052, still within reach of the
    // header search. RefusesBadInput holds the other side of that limit, with leading chunks that
    // end at 4097 and 4120.
    const TCase cases[] = {
        {"canonical", plain},
        {"JUNK before fmt", Riff({junk, fmt, Chunk("data", data)})},
        {"LIST between fmt and data", Riff({fmt, list, Chunk("data", data)})},
        {"both", Riff({junk, fmt, list, junk, Chunk("data", data)})},
        {"fmt chunk of 18 bytes", Riff({Chunk("fmt ",
                                              [] {
                                                  // 16 basic bytes plus an extension size of zero give
                                                  // the 18-byte form.
                                                  TBytes f = PcmFormat(1, 2, 44100, 16);
                                                  Add16(f, 0);
                                                  return f;
                                              }()),
                                        Chunk("data", data)})},
        {"lower-case tags",
         Riff({Chunk("FMT ", PcmFormat(1, 2, 44100, 16)), Chunk("DATA", data)}, "riff", "wave")},
        {"4000 bytes before RIFF", prefixed},
        {"JUNK of 4000 bytes", Riff({Chunk("JUNK", TBytes(4000, 0)), fmt, Chunk("data", data)})},
    };
    TTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string name = dir.File("song.wav");
        WriteAll(name, c.File);
        TWAVDecoder d;
        ASSERT_TRUE(d.Open(name, false));
        EXPECT_EQ(d.FormatKind(), wfkPCM);
        EXPECT_EQ(d.DataSize(), 4000);
        // The expected offset is taken from the file itself: the position of the tag plus 8 bytes
        // for tag and size. The upper-case search is needed for the one case whose tags are
        // written the other way round.
        size_t dataTag = Find(c.File, "data");
        if (dataTag == std::string::npos) dataTag = Find(c.File, "DATA");
        EXPECT_EQ(d.DataOffset(), static_cast<int32_t>(dataTag + 8));
        EXPECT_EQ(d.FInfo.SampleRate, 44100);
        EXPECT_EQ(d.FInfo.Channels, 2);
        EXPECT_EQ(d.FInfo.BitsPerSample, 16);
        // Uncompressed sound reports no bit rate here; the song information computes one itself,
        // as RealMusicAtItsOwnWidth checks.
        EXPECT_EQ(d.FInfo.BitRate, 0);
        TBytes got(4000);
        uint32_t size = 4000;
        // Taking exactly all 4000 bytes still returns true. The end only shows on a request that
        // cannot be met in full.
        EXPECT_TRUE(d.Read(got.data(), size));
        EXPECT_EQ(size, 4000u);
        EXPECT_EQ(got, data);
    }
}

// Every file here must be refused without reading outside what the file or the window
// holds (the parser tests also run under AddressSanitizer).
TEST(WAVDecoderHeader, RefusesBadInput) {
    const TBytes data = Ramp(400);
    const TBytes fmt = Chunk("fmt ", PcmFormat(1, 2, 44100, 16));
    const TBytes canonical = Riff({fmt, Chunk("data", data)});
    // A plausible IMA header: 2 extension bytes that hold 1017 samples per block. It is a format
    // this decoder does not play, not a broken file.
    TBytes ima = PcmFormat(0x11, 2, 44100, 4);
    Add16(ima, 2);
    Add16(ima, 1017);
    TBytes mp3 = PcmFormat(0x55, 2, 44100, 0);
    Add16(mp3, 12);
    Add16(mp3, 0);
    Add32(mp3, 0);
    Add32(mp3, 0);
    TBytes ape = {'M', 'A', 'C', ' ', 0x96, 0x0f};
    ape.resize(200, 0);

    // A rate no output, encoder or measure here takes, in a header otherwise right.
    auto rate = [&](uint32_t Rate) {
        return Riff({Chunk("fmt ", PcmFormat(1, 2, Rate, 16)), Chunk("data", data)});
    };
    // A header whose block align says BlockAlign whatever the channels and bits say.
    auto aligned = [&](uint16_t Channels, uint16_t Bits, uint16_t BlockAlign) {
        // PcmFormat computes a matching block align, so bytes 12 and 13 are overwritten to break
        // the match. Two 16-bit channels need 4 bytes and a claim of 2 is a lie. Two 20-bit
        // channels do add up to 5 bytes, yet one sample would take two and a half, so that is
        // refused as damaged too. One 64-bit channel in 8 bytes is consistent and merely
        // unsupported.
        TBytes f = PcmFormat(1, Channels, 44100, Bits);
        f[12] = static_cast<uint8_t>(BlockAlign);
        f[13] = static_cast<uint8_t>(BlockAlign >> 8);
        return Riff({Chunk("fmt ", f), Chunk("data", data)});
    };
    // Damaged separates two kinds of refusal. A file that is not WAVE, or a sound WAVE in a format
    // or layout this decoder does not take, is left for others; a WAVE whose fields contradict
    // each other or the file must be refused by everyone.
    struct TCase {
        const char* Name;
        TBytes File;
        // A WAVE file that lies about itself: no other decoder may take it either.
        bool Damaged;
    };
    // The rate limits are tested just outside the range: 999 and 768001 fail, while
    // DurationOfEveryWidth opens a file at 1000. For MS ADPCM, a stereo block of 1024 bytes has 14
    // header bytes and 1010 code bytes, which give 1010 samples per channel plus the 2 in the
    // header: 1012 fits and 1013 is damaged. 4097 samples do fit a block of 8192 bytes, but decode
    // to 4097 * 2 * 2 = 16388 bytes, over the 16384 allowed, so that file is only unsupported.
    std::vector<TCase> cases = {
        {"empty", {}, false},
        {"three bytes", {'R', 'I', 'F'}, false},
        {"not RIFF", TBytes(300, 'x'), false},
        {"RIFF without WAVE", Riff({fmt, Chunk("data", data)}, "RIFF", "AVI "), false},
        {"zero sample rate", rate(0), true},
        {"zero channels", Riff({Chunk("fmt ", PcmFormat(1, 0, 44100, 16)), Chunk("data", data)}),
         true},
        {"zero bits", Riff({Chunk("fmt ", PcmFormat(1, 2, 44100, 0)), Chunk("data", data)}), true},
        {"sample rate beyond 31 bits", rate(0x80000000u), true},
        {"sample rate of 2.9 MHz", rate(2900000), true},
        {"sample rate just above 768 kHz", rate(768001), true},
        {"sample rate just below 1 kHz", rate(999), true},
        {"65535 channels in a block of 8 bytes", aligned(65535, 16, 8), true},
        {"block align of one channel for two", aligned(2, 16, 2), true},
        {"20 bits in a block of 5 bytes", aligned(2, 20, 5), true},
        {"64-bit integers", aligned(1, 64, 8), false},
        {"unknown format tag (A-law)",
         Riff({Chunk("fmt ", PcmFormat(6, 2, 44100, 8)), Chunk("data", data)}), false},
        {"IMA ADPCM", Riff({Chunk("fmt ", ima), Chunk("fact", {0, 1, 0, 0}), Chunk("data", data)}),
         false},
        {"MPEG Layer-3", Riff({Chunk("fmt ", mp3), Chunk("data", data)}), false},
        {"APE", ape, false},
        {"fmt chunk too small", Riff({Chunk("fmt ", TBytes(10, 1)), Chunk("data", data)}), true},
        {"no data chunk", Riff({fmt, Chunk("LIST", TBytes(20, 0))}), true},
        {"data before fmt", Riff({Chunk("data", data), fmt}), true},
        {"oversized chunk before fmt",
         Riff({ChunkSized("LIST", 0xFFFFFFF0u, TBytes(64, 0)), fmt, Chunk("data", data)}), true},
        {"LIST size past the file's end between fmt and data",
         Riff({fmt, ChunkSized("LIST", 0x10000000u, TBytes(64, 0)), Chunk("data", data)}), true},
        {"oversized fmt chunk",
         Riff({ChunkSized("fmt ", 0x7FFFFFFFu, PcmFormat(1, 2, 44100, 16)), Chunk("data", data)}),
         true},
        {"chunk running past the header window",
         Riff({Chunk("LIST", TBytes(4100, 0)), fmt, Chunk("data", data)}), false},
        {"chunk ending just past the header window",
         Riff({Chunk("JUNK", TBytes(4077, 0)), fmt, Chunk("data", data)}), false},
        {"MS ADPCM with 33 coefficients",
         Riff({Chunk("fmt ", MsAdpcmFormat(2, 1024, 1012, 33)), Chunk("data", data)}), false},
        {"MS ADPCM coefficients past the fmt chunk",
         Riff({Chunk("fmt ",
                     [] {
                         TBytes f = MsAdpcmFormat(2, 1024, 1012, 7);
                         // Removes the last pair while the count still says 7, so a parser that
                         // trusts the count would read 4 bytes beyond the chunk.
                         f.resize(f.size() - 4);
                         return f;
                     }()),
               Chunk("data", data)}),
         true},
        {"MS ADPCM with 3 channels",
         Riff({Chunk("fmt ", MsAdpcmFormat(3, 1024, 676, 7)), Chunk("data", data)}), false},
        {"MS ADPCM without coefficients",
         Riff({Chunk("fmt ", MsAdpcmFormat(2, 1024, 1012, 0)), Chunk("data", data)}), true},
        {"MS ADPCM block align smaller than its header",
         Riff({Chunk("fmt ", MsAdpcmFormat(2, 14, 2, 7)), Chunk("data", data)}), true},
        {"MS ADPCM samples per block beyond the block",
         Riff({Chunk("fmt ", MsAdpcmFormat(2, 1024, 1013, 7)), Chunk("data", data)}), true},
        {"MS ADPCM block decoding past 16384 bytes",
         Riff({Chunk("fmt ", MsAdpcmFormat(2, 8192, 4097, 7)), Chunk("data", data)}), false},
    };
    // Every cut of a valid header before its data is a truncated file; once "WAVE" is there
    // it is a damaged one.
    for (size_t cut = 1; cut < 44; cut += 3) {
        cases.push_back(
            {"truncated header", TBytes(canonical.begin(), canonical.begin() + cut), cut >= 12});
    }

    std::vector<std::string> traces;
    // The sink writes into the local vector by reference, so it has to be replaced before this
    // test returns. Use EXPECT and not ASSERT until then: a failed ASSERT returns at once and
    // would leave the sink pointing at a vector that is gone.
    const TDebugSink previous =
        SetDebugTraceSink([&](const std::string& t) { traces.push_back(t); });
    TTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string name = dir.File("bad.wav");
        WriteAll(name, c.File);
        TWAVDecoder d;
        EXPECT_FALSE(d.Open(name, false));
        EXPECT_EQ(d.RefusedAsDamaged(), c.Damaged);
        // Nobody else takes a damaged one: the add-ins would believe its sizes.
        if (c.Damaged) {
            TDecoderSet set;
            EXPECT_EQ(ChooseDecoder(set, name, false), dtNone);
        }
        // Close after a failed Open has to work, and a Read after it must set the size to 0
        // instead of leaving the 64 that was asked for.
        d.Close();
        uint8_t buf[64];
        uint32_t size = sizeof buf;
        EXPECT_FALSE(d.Read(buf, size));
        EXPECT_EQ(size, 0u);
    }
    SetDebugTraceSink(previous);
    // Exactly one trace: the APE case must leave it and no other refused file may.
    EXPECT_EQ(std::count(traces.begin(), traces.end(), "APE FILE!"), 1);

    TWAVDecoder d;
    EXPECT_FALSE(d.Open(dir.File("missing.wav"), false));
}

// A failed Open must not use a data chunk found in the file opened before.
TEST(WAVDecoderHeader, FailedOpenForgetsThePreviousFile) {
    TTempDir dir;
    WriteAll(dir.File("good.wav"),
             Riff({Chunk("fmt ", PcmFormat(1, 2, 44100, 16)), Chunk("data", Ramp(400))}));
    WriteAll(dir.File("nodata.wav"), Riff({Chunk("fmt ", PcmFormat(1, 2, 44100, 16))}));
    // One decoder object opens both files on purpose; a fresh one would have no old offset or size
    // to fall back on.
    TWAVDecoder d;
    ASSERT_TRUE(d.Open(dir.File("good.wav"), false));
    EXPECT_FALSE(d.Open(dir.File("nodata.wav"), false));
    uint8_t buf[16];
    uint32_t size = sizeof buf;
    EXPECT_FALSE(d.Read(buf, size));
}

TEST(WAVDecoderPCM, DurationSeekAndPosition) {
    TTempDir dir;
    // 176400 bytes in frames of 4 are 44100 frames, exactly one second. The LIST chunk moves the
    // audio away from offset 44, so a seek that assumes the canonical header would miss.
    const TBytes data = Ramp(176400);
    WriteAll(dir.File("s.wav"), Riff({Chunk("fmt ", PcmFormat(1, 2, 44100, 16)),
                                      Chunk("LIST", TBytes(6, 0)), Chunk("data", data)}));
    TWAVDecoder d;
    ASSERT_TRUE(d.Open(dir.File("s.wav"), false));
    EXPECT_EQ(d.FInfo.Duration, 1000);
    EXPECT_EQ(d.GetPosition(), 0);
    d.Seek(0.5);
    EXPECT_EQ(d.GetPosition(), 500);
    uint8_t buf[8];
    uint32_t size = sizeof buf;
    ASSERT_TRUE(d.Read(buf, size));
    // Half of the song is byte 88200 of the audio, frame 22050. The compare proves that the file
    // position moved, not just the reported time.
    EXPECT_EQ(0, std::memcmp(buf, data.data() + 88200, 8));

    // A fraction outside 0..1 stays inside the song.
    d.Seek(-3.0);
    EXPECT_EQ(d.GetPosition(), 0);
    d.Seek(7.0);
    size = sizeof buf;
    EXPECT_FALSE(d.Read(buf, size));
    EXPECT_EQ(size, 0u);
}

TEST(WAVDecoderPCM, DurationOfEveryWidth) {
    struct TCase {
        uint16_t Channels, Bits;
        uint32_t Rate, DataBytes;
        int32_t Duration;
    };
    // Duration is in milliseconds and rounds down: 44099 bytes of 16-bit mono are 22049 whole
    // frames, or 999.95 ms, which gives 999. The last case has one byte per frame at 1000 Hz, so
    // 0xFFFFFFF0 bytes would be 4294967280 ms; that does not fit 32 signed bits and must stop at
    // INT32_MAX.
    const TCase cases[] = {
        {1, 8, 8000, 8000, 1000},
        {2, 16, 44100, 176400, 1000},
        {2, 24, 48000, 288000, 1000},
        {2, 32, 44100, 35280, 100},
        {1, 16, 22050, 44099, 999},
        {6, 16, 48000, 576000, 1000},
        {1, 8, 1000, 0xFFFFFFF0u, INT32_MAX},
    };
    TTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.DataBytes);
        // Large data parts are sparse files: only the length matters here.
        const TBytes file = Riff({Chunk("fmt ", PcmFormat(1, c.Channels, c.Rate, c.Bits)),
                                  ChunkSized("data", c.DataBytes, {})});
        WriteAll(dir.File("w.wav"), file);
        // Grows the file to the length its data chunk claims. The RIFF size still says 36, so
        // these files open although the outer size does not cover the audio.
        std::filesystem::resize_file(dir.File("w.wav"), file.size() + c.DataBytes);
        TWAVDecoder d;
        ASSERT_TRUE(d.Open(dir.File("w.wav"), false));
        EXPECT_EQ(d.FInfo.Duration, c.Duration);
        // A data chunk that claims more than the file holds: the length is what is there.
        std::filesystem::resize_file(dir.File("w.wav"), file.size() + c.DataBytes / 2);
        ASSERT_TRUE(d.Open(dir.File("w.wav"), false));
        // DataSize counts the bytes present and is not rounded to frames: half of 44099 gives
        // 22049, an odd number for 16-bit samples.
        EXPECT_EQ(d.DataSize(), static_cast<int32_t>(c.DataBytes / 2));
    }
}

TEST(WAVDecoderPCM, ReadsWholeFramesAndStopsAtTheDataEnd) {
    TTempDir dir;
    const TBytes data = Ramp(2002);  // 500 frames and a stray half frame
    TBytes file = Riff({Chunk("fmt ", PcmFormat(1, 2, 44100, 16)), Chunk("data", data),
                        Chunk("LIST", TBytes(100, 0x55))});
    WriteAll(dir.File("t.wav"), file);
    TWAVDecoder d;
    ASSERT_TRUE(d.Open(dir.File("t.wav"), false));
    TBytes buf(4000, 0);
    // 1001 is rounded down to 250 frames of 4 bytes. The odd byte must not be consumed, or every
    // later sample would be shifted.
    uint32_t size = 1001;
    ASSERT_TRUE(d.Read(buf.data(), size));
    EXPECT_EQ(size, 1000u);
    size = 3;  // less than a frame: nothing, but the stream goes on
    EXPECT_TRUE(d.Read(buf.data() + 1000, size));
    EXPECT_EQ(size, 0u);
    size = 1000;
    EXPECT_TRUE(d.Read(buf.data() + 1000, size));  // exactly the rest
    EXPECT_EQ(size, 1000u);
    size = 400;
    EXPECT_FALSE(d.Read(buf.data() + 2000, size));  // the half frame and the LIST are not sound
    EXPECT_EQ(size, 0u);
    // The three pieces of 1000, 0 and 1000 bytes have to join without a gap or a repeat.
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 2000, data.begin()));

    // Without a trailing chunk the last read reaches the end of the file.
    WriteAll(dir.File("u.wav"),
             Riff({Chunk("fmt ", PcmFormat(1, 1, 8000, 8)), Chunk("data", data)}));
    ASSERT_TRUE(d.Open(dir.File("u.wav"), false));
    size = 1500;
    EXPECT_TRUE(d.Read(buf.data(), size));
    // 502 bytes are left of 2002 after the first 1500. Here false comes together with sound, so a
    // caller has to use the size before it stops.
    size = 1500;
    EXPECT_FALSE(d.Read(buf.data(), size));
    EXPECT_EQ(size, 502u);
}

TEST(WAVDecoderPCM, CloseTwiceAndReadAfterCloseAreHarmless) {
    TTempDir dir;
    WriteAll(dir.File("c.wav"),
             Riff({Chunk("fmt ", PcmFormat(1, 2, 44100, 16)), Chunk("data", Ramp(64))}));
    TWAVDecoder d;
    // Close on a decoder that never opened anything must work as well.
    d.Close();
    ASSERT_TRUE(d.Open(dir.File("c.wav"), false));
    d.Close();
    d.Close();
    uint8_t buf[16];
    uint32_t size = sizeof buf;
    EXPECT_FALSE(d.Read(buf, size));
    EXPECT_EQ(size, 0u);
    d.Seek(0.5);
    EXPECT_EQ(d.GetPosition(), 0);
    EXPECT_EQ(d.GetFilePercent(), 0.0);
    ASSERT_TRUE(d.Open(dir.File("c.wav"), false));  // reusable after Close
}

TEST(WAVDecoderChoice, CreateDecoderGivesTheWAVDecoder) {
    auto d = CreateDecoder(dtWAV);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(dynamic_cast<TWAVDecoder*>(d.get()), nullptr);
    TTempDir dir;
    // By content too: a WAV file without the extension.
    WriteWav(dir.File("song.bin"), MakeTone(8000, 1, 16, 800));
    TDecoderSet set;
    EXPECT_EQ(ChooseDecoder(set, dir.File("song.bin"), false), dtWAV);
}

// The parameter is the channel count. Only 1 and 2 are run, since RefusesBadInput expects a file
// with 3 channels to be turned down.
class WAVDecoderADPCM : public ::testing::TestWithParam<int> {};

// Our decode of an ffmpeg-made MS ADPCM file must equal ffmpeg's own decode sample for sample.
TEST_P(WAVDecoderADPCM, MatchesFfmpegSampleForSample) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    const int channels = GetParam();
    TTempDir dir;
    const std::string src = dir.File("src.wav");
    const std::string ms = dir.File("ms.wav");
    const std::string raw = dir.File("ms.raw");
    // A loud two-tone signal with a jump makes the predictors and the step adapt hard.
    TPcm pcm = MakeTone(22050, channels, 16, 22050 * 6 / 10, 0.9);
    for (size_t i = pcm.Samples.size() / 2; i < pcm.Samples.size() / 2 + 200; ++i) {
        pcm.Samples[i] = (i % 2) ? 32767 : -32768;
    }
    WriteWav(src, pcm);
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", src, "-c:a", "adpcm_ms", ms}), 0);
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", ms, "-f", "s16le", "-c:a",
                          "pcm_s16le", raw}),
              0);
    const TBytes ref = ReadAll(raw);
    // Guards against an empty or tiny reference, with which the comparison below would prove next
    // to nothing. 13230 mono frames already make 26460 bytes.
    ASSERT_GT(ref.size(), 10000u);

    TWAVDecoder d;
    ASSERT_TRUE(d.Open(ms, false));
    EXPECT_EQ(d.FormatKind(), wfkMSADPCM);
    EXPECT_EQ(d.FInfo.Channels, channels);
    EXPECT_EQ(d.FInfo.BitsPerSample, 16);
    EXPECT_EQ(d.FInfo.SampleRate, 22050);
    // The "fact" count (whole blocks) gives the decoded length and so the duration.
    EXPECT_EQ(d.DataSize(), static_cast<int32_t>(d.MSInfo().Length * 2 * channels));
    EXPECT_EQ(d.DataSize(), static_cast<int32_t>(ref.size()));
    // Bytes divided by bytes per millisecond, 44.1 for mono, and then cut to a whole number.
    EXPECT_EQ(d.FInfo.Duration,
              static_cast<int32_t>(ref.size() / (22050.0 * 2 * channels / 1000.0)));

    // Odd request sizes cross block boundaries at every offset.
    for (uint32_t request : {4096u, 1001u, 6u}) {
        SCOPED_TRACE(request);
        ASSERT_TRUE(d.Open(ms, false));
        const std::vector<int16_t> ours = ReadAllSamples(d, request);
        ASSERT_EQ(ours.size() * 2, ref.size());
        size_t mismatches = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            const auto expected = static_cast<int16_t>(ref[2 * i] | (ref[2 * i + 1] << 8));
            // The counter moves only when the samples differ, because && stops at the first false.
            // All mismatches are counted, but just the first five are printed.
            if (ours[i] != expected && mismatches++ < 5) {
                ADD_FAILURE() << "sample " << i << ": " << ours[i] << " != " << expected;
            }
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

TEST_P(WAVDecoderADPCM, PendingBytesSeekAndShortLastBlock) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    const int channels = GetParam();
    TTempDir dir;
    const std::string src = dir.File("src.wav");
    const std::string ms = dir.File("ms.wav");
    WriteWav(src, MakeTone(22050, channels, 16, 22050, 0.5));
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", src, "-c:a", "adpcm_ms", ms}), 0);
    TWAVDecoder d;
    ASSERT_TRUE(d.Open(ms, false));
    const int spb = d.MSInfo().SamplesPerBlock;
    // The size of one block after decoding, at 2 bytes per sample, and not its size in the file.
    const uint32_t blockBytes = static_cast<uint32_t>(spb * 2 * channels);
    std::vector<uint8_t> buf(blockBytes * 2);

    // Half a block, then exactly the rest of it: True without touching the next block.
    uint32_t size = blockBytes / 2;
    ASSERT_TRUE(d.Read(buf.data(), size));
    size = blockBytes - blockBytes / 2;
    ASSERT_TRUE(d.Read(buf.data(), size));
    EXPECT_EQ(size, blockBytes - blockBytes / 2);
    EXPECT_GT(d.GetPosition(), 0);
    // The next request decodes the second block.
    size = 4;
    ASSERT_TRUE(d.Read(buf.data(), size));
    // A second decoder reads the whole file as the reference, so the position and the pending
    // bytes of the first one stay untouched.
    const std::vector<int16_t> whole = [&] {
        TWAVDecoder e;
        EXPECT_TRUE(e.Open(ms, false));
        return ReadAllSamples(e, 8192);
    }();
    // Index spb * channels is the first sample of the second block, because the first block fills
    // all the indexes before it.
    EXPECT_EQ(static_cast<int16_t>(buf[0] | (buf[1] << 8)),
              whole[static_cast<size_t>(spb * channels)]);

    // Seek lands on a whole block and drops what was pending from the old one.
    d.Seek(0.5);
    // Goes through the duration in milliseconds to arrive at the same frame as the seek. The
    // integer division below then rounds down to the start of a block: with 500 samples per block,
    // frame 11025 would lie in block 22 and give frame 11000.
    const int64_t frame = static_cast<int64_t>(d.FInfo.Duration * 0.5 / 1000.0 * 22050);
    size = 4;
    ASSERT_TRUE(d.Read(buf.data(), size));
    const size_t firstOfBlock = static_cast<size_t>(frame / spb * spb * channels);
    EXPECT_EQ(static_cast<int16_t>(buf[0] | (buf[1] << 8)), whole[firstOfBlock]);

    // A file cut inside its last block: the codes that are there decode, and then it ends.
    TBytes file = ReadAll(ms);
    const size_t cutCodes = 10;
    // Keeps two whole blocks, the third block's header of 7 bytes per channel and 10 bytes of
    // codes. The sizes written in the file's header still describe the uncut file.
    const size_t dataEnd = d.DataOffset() + 2 * d.MSInfo().BlockAlign + 7 * channels + cutCodes;
    file.resize(dataEnd);
    WriteAll(dir.File("cut.wav"), file);
    ASSERT_TRUE(d.Open(dir.File("cut.wav"), false));
    const std::vector<int16_t> cut = ReadAllSamples(d, 1000);
    // A code byte holds two 4-bit codes. In stereo each channel gets one of them, so 10 bytes give
    // 10 samples per channel; in mono they give 20. The 2 in the expected size stands for the two
    // samples stored in the block header.
    const size_t perChannel = channels > 1 ? cutCodes : cutCodes * 2;
    ASSERT_EQ(cut.size(), (2 * spb + 2 + perChannel) * channels);
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), whole.begin()));
    EXPECT_EQ(d.DataSize(), static_cast<int32_t>(cut.size() * 2));
}

INSTANTIATE_TEST_SUITE_P(Channels, WAVDecoderADPCM, ::testing::Values(1, 2));

// The "fact" chunk's count gives the decoded length when the blocks can hold it; without one,
// or with one the blocks cannot hold, the blocks do.
TEST(WAVDecoderADPCMFact, TheFactCountGivesTheLengthTheBlocksCanHold) {
    // A mono block of 256 bytes holds (256 - 7) * 2 + 2 = 500 samples, so four blocks can decode
    // to 2000 at most. A count of 700 is within that and wins; 5000 is not and is ignored.
    const TBytes fmt = Chunk("fmt ", MsAdpcmFormat(1, 256, 500, 7));
    const TBytes data = Chunk("data", TBytes(4 * 256, 0));  // 4 blocks of 500 samples
    auto fact = [](uint32_t samples) {
        TBytes b;
        Add32(b, samples);
        return Chunk("fact", b);
    };
    const struct {
        const char* Name;
        TBytes File;
        int32_t Samples;
    } cases[] = {
        {"fact 700", Riff({fmt, fact(700), data}), 700},
        {"no fact", Riff({fmt, data}), 2000},
        {"fact beyond the blocks", Riff({fmt, fact(5000), data}), 2000},
        {"fact after a LIST chunk is not looked for",
         Riff({fmt, Chunk("LIST", TBytes(6, 0)), fact(700), data}), 2000},
    };
    TTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteAll(dir.File("ms.wav"), c.File);
        TWAVDecoder d;
        ASSERT_TRUE(d.Open(dir.File("ms.wav"), false));
        EXPECT_EQ(d.DataSize(), c.Samples * 2);
        // Whole milliseconds, rounded down: 700 samples last 31 and 2000 last 90.
        EXPECT_EQ(d.FInfo.Duration, c.Samples * 1000 / 22050);
    }
}

// A predictor index beyond the file's coefficient table ends the stream instead of
// reading past the table.
TEST(WAVDecoderADPCMBad, PredictorBeyondTheTableEndsTheStream) {
    TTempDir dir;
    // Built at its full size and then given its header: growing a 7-byte list instead makes
    // GCC 12 warn about a copy past the list's end that never happens.
    TBytes block(256, 0x17);
    const uint8_t header[] = {0, 0x10, 0, 0, 0, 0, 0};  // predictor 0, delta 16
    std::copy(std::begin(header), std::end(header), block.begin());
    TBytes bad = block;
    bad[0] = 9;  // the table has 7 pairs
    TBytes data = block;
    data.insert(data.end(), bad.begin(), bad.end());
    WriteAll(dir.File("p.wav"),
             Riff({Chunk("fmt ", MsAdpcmFormat(1, 256, 500, 7)), Chunk("data", data)}));
    TWAVDecoder d;
    ASSERT_TRUE(d.Open(dir.File("p.wav"), false));
    // The good block decodes to 1000 bytes, so with requests of 600 the bad block is met in the
    // middle of the second one. The 400 bytes already decoded must still be delivered, which gives
    // 500 samples and nothing from the bad block.
    const std::vector<int16_t> samples = ReadAllSamples(d, 600);
    EXPECT_EQ(samples.size(), 500u);
}

namespace {

// A "fmt " body in the extensible layout (40 bytes) with the given sub-format GUID head.
TBytes ExtensibleFormat(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t subFormat,
                        uint8_t guidByte = 0x10) {
    // The format tag 0xFFFE says that the real format stands in the GUID, whose first two bytes
    // are subFormat. Changing guidByte spoils the rest of the GUID while those two bytes still
    // name a known format, so a parser that checks only them would be caught.
    TBytes f = PcmFormat(0xFFFE, channels, rate, bits);
    Add16(f, 22);    // extension size
    Add16(f, bits);  // valid bits
    Add32(f, channels == 2 ? 3 : 0x3F);
    Add16(f, subFormat);
    const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, guidByte, 0x00, 0x80,
                              0x00, 0x00, 0xAA, 0x00, 0x38,     0x9B, 0x71};
    f.insert(f.end(), tail, tail + 14);
    return f;
}

}  // namespace

// What tools write for more than 16 bits or 2 channels is played by this decoder at its own
// width, samples equal to ffmpeg's decode of real music, and the song information agrees.
TEST(WAVDecoderExtensible, RealMusicAtItsOwnWidth) {
    const std::string song = "/usr/share/games/frozen-bubble/snd/introzik.ogg";
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    if (!std::filesystem::exists(song)) GTEST_SKIP() << "frozen-bubble-data is needed";
    // Codec and channel count together make each file name unique, so two cases that share both
    // would overwrite each other. Float files are compared with a 32-bit integer decode because
    // that is what the decoder gives out for them.
    const struct {
        const char* Codec;
        int Rate, Channels, Bits;
        const char* RawFormat;  // what ffmpeg decodes the file to for comparison
    } cases[] = {
        {"pcm_s24le", 48000, 2, 24, "s24le"}, {"pcm_s24le", 44100, 1, 24, "s24le"},
        {"pcm_s16le", 48000, 6, 16, "s16le"}, {"pcm_s32le", 44100, 2, 32, "s32le"},
        {"pcm_s24le", 44100, 6, 24, "s24le"}, {"pcm_f32le", 44100, 2, 32, "s32le"},
        {"pcm_f32le", 48000, 6, 32, "s32le"},
    };
    TTempDir dir;
    for (const auto& c : cases) {
        const std::string wav =
            dir.File(std::string(c.Codec) + std::to_string(c.Channels) + ".wav");
        SCOPED_TRACE(wav);
        ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", song, "-t", "3", "-ar",
                              std::to_string(c.Rate), "-ac", std::to_string(c.Channels), "-c:a",
                              c.Codec, wav}),
                  0);
        const std::string raw = wav + ".raw";
        ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", wav, "-f", c.RawFormat, raw}),
                  0);
        const TBytes expected = ReadAll(raw);
        TDecoderSet set;
        ASSERT_EQ(ChooseDecoder(set, wav, false), dtWAV);
        TWAVDecoder d;
        ASSERT_TRUE(d.Open(wav, false));
        EXPECT_EQ(d.FInfo.SampleRate, c.Rate);
        EXPECT_EQ(d.FInfo.Channels, c.Channels);
        EXPECT_EQ(d.FInfo.BitsPerSample, c.Bits);
        const int64_t frames = static_cast<int64_t>(expected.size()) / (c.Channels * c.Bits / 8);
        EXPECT_EQ(d.FInfo.Duration, frames * 1000 / c.Rate);
        // Requires more than 2.9 of the 3 seconds, so that a nearly empty decode on both sides
        // cannot pass as equal.
        EXPECT_GT(frames, c.Rate * 29 / 10);
        TBytes got;
        // 24000 bytes are 1000 frames of the widest case. Six 24-bit channels take 18 bytes a
        // frame, which does not divide 24000, so a read gives at most 1333 frames or 23994 bytes;
        // the loop must go by the returned size.
        TBytes buf(6 * 4 * 1000);
        for (;;) {
            uint32_t size = static_cast<uint32_t>(buf.size());
            const bool more = d.Read(buf.data(), size);
            got.insert(got.end(), buf.begin(), buf.begin() + size);
            if (!more) break;
        }
        ASSERT_EQ(got.size(), expected.size());
        if (std::string(c.Codec) == "pcm_f32le") {
            // Rounding of the float conversion may differ from ffmpeg's by one step.
            int64_t worst = 0;
            for (size_t i = 0; i + 4 <= got.size(); i += 4) {
                int32_t a, b;
                std::memcpy(&a, &got[i], 4);
                std::memcpy(&b, &expected[i], 4);
                // Subtracting in 64 bits keeps two values of opposite sign from overflowing. The
                // 256 allowed below is one part in 2^23 of full scale.
                worst = std::max<int64_t>(worst, std::abs(int64_t{a} - b));
            }
            EXPECT_LE(worst, 256);
        } else {
            EXPECT_TRUE(got == expected) << "samples differ from ffmpeg's";
        }
        TTagInfo info;
        ASSERT_TRUE(info.LoadFromFile(wav));
        EXPECT_EQ(info.TagKind(), TTagInfo::tkWAV);
        // In thousands of bits per second, rounded to the nearest: 48000 Hz in stereo at 24 bits
        // gives 2304, and 44100 Hz in mono at 24 bits gives 1058.
        EXPECT_EQ(info.GetBitRate(), std::lround(c.Rate * c.Bits * c.Channels / 1000.0));
    }
}

TEST(WAVDecoderExtensible, OnlyStandardPcmAndFloatSubFormats) {
    TTempDir dir;
    const TBytes data = Ramp(2400);
    // Kind is checked after a refusal too. 64-bit float is still recognised as float and refused
    // for its width, while an unknown or incomplete sub-format leaves wfkNone.
    const struct {
        const char* Name;
        TBytes Format;
        bool Opens;
        TWaveFormatKind Kind;
    } cases[] = {
        {"PCM 24", ExtensibleFormat(2, 48000, 24, 1), true, wfkPCM},
        {"float 32", ExtensibleFormat(2, 48000, 32, 3), true, wfkFloat},
        {"plain float tag", PcmFormat(3, 2, 48000, 32), true, wfkFloat},
        {"float 64", ExtensibleFormat(2, 48000, 64, 3), false, wfkFloat},
        {"ADPCM sub-format", ExtensibleFormat(2, 48000, 16, 2), false, wfkNone},
        {"foreign GUID", ExtensibleFormat(2, 48000, 16, 1, 0x11), false, wfkNone},
        {"cut extension",
         [] {
             TBytes f = ExtensibleFormat(2, 48000, 16, 1);
             // The GUID starts at byte 24, so 30 bytes keep only 6 of its 16, while the extension
             // size still claims all 22.
             f.resize(30);
             return f;
         }(),
         false, wfkNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteAll(dir.File("x.wav"), Riff({Chunk("fmt ", c.Format), Chunk("data", data)}));
        TWAVDecoder d;
        EXPECT_EQ(d.Open(dir.File("x.wav"), false), c.Opens);
        EXPECT_EQ(d.FormatKind(), c.Kind);
        TTagInfo info;
        // The result is not checked because some of these files are meant to be refused. What
        // counts is that the song information calls a file WAV exactly when the decoder opens it.
        info.LoadFromFile(dir.File("x.wav"));
        EXPECT_EQ(info.TagKind() == TTagInfo::tkWAV, c.Opens) << "song information disagrees";
    }
    // Float samples come out as 32-bit PCM: full scale clips, halves scale.
    TBytes floats;
    for (float f : {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -0.25f, 0.0f}) {
        uint32_t u;
        // Copies the bit pattern; a cast would convert 0.5 to the integer 0.
        std::memcpy(&u, &f, 4);
        Add32(floats, u);
    }
    WriteAll(dir.File("f.wav"),
             Riff({Chunk("fmt ", ExtensibleFormat(2, 8000, 32, 3)), Chunk("data", floats)}));
    TWAVDecoder d;
    ASSERT_TRUE(d.Open(dir.File("f.wav"), false));
    int32_t out[8];
    uint32_t size = sizeof out;
    d.Read(out, size);
    ASSERT_EQ(size, sizeof out);
    // Samples are scaled by 2^31, so 0.5 becomes 1 << 30 and -0.25 becomes -(1 << 29). 1.0 would
    // give 2^31, one more than an int32_t holds, and clips like 2.0 does, while -1.0 fits exactly
    // as INT32_MIN.
    const int32_t want[8] = {0,         1 << 30,   -(1 << 30), INT32_MAX,
                             INT32_MIN, INT32_MAX, -(1 << 29), 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], want[i]) << i;
}
