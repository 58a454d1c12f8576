// ringcut's rings for every use: fade shapes, seamless loops, notification and alarm types,
// and many songs at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>

#include "platform/uGlobalFunc.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

const char* const kMusic = "/usr/share/games/frozen-bubble/snd/frozen-mainzik-1p.ogg";

// Output holds this run's output only.
int RunRingcut(std::vector<std::string> Args, std::string* Output = nullptr) {
    if (Output != nullptr) Output->clear();
    Args.insert(Args.begin(), AppFolder() + "ringcut");
    return RunProgram(Args, Output);
}

// The 16-bit samples of a WAV file's data chunk (ffmpeg's files carry other chunks too).
std::vector<int16_t> WavSamples(const std::string& File) {
    const TBytes bytes = ReadAll(File);
    size_t at = 12;
    while (at + 8 <= bytes.size() && std::memcmp(&bytes[at], "data", 4) != 0) {
        uint32_t size = 0;
        std::memcpy(&size, &bytes[at + 4], 4);
        at += 8 + size + (size & 1);
    }
    if (at + 8 > bytes.size()) return {};
    std::vector<int16_t> samples((bytes.size() - at - 8) / 2);
    std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
    return samples;
}

// A stereo WAV of constant frames (Left, Right) at 22050 Hz.
std::string LevelSong(const TTempDir& Dir, const std::string& Name, int32_t Ms, int32_t Left,
                      int32_t Right) {
    TPcm pcm;
    pcm.SampleRate = 22050;
    for (int64_t f = 0; f < 22050LL * Ms / 1000; ++f)
        pcm.Samples.insert(pcm.Samples.end(), {Left, Right});
    const std::string file = Dir.File(Name);
    WriteWav(file, pcm);
    return file;
}

// The recorded music as a loud master (limited, +8 dB), Seconds of it; empty without ffmpeg
// or the music.
std::string LoudMusic(const TTempDir& Dir, int Seconds) {
    if (!HaveProgram("ffmpeg") || !fs::exists(kMusic)) return {};
    const std::string file = Dir.File("music.wav");
    if (RunProgram({"ffmpeg", "-v", "error", "-y", "-i", kMusic, "-t", std::to_string(Seconds),
                    "-af", "volume=8dB,alimiter=limit=0.99:level=false", "-ac", "2", "-ar", "44100",
                    "-c:a", "pcm_s16le", file}) != 0) {
        return {};
    }
    return file;
}

}  // namespace

// --fade-shape sets both curves, --fade-in-shape and --fade-out-shape one each: the ring's
// frames follow the curve named (a constant song shows each frame's gain).
TEST(RingcutTypes, FadeShapesFollowTheirCurves) {
    TTempDir dir;
    const std::string song = LevelSong(dir, "level.wav", 3000, 30000, -30000);
    const std::string ring = dir.File("ring.wav");
    std::string output;
    ASSERT_EQ(RunRingcut({"--end", "2000", "--fade-in", "1000", "--fade-out", "1000",
                          "--fade-in-shape", "exp", "--fade-out-shape", "equal-power", song, ring},
                         &output),
              0)
        << output;
    const std::vector<int16_t> s = WavSamples(ring);
    ASSERT_EQ(s.size(), (44100u + 1) * 2);
    const double fade = 22050 * 4 * 1.0;  // bytes
    for (const size_t frame : {size_t{2000}, size_t{5512}, size_t{11025}, size_t{16000}}) {
        const double x = frame * 4 / fade;
        EXPECT_NEAR(s[frame * 2], 30000 * (std::pow(100.0, x) - 1) / 99, 4) << frame;
        EXPECT_NEAR(s[frame * 2 + 1], -30000 * (std::pow(100.0, x) - 1) / 99, 4) << frame;
        const size_t back = s.size() / 2 - frame;  // frame bytes before the end
        EXPECT_NEAR(s[back * 2], 30000 * std::sin(std::numbers::pi / 2 * x), 4) << frame;
    }
    // One name for both.
    ASSERT_EQ(RunRingcut({"--fade-in", "1000", "--fade-shape", "scurve", song, ring}), 0);
    EXPECT_NEAR(WavSamples(ring)[5512 * 2], 30000 * (1 - std::cos(std::numbers::pi / 4)) / 2, 4);
    // Unknown names are usage errors naming the choices.
    EXPECT_EQ(RunRingcut({"--fade-shape", "cubic", song, ring}, &output), 2);
    EXPECT_NE(output.find("linear, log, exp, scurve, equal-power"), std::string::npos) << output;
}

// On recorded music the join of a ring played twice in a row steps by at most 0.05 of full
// scale on every channel with --seamless, and carries no offset the song does not have at
// the section's start; without it the join steps.
TEST(RingcutTypes, ASeamlessRingJoinsItsEndToItsStart) {
    TTempDir dir;
    const std::string song = LoudMusic(dir, 80);
    if (song.empty()) GTEST_SKIP() << "ffmpeg and frozen-bubble-data are needed";
    const std::vector<int16_t> music = WavSamples(song);
    double plainWorst = 0;
    for (const int start : {5000, 17000, 29000, 41000, 53000, 65000}) {
        SCOPED_TRACE(start);
        const std::string end = std::to_string(start + 7300);
        ASSERT_EQ(RunRingcut({"--start", std::to_string(start), "--end", end, song,
                              dir.File("plain.wav")}),
                  0);
        ASSERT_EQ(RunRingcut({"--start", std::to_string(start), "--end", end, "--seamless", song,
                              dir.File("loop.wav")}),
                  0);
        auto step = [](const std::vector<int16_t>& S) {
            return std::max(std::abs(S[0] - S[S.size() - 2]), std::abs(S[1] - S[S.size() - 1])) /
                   32768.0;
        };
        const std::vector<int16_t> loop = WavSamples(dir.File("loop.wav"));
        ASSERT_GT(loop.size(), 44100u);
        EXPECT_LE(step(loop), 0.05);
        plainWorst = std::max(plainWorst, step(WavSamples(dir.File("plain.wav"))));
        // 1 ms either side of the join against the song around the section's start.
        const size_t at = static_cast<size_t>(start) * 44100 / 1000 * 2;
        for (const size_t c : {size_t{0}, size_t{1}}) {
            double joined = 0, own = 0;
            for (size_t f = 0; f < 44; ++f) {
                joined += loop[loop.size() - 2 * (f + 1) + c] + loop[2 * f + c];
                own += music[at - 2 * (f + 1) + c] + music[at + 2 * f + c];
            }
            EXPECT_NEAR(joined / 88 / 32768, own / 88 / 32768, 0.01) << "channel " << c;
        }
    }
    EXPECT_GT(plainWorst, 0.1);  // the measure sees the step the option removes
    std::printf("largest step at the join without --seamless: %.3f of full scale\n", plainWorst);
}

// A notification: 3 s from --start unless the end is given, at most 5 s, within 100 KB,
// normalised; --repeat belongs to alarms.
TEST(RingcutTypes, NotificationsAreShortSmallAndNormalised) {
    TTempDir dir;
    WriteWav(dir.File("song.wav"), MakeTone(44100, 2, 16, 44100 * 12, 0.05));
    const std::string song = dir.File("song.wav");
    std::string output;
    ASSERT_EQ(
        RunRingcut({"--type", "notification", "--start", "1000", song, dir.File("n.mp3")}, &output),
        0)
        << output;
    EXPECT_NE(output.find("-14.0 LUFS"), std::string::npos) << output;
    EXPECT_LE(fs::file_size(dir.File("n.mp3")), 100u * 1024);
    std::string info;
    ASSERT_EQ(RunRingcut({"--info", dir.File("n.mp3")}, &info), 0);
    const int ms = std::stoi(info.substr(info.find("duration_ms=") + 12));
    EXPECT_NEAR(ms, 3000, 100);
    ASSERT_EQ(
        RunRingcut({"--type", "notification", "--end", "9000", song, dir.File("l.mp3")}, &output),
        0);
    EXPECT_NE(output.find("shortened to 5 s"), std::string::npos) << output;
    ASSERT_EQ(RunRingcut({"--info", dir.File("l.mp3")}, &info), 0);
    EXPECT_NEAR(std::stoi(info.substr(info.find("duration_ms=") + 12)), 5000, 100);
    // A WAV notification cannot be kept within 100 KB.
    EXPECT_EQ(RunRingcut({"--type", "notification", song, dir.File("n.wav")}, &output), 6);
    EXPECT_FALSE(fs::exists(dir.File("n.wav")));
    EXPECT_EQ(RunRingcut({"--repeat", "2", song, dir.File("r.mp3")}, &output), 2);
    EXPECT_NE(output.find("only with --type alarm"), std::string::npos) << output;
    EXPECT_EQ(RunRingcut({"--type", "alarm", "--repeat", "21", song, dir.File("r.mp3")}), 2);
    EXPECT_EQ(RunRingcut({"--type", "siren", song, dir.File("r.mp3")}), 2);
}

// An alarm is its section N times, the passes joined, fading out over the last pass.
TEST(RingcutTypes, AnAlarmRepeatsItsSectionAndFadesOutOverTheLastPass) {
    TTempDir dir;
    const std::string song = LevelSong(dir, "level.wav", 3000, 20000, 20000);
    const std::string ring = dir.File("alarm.wav");
    std::string output;
    ASSERT_EQ(RunRingcut({"--type", "alarm", "--repeat", "4", "--start", "1000", "--end", "1500",
                          song, ring},
                         &output),
              0)
        << output;
    const std::vector<int16_t> s = WavSamples(ring);
    const size_t pass = 11025 + 1;  // frames
    ASSERT_EQ(s.size(), 4 * pass * 2);
    // Three passes at full level, then one fade over the whole last pass.
    for (const size_t f : {size_t{0}, pass - 1, pass, 3 * pass - 1})
        EXPECT_EQ(s[2 * f], 20000) << f;
    EXPECT_NEAR(s[2 * (3 * pass + pass / 2)], 10000, 5);
    EXPECT_LT(s[s.size() - 2], 20);
    // A fade-out given is the fade's length.
    ASSERT_EQ(RunRingcut({"--type", "alarm", "--start", "1000", "--end", "1500", "--fade-out",
                          "100", song, ring}),
              0);
    const std::vector<int16_t> t = WavSamples(ring);
    ASSERT_EQ(t.size(), 3 * pass * 2);
    EXPECT_EQ(t[t.size() - 2 * 2206], 20000);
    EXPECT_LT(t[t.size() - 2], 20);
}

// --out-dir: a ring per song named from its title or file name in the preset's format, a line
// per song and a summary naming each failure, the exit status telling whether all were made;
// existing rings stay unless --force.
TEST(RingcutTypes, ManySongsAtOnce) {
    TTempDir dir;
    fs::create_directory(dir.File("in"));
    fs::create_directory(dir.File("out"));
    std::vector<std::string> songs;
    for (const char* name :
         {"Alpha - First.wav", "Beta - First.wav", "plain.wav", "x.wav", "Gamma - Third.wav"}) {
        songs.push_back(dir.File(std::string("in/") + name));
        WriteWav(songs.back(), MakeTone(22050, 2, 16, 22050 * 2, 0.3));
    }
    WriteAll(songs[3], TBytes(100, 7));  // no song at all
    std::vector<std::string> args = {"--out-dir", dir.File("out"), "--preset", "android", "-j",
                                     "3",         "--end",         "1000"};
    args.insert(args.end(), songs.begin(), songs.end());
    std::string output;
    EXPECT_EQ(RunRingcut(args, &output), 5) << output;
    for (const char* ring : {"First.ogg", "First (2).ogg", "plain.ogg", "Third.ogg"}) {
        EXPECT_TRUE(fs::exists(dir.File(std::string("out/") + ring))) << ring << "\n" << output;
    }
    EXPECT_FALSE(fs::exists(dir.File("out/x.ogg")));
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 5 + 1 + 1) << output;
    EXPECT_NE(output.find("4 of 5 rings written"), std::string::npos) << output;
    EXPECT_NE(output.find("x.wav: cannot open"), std::string::npos) << output;

    // Again: every ring is there already and stays; --force replaces them.
    const auto written = fs::last_write_time(dir.File("out/plain.ogg"));
    EXPECT_EQ(RunRingcut(args, &output), 5);
    EXPECT_NE(output.find("0 of 5 rings written"), std::string::npos) << output;
    EXPECT_NE(output.find("is there already"), std::string::npos) << output;
    EXPECT_EQ(fs::last_write_time(dir.File("out/plain.ogg")), written);
    args.erase(std::find(args.begin(), args.end(), songs[3]));  // without the song that is none
    args.insert(args.begin(), "--force");
    EXPECT_EQ(RunRingcut(args, &output), 0) << output;
    EXPECT_NE(output.find("4 of 4 rings written"), std::string::npos) << output;
    // A ring that would replace one of the songs is never made.
    EXPECT_EQ(RunRingcut({"--out-dir", dir.File("in"), "--force", "--preset", "custom", "--end",
                          "500", dir.File("in/plain.wav")},
                         &output),
              0)
        << output;
    EXPECT_EQ(RunRingcut({"--out-dir", dir.File("out"), dir.File("out/plain.ogg"), "--force",
                          "--preset", "android"},
                         &output),
              5);
    EXPECT_NE(output.find("would replace the song"), std::string::npos) << output;
}
