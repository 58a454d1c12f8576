/*
 * Checks what TTagInfo reports about a song file: its kind, its bit rate in kbit/s and whether
 * that rate varies. The tests build songs in a temporary directory, with encoders or byte by byte,
 * load them and compare the answers with fixed numbers or with a rate worked out from the finished
 * file. Several tests load one file after another into a single TTagInfo, so a load must replace
 * everything the previous one left. A rate of -1 means that none is known; -2 is used only by the
 * tests themselves. The last test needs no file and checks how ShownBitRate chooses between the
 * header's rate and the decoder's.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "decoders/uMPEGInfo.h"
#include "decoders/uTagInfo.h"
#include "decoders/uTagReaders.h"
#include "tests/fixtures/uMPEGFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

// Length of the generated songs, and also the divisor wherever a rate is worked out from a file's
// size. A song made with another length must not be measured with OggAudioRate.
constexpr double kSeconds = 3.0;

// The first argument is a copy, so a caller can put the same bytes into several files without
// changing them.
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The top byte is widened before the shift: as a plain int, a value of 0x80 or more moved up by 24
// bits would not fit. The lower three stay below 2^24 and need no cast.
uint32_t LE32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

// Lowest byte first whatever the machine's own order: 2000 (0x7D0) is stored as D0 07 00 00.
void PutLE32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An APEv2 tag (footer only) holding one item, placed at the end of a file.
std::vector<uint8_t> ApeTag(uint32_t declaredSize = 0, uint32_t declaredItems = 1) {
    // An item is the value's length, flags, the key with a closing zero, then the value without
    // one. Here that is 4 + 4 + 5 + 1 + 7 = 21 bytes.
    std::vector<uint8_t> items;
    const std::string value = "Fixture";
    PutLE32(items, static_cast<uint32_t>(value.size()));
    PutLE32(items, 0);
    for (char c : std::string("Title")) items.push_back(static_cast<uint8_t>(c));
    items.push_back(0);
    items.insert(items.end(), value.begin(), value.end());
    std::vector<uint8_t> tag = items;
    for (char c : std::string("APETAGEX")) tag.push_back(static_cast<uint8_t>(c));
    PutLE32(tag, 2000);
    // The size in an APEv2 footer counts the items and the footer itself, so the honest value is
    // 21 + 32 = 53. An argument of 0 asks for that; any other value goes in unchanged, which lets
    // a test make the tag lie about its size.
    PutLE32(tag, declaredSize != 0 ? declaredSize : static_cast<uint32_t>(items.size() + 32));
    PutLE32(tag, declaredItems);
    PutLE32(tag, 0);
    // Eight reserved zero bytes complete the footer: 8 for the magic word, four fields of 4, and
    // these 8 make 32.
    tag.resize(tag.size() + 8, 0);
    return tag;
}

// Encodes a tone with ffmpeg into FileName (the codec chosen by the arguments).
bool FfmpegTone(const std::string& fileName, const std::vector<std::string>& codecArgs) {
    // The source WAV lies beside the result and is removed whether or not ffmpeg succeeds. ffmpeg
    // picks the container from the result's extension, so callers whose file name has none must
    // pass "-f".
    const std::string wav = fileName + ".src.wav";
    WriteWav(wav, MakeTone(44100, 2, 16, static_cast<int64_t>(44100 * kSeconds)));
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-i", wav};
    args.insert(args.end(), codecArgs.begin(), codecArgs.end());
    args.push_back(fileName);
    const int rc = RunProgram(args);
    unlink(wav.c_str());
    return rc == 0;
}

// Bit rate of the frame header at Offset, read straight from the file's bytes.
int32_t HeaderRateAt(const std::string& fileName, size_t offset) {
    const std::vector<uint8_t> bytes = ReadAll(fileName);
    // -2 says that the fixture itself is wrong. It must differ from -1, which TTagInfo gives as a
    // genuine answer for an unknown rate.
    if (offset + 4 > bytes.size() || !IsFrameHeader(bytes.data() + offset)) return -2;
    return BitRateOf(DecodeFrameHeader(bytes.data() + offset));
}

// kbit/s of the audio pages of an Ogg file of kSeconds: the pages after the last header page
// (granule position 0) divided by the duration.
int32_t OggAudioRate(const std::string& fileName) {
    const std::vector<uint8_t> bytes = ReadAll(fileName);
    size_t audioStart = 0;
    // Stopping 27 bytes before the end, the length of a page's fixed header, keeps the reads of
    // the granule position inside the buffer. That position is 8 bytes long, from offset 6, and is
    // tested as two halves.
    for (size_t at = 0; at + 27 <= bytes.size(); ++at) {
        if (std::memcmp(&bytes[at], "OggS", 4) != 0) continue;
        if (LE32(&bytes[at + 6]) != 0 || LE32(&bytes[at + 10]) != 0) {
            audioStart = at;
            break;
        }
    }
    // Bytes per second divided by 125 is kbit/s: 48000 bytes over 3 seconds are 16000 a second, so
    // 128. If no page has a granule position above 0, audioStart stays 0 and the whole file is
    // counted.
    return static_cast<int32_t>(std::lround((bytes.size() - audioStart) / kSeconds / 125.0));
}

bool NeedTools() { return HaveProgram("lame") && HaveProgram("ffmpeg"); }

struct TFixture {
    // More than a label for failures: the test expects VariableRate to be true exactly when this
    // text contains "VBR", so rewording it can change what is checked.
    const char* what;
    std::function<bool(const std::string&)> make;
    int kind;
    // the expected bit rate, worked out from the file itself
    std::function<int32_t(const std::string&)> rate;
};

// Takes a file name it ignores, so that a known rate can be bound into the same slot as the
// functions that measure the file.
int32_t Fixed(int32_t kbps, const std::string&) { return kbps; }

TPcm Tone(int32_t rate, int32_t channels, int32_t bits) {
    return MakeTone(rate, channels, bits, static_cast<int64_t>(rate * kSeconds));
}

}  // namespace

TEST(TagInfo, BitRateOfEachFamily) {
    if (!NeedTools()) GTEST_SKIP() << "lame and ffmpeg are needed (tools/setup.sh)";
    using std::placeholders::_1;
    // WAV rates are sample rate x channels x bits, rounded to the nearest kbit/s: 22050 x 1 x 16
    // is 352.8 and must give 353, while 44100 x 2 x 16 is 1411.2 and gives 1411. The offset 5010
    // in the ID3v2 case is the 10-byte tag header plus its 5000 bytes.
    const TFixture fixtures[] = {
        {"MP3 CBR 128",
         [](const std::string& f) {
             return MakeMp3(f, 44100, 2, kSeconds, {"-b", "128"});
         },
         TTagInfo::tkMPEG, std::bind(Fixed, 128, _1)},
        {"MP3 CBR 320 at 48 kHz",
         [](const std::string& f) {
             return MakeMp3(f, 48000, 2, kSeconds, {"-b", "320"});
         },
         TTagInfo::tkMPEG, std::bind(Fixed, 320, _1)},
        {"MPEG-2 MP3 CBR 64",
         [](const std::string& f) {
             return MakeMp3(f, 22050, 1, kSeconds, {"-b", "64"});
         },
         TTagInfo::tkMPEG, std::bind(Fixed, 64, _1)},
        // VBR: the rate of the first frame (the one carrying the Xing tag), not the average
        {"MP3 VBR",
         [](const std::string& f) {
             return MakeMp3(f, 44100, 2, kSeconds, {"-V", "6"});
         },
         TTagInfo::tkMPEG, [](const std::string& f) { return HeaderRateAt(f, 0); }},
        {"MP3 VBR after a 5000-byte ID3v2 tag",
         [](const std::string& f) {
             if (!MakeMp3(f, 44100, 2, kSeconds, {"-V", "6"})) return false;
             WriteAll(f, Cat(Id3v2Tag(5000), ReadAll(f)));
             return true;
         },
         TTagInfo::tkMPEG, [](const std::string& f) { return HeaderRateAt(f, 5010); }},
        {"MPEG-2 MP3 VBR",
         [](const std::string& f) {
             return MakeMp3(f, 22050, 2, kSeconds, {"-V", "6"});
         },
         TTagInfo::tkMPEG, [](const std::string& f) { return HeaderRateAt(f, 0); }},
        {"Ogg Vorbis",
         [](const std::string& f) {
             return FfmpegTone(f, {"-c:a", "libvorbis", "-q:a", "4", "-f", "ogg"});
         },
         TTagInfo::tkOgg, OggAudioRate},
        {"WMA 128",
         [](const std::string& f) {
             return FfmpegTone(f, {"-c:a", "wmav2", "-b:a", "128k", "-f", "asf"});
         },
         TTagInfo::tkWMA, std::bind(Fixed, 128, _1)},
        {"WMA 64",
         [](const std::string& f) {
             return FfmpegTone(f, {"-c:a", "wmav1", "-b:a", "64k", "-f", "asf"});
         },
         TTagInfo::tkWMA, std::bind(Fixed, 64, _1)},
        {"WAV 44100 Hz 16-bit stereo",
         [](const std::string& f) {
             WriteWav(f, Tone(44100, 2, 16));
             return true;
         },
         TTagInfo::tkWAV, std::bind(Fixed, 1411, _1)},
        {"WAV 22050 Hz 16-bit mono",
         [](const std::string& f) {
             WriteWav(f, Tone(22050, 1, 16));
             return true;
         },
         TTagInfo::tkWAV, std::bind(Fixed, 353, _1)},
        {"WAV 8000 Hz 8-bit mono",
         [](const std::string& f) {
             WriteWav(f, Tone(8000, 1, 8));
             return true;
         },
         TTagInfo::tkWAV, std::bind(Fixed, 64, _1)},
        // the APE tag names the kind, the WAV header still gives the rate
        {"WAV with an APE tag",
         [](const std::string& f) {
             WriteWav(f, Tone(44100, 2, 16));
             WriteAll(f, Cat(ReadAll(f), ApeTag()));
             return true;
         },
         TTagInfo::tkAPE, std::bind(Fixed, 1411, _1)},
        {"unknown bytes with an APE tag",
         [](const std::string& f) {
             WriteAll(f, Cat(std::vector<uint8_t>(4000, 0x11), ApeTag()));
             return true;
         },
         TTagInfo::tkAPE, std::bind(Fixed, -1, _1)},
    };
    TTempDir dir;
    TTagInfo info;
    int n = 0;
    for (const TFixture& fx : fixtures) {
        SCOPED_TRACE(fx.what);
        // The names carry no extension, so the kind has to be found from the content.
        const std::string file = dir.File("song" + std::to_string(n++));
        ASSERT_TRUE(fx.make(file));
        EXPECT_TRUE(info.LoadFromFile(file));
        EXPECT_EQ(info.TagKind(), fx.kind);
        // Measured only after make has written the file. The -2 check that follows separates a
        // badly built fixture from a wrong answer by TTagInfo.
        const int32_t expected = fx.rate(file);
        EXPECT_GT(expected, -2) << "fixture has no frame header where it should";
        EXPECT_EQ(info.GetBitRate(), expected);
        // LAME marks a constant rate with "Info", a variable one with "Xing".
        EXPECT_EQ(info.VariableRate(), std::string(fx.what).find("VBR") != std::string::npos);
    }
}

TEST(TagInfo, VbrRateIsTheFirstFramesNotTheAverage) {
    if (!NeedTools()) GTEST_SKIP() << "lame is needed (tools/setup.sh)";
    TTempDir dir;
    const std::string file = dir.File("vbr.mp3");
    ASSERT_TRUE(MakeMp3(file, 44100, 2, kSeconds, {"-V", "6"}));
    const double average = ReadAll(file).size() * 8.0 / kSeconds / 1000.0;
    TTagInfo info;
    ASSERT_TRUE(info.LoadFromFile(file));
    const int32_t rate = info.GetBitRate();
    EXPECT_EQ(rate, HeaderRateAt(file, 0));
    // Without a clear gap between the first frame's rate and the average, the check above would
    // pass whichever of the two was reported.
    EXPECT_GT(std::abs(rate - average), 10.0) << "the fixture cannot tell the two apart";

    // When no frame header lies within the bytes looked at after the tag, the reader's own
    // (average) rate is reported instead of nothing.
    const std::string far = dir.File("far.mp3");
    // The average expected below comes from the original file. Counting the 4000 zero bytes as
    // audio would add 4000 x 8 / 3 / 1000, about 10.7 kbit/s, well outside the tolerance of 3.
    WriteAll(far, Cat(Cat(Id3v2Tag(100), std::vector<uint8_t>(4000, 0)), ReadAll(file)));
    ASSERT_TRUE(info.LoadFromFile(far));
    EXPECT_NEAR(info.GetBitRate(), average, 3.0);
}

TEST(TagInfo, NothingReadMeansNoRateAtAll) {
    TTempDir dir;
    const std::string wav = dir.File("song.wav");
    WriteWav(wav, Tone(44100, 2, 16));
    const std::vector<uint8_t> wavBytes = ReadAll(wav);
    const std::string cdTrack = dir.File("Track01.cda");  // a CD track entry: 44 bytes
    WriteAll(cdTrack, std::vector<uint8_t>(wavBytes.begin(), wavBytes.begin() + 44));
    const std::string small = dir.File("small.wav");
    // Like the 44-byte file, this one begins with the bytes of a good WAV, so a valid start alone
    // must not be enough for a load to succeed.
    WriteAll(small, std::vector<uint8_t>(wavBytes.begin(), wavBytes.begin() + 127));
    const std::string noise = dir.File("noise.bin");
    std::mt19937 random(3);
    std::vector<uint8_t> bytes(5000);
    // An MPEG frame sync starts with a byte of 0xFF, and clearing the top bit rules that value
    // out. The fixed seed gives the same bytes on every run.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() & 0x7F);  // no frame sync
    WriteAll(noise, bytes);

    TTagInfo info;
    EXPECT_EQ(info.GetBitRate(), -1);  // nothing loaded yet
    // Besides the files written above, the list holds a name that was never created and the
    // directory itself.
    for (const std::string& file : {cdTrack, small, dir.File("missing.mp3"), dir.Path(), noise}) {
        SCOPED_TRACE(file);
        // A good song goes in before each bad one, so a rate or kind left over from it would show
        // as 1411 or tkWAV instead of -1 and tkNone.
        ASSERT_TRUE(info.LoadFromFile(wav));
        ASSERT_EQ(info.GetBitRate(), 1411);
        EXPECT_FALSE(info.LoadFromFile(file));
        EXPECT_EQ(info.TagKind(), TTagInfo::tkNone);
        EXPECT_EQ(info.GetBitRate(), -1) << "the previous song's rate was reported";
    }
}

TEST(TagInfo, CorruptHeadersAndTagsAreHarmless) {
    if (!NeedTools()) GTEST_SKIP() << "lame and ffmpeg are needed (tools/setup.sh)";
    TTempDir dir;
    const std::string mp3 = dir.File("src.mp3");
    const std::string ogg = dir.File("src.ogg");
    const std::string wma = dir.File("src.wma");
    ASSERT_TRUE(MakeMp3(mp3, 44100, 2, 1.0, {"-b", "128"}));
    ASSERT_TRUE(FfmpegTone(ogg, {"-c:a", "libvorbis"}));
    ASSERT_TRUE(FfmpegTone(wma, {"-c:a", "wmav2"}));
    const std::vector<uint8_t> mp3Bytes = ReadAll(mp3);
    const std::vector<uint8_t> oggBytes = ReadAll(ogg);
    const std::vector<uint8_t> wmaBytes = ReadAll(wma);
    // Asking for more bytes than there are gives the whole file, so a short encoder result cannot
    // push the range past its end.
    auto head = [](const std::vector<uint8_t>& v, size_t n) {
        return std::vector<uint8_t>(v.begin(),
                                    v.begin() + static_cast<long>(std::min(n, v.size())));
    };
    // Overwrites the bytes from "from" up to, but not including, "to" in a copy. The seed depends
    // only on the range, so a failing case repeats with the same bytes.
    auto flipped = [](std::vector<uint8_t> v, size_t from, size_t to) {
        std::mt19937 random(static_cast<unsigned>(from * 31 + to));
        for (size_t i = from; i < std::min(to, v.size()); ++i)
            v[i] = static_cast<uint8_t>(random());
        return v;
    };
    // An ID3v2 size has 7 useful bits in each of its four bytes, so four times 0x7F is the largest
    // possible, 268435455 bytes, with only 3000 bytes of song behind it.
    std::vector<uint8_t> hugeId3 = {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
    const std::string w = dir.File("w.wav");
    WriteWav(w, Tone(44100, 2, 16));
    const std::vector<uint8_t> wavHeader = ReadAll(w);
    // Bytes 22 and 23 are the channel count of a WAV header. The rest stays intact, so the file is
    // still expected to be a WAV, with a rate of 0 rather than -1.
    std::vector<uint8_t> noChannels = wavHeader;
    noChannels[22] = noChannels[23] = 0;
    // Bytes 24 to 27 are the sample rate, here 4294967295. Multiplied by channels and bits it
    // exceeds 32 bits, and the rate must still not come out below -1.
    std::vector<uint8_t> hugeRate = wavHeader;
    hugeRate[24] = hugeRate[25] = hugeRate[26] = hugeRate[27] = 0xFF;

    struct TCase {
        const char* what;
        std::vector<uint8_t> bytes;
        int kind;      // -1: any
        int32_t rate;  // -2: any
    };
    // The scrambled ranges are chosen to leave the start recognisable. From 10 on, the ID3v2
    // header survives and the song behind the tag must still be found; an Ogg page keeps its
    // "OggS" and has its segment count at 26 and its table from 27; 16 spares the identifier that
    // opens a WMA file.
    const TCase cases[] = {
        {"ID3v2 tag larger than the file", Cat(hugeId3, head(mp3Bytes, 3000)), -1, -2},
        {"ID3v2 tag frames of random bytes", Cat(flipped(Id3v2Tag(600), 10, 610), mp3Bytes),
         TTagInfo::tkMPEG, 128},
        {"MP3 with its middle scrambled", flipped(mp3Bytes, 2000, 6000), -1, -2},
        {"Ogg cut short", head(oggBytes, 300), -1, -2},
        {"Ogg with scrambled header pages", flipped(oggBytes, 27, 4000), -1, -2},
        {"Ogg page segment table scrambled", flipped(oggBytes, 26, 40), -1, -2},
        {"WMA cut short", head(wmaBytes, 400), -1, -2},
        {"WMA with a scrambled header", flipped(wmaBytes, 16, 3000), -1, -2},
        {"APE tag claiming more than the file",
         Cat(std::vector<uint8_t>(300, 0x11), ApeTag(0x7FFFFFF0u, 1000000)), -1, -2},
        {"WAV header with no channels", noChannels, TTagInfo::tkWAV, 0},
        {"WAV header with an absurd sample rate", hugeRate, TTagInfo::tkWAV, -2},
    };
    TTagInfo info;
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.File("bad" + std::to_string(n++));
        WriteAll(file, c.bytes);
        // The result is ignored on purpose: a damaged file may load or be refused. What counts is
        // that the call returns and that the rate afterwards is -1 or more.
        info.LoadFromFile(file);
        const int32_t rate = info.GetBitRate();
        if (c.kind >= 0) {
            EXPECT_EQ(info.TagKind(), c.kind);
        }
        if (c.rate != -2) {
            EXPECT_EQ(rate, c.rate);
        }
        EXPECT_GE(rate, -1);
    }
}

namespace {

const char* const kRealSongs[] = {"introzik", "frozen-mainzik-1p", "frozen-mainzik-2p"};

std::string RealSong(const char* Name) {
    return std::string("/usr/share/games/frozen-bubble/snd/") + Name + ".ogg";
}

}  // namespace

// Recorded music, unlike a tone, is full of byte pairs that look like MPEG frame headers,
// some even one frame length apart: a WAV of it is still a WAV, and MPEG songs made from it
// are still MPEG.
TEST(TagInfo, RealMusicKeepsItsKind) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed (tools/setup.sh)";
    // What is both the file's extension and, through it, the container ffmpeg writes. The rates
    // again follow from the format: six channels of 16 bits at 44100 Hz are 4233.6, so 4234, and
    // two of 32 bits are 2822.4, so 2822.
    const struct {
        const char* What;
        std::vector<std::string> Args;
        int Kind;
        int32_t Rate;
    } formats[] = {
        {"wav", {"-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le"}, TTagInfo::tkWAV, 1411},
        // frozen-mainzik-2p louder: two frame-header-like pairs one frame apart
        {"wav",
         {"-af", "volume=1.1", "-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le"},
         TTagInfo::tkWAV,
         1411},
        {"wav", {"-ar", "22050", "-ac", "1", "-c:a", "pcm_s16le"}, TTagInfo::tkWAV, 353},
        {"wav", {"-ar", "48000", "-ac", "2", "-c:a", "pcm_s24le"}, TTagInfo::tkWAV, 2304},
        {"wav", {"-ar", "44100", "-ac", "6", "-c:a", "pcm_s16le"}, TTagInfo::tkWAV, 4234},
        {"wav", {"-ar", "44100", "-ac", "2", "-c:a", "pcm_f32le"}, TTagInfo::tkWAV, 2822},
        {"mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, TTagInfo::tkMPEG, 128},
        {"mp2", {"-c:a", "mp2", "-b:a", "192k"}, TTagInfo::tkMPEG, 192},
    };
    TTempDir dir;
    TTagInfo info;
    for (const char* song : kRealSongs) {
        // Checked song by song: if a later one is missing, the earlier ones have already been
        // tested, though the test as a whole is then reported as skipped.
        if (access(RealSong(song).c_str(), R_OK) != 0) {
            GTEST_SKIP() << "frozen-bubble-data is needed (tools/setup.sh)";
        }
        // Numbering restarts for each song, so the files of the previous one are overwritten; "-y"
        // lets ffmpeg do that without asking.
        int n = 0;
        for (const auto& f : formats) {
            const std::string file = dir.File(std::to_string(n++) + "." + f.What);
            SCOPED_TRACE(std::string(song) + " -> " + file);
            std::vector<std::string> args = {"ffmpeg", "-v",           "error", "-y",
                                             "-i",     RealSong(song), "-t",    "12"};
            args.insert(args.end(), f.Args.begin(), f.Args.end());
            args.push_back(file);
            ASSERT_EQ(RunProgram(args), 0);
            EXPECT_TRUE(info.LoadFromFile(file));
            EXPECT_EQ(info.TagKind(), f.Kind);
            EXPECT_EQ(info.GetBitRate(), f.Rate);
            // Asked separately, because a correct kind from TTagInfo does not show that the MPEG
            // reader turned the WAV down. A new reader for each file carries nothing over from the
            // one before.
            TMPEGaudio mpeg;
            EXPECT_EQ(mpeg.ReadFromFile(file), f.Kind == TTagInfo::tkMPEG)
                << "the MPEG reader alone takes the file for what it is";
        }
    }
}

// The rate the window shows: the headers' for a constant rate, the decoder's average where
// the headers know none or state one the stream does not keep.
TEST(TagInfo, ShownRateIsTheStreamsAverageWhereTheHeadersMislead) {
    struct TCase {
        const char* What;
        // Tag is the header's rate, -1 if unknown; Decoder is the decoder's average, 0 if unknown.
        int32_t Tag, Decoder;
        bool Variable;
        int32_t Shown;
    };
    // With a constant rate, a small difference leaves the header in charge: 32 against 36 shows
    // 32, and 8 against 9 shows 8. At 24 against 16 the average is a third lower, and it wins
    // although Variable is false. With Variable set, the average wins even when close, as in 56
    // against 51.
    const TCase cases[] = {
        {"constant rate, tags around it", 128, 131, false, 128},
        {"VBR, information frame at 56", 56, 32, true, 32},
        {"VBR above the first frame", 128, 190, true, 190},
        {"VBR near its first frame", 56, 51, true, 51},
        {"FLAC, no header rate", -1, 904, false, 904},
        {"WAV, decoder knows none", 1411, 0, false, 1411},
        {"nothing known", -1, 0, false, -1},
        {"low constant rate", 32, 36, false, 32},
        {"16 kbps, information frame at 24", 24, 16, false, 16},
        {"8 kbps, tags around it", 8, 9, false, 8},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ShownBitRate(c.Tag, c.Decoder, c.Variable), c.Shown) << c.What;
    }
}
