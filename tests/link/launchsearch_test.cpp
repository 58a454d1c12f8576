/*
 * Checks that a search keyword reaches the launched player as one unchanged argument, and that a
 * failed launch is reported. A shell script stands in for the player and records its arguments in
 * a file. The launch does not hand those arguments back, so the test polls for that file and
 * compares its content with what was passed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "link/uLaunchSearch.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;

namespace {

// A stand-in main player that writes its arguments, NUL-separated, to a file.
std::string WriteFakePlayer(const test::TTempDir& dir) {
    const std::string program = dir.File("Zarnu");
    const std::string out = dir.File("args");
    // The script writes to a .tmp file and renames it, so the final name appears only with
    // complete content. WaitForArguments depends on this, as it reads as soon as the file exists.
    const std::string script = "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + out + ".tmp' && mv '" +
                               out + ".tmp' '" + out + "'\n";
    test::WriteAll(program, std::vector<uint8_t>(script.begin(), script.end()));
    chmod(program.c_str(), 0755);
    return out;
}

// Polls for up to about 10 s (1000 waits of 10 ms) and returns an empty list if the file never
// appears.
std::vector<std::string> WaitForArguments(const std::string& file) {
    for (int i = 0; i < 1000 && !std::filesystem::exists(file); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> args;
    if (!std::filesystem::exists(file)) return args;
    std::string current;
    // Each NUL closes an argument, so an empty keyword still yields an entry: "/searchring", NUL,
    // NUL gives two arguments.
    for (uint8_t b : test::ReadAll(file)) {
        if (b == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(b));
        }
    }
    return args;
}

}  // namespace

TEST(LaunchSearch, TheKeywordArrivesAsOneArgumentWhateverItHolds) {
    test::TTempDir dir;
    const std::string argsFile = WriteFakePlayer(dir);
    const std::string canary = dir.File("canary");
    const std::string pwned = dir.File("pwned");
    test::WriteAll(canary, {1});
    const std::string keywords[] = {
        "忘情水",
        "a \"quoted\" keyword",
        "with   spaces ",
        "x\"; rm -rf " + canary + "; echo \"",
        "x;rm -rf " + canary,
        "$(touch " + pwned + ")",
        "`touch " + pwned + "`",
        "' && touch " + pwned + " && '",
        "-h",
        "",
    };
    for (const std::string& keyword : keywords) {
        // Without this, the previous keyword's file would satisfy the wait at once.
        std::filesystem::remove(argsFile);
        EXPECT_TRUE(LaunchSearchIn(dir.Path() + "/", keyword));
        const std::vector<std::string> args = WaitForArguments(argsFile);
        EXPECT_EQ(args, (std::vector<std::string>{"/searchring", keyword})) << keyword;
    }
    EXPECT_TRUE(std::filesystem::exists(canary));
    EXPECT_FALSE(std::filesystem::exists(pwned));
}

TEST(LaunchSearch, AMissingPlayerDoesNothing) {
    test::TTempDir dir;
    EXPECT_FALSE(StartDetached(dir.File("Zarnu"), {"/searchring", "x"}));
    EXPECT_FALSE(LaunchSearchIn(dir.Path() + "/", "x"));
    EXPECT_FALSE(LaunchSearchIn(dir.File("no/such/folder/"), "x"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}
