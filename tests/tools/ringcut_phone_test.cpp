// Rings for phones through the ringcut program: AAC in MP4, Ogg Vorbis, Opus, presets, the
// size target and loudness normalisation, checked with ffmpeg and ffprobe.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <regex>

#include "platform/uGlobalFunc.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/tools/uRingcutRun.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

namespace fs = std::filesystem;

// ffprobe's value of one entry ("stream=sample_rate", "format_tags=major_brand").
std::string Probe(const std::string& File, const std::string& Entry) {
    std::string out;
    RunProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", Entry, "-of",
                "default=nw=1:nk=1", File},
               &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The ring decoded by ffmpeg as 16-bit samples at its own rate and channels.
std::vector<int16_t> Decode(const std::string& File, const TTempDir& Dir) {
    const std::string raw = Dir.File("decoded.raw");
    fs::remove(raw);
    if (RunProgram({"ffmpeg", "-v", "error", "-y", "-i", File, "-f", "s16le", raw}) != 0) return {};
    const std::vector<uint8_t> bytes = ReadAll(raw);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

double Rms(const std::vector<int16_t>& S, int Channels, int64_t From, int64_t Frames) {
    double sum = 0;
    int64_t n = 0;
    for (int64_t f = From; f < From + Frames; ++f) {
        for (int c = 0; c < Channels; ++c, ++n) {
            const double v = S[static_cast<size_t>(f * Channels + c)];
            sum += v * v;
        }
    }
    return n > 0 ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

// Integrated loudness and true peak as ffmpeg's ebur128 filter measures them.
struct TMeasured {
    double Lufs = 0;
    double PeakDbtp = 0;
};
TMeasured Ebur128(const std::string& File) {
    std::string out;
    RunProgram({"ffmpeg", "-nostats", "-i", File, "-af", "ebur128=peak=true", "-f", "null", "-"},
               &out);
    TMeasured m{NAN, NAN};
    std::smatch match;
    // The summary comes last: take the last values printed.
    const std::regex integrated(R"(I:\s+(-?[0-9.]+) LUFS)");
    const std::regex peak(R"(Peak:\s+(-?[0-9.]+|-inf) dBFS)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), integrated);
         it != std::sregex_iterator(); ++it) {
        m.Lufs = std::stod((*it)[1]);
    }
    for (auto it = std::sregex_iterator(out.begin(), out.end(), peak); it != std::sregex_iterator();
         ++it) {
        m.PeakDbtp = (*it)[1] == "-inf" ? -HUGE_VAL : std::stod((*it)[1]);
    }
    return m;
}

// A song from the recorded music: Seconds of it at Volume dB, as a WAV or MP3 (by Name).
std::string MakeSong(const TTempDir& Dir, const std::string& Name, int Seconds, int VolumeDb) {
    const std::string file = Dir.File(Name);
    std::vector<std::string> args = {"ffmpeg", "-v",   "error", "-y",
                                     "-i",     kMusic, "-t",    std::to_string(Seconds)};
    if (VolumeDb != 0) {
        // Louder than the recording: limited first, as loud masters are.
        const std::string filter = "volume=" + std::to_string(VolumeDb) + "dB" +
                                   (VolumeDb > 0 ? ",alimiter=limit=0.99:level=false" : "");
        args.insert(args.end(), {"-af", filter});
    }
    if (file.size() > 4 && file.substr(file.size() - 4) == ".mp3") {
        args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "192k"});
    }
    args.push_back(file);
    EXPECT_EQ(RunProgram(args), 0) << "cannot make " << Name;
    return file;
}

struct TFormat {
    const char* Extension;
    const char* Codec;
    int32_t FrameSamples;  // one codec frame: the slack of the decoded length
};
constexpr TFormat kFormats[] = {
    {".m4r", "aac", 1024},  {".m4a", "aac", 1024}, {".ogg", "vorbis", 2048},
    {".opus", "opus", 960}, {".mp3", "mp3", 1152},
};

}  // namespace

// Every lossy format, from songs of every sample width and several rates, stereo and mixed
// down: the decoded ring has the section's length, the chosen channels and rate, and its
// fades.
TEST(RingcutPhone, EveryFormatDecodesToTheSectionWithItsFades) {
    REQUIRE_FFMPEG();
    struct TSong {
        int32_t Rate;
        int32_t Channels;
        int32_t Bits;
        bool Mono;
    };
    const TSong songs[] = {{44100, 2, 16, false}, {22050, 1, 8, false}, {96000, 2, 24, true},
                           {48000, 2, 32, false}, {32000, 2, 16, true}, {11025, 2, 16, false},
                           {37800, 1, 24, false}};
    TTempDir dir;
    for (const TSong& s : songs) {
        const std::string song = dir.File("song.wav");
        WriteWav(song, MakeTone(s.Rate, s.Channels, s.Bits, s.Rate * 3, 0.5));
        for (const TFormat& f : kFormats) {
            SCOPED_TRACE(testing::Message()
                         << f.Extension << " from " << s.Rate << " Hz, " << s.Channels << " ch, "
                         << s.Bits << " bits" << (s.Mono ? ", mono" : ""));
            const std::string ring = dir.File(std::string("ring") + f.Extension);
            std::vector<std::string> args = {"--start", "500",        "--end", "2500", "--fade-in",
                                             "400",     "--fade-out", "400",   song,   ring};
            if (s.Mono) args.insert(args.begin(), "--mono");
            std::string output;
            ASSERT_EQ(RunRingcut(args, &output), 0) << output;
            EXPECT_EQ(Probe(ring, "stream=codec_name"), f.Codec);
            const int32_t channels = s.Mono || s.Channels == 1 ? 1 : 2;
            EXPECT_EQ(Probe(ring, "stream=channels"), std::to_string(channels));
            // Opus is always 48 kHz, LAME writes 44.1 kHz, AAC takes the next rate of its own
            // up; Vorbis keeps every rate.
            int32_t rate = s.Rate;
            if (std::string(f.Extension) == ".opus") rate = 48000;
            if (std::string(f.Extension) == ".mp3") rate = 44100;
            if (f.Codec == std::string("aac") && s.Rate == 37800) rate = 44100;
            EXPECT_EQ(Probe(ring, "stream=sample_rate"), std::to_string(rate));

            const std::vector<int16_t> pcm = Decode(ring, dir);
            const int64_t frames = static_cast<int64_t>(pcm.size()) / channels;
            const int64_t section = 2 * rate;
            // Within one codec frame either way (ffmpeg drops half a short block of some
            // Vorbis rings that oggdec decodes exactly).
            const int64_t slack = f.FrameSamples;
            EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(section),
                        static_cast<double>(slack));
            // 400 ms fades: the first and last 40 ms are far quieter than the middle.
            const int64_t edge = rate * 40 / 1000;
            const double middle = Rms(pcm, channels, section / 2 - edge, 2 * edge);
            EXPECT_GT(middle, 3000);
            EXPECT_LT(Rms(pcm, channels, 0, edge), middle * 0.2);
            EXPECT_LT(Rms(pcm, channels, section - 2 * edge, edge), middle * 0.3);
        }
    }
}

// The MP4 rings are the iPod kind (brand "M4A ") with an AAC stream, and state the exact
// length: the edit list trims the encoder delay and the padding.
TEST(RingcutPhone, Mp4RingsCarryTheBrandAndTheExactLength) {
    REQUIRE_FFMPEG();
    TTempDir dir;
    const std::string song = dir.File("song.wav");
    WriteWav(song, MakeTone(44100, 2, 16, 44100 * 4, 0.5));
    struct TCase {
        const char* Name;
        int32_t StartMs;
        int32_t EndMs;
        const char* Bitrate;
    };
    const TCase cases[] = {
        {"a.m4r", 0, 3000, "64"}, {"b.m4r", 333, 3456, "256"}, {"c.m4a", 100, 1237, "128"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string ring = dir.File(c.Name);
        ASSERT_EQ(RunRingcut({"--start", std::to_string(c.StartMs), "--end",
                              std::to_string(c.EndMs), "--bitrate", c.Bitrate, song, ring}),
                  0);
        EXPECT_EQ(Probe(ring, "format_tags=major_brand"), "M4A ");
        EXPECT_EQ(Probe(ring, "stream=codec_name"), "aac");
        const double duration = std::stod(Probe(ring, "stream=duration"));
        EXPECT_NEAR(duration, (c.EndMs - c.StartMs) / 1000.0, 0.001);
        const double kbps = std::stod(Probe(ring, "stream=bit_rate")) / 1000;
        EXPECT_NEAR(kbps, std::stod(c.Bitrate), std::stod(c.Bitrate) * 0.1);
    }
}

// The iPhone preset: M4R AAC at 256 kbit/s, and a 50 s section shortened to 40 s with a
// note; a preset with the wrong extension is a usage error.
TEST(RingcutPhone, IPhonePresetShortensToFortySeconds) {
    REQUIRE_MUSIC();
    TTempDir dir;
    const std::string song = MakeSong(dir, "song.mp3", 55, 0);
    const std::string ring = dir.File("ring.m4r");
    std::string output;
    ASSERT_EQ(RunRingcut({"--preset", "iphone", "--start", "2000", "--end", "52000", song, ring},
                         &output),
              0)
        << output;
    EXPECT_NE(output.find("shortened to 40 s"), std::string::npos) << output;
    EXPECT_NEAR(std::stod(Probe(ring, "stream=duration")), 40.0, 0.001);
    EXPECT_NEAR(std::stod(Probe(ring, "stream=bit_rate")) / 1000, 256, 26);
    // Within the limit nothing is shortened or said.
    output.clear();
    ASSERT_EQ(
        RunRingcut({"--preset", "iphone", "--start", "0", "--end", "30000", song, ring}, &output),
        0);
    EXPECT_EQ(output.find("shortened"), std::string::npos) << output;
    EXPECT_NEAR(std::stod(Probe(ring, "stream=duration")), 30.0, 0.001);
    // The Android preset is Ogg by quality 5 (about 160 kbit/s for stereo).
    ASSERT_EQ(RunRingcut({"--preset", "android", "--end", "20000", song, dir.File("a.ogg")}), 0);
    EXPECT_EQ(Probe(dir.File("a.ogg"), "stream=codec_name"), "vorbis");
    EXPECT_EQ(Probe(dir.File("a.ogg"), "stream=bit_rate"), "160000");  // q5's nominal rate

    output.clear();
    EXPECT_EQ(RunRingcut({"--preset", "iphone", song, dir.File("ring.mp3")}, &output), 2);
    EXPECT_NE(output.find(".m4r"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(dir.File("ring.mp3")));
    EXPECT_EQ(RunRingcut({"--preset", "nokia", song, ring}, &output), 2);
}

// --max-kb 1024 (and the Small preset) on a 50 s section of music: the ring is at most
// 1024 KB and within 10 % of it; a target no rate can meet fails before writing.
TEST(RingcutPhone, SizeTargetKeepsRingsJustUnderTheLimit) {
    REQUIRE_MUSIC();
    TTempDir dir;
    const std::string song = MakeSong(dir, "song.mp3", 52, 0);
    struct TCase {
        const char* Name;
        std::vector<std::string> Options;
    };
    const TCase cases[] = {{"r.m4r", {"--max-kb", "1024"}},
                           {"r.m4a", {"--max-kb=1024"}},
                           {"r.ogg", {"--max-kb", "1024"}},
                           {"r.opus", {"--max-kb", "1024"}},
                           // 50 s within 1 MB: 160 kbit/s, the table's rate below 167.
                           {"r.mp3", {"--max-kb", "1024"}},
                           {"s.mp3", {"--preset", "small"}}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args = c.Options;
        args.insert(args.end(), {"--end", "50000", song, dir.File(c.Name)});
        std::string output;
        ASSERT_EQ(RunRingcut(args, &output), 0) << output;
        const auto size = static_cast<double>(fs::file_size(dir.File(c.Name)));
        EXPECT_LE(size, 1024.0 * 1024);
        EXPECT_GE(size, 0.9 * 1024 * 1024);
    }
    std::string output;
    EXPECT_EQ(RunRingcut({"--max-kb", "20", "--end", "50000", song, dir.File("t.opus")}, &output),
              6);
    EXPECT_NE(output.find("does not fit in 20 KB"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(dir.File("t.opus")));
}

// Normalised rings of a quiet and a loud song measure the target within 1 LU and keep the
// true peak at or below -1 dBTP, in every format.
TEST(RingcutPhone, NormalizedRingsMeetTheTargetAndThePeakLimit) {
    REQUIRE_MUSIC();
    TTempDir dir;
    struct TSong {
        const char* Name;
        int VolumeDb;
    };
    const TSong songs[] = {{"quiet.mp3", -18}, {"loud.mp3", 10}};
    for (const TSong& s : songs) {
        const std::string song = MakeSong(dir, s.Name, 40, s.VolumeDb);
        const TMeasured original = Ebur128(song);
        for (const char* ext : {".wav", ".m4r", ".ogg", ".opus", ".mp3"}) {
            for (const double target : {-14.0, -18.0}) {
                SCOPED_TRACE(testing::Message() << s.Name << " to " << ext << " at " << target);
                const std::string ring = dir.File(std::string("ring") + ext);
                std::string output;
                ASSERT_EQ(RunRingcut({"--normalize", std::to_string(target), "--start", "5000",
                                      "--end", "35000", song, ring},
                                     &output),
                          0)
                    << output;
                const TMeasured m = Ebur128(ring);
                EXPECT_NEAR(m.Lufs, target, 1.0);
                EXPECT_LE(m.PeakDbtp, -1.0);
                // The songs really are far from the target: the normalisation did the work.
                EXPECT_GT(std::fabs(original.Lufs - target), 3.0);
            }
        }
    }
}

// --info --loudness agrees with ffmpeg's measurement of the whole song.
TEST(RingcutPhone, InfoPrintsTheLoudness) {
    REQUIRE_MUSIC();
    TTempDir dir;
    const std::string song = MakeSong(dir, "song.wav", 20, -6);
    std::string output;
    ASSERT_EQ(RunRingcut({"--info", "--loudness", song}, &output), 0) << output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(output, m, std::regex(R"(loudness_lufs=(-?[0-9.]+))"))) << output;
    EXPECT_NEAR(std::stod(m[1]), Ebur128(song).Lufs, 0.2);
    EXPECT_EQ(RunRingcut({"--loudness", song, dir.File("r.wav")}, &output), 2);
}

// A gain that clips more than one sample in a thousand is reported; a gain that does not
// clip is not.
TEST(RingcutPhone, ClippingGainIsReported) {
    TTempDir dir;
    const std::string song = dir.File("song.wav");
    WriteWav(song, MakeTone(44100, 2, 16, 44100, 0.5));
    std::string output;
    ASSERT_EQ(RunRingcut({"--gain", "30000", song, dir.File("a.wav")}, &output), 0);
    EXPECT_NE(output.find("warning: the gain clips"), std::string::npos) << output;
    output.clear();
    ASSERT_EQ(RunRingcut({"--gain", "18000", song, dir.File("b.wav")}, &output), 0);
    EXPECT_EQ(output.find("clips"), std::string::npos) << output;
}

// Without the codec libraries the new formats fail with a message naming the library and
// leave no file (nor a temporary one); MP3 and WAV rings still work.
TEST(RingcutPhone, MissingCodecLibrariesFailCleanly) {
    TTempDir dir;
    TTempDir empty;
    const std::string song = dir.File("song.wav");
    WriteWav(song, MakeTone(44100, 2, 16, 44100, 0.5));
    TScopedEnv noLibraries("CELDOMO_CODEC_LIBRARY_DIR", empty.Path().c_str());
    struct TCase {
        const char* Name;
        const char* Library;
    };
    const TCase missing[] = {{"a.m4r", "libavutil"},
                             {"b.m4a", "libavutil"},
                             {"c.ogg", "libogg"},
                             {"d.opus", "libopusenc"}};
    for (const TCase& c : missing) {
        SCOPED_TRACE(c.Name);
        std::string output;
        EXPECT_EQ(RunRingcut({song, dir.File(c.Name)}, &output), 5);
        EXPECT_NE(output.find(c.Library), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(dir.File(c.Name)));
    }
    for (const char* name : {"e.mp3", "f.wav"}) {
        std::string output;
        EXPECT_EQ(RunRingcut({song, dir.File(name)}, &output), 0) << output;
        EXPECT_GT(fs::file_size(dir.File(name)), 1000u);
    }
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.Path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 3u);  // the song and the two rings: no temporary files
}

// A ring name that leads to a device: MP4 needs to go back over what it wrote and says so;
// the Ogg formats stream and are written.
TEST(RingcutPhone, DeviceTargetsTakeStreamingFormatsOnly) {
    TTempDir dir;
    const std::string song = dir.File("song.wav");
    WriteWav(song, MakeTone(44100, 2, 16, 44100, 0.5));
    struct TCase {
        const char* Name;
        int Status;
    };
    const TCase cases[] = {{"a.m4r", 5}, {"b.ogg", 0}, {"c.opus", 0}, {"d.mp3", 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::create_symlink("/dev/null", dir.File(c.Name));
        std::string output;
        EXPECT_EQ(RunRingcut({song, dir.File(c.Name)}, &output), c.Status) << output;
        if (c.Status != 0) {
            EXPECT_NE(output.find("regular file"), std::string::npos) << output;
        }
        EXPECT_TRUE(fs::is_symlink(dir.File(c.Name)));
    }
}
