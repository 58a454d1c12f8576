#pragma once
// What the tests of the ringcut program share: running it, and skipping where ffmpeg or the
// recorded music of tools/setup.sh is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/uGlobalFunc.h"
#include "tests/fixtures/uFixtures.h"

namespace celdomo::test {

// A song of recorded music from a Debian package (frozen-bubble-data).
inline const char* const kMusic = "/usr/share/games/frozen-bubble/snd/frozen-mainzik-1p.ogg";

// Runs the ringcut beside the test with Args; its exit status (stdout and stderr in Output).
inline int RunRingcut(std::vector<std::string> Args, std::string* Output = nullptr) {
    Args.insert(Args.begin(), AppFolder() + "ringcut");
    return RunProgram(Args, Output);
}

}  // namespace celdomo::test

#define REQUIRE_FFMPEG()                                         \
    do {                                                         \
        if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe"))   \
            GTEST_SKIP() << "ffmpeg is needed (tools/setup.sh)"; \
    } while (0)

#define REQUIRE_MUSIC()                                                                       \
    do {                                                                                      \
        REQUIRE_FFMPEG();                                                                     \
        if (!std::filesystem::exists(kMusic)) GTEST_SKIP() << "frozen-bubble-data is needed"; \
    } while (0)
