/*
 * Runs the ringcut program as a child process and judges it from outside, by its exit status, its
 * printed text and the files it leaves. Songs are generated in temporary folders, and a finished
 * ring is read back as raw bytes and compared with values worked out from the same samples. The
 * tests of jobs that break off put an old file at the output path first, then check that file and
 * look for a temporary one beside it. The signal tests start a long job without waiting for it, so
 * they have to collect the child themselves before they look at the folder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/uGlobalFunc.h"
#include "tests/fixtures/uFixtures.h"

// POSIX leaves this declaration to the program; it is handed to posix_spawn so that the child gets
// the test's environment.
extern char** environ;

using namespace celdomo;
using namespace celdomo::test;

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

std::string Ringcut() { return AppFolder() + "ringcut"; }

int RunRingcut(std::vector<std::string> args, std::string* output = nullptr) {
    args.insert(args.begin(), Ringcut());
    return RunProgram(args, output);
}

// The top byte is made unsigned before the shift, since a byte promotes to int and 0x80 or more
// would reach the sign bit. Nothing checks the length here: the caller must know that at + 3 lies
// inside the buffer.
uint32_t Le32(const TBytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t Le16(const TBytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// WAV keeps 8-bit samples unsigned with silence at 128, and the wider ones signed. For 24 bits
// only the top byte carries the sign: FF FF FF gives 65535 | -65536 = -1.
int32_t SampleAt(const TBytes& b, size_t at, int bits) {
    switch (bits) {
        case 8:
            return b[at] - 128;
        case 16:
            return static_cast<int16_t>(Le16(b, at));
        case 24:
            return b[at] | (b[at + 1] << 8) | (static_cast<int8_t>(b[at + 2]) * 65536);
        default:
            return static_cast<int32_t>(Le32(b, at));
    }
}

// The temporary ring of OUT in its folder, or empty.
std::string TemporaryRing(const std::string& Folder, const std::string& Name) {
    // With the error code, a folder that cannot be opened gives an empty range instead of an
    // exception, and so an empty result.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Folder, ec)) {
        const std::string entry = e.path().filename().string();
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (entry.rfind("." + Name + ".celdomo-", 0) == 0) return e.path().string();
    }
    return {};
}

}  // namespace

// A section of a generated song of each sample width, through the whole program.
TEST(Ringcut, CutsSongsOfEveryWidth) {
    struct TCase {
        int Bits;
        int Channels;
        bool Mono;
    };
    const TCase cases[] = {{8, 2, false},  {16, 2, false}, {24, 2, false},
                           {32, 2, false}, {8, 2, true},   {16, 2, true},
                           {24, 2, true},  {32, 2, true},  {16, 1, false}};
    // The cases share one folder and the same two file names, so from the second case on the ring
    // replaces an existing one.
    TTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Bits << " bits, " << c.Channels << " channels"
                                        << (c.Mono ? ", mono" : ""));
        const int rate = 22050;
        const TPcm song = MakeTone(rate, c.Channels, c.Bits, rate, 0.4);  // 1 s
        const std::string songFile = dir.File("song.wav");
        const std::string out = dir.File("ring.wav");
        WriteWav(songFile, song);
        std::vector<std::string> args = {"--start",    "200", "--end",  "700",   "--fade-in", "100",
                                         "--fade-out", "150", "--gain", "15000", songFile,    out};
        if (c.Mono) args.insert(args.begin(), "--mono");
        std::string output;
        ASSERT_EQ(RunRingcut(args, &output), 0) << output;
        EXPECT_EQ(output, "");  // no terminal: no progress bar

        const TBytes f = ReadAll(out);
        const int outChannels = c.Mono ? 1 : c.Channels;
        const int width = c.Bits / 8;
        // 500 * 22050 / 1000 + 1 = 11026 frames; in 16-bit stereo that makes a file of 44 + 11026
        // * 4 = 44148 bytes.
        const int64_t frames = 500 * rate / 1000 + 1;  // the section and one frame more
        // Fatal on a mismatch, because the reads below index into the bytes unchecked.
        ASSERT_EQ(f.size(), static_cast<size_t>(44 + frames * outChannels * width));
        EXPECT_EQ(Le16(f, 22), outChannels);
        EXPECT_EQ(Le32(f, 24), static_cast<uint32_t>(rate));
        EXPECT_EQ(Le16(f, 34), c.Bits);
        EXPECT_EQ(Le32(f, 40), static_cast<uint32_t>(frames * outChannels * width));

        // 200 ms at 22050 Hz is frame 4410 of the song.
        const int64_t start =
            static_cast<int64_t>(std::trunc(1000 * (200.0 / 1000) / 1000.0 * rate));
        // Each channel is amplified and truncated before the sum, and the order shows in the
        // result: samples 3 and 4 give 4 + 6 = 10, so 5, while averaging first would give 3 and
        // then 4. The arithmetic is 64-bit because a 32-bit sample times 15000 does not fit in 32
        // bits.
        auto expectedAt = [&](int64_t frame) {
            int64_t sum = 0;
            for (int ch = 0; ch < c.Channels; ++ch) {
                const int64_t v =
                    song.Samples[static_cast<size_t>((start + frame) * c.Channels + ch)];
                sum += v * 15000 / 10000;
            }
            return c.Mono ? sum / c.Channels : sum;  // mono: the average of the amplified pair
        };
        // Between the fades every frame is the song's, amplified, at the same place.
        for (int64_t frame = 2300; frame < 7000; frame += 97) {
            // The fade-in covers the first 2205 frames and the fade-out about the last 3308 of
            // 11026, so frames 2300 to 7000 lie clear of both.
            const size_t at = 44 + static_cast<size_t>(frame * outChannels * width);
            if (c.Mono || c.Channels == 1) {
                ASSERT_EQ(SampleAt(f, at, c.Bits), expectedAt(frame)) << frame;
            } else {
                // Only the first channel is compared. The fixed factor 2 holds because the
                // one-channel case takes the branch above.
                const int64_t v = song.Samples[static_cast<size_t>((start + frame) * 2)];
                ASSERT_EQ(SampleAt(f, at, c.Bits), v * 15000 / 10000) << frame;
            }
        }
        // The first frame is silence, the fade-out ends near it.
        EXPECT_EQ(SampleAt(f, 44, c.Bits), 0);
        const size_t last = f.size() - static_cast<size_t>(outChannels * width);
        // Full scale is 32768 for 16 bits, which allows 327 at the end; for 8 bits it is 128,
        // which allows a single step from silence.
        const double full = std::ldexp(1.0, c.Bits - 1);
        EXPECT_LT(std::abs(SampleAt(f, last, c.Bits)), full * 0.01);
    }
}

TEST(Ringcut, InfoPrintsTheStreamFormat) {
    TTempDir dir;
    WriteWav(dir.File("s.wav"), MakeTone(44100, 2, 16, 44100));
    std::string output;
    ASSERT_EQ(RunRingcut({"--info", dir.File("s.wav")}, &output), 0);
    // The text is compared as a whole, so the order of the keys counts too.
    EXPECT_EQ(output,
              "type=wav\nduration_ms=1000\nbitrate=0\nsample_rate=44100\nchannels=2\nbits=16\n"
              "tempo_bpm=none\n");
}

// Each failure: its exit status, one line naming the file or the option, no ring left.
TEST(Ringcut, FailuresGiveTheirExitStatusAndOneLine) {
    TTempDir dir;
    const std::string song = dir.File("song.wav");
    WriteWav(song, MakeTone(8000, 2, 16, 8000));
    const TBytes songBytes = ReadAll(song);
    WriteAll(dir.File("text.wav"), TBytes(500, 'x'));
    const std::string out = dir.File("ring.wav");
    struct TCase {
        std::vector<std::string> Args;
        int Status;
        std::string Named;  // text the message must contain
    };
    // Status 2 stands for a wrong command line, 3 for a song that cannot be read, 4 for a section
    // the song cannot give and 5 for a ring that cannot be written. The song lasts exactly 1000
    // ms, so a start of 1000 already lies at its end.
    const TCase cases[] = {
        {{}, 2, "SONG"},
        {{song}, 2, "SONG"},
        {{song, dir.File("ring.flac")}, 2, "ring.flac"},
        {{song, dir.File("ring")}, 2, "ring"},
        {{"--gain", "loud", song, out}, 2, "--gain"},
        {{"--start", "-5", song, out}, 2, "--start"},
        {{"--end", "99999999999", song, out}, 2, "--end"},
        {{"--bitrate", "0", song, out}, 2, "--bitrate"},
        {{"--fade-in"}, 2, "--fade-in"},
        {{"--loud", song, out}, 2, "--loud"},
        {{"--mono=yes", song, out}, 2, "--mono"},
        {{"--info"}, 2, "--info"},
        {{song, song}, 2, "song.wav"},
        {{dir.File("missing.wav"), out}, 3, "missing.wav"},
        {{dir.File("text.wav"), out}, 3, "text.wav"},
        {{dir.Path(), out}, 3, dir.Path()},
        {{"--info", dir.File("missing.wav")}, 3, "missing.wav"},
        {{"--start", "500", "--end", "500", song, out}, 4, "song.wav"},
        {{"--start", "800", "--end", "300", song, out}, 4, "song.wav"},
        {{"--start", "700000", "--end", "710000", song, out}, 4, "song's end"},
        {{"--start", "1000", song, out}, 4, "song's end"},
        {{song, dir.File("no/folder/ring.wav")}, 5, "ring.wav"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.Args) line += a + " ";
        SCOPED_TRACE(line);
        std::string output;
        EXPECT_EQ(RunRingcut(c.Args, &output), c.Status) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        EXPECT_NE(output.find(c.Named), std::string::npos) << output;
        // The test itself creates nothing at this path, so a file here could come only from a
        // failed run.
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_EQ(ReadAll(song), songBytes);  // "song song" did not touch it

    std::string help;
    EXPECT_EQ(RunRingcut({"--help"}, &help), 0);
    EXPECT_NE(help.find("--fade-out"), std::string::npos);
}

TEST(Ringcut, DiskFullFailsAndRemovesThePartialRing) {
    if (!HaveProgram("prlimit")) GTEST_SKIP() << "prlimit not installed";
    TTempDir dir;
    const std::string song = dir.File("song.wav");
    WriteWav(song, MakeTone(44100, 2, 16, 44100 * 2));
    const std::string out = dir.File("ring.wav");
    const TBytes old = {'o', 'l', 'd'};
    WriteAll(out, old);
    std::string output;
    // The ring would need about 352,800 bytes, so writing crosses the limit partway. Crossing it
    // also raises SIGXFSZ, whose default action ends the process, so status 5 requires the program
    // to survive that signal.
    EXPECT_EQ(RunProgram({"prlimit", "--fsize=100000", Ringcut(), song, out}, &output), 5)
        << output;
    EXPECT_NE(output.find("ring.wav"), std::string::npos) << output;
    EXPECT_EQ(ReadAll(out), old);  // the ring it was to replace
    EXPECT_EQ(TemporaryRing(dir.Path(), "ring.wav"), "");
}

namespace {

// Starts ringcut on a 1 GiB silent song (a sparse file), writing over OUT, and returns once
// its ring is being written.
pid_t StartLongJob(const TTempDir& dir, const std::string& Out) {
    const std::string song = dir.File("long.wav");
    TPcm empty;
    WriteWav(song, empty);
    const uint32_t dataBytes = 1u << 30;
    TBytes head = ReadAll(song);
    // Writes the sizes of a song that is not there yet, low byte first: the data size at offset 40
    // and the RIFF size, 36 more, at offset 4. This relies on the empty song having a plain
    // 44-byte header.
    for (int i = 0; i < 4; ++i) {
        head[40 + i] = static_cast<uint8_t>(dataBytes >> (8 * i));
        head[4 + i] = static_cast<uint8_t>((dataBytes + 36) >> (8 * i));
    }
    WriteAll(song, head);
    // Growing the file makes the added part read as zeros, and its length now agrees with the
    // header.
    fs::resize_file(song, 44 + static_cast<uintmax_t>(dataBytes));

    const std::string exe = Ringcut();
    std::vector<std::string> args = {exe, "--quiet", song, Out};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must stay unchanged until the spawn; the
    // null ends the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns its error instead of setting errno. A failure becomes -1, which skips
    // the wait below and stops the callers at their assertion.
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    const std::string name = fs::path(Out).filename().string();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code ec;
    while (pid > 0 && std::chrono::steady_clock::now() < deadline) {
        const std::string part = TemporaryRing(dir.Path(), name);
        // Waits for more than a header, so that the signal meets a job in the middle of writing.
        // After 20 seconds the pid is returned all the same, so callers check for the temporary
        // file themselves.
        if (!part.empty() && fs::file_size(part, ec) > 44 * 1000) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return pid;
}

}  // namespace

// Interrupted while the job runs (Ctrl-C, kill, a closed terminal, Ctrl-\): status 128 +
// the signal, the ring it was replacing untouched and no temporary file left behind.
TEST(Ringcut, InterruptCancelsAndRemovesThePartialRing) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        TTempDir dir;
        const std::string out = dir.File("keep.wav");
        const TBytes old = {'o', 'l', 'd'};
        WriteAll(out, old);
        const pid_t pid = StartLongJob(dir, out);
        // Must stop the test here: kill with -1 would signal every process the user may signal.
        ASSERT_GT(pid, 0);
        EXPECT_FALSE(TemporaryRing(dir.Path(), "keep.wav").empty());
        kill(pid, signal);
        int status = 0;
        // Waits until the child has ended, so the folder no longer changes while it is checked.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A process that simply died of the signal would fail here; the program has to catch it
        // and exit by itself, with 130 for SIGINT (2) or 143 for SIGTERM (15).
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_EQ(ReadAll(out), old);
        EXPECT_EQ(TemporaryRing(dir.Path(), "keep.wav"), "");
    }
}

// A killed job cannot clean up: the ring it was replacing stays whole, and what it leaves is
// a hidden temporary file that no ring filter takes for a ring.
TEST(Ringcut, AKilledJobLeavesTheOldRingAndNoFalseOne) {
    TTempDir dir;
    const std::string out = dir.File("keep.wav");
    const TBytes old = {'o', 'l', 'd'};
    WriteAll(out, old);
    const pid_t pid = StartLongJob(dir, out);
    ASSERT_GT(pid, 0);
    // SIGKILL cannot be caught, so no cleanup code of the program runs.
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(ReadAll(out), old);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.Path())) {
        const std::string name = e.path().filename().string();
        // The old ring and the long song are the test's own files; whatever else is there came
        // from the job.
        if (name != "keep.wav" && name != "long.wav") left.push_back(name);
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0][0], '.');
    // The extension starts at the last dot, so a .wav in the middle of the name does not count.
    EXPECT_EQ(fs::path(left[0]).extension(), ".part");
}
