// ringcut as sox, ffmpeg and lame users drive it: clock times, decibels, standard input and
// output, JSON, --version, --quiet.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/uGlobalFunc.h"
#include "tests/fixtures/uFixtures.h"
#include "tools/uRingcutIo.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

// Checks the ringcut program at two levels: the RingcutIo tests call its parsing and formatting
// functions directly, while the RingcutCli tests run the built binary as a child process. The
// latter write songs or capture data into a temporary folder, run ringcut on them directly or
// through a shell, then compare exit status, printed text and output files. The exit codes tell
// failures apart: 2 for arguments it refuses, 3 for a song or capture device it cannot use, 5 for
// a ring it cannot make as asked.
std::string Ringcut() { return AppFolder() + "ringcut"; }

// Output (when given) receives what this run printed, and only that.
int RunRingcut(std::vector<std::string> Args, std::string* Output = nullptr) {
    Args.insert(Args.begin(), Ringcut());
    // Several tests reuse one string for run after run; text left from an earlier run could
    // satisfy a later search.
    if (Output != nullptr) Output->clear();
    return RunProgram(Args, Output);
}

// Runs a shell command line (for redirections); its exit status.
int Shell(const std::string& Line, std::string* Output = nullptr) {
    if (Output != nullptr) Output->clear();
    // The status of a pipeline is that of its last command, so "cat song | ringcut" reports
    // ringcut's exit code and not cat's.
    return RunProgram({"/bin/sh", "-c", Line}, Output);
}

// Single quotes keep spaces and dollar signs literal for the shell; the path itself must hold no
// single quote.
std::string Quoted(const std::string& Path) { return "'" + Path + "'"; }

}  // namespace

TEST(RingcutIo, ReadsTimesAsPeopleTypeThem) {
    struct TCase {
        const char* text;
        std::optional<int32_t> ms;
    };
    // A bare whole number is milliseconds, but a colon or a point makes it clock time in seconds:
    // "1:30.5" is 90.5 s, or 90500. The first field may pass 59 ("90:00" is 5400 s), a later one
    // may not. The longest time accepted is INT32_MAX: 596 h, 31 min and 23.647 s make 2147483647
    // ms, and one millisecond more is refused rather than wrapped.
    const TCase cases[] = {
        {"90500", 90500},
        {"0", 0},
        {"1:30.5", 90500},
        {"01:02:03", 3723000},
        {"12.25", 12250},
        {"0.5", 500},
        {"0.050", 50},
        {"90:00", 5400000},
        {"596:31:23.647", 2147483647},
        {"596:31:23.648", std::nullopt},
        {"2147483648", std::nullopt},
        {"1:60", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"", std::nullopt},
        {"1.2345", std::nullopt},
        {"-5", std::nullopt},
        {"abc", std::nullopt},
        {"1:", std::nullopt},
        {":30", std::nullopt},
        {"1.", std::nullopt},
        {"1:30.5.2", std::nullopt},
        {"+3", std::nullopt},
        {"3 ", std::nullopt},
    };
    // The quotes in the message make an empty text or a trailing space visible.
    for (const TCase& c : cases) EXPECT_EQ(ParseTimeMs(c.text), c.ms) << "'" << c.text << "'";
}

// Gains are whole numbers with 10000 as unity, so the result is 10000 * 10^(dB/20), rounded: -6 dB
// gives 5011.87, hence 5012. The lower bound, -60 dB, is itself allowed.
TEST(RingcutIo, GainsInDecibels) {
    EXPECT_EQ(GainOfDb(0), 10000);
    EXPECT_EQ(GainOfDb(-6), 5012);
    EXPECT_EQ(GainOfDb(20 * std::log10(2.0)), 20000);
    EXPECT_EQ(GainOfDb(-60), 10);
    EXPECT_EQ(GainOfDb(-60.5), std::nullopt);
    EXPECT_EQ(GainOfDb(24.1), std::nullopt);
    // NaN compares false with both bounds, so a check that only asks "too low or too high" would
    // let it pass.
    EXPECT_EQ(GainOfDb(std::nan("")), std::nullopt);
}

TEST(RingcutIo, KnowsSongsByTheirFirstBytes) {
    struct TCase {
        std::vector<uint8_t> head;
        const char* extension;
    };
    // A literal passed alone ends at its first zero byte; rows that give a length keep the zeros
    // inside their header.
    const auto bytes = [](std::string_view Text) {
        return std::vector<uint8_t>(Text.begin(), Text.end());
    };
    // Ogg songs share their first bytes, so the codec's name further in decides between .ogg and
    // .opus. MPEG audio is told apart by two layer bits of the second byte: 0xFB has 01 (layer
    // III), 0xFD has 10 (layer II), 0xFF has 11 (layer I).
    const TCase cases[] = {
        {bytes(std::string_view("RIFF\x24\0\0\0WAVEfmt ", 16)), ".wav"},
        {bytes("RIFF\x24\x00\x00\x00"
               "AVI "),
         ""},
        {bytes("fLaC\x00"), ".flac"},
        {bytes(std::string_view("OggS\0\x02 ... \x01vorbis", 18)), ".ogg"},
        {bytes(std::string_view("OggS\0\x02 ... OpusHead", 20)), ".opus"},
        {bytes("ID3\x04"), ".mp3"},
        {{0xFF, 0xFB, 0x90, 0x00}, ".mp3"},
        {{0xFF, 0xFD, 0x90, 0x00}, ".mp2"},
        {{0xFF, 0xFF, 0x90, 0x00}, ".mp1"},
        {{0xFF, 0xF9, 0x90, 0x00}, ""},  // ADTS AAC: layer bits 0
        {bytes("MAC \x96\x0f"), ".ape"},
        {bytes(std::string_view("\0\0\0\x20"
                                "ftypM4A ",
                                12)),
         ".m4a"},
        {{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6}, ".wma"},
        {bytes("plain text"), ""},
        {{}, ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(SongExtensionOf(c.head), c.extension)
            << std::string(c.head.begin(), c.head.end());
    }
}

TEST(RingcutIo, WritesJsonStrings) {
    EXPECT_EQ(JsonString("wav"), "\"wav\"");
    EXPECT_EQ(JsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\u000a\\u0001\"");
    EXPECT_EQ(JsonString("歌"), "\"歌\"");
}

TEST(RingcutCli, VersionAndClockTimes) {
    std::string output;
    ASSERT_EQ(RunRingcut({"--version"}, &output), 0);
    // regex_match must cover the whole output, so an extra line before or after the version fails
    // too.
    EXPECT_TRUE(std::regex_match(output, std::regex("ringcut [0-9]+\\.[0-9]+(\\.[0-9]+)*\n")))
        << output;

    TTempDir dir;
    WriteWav(dir.File("s.wav"), MakeTone(8000, 1, 16, 8000 * 3));
    // The same section in milliseconds and in clock time, the same gain in both units.
    ASSERT_EQ(RunRingcut({"--quiet", "--start", "500", "--end", "1750", "--gain", "19953",
                          dir.File("s.wav"), dir.File("ms.wav")},
                         &output),
              0)
        << output;
    // 0:00.5 is 500 ms, 1.75 is 1750 ms, and 6 dB is 10000 * 1.99526, or 19953, so both runs get
    // equal values.
    ASSERT_EQ(RunRingcut({"--quiet", "--start", "0:00.5", "--end", "1.75", "--gain-db", "6",
                          dir.File("s.wav"), dir.File("clock.wav")},
                         &output),
              0)
        << output;
    const std::vector<uint8_t> ms = ReadAll(dir.File("ms.wav"));
    // The section is 1250 ms at 8 frames per ms and 2 bytes each, 20000 bytes before the header.
    // Without this check two empty rings would count as equal.
    EXPECT_GT(ms.size(), 1250u * 8 * 2);
    EXPECT_EQ(ms, ReadAll(dir.File("clock.wav")));

    struct TCase {
        std::vector<std::string> args;
        const char* says;
    };
    const TCase bad[] = {
        {{"--start", "1:75", "s.wav", "o.wav"}, "--start: '1:75' is not a time"},
        {{"--gain-db", "30", "s.wav", "o.wav"}, "--gain-db: '30' is not a gain"},
        {{"--format", "xyz", "s.wav", "-"}, "--format: 'xyz' is not a ring format"},
        {{"s.wav", "-"}, "needs --format"},
        {{"--format", "mp3", "s.wav", "o.wav"}, "another format than OUT's"},
        {{"--json", "s.wav", "o.wav"}, "--json: only with --info"},
    };
    for (const TCase& c : bad) {
        std::vector<std::string> args;
        // Only song names move into the temporary folder; options and "-" stay as they are. Since
        // s.wav exists there, a missing song cannot be the cause of a failure.
        for (const std::string& a : c.args) args.push_back(a.ends_with(".wav") ? dir.File(a) : a);
        EXPECT_EQ(RunRingcut(args, &output), 2) << c.says;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("o.wav")));
}

TEST(RingcutCli, StandardInputAndOutput) {
    TTempDir dir;
    WriteWav(dir.File("s.wav"), MakeTone(44100, 2, 16, 44100 * 2));
    std::string output;
    ASSERT_EQ(RunRingcut({"--quiet", "--start", "500", "--end", "1500", dir.File("s.wav"),
                          dir.File("file.wav")},
                         &output),
              0)
        << output;
    // The same ring through a pipe at both ends, byte for byte.
    ASSERT_EQ(Shell("cat " + Quoted(dir.File("s.wav")) + " | " + Quoted(Ringcut()) +
                        " --quiet --start 500 --end 1500 --format wav - - > " +
                        Quoted(dir.File("piped.wav")),
                    &output),
              0)
        << output;
    // The comparison includes the header, so a length field left unfinished in the piped ring
    // would show.
    EXPECT_EQ(ReadAll(dir.File("piped.wav")), ReadAll(dir.File("file.wav")));
    // A lossy ring to standard output is the whole file the named ring would be.
    ASSERT_EQ(Shell(Quoted(Ringcut()) + " --quiet --format mp3 " + Quoted(dir.File("s.wav")) +
                        " - > " + Quoted(dir.File("piped.mp3")),
                    &output),
              0)
        << output;
    ASSERT_EQ(RunRingcut({"--info", dir.File("piped.mp3")}, &output), 0) << output;
    EXPECT_NE(output.find("type=mpeg"), std::string::npos) << output;
    // The open end accepts 2000 as well as 2050: MP3 holds whole frames of 1152 samples, about 26
    // ms here, so the ring may outlast its 2 s song.
    EXPECT_NE(output.find("duration_ms=20"), std::string::npos) << output;

    // What standard input holds is not a song: exit 3, nothing on standard output.
    EXPECT_EQ(Shell("echo hello | " + Quoted(Ringcut()) + " --format wav - - > " +
                    Quoted(dir.File("none.wav")) + " 2>/dev/null"),
              3);
    // The shell creates the file before ringcut starts, so its size is the evidence, not its
    // existence.
    EXPECT_EQ(std::filesystem::file_size(dir.File("none.wav")), 0u);
    // --info reads standard input too.
    ASSERT_EQ(Shell(Quoted(Ringcut()) + " --info - < " + Quoted(dir.File("s.wav")), &output), 0);
    EXPECT_NE(output.find("duration_ms=2000"), std::string::npos) << output;
}

TEST(RingcutCli, InfoAsJsonAndQuietNotes) {
    TTempDir dir;
    WriteWav(dir.File("s.wav"), MakeTone(44100, 2, 16, 44100));
    WriteWav(dir.File("silent.wav"), MakeTone(44100, 1, 16, 44100, 0.0));
    std::string output;
    ASSERT_EQ(RunRingcut({"--info", "--json", dir.File("s.wav")}, &output), 0);
    // rfind from position 0 can only match at the start, which makes this a prefix test; the
    // tempo's value is left open.
    EXPECT_EQ(output.rfind("{\"type\": \"wav\", \"duration_ms\": 1000, \"bitrate\": 0, "
                           "\"sample_rate\": 44100, \"channels\": 2, \"bits\": 16, \"tempo_bpm\": ",
                           0),
              0u)
        << output;
    EXPECT_TRUE(output.ends_with("}\n")) << output;
    ASSERT_EQ(RunRingcut({"--info", "--loudness", "--json", dir.File("silent.wav")}, &output), 0);
    // Silence measures as minus infinity, which JSON cannot express, so the field must be null and
    // "inf" must not appear anywhere.
    EXPECT_NE(output.find("\"loudness_lufs\": null"), std::string::npos) << output;
    EXPECT_EQ(output.find("inf"), std::string::npos) << output;

    // A size limit picks a bit rate and says so, unless told to be quiet.
    ASSERT_EQ(RunRingcut({"--max-kb", "10", dir.File("s.wav"), dir.File("a.mp3")}, &output), 0);
    EXPECT_NE(output.find("note: bit rate"), std::string::npos) << output;
    ASSERT_EQ(
        RunRingcut({"--quiet", "--max-kb", "10", dir.File("s.wav"), dir.File("b.mp3")}, &output),
        0);
    EXPECT_EQ(output, "");
}

// A loud target the true-peak limit keeps out of reach still makes the ring, saying what it
// reached; a silent section has no loudness to bring anywhere.
TEST(RingcutCli, NormalizeSaysWhatTheLimiterAllowed) {
    TTempDir dir;
    WriteWav(dir.File("tone.wav"), MakeTone(44100, 2, 16, 44100 * 3, 0.3));
    WriteWav(dir.File("silent.wav"), MakeTone(44100, 2, 16, 44100 * 3, 0.0));
    std::string output;
    // Run without --quiet, because the note about the loudness reached is what is checked; missing
    // the target still exits with 0.
    ASSERT_EQ(RunRingcut({"--normalize", "0", dir.File("tone.wav"), dir.File("loud.mp3")}, &output),
              0)
        << output;
    EXPECT_NE(output.find("and the limiter it is"), std::string::npos) << output;
    EXPECT_EQ(
        RunRingcut({"--normalize", "-14", dir.File("silent.wav"), dir.File("none.mp3")}, &output),
        5)
        << output;
    EXPECT_NE(output.find("silent"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(dir.File("none.mp3")));
}

// A recording made into a ring: what ALSA's capture side was fed is what the ring holds.
TEST(RingcutCli, RecordsFromTheCaptureDeviceIntoARing) {
    TTempDir dir;
    // The capture device "feed" plays feed.raw (ALSA's file device over the null device).
    std::vector<uint8_t> fed(44100 * 4 * 2);
    for (size_t i = 0; i < fed.size(); i += 2) {
        // The unsigned subtraction wraps for small i, and the cast brings it back into range: i =
        // 0 gives -15000, i = 2 gives -14974.
        const auto v = static_cast<int16_t>((i * 13) % 30000 - 15000);
        // Low byte first, as in WAV data: -15000 is 0xC568 and is stored as 68 C5.
        fed[i] = static_cast<uint8_t>(v);
        fed[i + 1] = static_cast<uint8_t>(v >> 8);
    }
    WriteAll(dir.File("feed.raw"), fed);
    {
        // The enclosing block closes the stream, so the configuration is on disk before ringcut
        // reads it.
        std::ofstream rc(dir.File(".asoundrc"));
        rc << "pcm.feed { type file slave.pcm null file \"/dev/null\" infile \""
           << dir.File("feed.raw") << "\" format raw }\n";
    }
    // ALSA looks for .asoundrc in HOME, which the child process inherits, so this must come before
    // the run.
    TScopedEnv home("HOME", dir.Path().c_str());
    std::string output;
    ASSERT_EQ(RunRingcut({"--quiet", "--record", "1.5", "--device", "feed", dir.File("voice.wav")},
                         &output),
              0)
        << output;
    const std::vector<uint8_t> ring = ReadAll(dir.File("voice.wav"));
    // Stops the test before the subtraction below could wrap on a ring shorter than its 44-byte
    // header.
    ASSERT_GT(ring.size(), 44u);
    const size_t data = ring.size() - 44;
    // 1.5 s is 66150 frames of 4 bytes, 264600 bytes in all.
    EXPECT_EQ(data, 44100u * 3 / 2 * 4);
    EXPECT_TRUE(std::equal(ring.begin() + 44, ring.end(), fed.begin()));

    EXPECT_EQ(
        RunRingcut({"--record", "500", "--device", "no-such-device", dir.File("x.wav")}, &output),
        3);
    EXPECT_NE(output.find("no-such-device"), std::string::npos) << output;
    // An extension that names no ring format, or a second file name, is a usage error (2), unlike
    // the device that cannot be opened (3).
    EXPECT_EQ(RunRingcut({"--record", "500", "--device", "feed", dir.File("x.txt")}, &output), 2);
    EXPECT_EQ(RunRingcut({"--record", "500", dir.File("a.wav"), dir.File("b.wav")}, &output), 2);
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.wav")));
}
