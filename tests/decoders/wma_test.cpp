/*
 * Checks the WMA decoder at three levels: buffers and packet parsing on hand-made bytes, the
 * decoding object fed directly with blocks, and the whole decoder on songs that ffmpeg generates
 * during the run. The main yardstick is ffmpeg's own 16-bit decode of the same file, compared
 * sample for sample, while ffprobe supplies packet positions and times for the index. Songs are
 * made once in a shared temporary directory and reused by later tests, so tests that damage or
 * rewrite a song work on a copy of its bytes. Tests in the song fixture are skipped when ffmpeg or
 * ffprobe is absent; the buffer and packet tests run without them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "decoders/uDecoderChoice.h"
#include "decoders/uMediaObject.h"
#include "decoders/uWMADecoder.h"
#include "decoders/uWMADecoderObject.h"
#include "platform/uDebugTrace.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;

namespace {

// A WMA song made by ffmpeg for the test run.
struct TWmaSpec {
    std::string Name;
    std::string Codec;  // wmav1 / wmav2
    int Rate;
    int Channels;
    double Seconds;
    std::string Bitrate;  // empty: ffmpeg's default
    // Puts a small video stream before the audio, so the packets carry payloads of two streams and
    // the decoder has to pick out the audio ones.
    bool VideoStream = false;
    // Adds a 2000 Hz tone as a second audio stream after the main one. The reference takes the
    // first audio stream, so decoding the wrong one shows up as differing samples.
    bool SecondAudio = false;
};

std::string Describe(const TWmaSpec& S) {
    std::ostringstream o;
    o << S.Name << " (" << S.Codec << " " << S.Rate << " Hz, " << S.Channels << " ch)";
    return o.str();
}

// Makes songs on demand and remembers them by name. One instance serves the whole run, so the
// temporary directory outlives each single test and a song costs one ffmpeg run however many tests
// use it.
class TWmaFiles {
public:
    static TWmaFiles& Get() {
        static TWmaFiles files;
        return files;
    }
    const test::TTempDir& Dir() const { return FDir; }

    // Path of the song, generated on first use; empty when ffmpeg failed.
    std::string Make(const TWmaSpec& S) {
        // The name alone is the key: two specs with the same name but different settings would
        // share the first one's file. A failed run is remembered too, as an empty path, and is not
        // tried again.
        auto it = FMade.find(S.Name);
        if (it != FMade.end()) return it->second;
        const std::string file = FDir.File(S.Name);
        std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y"};
        std::ostringstream tone;
        tone << "sine=frequency=440:sample_rate=" << S.Rate << ":duration=" << S.Seconds;
        std::ostringstream tone2;
        tone2 << "sine=frequency=1250:sample_rate=" << S.Rate << ":duration=" << S.Seconds;
        // The video source has to be added before the tones because ffmpeg numbers inputs in
        // argument order. With it the tones are inputs 1 and 2, without it 0 and 1, which is what
        // the labels a and b below follow.
        if (S.VideoStream) {
            std::ostringstream video;
            video << "color=c=blue:size=32x32:rate=10:duration=" << S.Seconds;
            args.insert(args.end(), {"-f", "lavfi", "-i", video.str()});
        }
        // A chord in the left channel and a different one in the right, so channel order
        // and content both matter.
        args.insert(args.end(),
                    {"-f", "lavfi", "-i", tone.str(), "-f", "lavfi", "-i", tone2.str()});
        const std::string a = S.VideoStream ? "1" : "0";
        const std::string b = S.VideoStream ? "2" : "1";
        // Merging the two mono tones gives channel 0 the 440 Hz tone and channel 1 the 1250 Hz
        // tone. Stereo passes them through unchanged, so swapped channels would be noticed; mono
        // takes half of each, so both tones still reach the encoder.
        std::string graph = "[" + a + ":a][" + b + ":a]amerge=inputs=2,pan=" +
                            (S.Channels == 1 ? "mono|c0=0.5*c0+0.5*c1" : "stereo|c0=c0|c1=c1") +
                            "[out]";
        if (S.SecondAudio) {
            std::ostringstream tone3;
            tone3 << "sine=frequency=2000:sample_rate=" << S.Rate << ":duration=" << S.Seconds;
            args.insert(args.end(), {"-f", "lavfi", "-i", tone3.str()});
        }
        args.insert(args.end(), {"-filter_complex", graph});
        // The order of the -map options sets the order of the streams in the file: video first,
        // then the main audio, then the extra audio. Reference and ProbeObjects rely on the main
        // audio being the first audio stream.
        if (S.VideoStream) args.insert(args.end(), {"-map", "0:v", "-c:v", "wmv1"});
        args.insert(args.end(), {"-map", "[out]"});
        if (S.SecondAudio) args.insert(args.end(), {"-map", "2:a"});
        args.insert(args.end(), {"-c:a", S.Codec});
        if (!S.Bitrate.empty()) args.insert(args.end(), {"-b:a", S.Bitrate});
        // The container is named explicitly, so .wma and .asf names both give an ASF file.
        args.insert(args.end(), {"-f", "asf", file});
        const std::string made = test::RunProgram(args) == 0 ? file : std::string();
        FMade[S.Name] = made;
        return made;
    }

    // ffmpeg's own decode of the first audio stream, as 16-bit samples.
    static std::vector<int16_t> Reference(const std::string& File) {
        // The raw file sits beside the song and is overwritten on each call, so asking for the
        // same song repeatedly is fine. A failed ffmpeg run gives an empty vector, which callers
        // have to tell apart from a real decode.
        const std::string raw = File + ".ref.raw";
        if (test::RunProgram({"ffmpeg", "-v", "error", "-y", "-i", File, "-map", "0:a:0", "-f",
                              "s16le", raw}) != 0) {
            return {};
        }
        const std::vector<uint8_t> bytes = test::ReadAll(raw);
        // Two bytes make one sample and the channels stay interleaved, so one second of 44100 Hz
        // stereo is 88200 entries. The bytes are copied as they are, which fits s16le on a
        // little-endian machine.
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

private:
    test::TTempDir FDir;
    std::map<std::string, std::string> FMade;
};

// Tests pick songs by position: 0 is the 3-second stereo wmav2 song, 4 the mono wmav1 one, 6 the
// one with video. New songs belong at the end, or those tests would silently switch to another
// file.
const std::vector<TWmaSpec>& Songs() {
    static const std::vector<TWmaSpec> songs = {
        {"v2_44k_stereo.wma", "wmav2", 44100, 2, 3.0, "128k"},
        {"v2_22k_mono.wma", "wmav2", 22050, 1, 2.5, "32k"},
        {"v2_32k_stereo.wma", "wmav2", 32000, 2, 2.0, "64k"},
        {"v1_44k_stereo.wma", "wmav1", 44100, 2, 2.0, "128k"},
        {"v1_22k_mono.wma", "wmav1", 22050, 1, 2.0, "48k"},
        {"v1_32k_mono.wma", "wmav1", 32000, 1, 2.0, ""},
        {"v2_video_stream.asf", "wmav2", 44100, 2, 2.0, "128k", true},
        {"v2_two_audio.wma", "wmav2", 32000, 2, 2.0, "64k", false, true},
    };
    return songs;
}

// Reads the whole song with a changing request size (odd, tiny, larger than the buffer).
std::vector<int16_t> DecodeAll(TDecoderModule& Decoder) {
    // One round of these sizes asks for 403977 bytes. The 3-second stereo song at 44100 Hz is
    // about 529200 bytes, so it runs into the second round when requests are filled. The odd sizes
    // make later reads start in the middle of a sample, and the chunk below must stay at least as
    // large as the biggest size.
    static const uint32_t kSizes[] = {4096, 1, 333333, 7, 65536, 1000, 4};
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> chunk(400000);
    // The limit on calls turns a decoder that never reports its end into a finished loop instead
    // of a hung test run.
    for (size_t call = 0; call < 1000000; ++call) {
        // The size goes in as the number of bytes wanted and comes back as the number delivered.
        // The bytes are appended before the return value is tested, because the call that reports
        // the end may still have delivered some.
        uint32_t size = kSizes[call % std::size(kSizes)];
        const bool more = Decoder.Read(chunk.data(), size);
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + size);
        if (!more) break;
    }
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Index of the first differing sample, or -1.
int64_t FirstDifference(const std::vector<int16_t>& A, const std::vector<int16_t>& B) {
    // When one list is a prefix of the other, the length of the shorter is returned, so {1, 2}
    // against {1, 2, 3} gives 2. Two empty lists give -1, which is why callers first check that
    // the reference has samples.
    const size_t n = std::min(A.size(), B.size());
    for (size_t i = 0; i < n; ++i) {
        if (A[i] != B[i]) return static_cast<int64_t>(i);
    }
    return A.size() == B.size() ? -1 : static_cast<int64_t>(n);
}

// (pts ms, ASF packet offset) of every media object of the first audio stream, by ffprobe.
std::vector<std::pair<int64_t, int64_t>> ProbeObjects(const std::string& File) {
    std::string out;
    test::RunProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                      "packet=pts,pos", "-of", "csv=p=0", File},
                     &out);
    std::vector<std::pair<int64_t, int64_t>> objects;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        long long pts = 0, pos = 0;
        if (std::sscanf(line.c_str(), "%lld,%lld", &pts, &pos) == 2) objects.push_back({pts, pos});
    }
    return objects;
}

// Swaps the trace sink for one that collects into a local vector and puts the previous one back
// afterwards. The restore must come before returning, because the temporary sink refers to that
// vector.
std::vector<std::string> CaptureTraces(const std::function<void()>& Action) {
    std::vector<std::string> texts;
    TDebugSink previous = SetDebugTraceSink([&](const std::string& t) { texts.push_back(t); });
    Action();
    SetDebugTraceSink(previous);
    return texts;
}

// Looks for a trace whose whole text is equal; a longer trace that merely includes the text does
// not count.
bool Contains(const std::vector<std::string>& Texts, const std::string& Text) {
    return std::find(Texts.begin(), Texts.end(), Text) != Texts.end();
}

// Skipping in SetUp keeps the test body from running, so the bodies can use ffmpeg and ffprobe
// without asking again.
class WmaSongs : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::HaveProgram("ffmpeg") || !test::HaveProgram("ffprobe")) {
            GTEST_SKIP() << "ffmpeg is needed for WMA fixtures";
        }
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// TMediaBuffer

TEST(MediaBuffer, CopyFormOwnsAZeroedCopyAndBorrowedFormUsesTheCallersBlock) {
    uint8_t source[6] = {1, 2, 3, 4, 5, 6};
    // Maximum 10 with 4 valid bytes: the first four bytes come from the source and the other six
    // must be zero. Reading up to data + 10 below is allowed because the block has the maximum
    // size, although the reported length is 4.
    TMediaBufferRef copy(TMediaBuffer::Create(10, true, 4, source));
    ASSERT_TRUE(copy);
    uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(copy->GetBufferAndLength(&data, &length), S_OK);
    EXPECT_NE(data, source);
    EXPECT_EQ(length, 4u);
    EXPECT_TRUE(copy->OwnsData());
    EXPECT_EQ(std::vector<uint8_t>(data, data + 10),
              (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0, 0, 0}));
    source[0] = 99;  // the copy is independent
    EXPECT_EQ(data[0], 1);

    TMediaBufferRef borrowed(TMediaBuffer::Create(6, false, 0, source));
    ASSERT_TRUE(borrowed);
    ASSERT_EQ(borrowed->GetBufferAndLength(&data, &length), S_OK);
    EXPECT_EQ(data, source);
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(borrowed->OwnsData());
    // Releasing the borrowed buffer must leave the stack block alone (ASan would object).
    borrowed.Reset();
    EXPECT_EQ(source[5], 6);

    // A buffer of size zero without source data is still a valid object. Starting max at 77 shows
    // that GetMaxLength really writes the zero.
    TMediaBufferRef empty(TMediaBuffer::Create(0, true, 0, nullptr));
    ASSERT_TRUE(empty);
    uint32_t max = 77;
    EXPECT_EQ(empty->GetMaxLength(&max), S_OK);
    EXPECT_EQ(max, 0u);
}

TEST(MediaBuffer, LengthAndPointerRules) {
    TMediaBufferRef b(TMediaBuffer::Create(8, true, 0, nullptr));
    ASSERT_TRUE(b);
    struct Case {
        uint32_t length;
        HRESULT result;
    };
    uint32_t length = 0;
    // The maximum itself, 8, is accepted and 9 is the first refused length. The largest 32-bit
    // value would pass a check that treated it as a signed -1. The value set last, 5, is the one
    // read back below.
    for (const Case& c : {Case{0, S_OK}, Case{8, S_OK}, Case{9, E_INVALIDARG},
                          Case{0xFFFFFFFFu, E_INVALIDARG}, Case{5, S_OK}}) {
        EXPECT_EQ(b->SetLength(c.length), c.result) << c.length;
    }
    // Either output pointer may be null as long as the other is given; asking for nothing at all
    // is the E_POINTER case below.
    ASSERT_EQ(b->GetBufferAndLength(nullptr, &length), S_OK);
    EXPECT_EQ(length, 5u);  // refused lengths left it alone
    EXPECT_EQ(b->GetMaxLength(nullptr), E_POINTER);
    EXPECT_EQ(b->GetBufferAndLength(nullptr, nullptr), E_POINTER);
}

TEST(MediaBuffer, QueryInterfaceAndReferenceCounting) {
    TMediaBuffer* b = TMediaBuffer::Create(4, true, 0, nullptr);
    ASSERT_NE(b, nullptr);
    // A new buffer starts with a count of zero, so the first AddRef returns 1. A caller that keeps
    // the raw pointer must take this reference before any Release.
    EXPECT_EQ(b->AddRef(), 1u);
    void* object = reinterpret_cast<void*>(1);
    const TGuid other = MEDIATYPE_Audio;
    struct Case {
        const TGuid* iid;
        HRESULT result;
    };
    for (const Case& c :
         {Case{&IID_IMediaBuffer, S_OK}, Case{&IID_IUnknown, S_OK}, Case{&other, E_NOINTERFACE}}) {
        // The pointer is preset to a non-null value so that the failing query is seen to clear it.
        // The failing query must add no reference either, or the countdown below would be one too
        // high: 1 + 2 gives 3, then 2, 1, 0.
        object = reinterpret_cast<void*>(1);
        EXPECT_EQ(b->QueryInterface(*c.iid, &object), c.result);
        EXPECT_EQ(object, c.result == S_OK ? static_cast<void*>(b) : nullptr);
    }
    EXPECT_EQ(b->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // Two successful queries added two references.
    EXPECT_EQ(b->Release(), 2u);
    EXPECT_EQ(b->Release(), 1u);
    EXPECT_EQ(b->Release(), 0u);  // freed here; LeakSanitizer checks nothing is left
}

// ---------------------------------------------------------------------------------------
// Packet parsing on hand-made packets

namespace {

// Writes packet fields in the little-endian order ASF uses, lowest byte first: U16(0x1234) appends
// 0x34, then 0x12. Values too large for a field lose their upper bits without notice.
struct TPacketBuilder {
    std::vector<uint8_t> Bytes;
    void U8(uint32_t v) { Bytes.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v) {
        U8(v & 0xFF);
        U8(v >> 8);
    }
    void U32(uint32_t v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void Fill(size_t n, uint8_t v) { Bytes.insert(Bytes.end(), n, v); }
};

// Error correction 0x82 + 2 bytes; length flags; property flags 0x5D (stream byte, object
// number byte, offset dword, replicated length byte).
TPacketBuilder PacketHeader(uint8_t LengthFlags) {
    TPacketBuilder b;
    b.U8(0x82);
    b.U16(0);
    b.U8(LengthFlags);
    b.U8(0x5D);
    return b;
}

// Writes the header of one payload and leaves the data to the caller. With 8 replicated bytes and
// a length it takes 1 + 1 + 4 + 1 + 8 + 2 = 17 bytes. A negative length leaves out the length
// field, as a single-payload packet requires, and gives 15.
void Payload(TPacketBuilder& B, uint8_t Stream, uint32_t ObjectOffset, uint32_t Replicated,
             int Length, uint32_t Time = 5000) {
    B.U8(Stream);
    B.U8(1);  // media object number
    B.U32(ObjectOffset);
    B.U8(Replicated);
    // A replicated length of 1 marks a compressed payload: the single byte is the time step
    // between grouped objects. From 8 up the data starts with object size and presentation time.
    // Other lengths have no defined content and are filled with zeros.
    if (Replicated == 1) {
        B.U8(0);
    } else if (Replicated >= 8) {
        B.U32(100);
        B.U32(Time);
        B.Fill(Replicated - 8, 0);
    } else {
        B.Fill(Replicated, 0);
    }
    if (Length >= 0) B.U16(static_cast<uint32_t>(Length));
}

}  // namespace

TEST(ASFPacket, LocatesPayloadsAndReportsMalformedFields) {
    struct Case {
        std::string name;
        std::vector<uint8_t> packet;
        bool parsed;
        std::vector<std::pair<uint32_t, uint32_t>> payloads;  // offset, length
        std::vector<std::string> traces;
    };
    std::vector<Case> cases;
    {
        // Two payloads (multiple-payload flag, byte padding, word payload lengths).
        TPacketBuilder b = PacketHeader(0x09);
        b.U8(10);  // padding
        b.U32(1234);
        b.U16(40);
        // The top bits select word-sized payload lengths and the low six bits hold the payload
        // count, here 2.
        b.U8(0x80 | 2);
        Payload(b, 1, 0, 8, 20);
        b.Fill(20, 0xAA);
        Payload(b, 2, 0, 8, 10);
        b.Fill(10, 0xBB);
        // The packet header is 5 bytes plus 1 for padding, 4 for send time, 2 for duration and 1
        // for the count, 13 in all. So the first data starts at 30 and the second at 30 + 20 + 17
        // = 67.
        const uint32_t first = 13 + 17;  // packet header, then one payload header
        cases.push_back({"two payloads", b.Bytes, true, {{first, 20}, {first + 20 + 17, 10}}, {}});
        // The declared padding is appended to the stored packet only, so its size grows from 77 to
        // 87 bytes and the second payload still ends where the padding begins.
        cases.back().packet.resize(b.Bytes.size() + 10, 0);
    }
    {
        // One payload taking the rest of the packet up to the padding.
        TPacketBuilder b = PacketHeader(0x08);
        b.U8(5);
        b.U32(0);
        b.U16(0);
        Payload(b, 1, 0, 8, -1);
        // Without a length field the parser has to derive it: the packet is 62 bytes, the data
        // starts at 27 and 5 bytes are padding, which leaves 30.
        const uint32_t start = static_cast<uint32_t>(b.Bytes.size());
        b.Fill(30, 0x11);
        b.Fill(5, 0);
        cases.push_back({"single payload", b.Bytes, true, {{start, 30}}, {}});
    }
    {
        // A word packet-length field larger than the packet: warned and limited.
        TPacketBuilder b = PacketHeader(0x40);
        b.U16(5000);
        b.U32(0);
        b.U16(0);
        Payload(b, 1, 0, 8, -1);
        const uint32_t start = static_cast<uint32_t>(b.Bytes.size());
        b.Fill(16, 0x22);
        // The limit is the true packet size, here 28 header bytes plus 16 data bytes, so the trace
        // reads 5000>44 and the payload still gets 16 bytes.
        const auto size = static_cast<uint32_t>(b.Bytes.size());
        cases.push_back({"plen beyond packet",
                         b.Bytes,
                         true,
                         {{start, 16}},
                         {"Warning! plen>packetsize! (5000>" + std::to_string(size) + ")"}});
    }
    {
        // The second payload's length runs past the end: only the first is kept.
        TPacketBuilder b = PacketHeader(0x01);
        b.U32(0);
        b.U16(0);
        b.U8(0x80 | 2);
        Payload(b, 1, 0, 8, 4);
        const uint32_t start = static_cast<uint32_t>(b.Bytes.size());
        b.Fill(4, 0x33);
        // This payload announces 900 bytes but 6 follow. Parsing still succeeds with the payloads
        // found before it, so one bad length does not cost the whole packet.
        Payload(b, 1, 0, 8, 900);
        b.Fill(6, 0x44);
        cases.push_back({"payload past the end", b.Bytes, true, {{start, 4}}, {}});
    }
    {
        // Short replicated data and a compressed payload are reported.
        TPacketBuilder b = PacketHeader(0x01);
        b.U32(0);
        b.U16(0);
        b.U8(0x80 | 2);
        Payload(b, 1, 0, 4, 3);
        const uint32_t start = static_cast<uint32_t>(b.Bytes.size());
        b.Fill(3, 0x55);
        Payload(b, 1, 0, 1, 6);
        const uint32_t compressed = static_cast<uint32_t>(b.Bytes.size());
        // Inside a group each object is preceded by its length byte. The first byte here announces
        // 102 bytes in a payload of 6, so the group cannot add up and is reported, yet the payload
        // is still listed.
        b.Fill(6, 0x66);
        cases.push_back(
            {"rlen 4 and compressed",
             b.Bytes,
             true,
             {{start, 3}, {compressed, 6}},
             {"nknown segment type (rlen): $4", "ASF_parser: warning! groups total <> len(6)"}});
    }
    {
        // The flags promise a padding byte and a payload count, but the packet ends after the
        // property flags. Failing to read the fixed fields makes the parse return false, unlike a
        // bad payload.
        TPacketBuilder b = PacketHeader(0x09);
        cases.push_back({"header cut short", b.Bytes, false, {}, {}});
    }
    {
        // Without error-correction data the first byte is the length-type flags.
        TPacketBuilder b;
        // The high bit is clear, which is how the parser can tell this byte from the
        // error-correction flag 0x82. The data then starts at 2 + 4 + 2 + 15 = 23.
        b.U8(0x00);
        b.U8(0x5D);
        b.U32(0);
        b.U16(0);
        Payload(b, 1, 0, 8, -1);
        const uint32_t start = static_cast<uint32_t>(b.Bytes.size());
        b.Fill(12, 0x77);
        cases.push_back({"no error correction", b.Bytes, true, {{start, 12}}, {}});
    }

    for (const Case& c : cases) {
        TASFPacket packet;
        bool parsed = false;
        const auto traces = CaptureTraces([&] {
            parsed = ParseASFPacket(c.packet.data(), static_cast<uint32_t>(c.packet.size()), true,
                                    packet);
        });
        EXPECT_EQ(parsed, c.parsed) << c.name;
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (uint32_t i = 0; i < packet.PayloadCount; ++i) {
            got.push_back({packet.Payloads[i].Offset, packet.Payloads[i].Length});
        }
        EXPECT_EQ(got, c.payloads) << c.name;
        // Traces are compared as complete lists in order, so the well-formed cases also prove that
        // nothing was reported.
        EXPECT_EQ(traces, c.traces) << c.name;
    }
}

// ---------------------------------------------------------------------------------------
// Whole songs against ffmpeg's own decode

TEST_F(WmaSongs, DecodedPcmEqualsFfmpegSampleForSample) {
    for (const TWmaSpec& spec : Songs()) {
        SCOPED_TRACE(Describe(spec));
        const std::string file = TWmaFiles::Get().Make(spec);
        ASSERT_FALSE(file.empty()) << "ffmpeg could not make the fixture";
        const std::vector<int16_t> reference = TWmaFiles::Reference(file);
        // Guards the comparison: an empty reference would match an empty decode. The shortest
        // songs here, two seconds of 22050 Hz mono, have about 44100 samples, well above the
        // limit.
        ASSERT_GT(reference.size(), 10000u);

        TWMADecoder decoder;
        ASSERT_TRUE(decoder.Open(file, false));
        EXPECT_EQ(decoder.FInfo.SampleRate, spec.Rate);
        EXPECT_EQ(decoder.FInfo.Channels, spec.Channels);
        EXPECT_EQ(decoder.FInfo.BitsPerSample, 16);
        EXPECT_GT(decoder.FInfo.BitRate, 0);

        const std::vector<int16_t> pcm = DecodeAll(decoder);
        EXPECT_EQ(pcm.size(), reference.size());
        EXPECT_EQ(FirstDifference(pcm, reference), -1);

        // The length agrees with the decoded audio within one packet's time.
        const double decodedMs =
            1000.0 * static_cast<double>(reference.size()) / (spec.Channels * spec.Rate);
        ASSERT_GT(decoder.TotalPackets(), 0u);
        const double packetMs = decodedMs / static_cast<double>(decoder.TotalPackets());
        EXPECT_NEAR(decoder.FInfo.Duration, decodedMs, packetMs + 1.0);
        decoder.Close();
    }
}

TEST_F(WmaSongs, ChoiceAndFactoryGiveTheWmaDecoder) {
    const std::string file = TWmaFiles::Get().Make(Songs()[0]);
    ASSERT_FALSE(file.empty());
    auto decoder = CreateDecoder(dtWMA);
    ASSERT_NE(decoder, nullptr);
    EXPECT_NE(dynamic_cast<TWMADecoder*>(decoder.get()), nullptr);
    TDecoderSet set;
    EXPECT_EQ(ChooseDecoder(set, file, false), dtWMA);
    EXPECT_GT(set.Get(dtWMA)->FInfo.Duration, 2500);
}

TEST_F(WmaSongs, IndexMatchesTheObjectsFfprobeSees) {
    // The second song interleaves video payloads, so packet times must come from the audio stream
    // and not from whichever payload stands first.
    for (const TWmaSpec& spec : {Songs()[0], Songs()[6]}) {
        SCOPED_TRACE(Describe(spec));
        const std::string file = TWmaFiles::Get().Make(spec);
        ASSERT_FALSE(file.empty());
        // The time of a packet is that of the first media object starting in it.
        std::map<int64_t, int64_t> firstPts;
        // Several objects can share a packet position; emplace keeps the first time seen and
        // ignores the later ones. The map also sorts by position, which gives the packet order
        // that the index is compared with.
        for (const auto& [pts, pos] : ProbeObjects(file)) firstPts.emplace(pos, pts);
        ASSERT_FALSE(firstPts.empty());

        TWMADecoder decoder;
        ASSERT_TRUE(decoder.Open(file, false));
        const auto& index = decoder.PacketIndex();
        ASSERT_EQ(index.size(), firstPts.size());
        size_t i = 0;
        for (const auto& [pos, pts] : firstPts) {
            EXPECT_EQ(index[i].Offset, pos) << i;
            EXPECT_EQ(index[i].Time, pts) << i;
            ++i;
        }
        EXPECT_EQ(index.front().Offset, decoder.FirstPacketOffset());
    }
}

TEST_F(WmaSongs, SeeksByIndexLandOnThePacketOfTheTarget) {
    const TWmaSpec& spec = Songs()[0];
    const std::string file = TWmaFiles::Get().Make(spec);
    ASSERT_FALSE(file.empty());
    const std::vector<int16_t> reference = TWmaFiles::Reference(file);
    TWMADecoder decoder;
    ASSERT_TRUE(decoder.Open(file, false));
    // A copy, so the expected values stay fixed while the decoder below is moved about and read to
    // its end.
    const auto index = decoder.PacketIndex();
    ASSERT_GT(index.size(), 4u);
    const int32_t duration = decoder.FInfo.Duration;
    // Blocks decode to at most this many samples; the first ones after a jump start from a
    // fresh decoder state, so they are excluded from the comparison.
    const size_t warmUp = 2 * 2048 * spec.Channels;

    // From the second value on, each seek starts from a decoder that has been read to its end, so
    // a seek must also bring a finished decoder back to work.
    for (double percent : {0.0, 0.1, 0.37, 0.5, 0.99, 1.0}) {
        SCOPED_TRACE(percent);
        decoder.Seek(percent);
        const int64_t t = static_cast<int64_t>(std::trunc(duration * percent));
        size_t expected = 0;
        for (size_t i = 0; i < index.size(); ++i) {
            // The target is the last packet whose time is not after t. With packets at 0, 400 and
            // 800 ms and t = 500, it is number 1. At 1.0 this normally leaves the last packet, so
            // the seek does not run past the index.
            if (index[i].Time <= t) expected = i;
        }
        EXPECT_EQ(decoder.PacketNo(), static_cast<int64_t>(expected));
        EXPECT_EQ(decoder.NextPacketOffset(), index[expected].Offset);
        EXPECT_EQ(decoder.GetPosition(), index[expected].Time);
        if (percent == 0.0) {
            EXPECT_EQ(decoder.NextPacketOffset(), decoder.FirstPacketOffset());
            EXPECT_EQ(decoder.GetPosition(), 0);
        }

        const std::vector<int16_t> tail = DecodeAll(decoder);
        if (percent == 0.0) {
            // From the start the decoder is in its initial state: the whole song again.
            EXPECT_EQ(FirstDifference(tail, reference), -1);
            continue;
        }
        // Time turned into interleaved samples: a packet at 1000 ms in this song skips 1000 / 1000
        // * 44100 * 2 = 88200 samples.
        const double skippedSamples = index[expected].Time / 1000.0 * spec.Rate * spec.Channels;
        EXPECT_NEAR(static_cast<double>(tail.size()),
                    static_cast<double>(reference.size()) - skippedSamples,
                    static_cast<double>(warmUp));
        // Both vectors are lined up at their ends, since where the tail begins is known only
        // roughly. A tail no longer than the warm-up, as may follow a seek near the end, leaves
        // nothing to compare.
        if (tail.size() > warmUp) {
            const size_t compare = tail.size() - warmUp;
            EXPECT_TRUE(std::equal(tail.end() - static_cast<ptrdiff_t>(compare), tail.end(),
                                   reference.end() - static_cast<ptrdiff_t>(compare)));
        }
    }
}

TEST_F(WmaSongs, SharedOpenSeeksByPacketNumber) {
    const std::string file = TWmaFiles::Get().Make(Songs()[0]);
    ASSERT_FALSE(file.empty());
    TWMADecoder decoder;
    // Opening in shared mode builds no packet index, so duration and seek targets are computed
    // from file size, packet size and bit rate instead.
    ASSERT_TRUE(decoder.Open(file, true));
    EXPECT_TRUE(decoder.PacketIndex().empty());
    const uint64_t total = decoder.TotalPackets();
    ASSERT_GT(total, 4u);
    // Whole seconds from the size and the maximum bit rate.
    const double bytes = static_cast<double>(test::ReadAll(file).size()) -
                         static_cast<double>(decoder.FirstPacketOffset());
    // With 49000 bytes after the header, 49000 * 8 / 128000 is 3.06, cut to 3 seconds and reported
    // as 3000 ms. The constant must match the bit rate of the first song.
    EXPECT_EQ(decoder.FInfo.Duration, std::trunc(bytes * 8 / 128000.0) * 1000);
    // Seeking to 1.0 gives packet number total, one past the last packet, so its offset lies just
    // behind the packets. The seek to 0.5 after the loop shows that the decoder can return from
    // there.
    for (double percent : {0.5, 0.25, 0.0, 1.0}) {
        SCOPED_TRACE(percent);
        decoder.Seek(percent);
        // Halves go to the even packet (8.5 -> 8 for 17 packets).
        const auto packet =
            static_cast<int64_t>(std::nearbyint(percent * static_cast<double>(total)));
        EXPECT_EQ(decoder.PacketNo(), packet);
        EXPECT_EQ(decoder.NextPacketOffset(),
                  decoder.FirstPacketOffset() + packet * decoder.PacketSize());
    }
    decoder.Seek(0.5);
    const std::vector<int16_t> rest = DecodeAll(decoder);
    EXPECT_GT(rest.size(), 0u);
    EXPECT_LT(rest.size(), TWmaFiles::Reference(file).size());
}

// ---------------------------------------------------------------------------------------
// Files the decoder refuses

namespace {

// Offset of the first occurrence of a 16-byte object identifier.
size_t FindObject(const std::vector<uint8_t>& Bytes, const std::vector<uint8_t>& Id) {
    auto it = std::search(Bytes.begin(), Bytes.end(), Id.begin(), Id.end());
    return it == Bytes.end() ? std::string::npos : static_cast<size_t>(it - Bytes.begin());
}

const std::vector<uint8_t> kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                              0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const std::vector<uint8_t> kDataObject = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// Overwrites four bytes in place, lowest first. The vector is not enlarged, so the field must
// already lie inside it.
void Put32(std::vector<uint8_t>& B, size_t At, uint32_t V) {
    for (int i = 0; i < 4; ++i) B[At + i] = static_cast<uint8_t>(V >> (8 * i));
}
void Put64(std::vector<uint8_t>& B, size_t At, uint64_t V) {
    Put32(B, At, static_cast<uint32_t>(V));
    Put32(B, At + 4, static_cast<uint32_t>(V >> 32));
}

}  // namespace

TEST_F(WmaSongs, RefusesOtherAudioAndVariablePackets) {
    const auto& dir = TWmaFiles::Get().Dir();
    const std::string mp3 = dir.File("mp3_in_asf.asf");
    ASSERT_EQ(test::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=44100:duration=1", "-c:a",
                                "libmp3lame", "-f", "asf", mp3}),
              0);
    const std::string pcm = dir.File("pcm_in_asf.asf");
    ASSERT_EQ(test::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=44100:duration=1", "-c:a",
                                "pcm_s16le", "-f", "asf", pcm}),
              0);
    const std::string song = TWmaFiles::Get().Make(Songs()[0]);
    ASSERT_FALSE(song.empty());
    std::vector<uint8_t> bytes = test::ReadAll(song);
    const size_t props = FindObject(bytes, kFileProperties);
    ASSERT_NE(props, std::string::npos);
    // An object starts with a 16-byte identifier and an 8-byte size, so its fields begin at 24.
    // The minimum packet size is at 68 from there and the maximum at 72; changing just one of them
    // is enough to declare variable packets.
    Put32(bytes, props + 24 + 68, 1600);  // minimum packet size differs from the maximum
    const std::string variable = dir.File("variable_packets.wma");
    test::WriteAll(variable, bytes);
    const std::string wav = dir.File("tone.wav");
    test::WriteWav(wav, test::MakeTone(44100, 2, 16, 4410));

    struct Case {
        std::string file;
        std::string trace;  // expected diagnostic, or empty
    };
    // The PCM file is expected to get as far as the decoding object, which refuses the format and
    // causes the trace. The entries with an empty trace demand only that opening fails.
    for (const Case& c :
         {Case{mp3, ""}, Case{variable, ""}, Case{wav, ""}, Case{pcm, "can not set DMO input type"},
          Case{dir.File("missing.wma"), ""}}) {
        SCOPED_TRACE(c.file);
        TWMADecoder decoder;
        bool opened = true;
        const auto traces = CaptureTraces([&] { opened = decoder.Open(c.file, false); });
        EXPECT_FALSE(opened);
        if (!c.trace.empty()) {
            EXPECT_TRUE(Contains(traces, c.trace));
        }
        // After a failed open, Close must be harmless, and a read must return false and set the
        // size to 0, so that a caller does not play whatever is in its buffer.
        decoder.Close();
        uint32_t size = 100;
        uint8_t buffer[100];
        EXPECT_FALSE(decoder.Read(buffer, size));
        EXPECT_EQ(size, 0u);
    }
    TDecoderSet set;
    EXPECT_NE(ChooseDecoder(set, mp3, false), dtWMA);
}

TEST_F(WmaSongs, BadInputFailsOrEndsCleanly) {
    const std::string song = TWmaFiles::Get().Make(Songs()[6]);  // with a video stream
    ASSERT_FALSE(song.empty());
    const std::vector<uint8_t> good = test::ReadAll(song);
    const size_t props = FindObject(good, kFileProperties);
    const size_t data = FindObject(good, kDataObject);
    ASSERT_NE(props, std::string::npos);
    ASSERT_NE(data, std::string::npos);
    // The data object has 50 bytes before its first packet: identifier 16, size 8, file identifier
    // 16, packet count 8 and 2 reserved. That also puts the packet count at data + 40, where cases
    // below change it.
    const size_t first = data + 50;

    struct Case {
        std::string name;
        std::function<void(std::vector<uint8_t>&)> change;
        // False means that opening must fail. True means that opening may go either way, but a
        // decoder that did open must still end its output and survive a seek.
        bool mayOpen;
    };
    // Lambdas that use the found offsets capture them by reference, so they must run before this
    // test ends. The sizes of 1 << 40 and 1 << 33 have zeros in their low 32 bits: read as 32-bit
    // numbers, they would look like zero.
    std::vector<Case> cases = {
        {"cut in the header object", [](auto& b) { b.resize(20); }, false},
        {"cut after the header fields", [](auto& b) { b.resize(40); }, false},
        {"cut inside the header", [&](auto& b) { b.resize(props + 50); }, false},
        {"cut before the data object", [&](auto& b) { b.resize(data + 10); }, false},
        {"no packets", [&](auto& b) { b.resize(first); }, true},
        {"cut inside a packet", [&](auto& b) { b.resize(first + 5000); }, true},
        {"header size past the file", [](auto& b) { Put64(b, 16, 1ull << 40); }, false},
        {"object size past the header", [&](auto& b) { Put64(b, props + 16, 1ull << 33); }, false},
        {"object size zero", [&](auto& b) { Put64(b, props + 16, 0); }, false},
        {"object size below its own header", [&](auto& b) { Put64(b, props + 16, 10); }, false},
        {"object count huge", [](auto& b) { Put32(b, 24, 0xFFFFFFFFu); }, true},
        {"packet size zero",
         [&](auto& b) {
             Put32(b, props + 24 + 68, 0);
             Put32(b, props + 24 + 72, 0);
         },
         false},
        {"packet size past the file",
         [&](auto& b) {
             Put32(b, props + 24 + 68, 0x7FFFFFFF);
             Put32(b, props + 24 + 72, 0x7FFFFFFF);
         },
         false},
        {"zero packets declared", [&](auto& b) { Put64(b, data + 40, 0); }, true},
        {"zero packets and no play duration",
         [&](auto& b) {
             Put64(b, data + 40, 0);
             Put64(b, props + 24 + 40, 0);
         },
         true},
        {"data object size past the file", [&](auto& b) { Put64(b, data + 16, ~0ull); }, true},
        {"packet lengths larger than the packet",
         [&](auto& b) {
             // Every packet claims a dword packet length of 0xFFFFFFFF.
             for (size_t p = first; p + 3200 <= b.size(); p += 3200) {
                 // Byte 3 holds the length flags, after the three bytes of error correction.
                 // Setting both bits of 0x60 makes the parser take a dword packet length from the
                 // bytes that follow, which also moves every later field.
                 b[p + 3] = static_cast<uint8_t>(b[p + 3] | 0x60);
             }
         },
         true},
        {"payload lengths past the packet end",
         [&](auto& b) {
             for (size_t p = first; p + 3200 <= b.size(); p += 3200) b[p + 29] = 0xFF;
         },
         true},
    };
    // Bytes flipped all over the packets.
    for (int seed = 1; seed <= 12; ++seed) {
        cases.push_back({"scrambled " + std::to_string(seed),
                         [=](auto& b) {
                             // The generator starts from the seed alone, so a failing case gives
                             // the same bytes on each run. Each step is 1 to 97 bytes, and the
                             // header before the first packet stays intact so that the file can
                             // still open. The seed is captured by value because the loop variable
                             // is gone when the lambda runs.
                             uint32_t x = 2463534242u * seed;
                             for (size_t i = first; i < b.size(); i += 1 + x % 97) {
                                 x ^= x << 13;
                                 x ^= x >> 17;
                                 x ^= x << 5;
                                 b[i] = static_cast<uint8_t>(x);
                             }
                         },
                         true});
    }

    const std::string file = TWmaFiles::Get().Dir().File("bad.wma");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the intact bytes, so changes do not add up. One file name is
        // reused for the damaged copies; the decoder lives inside the inner loop and is destroyed
        // before the next write.
        std::vector<uint8_t> bytes = good;
        c.change(bytes);
        test::WriteAll(file, bytes);
        for (bool shared : {false, true}) {
            TWMADecoder decoder;
            const bool opened = decoder.Open(file, shared);
            if (!c.mayOpen) {
                EXPECT_FALSE(opened);
            }
            if (!opened) continue;
            EXPECT_GE(decoder.FInfo.Duration, 0);
            (void)DecodeAll(decoder);  // must end: DecodeAll gives up after 1e6 calls
            uint32_t size = 4096;
            std::vector<uint8_t> buffer(size);
            // A further read after the end must report the end again. This also catches a decode
            // that stopped merely because DecodeAll ran out of calls.
            EXPECT_FALSE(decoder.Read(buffer.data(), size));
            decoder.Seek(0.5);
            (void)decoder.GetPosition();
            (void)DecodeAll(decoder);
        }
    }
}

// ---------------------------------------------------------------------------------------
// The decoding object on its own

namespace {

const std::vector<uint8_t> kAudioMedia = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                          0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

// The audio stream's format block and the concatenated payloads of an ffmpeg-made song.
struct TWmaStream {
    std::vector<uint8_t> Format;  // WAVEFORMATEX with its extra bytes
    std::vector<uint8_t> Payloads;
    uint32_t BlockAlign = 0;
    int Channels = 0;
    int Rate = 0;
};

// On failure the result is incomplete: Format is empty when no audio stream is found, and Payloads
// is empty when the file does not open. Payloads of every stream are joined without looking at the
// stream number, so the song should hold a single stream.
TWmaStream LoadStream(const std::string& File) {
    TWmaStream s;
    const std::vector<uint8_t> bytes = test::ReadAll(File);
    const size_t audio = FindObject(bytes, kAudioMedia);
    if (audio == std::string::npos) return s;
    // The format block follows the stream type at a distance of 54 bytes: two 16-byte identifiers,
    // an 8-byte time offset, two 4-byte lengths, a 2-byte flag field and 4 reserved bytes.
    const uint8_t* wf = bytes.data() + audio + 54;
    const TWaveFormatEx format = LoadWaveFormatEx(wf);
    s.Format.assign(wf, wf + kWaveFormatExSize + format.cbSize);
    s.BlockAlign = format.nBlockAlign;
    s.Channels = format.nChannels;
    s.Rate = static_cast<int>(format.nSamplesPerSec);
    TWMADecoder decoder;
    // Shared mode is enough here, since just the first packet offset and the packet size are
    // needed. The loop then walks the packets in the bytes already read and ignores an incomplete
    // last one.
    if (!decoder.Open(File, true)) return s;
    TASFPacket packet;
    for (size_t at = static_cast<size_t>(decoder.FirstPacketOffset());
         at + decoder.PacketSize() <= bytes.size(); at += decoder.PacketSize()) {
        ParseASFPacket(bytes.data() + at, decoder.PacketSize(), false, packet);
        for (uint32_t i = 0; i < packet.PayloadCount; ++i) {
            const TASFPayload& p = packet.Payloads[i];
            const uint8_t* d = bytes.data() + at + p.Offset;
            s.Payloads.insert(s.Payloads.end(), d, d + p.Length);
        }
    }
    return s;
}

// The result points into Format, so the vector must stay alive and unmoved while the type is in
// use. The subtype is the PCM one with its first field replaced by the format tag, the usual way
// to name wave formats.
TDMOMediaType InputType(const std::vector<uint8_t>& Format) {
    TDMOMediaType t;
    t.majortype = MEDIATYPE_Audio;
    t.subtype = MEDIASUBTYPE_PCM;
    t.subtype.Data1 = LoadWaveFormatEx(Format.data()).wFormatTag;
    t.formattype = FORMAT_WaveFormatEx;
    t.cbFormat = static_cast<uint32_t>(Format.size());
    t.pbFormat = Format.data();
    return t;
}

// PCM output type; its format block lives in Block.
TDMOMediaType OutputType(int Channels, int Rate, int Bits, uint8_t* Block) {
    TWaveFormatEx pcm;
    pcm.wFormatTag = 1;
    pcm.nChannels = static_cast<uint16_t>(Channels);
    pcm.nSamplesPerSec = static_cast<uint32_t>(Rate);
    pcm.wBitsPerSample = static_cast<uint16_t>(Bits);
    pcm.nBlockAlign = static_cast<uint16_t>(Channels * Bits / 8);
    pcm.nAvgBytesPerSec = pcm.nBlockAlign * pcm.nSamplesPerSec;
    StoreWaveFormatEx(pcm, Block);
    TDMOMediaType t;
    t.majortype = MEDIATYPE_Audio;
    t.subtype = MEDIASUBTYPE_PCM;
    t.formattype = FORMAT_WaveFormatEx;
    t.cbFormat = kWaveFormatExSize;
    t.pbFormat = Block;
    return t;
}

std::unique_ptr<TWMADecoderObject> TypedObject(const TWmaStream& S) {
    auto object = TWMADecoderObject::Create();
    if (!object) return nullptr;
    uint8_t block[kWaveFormatExSize];
    const TDMOMediaType in = InputType(S.Format);
    const TDMOMediaType out = OutputType(S.Channels, S.Rate, 16, block);
    // The input type has to be set first, because the object checks the output type against it. If
    // either is refused the caller gets null.
    if (object->SetInputType(0, &in, 0) != S_OK || object->SetOutputType(0, &out, 0) != S_OK) {
        return nullptr;
    }
    return object;
}

// Takes every output the object holds, in calls of at most Capacity bytes.
HRESULT Drain(TMediaObject& Object, std::vector<uint8_t>& Pcm, uint32_t Capacity,
              int* Calls = nullptr) {
    std::vector<uint8_t> block(Capacity);
    for (;;) {
        TMediaBufferRef out(TMediaBuffer::Create(Capacity, false, 0, block.data()));
        TDMOOutputDataBuffer buffer;
        buffer.pBuffer = out.Get();
        uint32_t status = 0;
        const HRESULT hr = Object.ProcessOutput(0, 1, &buffer, &status);
        if (hr != S_OK && hr != S_FALSE) return hr;
        uint32_t length = 0;
        out->GetBufferAndLength(nullptr, &length);
        Pcm.insert(Pcm.end(), block.begin(), block.begin() + length);
        if (Calls != nullptr) ++*Calls;
        if ((buffer.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE) == 0) return S_OK;
    }
}

// The buffer owns a copy of the data, so the object may keep a reference after this call without
// depending on the caller's memory. The const_cast only satisfies the parameter type; the copying
// form reads from the source.
HRESULT Feed(TMediaObject& Object, const uint8_t* Data, size_t Size, uint32_t Flags) {
    TMediaBufferRef in(TMediaBuffer::Create(static_cast<uint32_t>(Size), true,
                                            static_cast<uint32_t>(Size),
                                            const_cast<uint8_t*>(Data)));
    return Object.ProcessInput(0, in.Get(), Flags, 0, 0);
}

std::vector<int16_t> AsSamples(const std::vector<uint8_t>& Bytes) {
    std::vector<int16_t> s(Bytes.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), Bytes.data(), s.size() * 2);
    return s;
}

}  // namespace

TEST_F(WmaSongs, DecodingObjectGathersBlocksFromAnySplitOfTheInput) {
    for (const TWmaSpec& spec : {Songs()[0], Songs()[4]}) {
        SCOPED_TRACE(Describe(spec));
        const std::string file = TWmaFiles::Get().Make(spec);
        ASSERT_FALSE(file.empty());
        const TWmaStream stream = LoadStream(file);
        ASSERT_GT(stream.Payloads.size(), 10u * stream.BlockAlign);
        const std::vector<int16_t> reference = TWmaFiles::Reference(file);

        // Pieces that cut blocks anywhere: single bytes, primes, several blocks at once.
        const size_t pieces[] = {1, 17, stream.BlockAlign + 5, 3 * stream.BlockAlign - 1, 2};
        auto object = TypedObject(stream);
        ASSERT_NE(object, nullptr);
        std::vector<uint8_t> pcm;
        size_t at = 0;
        for (size_t k = 0; at < stream.Payloads.size(); ++k) {
            const size_t n = std::min(pieces[k % std::size(pieces)], stream.Payloads.size() - at);
            ASSERT_EQ(Feed(*object, stream.Payloads.data() + at, n,
                           at == 0 ? DMO_INPUT_DATA_BUFFERF_SYNCPOINT : 0),
                      S_OK);
            // The output must be emptied after each piece, because the object refuses new input
            // while output is waiting.
            ASSERT_EQ(Drain(*object, pcm, 1 << 20), S_OK);
            at += n;
        }
        // Marks the end of the input, so that the samples still held for overlap come out. Without
        // it the result would be shorter than the reference.
        ASSERT_EQ(object->Discontinuity(0), S_OK);
        ASSERT_EQ(Drain(*object, pcm, 1 << 20), S_OK);
        EXPECT_EQ(FirstDifference(AsSamples(pcm), reference), -1);
    }
}

TEST_F(WmaSongs, DecodingObjectHandsOutWholeFramesInSmallBuffers) {
    const std::string file = TWmaFiles::Get().Make(Songs()[0]);
    ASSERT_FALSE(file.empty());
    const TWmaStream stream = LoadStream(file);
    const std::vector<int16_t> reference = TWmaFiles::Reference(file);
    auto object = TypedObject(stream);
    ASSERT_NE(object, nullptr);

    // Ten blocks at once; 1001-byte buffers take 250 stereo frames each.
    const size_t ten = 10u * stream.BlockAlign;
    // Ten whole blocks produce far more than one small buffer can take, which leaves the object
    // with waiting output for the checks below.
    ASSERT_EQ(Feed(*object, stream.Payloads.data(), ten, DMO_INPUT_DATA_BUFFERF_SYNCPOINT), S_OK);
    std::vector<uint8_t> first;
    {
        std::vector<uint8_t> block(1001);
        TMediaBufferRef out(TMediaBuffer::Create(1001, false, 0, block.data()));
        TDMOOutputDataBuffer buffer;
        buffer.pBuffer = out.Get();
        uint32_t status = 0;
        ASSERT_EQ(object->ProcessOutput(0, 1, &buffer, &status), S_OK);
        uint32_t length = 0;
        out->GetBufferAndLength(nullptr, &length);
        // A stereo frame takes 4 bytes, so 1001 bytes hold 250 frames, or 1000 bytes. The odd byte
        // stays unused; filling it would split a sample between two buffers.
        EXPECT_EQ(length, 1000u);
        EXPECT_NE(buffer.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE, 0u);
        first.assign(block.begin(), block.begin() + length);
    }
    // More input is refused while output waits.
    EXPECT_EQ(Feed(*object, stream.Payloads.data() + ten, stream.BlockAlign, 0),
              DMO_E_NOTACCEPTING);
    std::vector<uint8_t> pcm = first;
    int calls = 0;
    ASSERT_EQ(Drain(*object, pcm, 1001, &calls), S_OK);
    // At least 8 * 2048 frames of 4 bytes, 65536 bytes, must come out in portions of up to 1000,
    // so well over 20 calls are expected.
    EXPECT_GT(calls, 20);
    EXPECT_EQ(pcm.size() % 4, 0u);
    // Nothing is left: an empty call reports no output.
    {
        std::vector<uint8_t> block(64);
        TMediaBufferRef out(TMediaBuffer::Create(64, false, 0, block.data()));
        TDMOOutputDataBuffer buffer;
        buffer.pBuffer = out.Get();
        EXPECT_EQ(object->ProcessOutput(0, 1, &buffer, nullptr), S_FALSE);
    }
    const std::vector<int16_t> samples = AsSamples(pcm);
    ASSERT_LE(samples.size(), reference.size());
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), reference.begin()));
    // The first superframe and the last held frame give no samples yet.
    EXPECT_GE(samples.size(), 8u * 2048 * 2);
}

TEST_F(WmaSongs, SyncPointInputDropsAPartialBlockAndFlushStartsAfresh) {
    const std::string file = TWmaFiles::Get().Make(Songs()[0]);
    ASSERT_FALSE(file.empty());
    const TWmaStream stream = LoadStream(file);
    const std::vector<int16_t> reference = TWmaFiles::Reference(file);
    const uint8_t* blocks = stream.Payloads.data();
    const size_t six = 6u * stream.BlockAlign;

    for (bool flush : {false, true}) {
        SCOPED_TRACE(flush ? "flush" : "sync point");
        auto object = TypedObject(stream);
        ASSERT_NE(object, nullptr);
        std::vector<uint8_t> pcm;
        if (flush) {
            // Decoded output and held input are both dropped by a flush.
            ASSERT_EQ(Feed(*object, blocks + stream.BlockAlign * 20, six + 100, 0), S_OK);
            ASSERT_EQ(object->Flush(), S_OK);
            ASSERT_EQ(Feed(*object, blocks, six, 0), S_OK);
        } else {
            // Half a block from elsewhere, then the song's start marked as a sync point.
            ASSERT_EQ(Feed(*object, blocks + 7, stream.BlockAlign / 2, 0), S_OK);
            ASSERT_EQ(Drain(*object, pcm, 1 << 20), S_OK);
            EXPECT_TRUE(pcm.empty());
            ASSERT_EQ(Feed(*object, blocks, six, DMO_INPUT_DATA_BUFFERF_SYNCPOINT), S_OK);
        }
        ASSERT_EQ(Drain(*object, pcm, 1 << 20), S_OK);
        const std::vector<int16_t> samples = AsSamples(pcm);
        // As in the test before, two of the blocks give no samples yet, so six blocks yield at
        // least 4 * 2048 * 2 = 16384.
        ASSERT_GE(samples.size(), 4u * 2048 * 2);
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), reference.begin()));
    }
}

TEST_F(WmaSongs, DecodingObjectTypeRules) {
    const std::string file = TWmaFiles::Get().Make(Songs()[0]);
    ASSERT_FALSE(file.empty());
    const TWmaStream stream = LoadStream(file);
    ASSERT_FALSE(stream.Format.empty());

    struct InputCase {
        std::string name;
        std::function<void(std::vector<uint8_t>&, TDMOMediaType&)> change;
        HRESULT result;
    };
    // Writes a little-endian word into the format block. The offsets used below are 0 for the
    // format tag, 2 for the channel count and 12 for the block align.
    auto patch16 = [](std::vector<uint8_t>& f, size_t at, uint16_t v) {
        f[at] = static_cast<uint8_t>(v);
        f[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    // DMO_E_INVALIDTYPE stands for a type description that is malformed, and
    // DMO_E_TYPE_NOT_ACCEPTED for a readable one the decoder does not support. A cbFormat of 20
    // leaves 2 bytes after the 18-byte structure, fewer than its extra bytes need. The MPEG case
    // changes tag and subtype together, so that they agree and the codec itself is the reason.
    const std::vector<InputCase> inputs = {
        {"as found", [](auto&, auto&) {}, S_OK},
        {"not audio", [](auto&, auto& t) { t.majortype = FORMAT_WaveFormatEx; }, DMO_E_INVALIDTYPE},
        {"no format block", [](auto&, auto& t) { t.pbFormat = nullptr; }, DMO_E_INVALIDTYPE},
        {"format shorter than its extra bytes", [](auto&, auto& t) { t.cbFormat = 20; },
         DMO_E_INVALIDTYPE},
        {"subtype of another tag", [](auto&, auto& t) { t.subtype.Data1 = 0x160; },
         DMO_E_TYPE_NOT_ACCEPTED},
        {"MPEG audio",
         [&](auto& f, auto& t) {
             patch16(f, 0, 0x55);
             t.subtype.Data1 = 0x55;
         },
         DMO_E_TYPE_NOT_ACCEPTED},
        {"three channels", [&](auto& f, auto&) { patch16(f, 2, 3); }, DMO_E_TYPE_NOT_ACCEPTED},
        {"block align 0", [&](auto& f, auto&) { patch16(f, 12, 0); }, DMO_E_TYPE_NOT_ACCEPTED},
    };
    for (const InputCase& c : inputs) {
        SCOPED_TRACE(c.name);
        auto object = TWMADecoderObject::Create();
        ASSERT_NE(object, nullptr);
        std::vector<uint8_t> format = stream.Format;
        TDMOMediaType type = InputType(format);
        c.change(format, type);
        // Points the type at the changed block again, except in the case that cleared the pointer
        // on purpose.
        if (type.pbFormat != nullptr) type.pbFormat = format.data();
        EXPECT_EQ(object->SetInputType(0, &type, 0), c.result);
        // The object has a single input stream, numbered 0, and a wrong index is reported as such
        // whether or not the type itself is good.
        EXPECT_EQ(object->SetInputType(1, &type, 0), DMO_E_INVALIDSTREAMINDEX);
    }

    auto object = TWMADecoderObject::Create();
    ASSERT_NE(object, nullptr);
    uint8_t block[kWaveFormatExSize];
    const TDMOMediaType in = InputType(stream.Format);
    // Output needs an input type first; a test-only input type is not kept.
    TDMOMediaType out = OutputType(stream.Channels, stream.Rate, 16, block);
    EXPECT_EQ(object->SetOutputType(0, &out, 0), DMO_E_TYPE_NOT_SET);
    EXPECT_EQ(object->SetInputType(0, &in, DMO_SET_TYPEF_TEST_ONLY), S_OK);
    EXPECT_EQ(object->SetOutputType(0, &out, 0), DMO_E_TYPE_NOT_SET);
    ASSERT_EQ(object->SetInputType(0, &in, 0), S_OK);
    uint32_t size = 0, alignment = 0;
    // The output size depends on both types, so setting the input alone is not enough. The same
    // holds for feeding data.
    EXPECT_EQ(object->GetOutputSizeInfo(0, &size, &alignment), DMO_E_TYPE_NOT_SET);
    EXPECT_EQ(Feed(*object, stream.Payloads.data(), 100, 0), DMO_E_TYPE_NOT_SET);

    struct OutputCase {
        int channels, rate, bits;
        HRESULT result;
    };
    // Each refused case differs from the input in one respect: bit depth, rate or channel count.
    // The accepted one comes last because the size query below needs an output type that is set.
    for (const OutputCase& c :
         {OutputCase{stream.Channels, stream.Rate, 8, DMO_E_TYPE_NOT_ACCEPTED},
          OutputCase{stream.Channels, 48000, 16, DMO_E_TYPE_NOT_ACCEPTED},
          OutputCase{1, stream.Rate, 16, DMO_E_TYPE_NOT_ACCEPTED},
          OutputCase{stream.Channels, stream.Rate, 16, S_OK}}) {
        out = OutputType(c.channels, c.rate, c.bits, block);
        EXPECT_EQ(object->SetOutputType(0, &out, 0), c.result) << c.bits << " " << c.rate;
    }
    ASSERT_EQ(object->GetOutputSizeInfo(0, &size, &alignment), S_OK);
    // One stereo frame of 16-bit samples is 4 bytes. The buffer size must cover at least one block
    // of 2048 such frames, 8192 bytes.
    EXPECT_EQ(alignment, 4u);
    EXPECT_GE(size, 2048u * 4);
    EXPECT_EQ(object->GetOutputSizeInfo(0, nullptr, &alignment), E_POINTER);
}

// ---------------------------------------------------------------------------------------
// Compressed payloads (groups of small media objects), made by rewriting ffmpeg's packets

namespace {

enum class TRewrite { Grouped, Fragmented };

// Rewrites every packet of an ffmpeg-made song. Grouped: each audio payload becomes a
// one-object group (replicated length 1, the presentation time in the offset field, then
// [length][object]). Fragmented: each payload is split into two fragments of its object.
std::vector<uint8_t> Rewritten(const std::string& File, TRewrite How) {
    std::vector<uint8_t> bytes = test::ReadAll(File);
    TWMADecoder decoder;
    if (!decoder.Open(File, true)) return {};
    const uint32_t size = decoder.PacketSize();
    TASFPacket packet;
    for (size_t at = static_cast<size_t>(decoder.FirstPacketOffset()); at + size <= bytes.size();
         at += size) {
        const std::vector<uint8_t> old(bytes.begin() + static_cast<ptrdiff_t>(at),
                                       bytes.begin() + static_cast<ptrdiff_t>(at + size));
        if (!ParseASFPacket(old.data(), size, false, packet)) return {};
        TPacketBuilder b;
        b.U8(0x82);
        b.U16(0);
        b.U8(0x11);  // multiple payloads, word padding length
        b.U8(0x5D);
        b.U16(0);  // padding, filled in below
        b.Bytes.insert(b.Bytes.end(), old.begin() + 6, old.begin() + 12);  // send time, duration
        const uint32_t count = packet.PayloadCount * (How == TRewrite::Fragmented ? 2 : 1);
        // The payload count has six bits, so 63 is the limit. Splitting doubles the count and can
        // reach it with half as many payloads.
        if (count > 63) return {};
        b.U8(0x80 | count);
        for (uint32_t i = 0; i < packet.PayloadCount; ++i) {
            const TASFPayload& p = packet.Payloads[i];
            // Both forms need the presentation time and an object that starts in this payload, so
            // a payload continuing an earlier object makes the rewrite give up.
            if (!p.HasTime || p.ObjectOffset != 0) return {};
            const auto object = old.begin() + p.Offset;
            if (How == TRewrite::Grouped) {
                // The length of an object inside a group is a single byte, so larger objects
                // cannot be grouped.
                if (p.Length > 255) return {};
                b.U8(p.Stream);
                b.U8(i);
                b.U32(p.PresentationTime);
                b.U8(1);
                b.U8(0);  // presentation-time delta
                // The payload holds the length byte and the object, hence one more than the
                // object: an object of 185 bytes makes a payload of 186.
                b.U16(p.Length + 1);
                b.U8(p.Length);
                b.Bytes.insert(b.Bytes.end(), object, object + p.Length);
                continue;
            }
            // The name says half, but the cut is at one third, so the two pieces differ in size.
            // An object of 100 bytes becomes 33 bytes at offset 0 and 67 at offset 33; both carry
            // the same object number and full size, which lets a reader join them.
            const uint32_t half = p.Length / 3;
            for (const auto& [from, length] : {std::pair{0u, half}, {half, p.Length - half}}) {
                b.U8(p.Stream);
                b.U8(i);
                b.U32(from);
                b.U8(8);
                b.U32(p.Length);
                b.U32(p.PresentationTime);
                b.U16(length);
                b.Bytes.insert(b.Bytes.end(), object + from, object + from + length);
            }
        }
        if (b.Bytes.size() > size) return {};
        // The padding field was reserved as two bytes, so filling it in does not alter the size.
        // With 3100 bytes used of 3200 the padding is 100, stored as 100 and 0 at offsets 5 and 6.
        const auto padding = static_cast<uint32_t>(size - b.Bytes.size());
        b.Bytes[5] = static_cast<uint8_t>(padding);
        b.Bytes[6] = static_cast<uint8_t>(padding >> 8);
        b.Fill(padding, 0);
        std::copy(b.Bytes.begin(), b.Bytes.end(), bytes.begin() + static_cast<ptrdiff_t>(at));
    }
    return bytes;
}

}  // namespace

TEST_F(WmaSongs, GroupedAndFragmentedPayloadsDecodeLikeTheirObjects) {
    struct Case {
        TRewrite how;
        TWmaSpec spec;
    };
    // Grouping needs objects of at most 255 bytes. At 32 kbit/s a block of 2048 frames takes about
    // 186 bytes, while the 128 kbit/s song needs about 743, so the grouped case has a song of its
    // own.
    for (const Case& c :
         {Case{TRewrite::Grouped, {"v2_44k_32k.wma", "wmav2", 44100, 2, 2.0, "32k"}},
          Case{TRewrite::Fragmented, Songs()[0]}}) {
        SCOPED_TRACE(Describe(c.spec));
        const std::string file = TWmaFiles::Get().Make(c.spec);
        ASSERT_FALSE(file.empty());
        const std::vector<uint8_t> rewritten = Rewritten(file, c.how);
        ASSERT_FALSE(rewritten.empty());
        const std::string changed = TWmaFiles::Get().Dir().File("rewritten.wma");
        test::WriteAll(changed, rewritten);
        const std::vector<int16_t> reference = TWmaFiles::Reference(file);
        // ffmpeg reads the rewritten file as the original: the rewriting is sound.
        ASSERT_EQ(TWmaFiles::Reference(changed), reference);

        TWMADecoder original;
        ASSERT_TRUE(original.Open(file, false));
        TWMADecoder decoder;
        bool opened = false;
        std::vector<std::string> traces =
            CaptureTraces([&] { opened = decoder.Open(changed, false); });
        ASSERT_TRUE(opened);
        EXPECT_EQ(decoder.FInfo.Duration, original.FInfo.Duration);
        ASSERT_EQ(decoder.PacketIndex().size(), original.PacketIndex().size());
        // Times must survive the rewrite even though a grouped payload stores its time in the
        // offset field. Reading that field as an offset would lose the start of the object.
        for (size_t i = 0; i < decoder.PacketIndex().size(); ++i) {
            EXPECT_EQ(decoder.PacketIndex()[i].Time, original.PacketIndex()[i].Time) << i;
        }
        std::vector<int16_t> pcm;
        // The traces from opening are replaced here, so the check below covers those made while
        // decoding.
        traces = CaptureTraces([&] { pcm = DecodeAll(decoder); });
        EXPECT_EQ(FirstDifference(pcm, reference), -1);
        EXPECT_TRUE(traces.empty());  // every group adds up to its payload
    }
}
