// ringcut --suggest from the outside: candidates, a silent song, and signals during the long
// steps (the analysis and the loudness measurement).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/uGlobalFunc.h"
#include "tests/fixtures/uChorusSongs.h"
#include "tests/fixtures/uFixtures.h"

extern char** environ;

using namespace celdomo;
using namespace celdomo::test;

namespace {

namespace fs = std::filesystem;

std::string Ringcut() { return AppFolder() + "ringcut"; }

int RunRingcut(std::vector<std::string> Args, std::string* Output = nullptr) {
    Args.insert(Args.begin(), Ringcut());
    return RunProgram(Args, Output);
}

// A WAV of Seconds of silence at 44.1 kHz stereo, written sparsely (a long song in no time).
std::string SilentSong(const TTempDir& Dir, const std::string& Name, int64_t Seconds) {
    const std::string file = Dir.File(Name);
    WriteWav(file, TPcm{});
    std::vector<uint8_t> head = ReadAll(file);
    const auto dataBytes = static_cast<uint32_t>(Seconds * 44100 * 4);
    for (int i = 0; i < 4; ++i) {
        head[40 + i] = static_cast<uint8_t>(dataBytes >> (8 * i));
        head[4 + i] = static_cast<uint8_t>((dataBytes + 36) >> (8 * i));
    }
    WriteAll(file, head);
    fs::resize_file(file, 44 + static_cast<uintmax_t>(dataBytes));
    return file;
}

pid_t Spawn(std::vector<std::string> Args) {
    Args.insert(Args.begin(), Ringcut());
    std::vector<char*> argv;
    for (auto& a : Args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

// A silent song has no chorus: exit 4 with "no music", nothing printed as a section.
TEST(SuggestCli, SilenceIsNoMusic) {
    TTempDir dir;
    const std::string song = SilentSong(dir, "silent.wav", 60);
    std::string output;
    EXPECT_EQ(RunRingcut({"--suggest", song}, &output), 4);
    EXPECT_NE(output.find("no music"), std::string::npos) << output;
    EXPECT_EQ(RunRingcut({"--suggest", "--candidates", "3", song}, &output), 4);
}

// Candidates: up to N lines START END SCORE, the first the suggestion itself (at a chorus
// start of a song of known form), none overlapping, scores from 0 to 1; bad counts refused.
TEST(SuggestCli, CandidatesBestFirst) {
    std::string error;
    std::vector<TFormSong> songs = MakeChorusSongs(error);
    if (songs.empty()) GTEST_SKIP() << error;
    const TFormSong& form = songs[0];
    TPcm pcm;
    pcm.SampleRate = form.SampleRate;
    pcm.Channels = 1;
    for (const float v : form.Mono) pcm.Samples.push_back(static_cast<int32_t>(v * 32767.0f));
    TTempDir dir;
    const std::string song = dir.File("form.wav");
    WriteWav(song, pcm);

    std::string plain;
    ASSERT_EQ(RunRingcut({"--suggest", song}, &plain), 0) << plain;
    std::string output;
    ASSERT_EQ(RunRingcut({"--suggest", "--candidates", "3", song}, &output), 0) << output;
    std::istringstream lines(output);
    std::vector<std::array<double, 3>> got;
    for (std::array<double, 3> c{}; lines >> c[0] >> c[1] >> c[2];) got.push_back(c);
    ASSERT_GE(got.size(), 1u) << output;
    EXPECT_LE(got.size(), 3u);
    std::istringstream first(plain);
    int32_t start = -1;
    int32_t end = -1;
    first >> start >> end;
    EXPECT_EQ(got[0][0], start);
    EXPECT_EQ(got[0][1], end);
    EXPECT_LE(std::abs(start - NearestChorusStartMs(form, start)), 1500) << output;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_GE(got[i][2], 0.0);
        EXPECT_LE(got[i][2], 1.0);
        EXPECT_LT(got[i][0], got[i][1]);
        for (size_t j = 0; j < i; ++j) {
            EXPECT_TRUE(got[i][1] <= got[j][0] || got[j][1] <= got[i][0]) << output;
        }
    }
    for (const char* bad : {"0", "21", "x"}) {
        EXPECT_EQ(RunRingcut({"--suggest", "--candidates", bad, song}), 2) << bad;
    }
    EXPECT_EQ(RunRingcut({"--candidates", "3", song}), 2);
    EXPECT_EQ(RunRingcut({"--suggest", "--candidates", "3", song, dir.File("r.wav")}), 2);
}

// Ctrl-C, SIGTERM and SIGQUIT during the analysis of a three-hour song, its loudness
// measurement or its waveform scan end ringcut within a second or two with status 128 + the signal.
TEST(SuggestCli, SignalsStopTheLongSteps) {
    TTempDir dir;
    const std::string song = SilentSong(dir, "long.wav", 3 * 3600);
    const std::vector<std::vector<std::string>> jobs = {
        {"--suggest", song}, {"--info", "--loudness", song}, {"--peaks", "1000", song}};
    for (const auto& job : jobs) {
        for (const int signal : {SIGINT, SIGTERM, SIGQUIT}) {
            SCOPED_TRACE(job[0] + " " + strsignal(signal));
            const pid_t pid = Spawn(job);
            ASSERT_GT(pid, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const auto sent = std::chrono::steady_clock::now();
            kill(pid, signal);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
            EXPECT_LT(seconds, 2.0);
        }
    }
}
