/*
 * Encodes short sections of generated songs to MP3 and reads the rings back, checking headers, bit
 * rate, length, loudness and the information frame. EncodeSection drives an encoder directly
 * through Open, Encode and Close, while two tests go further out, through TRingMaker and its
 * dispatcher and through the ringcut program. DecodeAll turns a ring into 16-bit samples and Rms
 * measures how loud a stretch of them is. Tests that need LAME or mpg123 skip themselves when the
 * library is absent, and the failure paths use a TLameLibrary with no usable candidate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "decoders/uMPG123Decoder.h"
#include "decoders/uWAVDecoder.h"
#include "platform/uDispatcher.h"
#include "platform/uGlobalFunc.h"
#include "ring/uMP3Encoder.h"
#include "ring/uRingMaker.h"
#include "ring/uWAVEncoder.h"
#include "tests/fixtures/uMPEGFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

namespace fs = std::filesystem;

// Reaches the settings this system never changes from outside.
class TConfigurableMP3Encoder : public TMP3Encoder {
public:
    using TMP3Encoder::TMP3Encoder;
    // The bounds are indexes into the bit rate table, not kbit/s: 3 and 11 mean 64 and 256.
    // Nothing here switches FVBR off again, so later settings on the same object stay variable.
    void Vbr(uint8_t MinIndex, uint8_t MaxIndex, int16_t Preset) {
        FVBR = 1;
        FVBRMinIndex = MinIndex;
        FVBRMaxIndex = MaxIndex;
        FPreset = Preset;
    }
    // OutRate is a code for OutSampleRateHz, not a rate: 1 is 32000, 2 is 44100, 3 is 48000.
    void Mode(uint8_t Mode, uint8_t OutRate) {
        FMode = Mode;
        FOutSampleRate = OutRate;
    }
};

// GTEST_SKIP returns from the function it stands in, so this must be used directly in a test body;
// inside a helper the test would carry on. The do/while makes it a single statement.
#define REQUIRE_LIBRARIES()                                                          \
    do {                                                                             \
        if (!LameLoaded()) GTEST_SKIP() << "libmp3lame0 is needed (tools/setup.sh)"; \
        if (!MPEGLibraryAvailable()) GTEST_SKIP() << "libmpg123-0 is needed";        \
    } while (0)

// From and Count are interleaved samples, not frames. A range past the end is cut short and
// averaged over what is there, and an empty one gives 0, so the division never sees zero. For the
// samples 3 and 4 the result is the root of 12.5, about 3.54.
double Rms(const std::vector<int16_t>& Pcm, size_t From, size_t Count) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = From; i < From + Count && i < Pcm.size(); ++i, ++n) {
        sum += static_cast<double>(Pcm[i]) * Pcm[i];
    }
    return n == 0 ? 0 : std::sqrt(sum / static_cast<double>(n));
}

std::vector<int16_t> DecodeAll(TDecoderModule& D) {
    std::vector<int16_t> pcm;
    std::vector<int16_t> buf(8192);
    for (;;) {
        // Size goes in as the room in bytes and comes back as the bytes delivered, so it has to be
        // set anew for each read.
        uint32_t size = static_cast<uint32_t>(buf.size() * 2);
        const bool more = D.Read(buf.data(), size);
        // The data is kept before the end is checked, because the last read may deliver samples
        // and report the end together.
        pcm.insert(pcm.end(), buf.begin(), buf.begin() + size / 2);
        if (!more) break;
    }
    return pcm;
}

// Runs a whole job through the encoder without the ring maker's thread.
bool EncodeSection(TEncoderModule& Encoder, TDecoderModule& Source, const std::string& Out,
                   int32_t Ms, int32_t FadeInMs, int32_t FadeOutMs, int32_t Channels) {
    const TAudioInfo& info = Source.FInfo;
    const int32_t align = info.BitsPerSample / 8 * info.Channels;
    // Rounds down to whole frames and adds one: 3000 ms at 44100 Hz stereo 16-bit are 529200
    // bytes, 132300 frames, so the total is 132301 * 4 = 529204. The 64-bit product is needed:
    // 15000 ms at 48000 Hz stereo gives 2880000000 before the division, too much for 32 bits.
    const auto total =
        static_cast<int32_t>((int64_t{Ms} * info.SampleRate * align / 1000 / align + 1) * align);
    // The source must be open and already stand at the section's start, since encoding reads on
    // from there.
    if (!Encoder.Open(&Source, Out, total, FadeInMs, FadeOutMs, 10000, Channels)) return false;
    uint32_t size = 0;
    while (Encoder.Encode(false, size)) {
    }
    // Close completes the file, so the ring may be read back only after it.
    Encoder.Close();
    return true;
}

}  // namespace

TEST(MP3Encoder, BitRateTableAndItsInverse) {
    const int32_t kbps[] = {32, 32, 40, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    for (int32_t i = 0; i < 13; ++i) {
        EXPECT_EQ(BitrateIndexToKbps(i), kbps[i]) << i;
        EXPECT_EQ(BitrateIndexToKbps(i + 128), kbps[i]) << "modulo 128: " << i;
        // Indexes 0 and 1 both mean 32 kbit/s, and the inverse gives 1 for 32; index 0 would not
        // come back. It is reached with 24 instead, as checked below.
        if (i > 0) {
            EXPECT_EQ(KbpsToBitrateIndex(kbps[i], 7), i);
        }
    }
    // Past the table the rate falls back to 128. 255 is first reduced to 127, which is outside the
    // table too.
    for (int32_t i : {13, 14, 100, 127, 255}) EXPECT_EQ(BitrateIndexToKbps(i), 128) << i;
    EXPECT_EQ(KbpsToBitrateIndex(24, 7), 0);
    // Rates not in the table, such as 48 or 181, return the caller's second argument; the 3 in the
    // last check shows that the fallback is not a fixed 7.
    for (int32_t k : {181, 48, 56, 0, -128, 1000}) EXPECT_EQ(KbpsToBitrateIndex(k, 7), 7) << k;
    EXPECT_EQ(KbpsToBitrateIndex(181, 3), 3);
}

TEST(MP3Encoder, PresetNamesAndSettingsText) {
    const std::pair<int16_t, const char*> names[] = {
        {0, "普通"},      {1, "低质量"},   {2, "高质量"},   {3, "语音"},
        {13, "中等"},     {6, "标准"},     {8, "极端"},     {10, "疯狂"},
        {14, "中等，快"}, {7, "标准，快"}, {9, "极端，快"}, {4, "R3MIX"},
        {-1, "普通"},     {5, "普通"},     {11, "普通"},    {1000, "普通"},
    };
    // Unknown presets, negative ones included, take the name of preset 0.
    for (const auto& [preset, name] : names) EXPECT_EQ(PresetName(preset), name) << preset;
    EXPECT_EQ(OutSampleRateHz(0), 0);
    EXPECT_EQ(OutSampleRateHz(1), 32000);
    EXPECT_EQ(OutSampleRateHz(2), 44100);
    EXPECT_EQ(OutSampleRateHz(3), 48000);
    EXPECT_EQ(OutSampleRateHz(9), 44100);

    TConfigurableMP3Encoder e;
    std::string text;
    // The defaults are pinned here, before any setter runs: 44100 Hz, stereo, constant 128 kbit/s.
    e.GetSettingsText(text);
    EXPECT_EQ(text, "44100Hz, Mode: stereo, 比特率：128Kbps, 质量(CBR)：普通");
    e.SetBitrateIndex(9);
    e.Mode(1, 3);
    e.GetSettingsText(text);
    EXPECT_EQ(text, "48000Hz, Mode: joint stereo, 比特率：192Kbps, 质量(CBR)：普通");
    e.Vbr(3, 11, 6);
    e.Mode(3, 1);
    e.GetSettingsText(text);
    EXPECT_EQ(text, "32000Hz, Mode: Mono, 动态比特(最小：64Kbps, 最大：256Kbps), 质量(VBR)：标准");
    e.Mode(2, 2);
    e.GetSettingsText(text);
    // The variable bit rate set above is still on, so just the start of the text is compared;
    // rfind at position 0 tests for a prefix.
    EXPECT_EQ(text.rfind("44100Hz, Mode: 立体声, ", 0), 0u) << text;
    EXPECT_TRUE(e.Configurable());
    if (LameLoaded()) {
        EXPECT_EQ(e.Name(), "MP3 编码器(Lame v3.100)");
        EXPECT_TRUE(e.Available());
    }
}

// Rings encoded from WAV sources and decoded back: format, bit rate, length, and fades that
// are audible where expected.
TEST(MP3Encoder, RingsDecodeBackWithTheirSettingsAndFades) {
    REQUIRE_LIBRARIES();
    struct Case {
        std::string name;
        int32_t rate, channels;  // source
        int32_t ringChannels;
        uint8_t bitrateIndex;
        int32_t kbps, outRate, outChannels;
        uint8_t outMode;
    };
    // A mono song stays mono even when two ring channels are asked for. The 22050 and 48000 Hz
    // songs both come out at 44100 Hz.
    const Case cases[] = {
        {"stereo 192", 44100, 2, 2, 9, 192, 44100, 2, 0},
        {"mono ring of a stereo song", 44100, 2, 1, 7, 128, 44100, 1, 3},
        {"22050 Hz mono song", 22050, 1, 2, 5, 96, 44100, 1, 3},
        {"48000 Hz song, index 0", 48000, 2, 2, 0, 32, 44100, 2, 0},
        {"index 13", 44100, 2, 2, 13, 128, 44100, 2, 0},
        {"index 12", 44100, 2, 2, 12, 320, 44100, 2, 0},
    };
    TTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string song = dir.File("song.wav");
        WriteWav(song, MakeTone(c.rate, c.channels, 16, c.rate * 4, 0.5));
        TWAVDecoder source;
        ASSERT_TRUE(source.Open(song, false));
        // Seek takes a fraction of the length: 0.125 of 4 s is 500 ms. The 3000 ms section then
        // ends at 3500 ms, inside the song, so the tail is quiet because of the fade and not
        // because the source ran out.
        source.Seek(0.125);  // start 500 ms into the song
        TMP3Encoder encoder;
        encoder.SetBitrateIndex(c.bitrateIndex);
        const std::string ring = dir.File("ring.mp3");
        ASSERT_TRUE(EncodeSection(encoder, source, ring, 3000, 1000, 1000, c.ringChannels));

        const std::vector<uint8_t> bytes = ReadAll(ring);
        ASSERT_GT(bytes.size(), 4u);
        ASSERT_TRUE(IsFrameHeader(bytes.data())) << "the file starts with LAME's first frame";
        const TMPEGFrameInfo header = DecodeFrameHeader(bytes.data());
        EXPECT_EQ(header.ChannelMode, c.outMode);
        EXPECT_TRUE(header.Original);
        EXPECT_FALSE(header.CRCProtected);
        EXPECT_FALSE(header.Copyright);

        TMPG123Decoder back;
        ASSERT_TRUE(back.Open(ring, false));
        EXPECT_EQ(back.FInfo.SampleRate, c.outRate);
        EXPECT_EQ(back.FInfo.Channels, c.outChannels);
        // The offsets can index the file directly because it starts with a frame and no tag comes
        // before it.
        for (const TFrameIndexEntry& e : back.FrameList()) {
            ASSERT_EQ(BitRateOf(DecodeFrameHeader(&bytes[e.Offset])), c.kbps) << "constant rate";
        }
        // The section plus LAME's start delay and end padding (under three frames).
        EXPECT_GE(back.FInfo.Duration, 3000);
        // A frame of 1152 samples lasts about 26.1 ms at 44100 Hz, taken as 27 here, which allows
        // up to 3081 ms.
        EXPECT_LE(back.FInfo.Duration, 3000 + 3 * 27);

        const std::vector<int16_t> pcm = DecodeAll(back);
        // Samples of all channels per millisecond, rounded down: 44 * 2 = 88 for stereo, where the
        // true figure is 88.2. The windows below thus start a few milliseconds early, which their
        // width absorbs.
        const size_t perMs = static_cast<size_t>(c.outRate / 1000 * c.outChannels);
        const size_t total = pcm.size();
        ASSERT_GT(total, 3000 * perMs);
        const double head = Rms(pcm, 0, 100 * perMs);
        // 1400 to 1600 ms lies after the fade-in ends at 1000 and before the fade-out starts at
        // 2000, so the tone is at full level.
        const double middle = Rms(pcm, 1400 * perMs, 200 * perMs);
        const double tail = Rms(pcm, total - 100 * perMs, 100 * perMs);
        EXPECT_GT(middle, 3000) << "the tone itself is there";
        // During the first 100 ms of a 1000 ms fade the gain is at most about a tenth, well below
        // the limit of a fifth.
        EXPECT_LT(head, middle * 0.2);
        EXPECT_LT(tail, middle * 0.2);
        // Halfway through the fade-in the tone is about half as loud.
        const double rising = Rms(pcm, 450 * perMs, 100 * perMs);
        EXPECT_GT(rising, middle * 0.3);
        EXPECT_LT(rising, middle * 0.7);
    }
}

TEST(MP3Encoder, StopEndsTheJobWithoutReading) {
    REQUIRE_LIBRARIES();
    TTempDir dir;
    const std::string song = dir.File("song.wav");
    WriteWav(song, MakeTone(44100, 2, 16, 44100));
    TWAVDecoder source;
    ASSERT_TRUE(source.Open(song, false));
    TMP3Encoder encoder;
    ASSERT_TRUE(encoder.Open(&source, dir.File("r.mp3"), 176404, 0, 0, 10000, 2));
    // Starts at 1 so that the check below proves Encode sets it to 0.
    uint32_t size = 1;
    EXPECT_FALSE(encoder.Encode(true, size));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(source.GetPosition(), 0) << "nothing was read";
    encoder.Close();
    encoder.Close();  // harmless
    EXPECT_FALSE(encoder.Encode(false, size)) << "closed";
}

TEST(MP3Encoder, WithoutLameOpenFailsAndWritesNothing) {
    TTempDir dir;
    const std::string song = dir.File("song.wav");
    WriteWav(song, MakeTone(44100, 2, 16, 44100));
    TWAVDecoder source;
    ASSERT_TRUE(source.Open(song, false));
    // Declared before the encoder that gets its address, so it is destroyed after it. The second
    // candidate loads but lacks LAME's functions.
    const TLameLibrary missing({dir.File("InExtend/libmp3lame.so"), "libm.so.6"});
    TMP3Encoder encoder(&missing);
    EXPECT_FALSE(encoder.Available());
    EXPECT_EQ(encoder.Name(), "MP3 编码器");
    EXPECT_FALSE(encoder.Open(&source, dir.File("r.mp3"), 176404, 0, 0, 10000, 2));
    EXPECT_FALSE(fs::exists(dir.File("r.mp3")));
    uint32_t size = 0;
    EXPECT_FALSE(encoder.Encode(false, size));
    TMP3Encoder none;
    // A null source is refused whether or not LAME is installed.
    EXPECT_FALSE(none.Open(nullptr, dir.File("r.mp3"), 176404, 0, 0, 10000, 2));
}

// The ring maker's MP3 jobs: an MP3 song cut to an MP3 ring at the chosen bit rate; without
// LAME the MP3 job fails with OnError while a WAV job of the same song still works.
TEST(MP3Encoder, RingMakerJobsWithAndWithoutLame) {
    REQUIRE_LIBRARIES();
    if (!HaveProgram("lame")) GTEST_SKIP() << "lame is needed (tools/setup.sh)";
    // The ring maker's events arrive through this queue, so the callbacks run while the test pumps
    // it. It is declared first and so outlives both makers.
    TQueueDispatcher dispatcher;
    TTempDir dir;
    const std::string song = dir.File("song.mp3");
    ASSERT_TRUE(MakeMp3(song, 44100, 2, 5.0, {"-b", "192"}));
    int finished = 0, errors = 0;
    auto attach = [&](TRingMaker& m) {
        m.OnFinish = [&](void*) { ++finished; };
        m.OnError = [&](void*) { ++errors; };
    };
    {
        TRingMaker maker;
        attach(maker);
        maker.Prepare(song, dtMPEG, kEncoderMP3);
        // The encoder is created by Prepare, so its bit rate can be set only between Prepare and
        // Convert.
        auto* mp3 = dynamic_cast<TMP3Encoder*>(maker.Encoder());
        ASSERT_NE(mp3, nullptr);
        mp3->SetBitrateIndex(static_cast<uint8_t>(KbpsToBitrateIndex(96, 7)));
        ASSERT_TRUE(maker.Convert(dir.File("ring.mp3"), 1000, 3000, 200, 200, 10000, 2));
        // Waits for either outcome, so a failed job ends the wait at once and not after 20 s.
        ASSERT_TRUE(dispatcher.PumpUntil([&] { return finished + errors > 0; }, 20000));
        EXPECT_EQ(finished, 1);
        TMPG123Decoder back;
        ASSERT_TRUE(back.Open(dir.File("ring.mp3"), false));
        EXPECT_EQ(BitRateOf(back.FirstFrame()), 96);
        // The section runs from 1000 to 3000 ms; 80 ms leaves room for about three frames of delay
        // and padding.
        EXPECT_NEAR(back.FInfo.Duration, 2000, 80);
    }
    // Both makers count into the same variables, so the first job's result must be cleared.
    finished = errors = 0;
    const TLameLibrary missing({dir.File("libmp3lame.so")});
    {
        TRingMaker maker;
        attach(maker);
        auto decoder = std::make_unique<TMPG123Decoder>();
        ASSERT_TRUE(decoder->Open(song, false));
        // PrepareWith takes ownership of a ready decoder and encoder, which lets the test put in
        // an encoder bound to the missing library.
        maker.PrepareWith(std::move(decoder), std::make_unique<TMP3Encoder>(&missing));
        EXPECT_FALSE(maker.Convert(dir.File("none.mp3"), 1000, 3000, 0, 0, 10000, 2));
        // Convert has already returned false, but the error event may still be queued. Pumping for
        // a fixed time delivers it and would also reveal a second one.
        dispatcher.PumpFor(50);
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(finished, 0);
        EXPECT_FALSE(fs::exists(dir.File("none.mp3")));

        // The same maker is prepared again, which shows that a failed job does not block the next
        // one.
        maker.Prepare(song, dtMPEG, kEncoderWAV);
        ASSERT_TRUE(maker.Convert(dir.File("ring.wav"), 1000, 3000, 0, 0, 10000, 2));
        ASSERT_TRUE(dispatcher.PumpUntil([&] { return finished > 0; }, 20000));
        // A 44-byte header, then 2000 ms at 176400 bytes per second plus the one extra frame of 4
        // bytes.
        EXPECT_EQ(fs::file_size(dir.File("ring.wav")), 44u + 352804u);
    }
}

// ringcut writes MP3 rings at the --bitrate of the table; with LAME pointed at a missing file
// its MP3 job fails (the ring maker's OnError) and WAV output still works.
TEST(MP3Encoder, RingcutMp3OutputAndBitrate) {
    REQUIRE_LIBRARIES();
    if (!HaveProgram("lame")) GTEST_SKIP() << "lame is needed (tools/setup.sh)";
    TTempDir dir;
    const std::string song = dir.File("song.mp3");
    ASSERT_TRUE(MakeMp3(song, 44100, 2, 4.0, {"-b", "192"}));
    const std::string ringcut = AppFolder() + "ringcut";
    ASSERT_TRUE(fs::exists(ringcut));
    struct Case {
        std::string bitrate;
        int32_t kbps;
    };
    // 24 selects index 0, which means 32 kbit/s; 181 is not in the table and falls back to 128.
    for (const Case& c : {Case{"160", 160}, Case{"24", 32}, Case{"181", 128}, Case{"320", 320}}) {
        SCOPED_TRACE(c.bitrate);
        const std::string ring = dir.File("ring.mp3");
        ASSERT_EQ(RunProgram({ringcut, "--quiet", "--start", "500", "--end", "2500", "--bitrate",
                              c.bitrate, song, ring}),
                  0);
        TMPG123Decoder back;
        ASSERT_TRUE(back.Open(ring, false));
        // The audio frames' rate: an information frame before them may need a larger one.
        const std::vector<uint8_t> bytes = ReadAll(ring);
        const TMPEGFrameInfo first = back.FirstFrame();
        // The frame's offset counts from the end of the ID3v2 tag the ring carries.
        size_t audio = static_cast<size_t>(first.Offset);
        // The tag's length is stored as four bytes of 7 bits each and leaves out its own 10-byte
        // header: bytes 0, 0, 2, 1 mean 257, so the first frame is 267 bytes in.
        if (bytes.size() > 10 && std::memcmp(bytes.data(), "ID3", 3) == 0) {
            audio += 10 + ((bytes[6] & 0x7Fu) << 21 | (bytes[7] & 0x7Fu) << 14 |
                           (bytes[8] & 0x7Fu) << 7 | (bytes[9] & 0x7Fu));
        }
        // The name of an information frame stands right after the side information, whose size
        // depends on the frame's format, so the place is worked out from the header.
        const size_t tag = audio + static_cast<size_t>(SideInfoOffset(first));
        if (tag + 4 <= bytes.size() && (std::memcmp(bytes.data() + tag, "Info", 4) == 0 ||
                                        std::memcmp(bytes.data() + tag, "Xing", 4) == 0)) {
            // Steps over the information frame, so the rate compared below is that of real audio.
            audio += FrameSizeOf(first);
        }
        ASSERT_LT(audio + 4, bytes.size());
        ASSERT_TRUE(IsFrameHeader(bytes.data() + audio));
        EXPECT_EQ(BitRateOf(DecodeFrameHeader(bytes.data() + audio)), c.kbps);
    }
    const std::string noLame = "CELDOMO_LAME_LIBRARY=" + dir.File("libmp3lame.so");
    // The variable is set through env for the child process alone; this test process keeps its own
    // LAME. A failed job ends ringcut with exit code 5.
    EXPECT_EQ(RunProgram({"env", noLame, ringcut, "--quiet", song, dir.File("x.mp3")}), 5);
    EXPECT_FALSE(fs::exists(dir.File("x.mp3")));
    EXPECT_EQ(
        RunProgram({"env", noLame, ringcut, "--quiet", "--end", "1000", song, dir.File("x.wav")}),
        0);
    EXPECT_TRUE(fs::exists(dir.File("x.wav")));
}

// Sources of other sample widths and channel counts reach LAME as 16-bit samples: the ring of
// a 24-, 32- or 8-bit song sounds like the ring of the same song in 16 bits.
TEST(MP3Encoder, OtherSampleWidthsEncodeAsTheirSixteenBitValues) {
    REQUIRE_LIBRARIES();
    TTempDir dir;
    // The checks inside are EXPECT because ASSERT returns without a value, which a lambda
    // returning samples cannot do.
    auto ringOf = [&](int32_t Channels, int32_t Bits) {
        // Appended, not "w" + ...: GCC 12 reports a false overlap in the literal's insertion.
        std::string base = "w";
        base += std::to_string(Bits);
        const std::string song = dir.File(base + ".wav");
        WriteWav(song, MakeTone(44100, Channels, Bits, 44100 * 2, 0.5));
        TWAVDecoder source;
        EXPECT_TRUE(source.Open(song, false));
        TMP3Encoder encoder;
        const std::string ring = dir.File(base + ".mp3");
        EXPECT_TRUE(EncodeSection(encoder, source, ring, 1500, 0, 0, 2));
        TMPG123Decoder back;
        EXPECT_TRUE(back.Open(ring, false));
        return DecodeAll(back);
    };
    for (int32_t channels : {2, 1}) {
        SCOPED_TRACE(channels);
        const std::vector<int16_t> reference = ringOf(channels, 16);
        ASSERT_GT(reference.size(), 44100u);
        const double signal = Rms(reference, 0, reference.size());
        EXPECT_GT(signal, 5000);
        for (int32_t bits : {24, 32, 8}) {
            SCOPED_TRACE(bits);
            const std::vector<int16_t> ring = ringOf(channels, bits);
            // Sample-by-sample comparison makes sense only for equal lengths; the 8-, 24- and
            // 32-bit rings must have the same delay and padding as the reference.
            ASSERT_EQ(ring.size(), reference.size());
            std::vector<int16_t> diff(ring.size());
            for (size_t i = 0; i < ring.size(); ++i) {
                diff[i] = static_cast<int16_t>(ring[i] - reference[i]);
            }
            // 8-bit samples have just 256 levels, so their rounding noise gets 5% of the signal;
            // the wider formats get 1%.
            EXPECT_LT(Rms(diff, 0, diff.size()), signal * (bits == 8 ? 0.05 : 0.01));
        }
    }
}

// Songs at 16 kHz and below are resampled up to 44.1 kHz by LAME: at high bit rates its
// output for a chunk outgrows a buffer sized for the input count. The ring still holds the
// whole section.
TEST(MP3Encoder, LowRateSongsAtHighBitRatesKeepTheirLength) {
    REQUIRE_LIBRARIES();
    struct Case {
        int32_t Rate, Channels;
        uint8_t BitrateIndex;
    };
    // From 8000 Hz each input frame becomes about 5.5 output frames, the strongest growth here.
    // The 22050 and 48000 Hz songs cover milder upsampling and downsampling.
    const Case cases[] = {{8000, 1, 12}, {8000, 2, 12},  {11025, 2, 12}, {16000, 1, 12},
                          {8000, 1, 9},  {22050, 2, 12}, {48000, 2, 12}};
    TTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Rate) + " Hz, " + std::to_string(c.Channels) +
                     " channels, index " + std::to_string(c.BitrateIndex));
        const std::string song = dir.File("song.wav");
        // The song lasts 16 s and the section 15 s, so a short ring cannot be blamed on the source
        // running out.
        WriteWav(song, MakeTone(c.Rate, c.Channels, 16, c.Rate * 16, 0.5));
        TWAVDecoder source;
        ASSERT_TRUE(source.Open(song, false));
        TMP3Encoder encoder;
        encoder.SetBitrateIndex(c.BitrateIndex);
        const std::string ring = dir.File("ring.mp3");
        ASSERT_TRUE(EncodeSection(encoder, source, ring, 15000, 0, 0, 2));
        TMPG123Decoder back;
        ASSERT_TRUE(back.Open(ring, false));
        const std::vector<int16_t> pcm = DecodeAll(back);
        const double seconds =
            static_cast<double>(pcm.size()) / back.FInfo.Channels / back.FInfo.SampleRate;
        EXPECT_GT(seconds, 14.99);
        // The extra 100 ms cover LAME's delay and padding, under three frames or about 80 ms, and
        // the added source frame.
        EXPECT_LT(seconds, 15.1);
    }
}

// The first frame is LAME's information frame (not the zeros LAME reserves for it), so a
// player that reads it knows the ring's exact length: ffmpeg decodes exactly the section.
TEST(MP3Encoder, RingsBeginWithLamesInformationFrame) {
    REQUIRE_LIBRARIES();
    struct Case {
        int32_t Rate, Channels;
        uint8_t BitrateIndex;
    };
    // 32 and 40 kbit/s frames are too small for LAME's tag: those rings carry a frame of ours.
    const Case cases[] = {{44100, 2, 7}, {8000, 1, 12}, {48000, 2, 9},
                          {44100, 2, 1}, {22050, 1, 2}, {44100, 1, 1}};
    TTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Rate) + " Hz, " + std::to_string(c.Channels) + " channels, " +
                     std::to_string(BitrateIndexToKbps(c.BitrateIndex)) + " kbit/s");
        const std::string song = dir.File("song.wav");
        WriteWav(song, MakeTone(c.Rate, c.Channels, 16, c.Rate * 11, 0.5));
        TWAVDecoder source;
        ASSERT_TRUE(source.Open(song, false));
        TMP3Encoder encoder;
        encoder.SetBitrateIndex(c.BitrateIndex);
        const std::string ring = dir.File("ring.mp3");
        ASSERT_TRUE(EncodeSection(encoder, source, ring, 10000, 0, 0, 2));
        const std::vector<uint8_t> bytes = ReadAll(ring);
        ASSERT_GT(bytes.size(), 200u);
        ASSERT_TRUE(IsFrameHeader(bytes.data()));
        // The tag's name follows the frame's side information; LAME's part follows its table.
        const std::string head(bytes.begin(), bytes.begin() + 200);
        EXPECT_TRUE(head.find("Info") != std::string::npos ||
                    head.find("Xing") != std::string::npos);
        // The search runs over a string built from a byte range, so zero bytes in the frame do not
        // cut it short.
        EXPECT_NE(head.find("LAME"), std::string::npos) << "LAME's own part of the frame";

        // Without ffmpeg just the exact length goes unchecked; the header checks above still run
        // for each case.
        if (!HaveProgram("ffmpeg")) continue;
        const std::string raw = dir.File("ring.raw");
        ASSERT_EQ(
            RunProgram({"ffmpeg", "-v", "error", "-y", "-i", ring, "-f", "s16le", "-ac", "1", raw}),
            0);
        // The section's frames (10 s and the one frame the count is rounded up by), at the
        // 44.1 kHz LAME writes.
        const double expected = (10.0 * c.Rate + 1) * 44100.0 / c.Rate;
        // The raw output is mono with 16-bit samples, so half the file size is the number of
        // frames.
        const double decoded = static_cast<double>(fs::file_size(raw)) / 2;
        // For the 8000 Hz song 80001 frames become about 441005.5, and the decoded count may
        // differ from that by 88 samples.
        EXPECT_NEAR(decoded, expected, 44.1 * 2) << "within 2 ms";
    }
}
