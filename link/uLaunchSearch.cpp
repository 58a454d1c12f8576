/*
 * Starts a program by its path with posix_spawn and leaves it running on its own; LaunchSearch and
 * LaunchSearchIn only put together the path and arguments for StartDetached.
 */
#include "link/uLaunchSearch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/uDebugTrace.h"
#include "platform/uGlobalFunc.h"

extern char** environ;

namespace celdomo {
namespace {

struct TSpawnAttr {
    posix_spawnattr_t Attr;
    TSpawnAttr() { posix_spawnattr_init(&Attr); }
    ~TSpawnAttr() { posix_spawnattr_destroy(&Attr); }
    TSpawnAttr(const TSpawnAttr&) = delete;
    TSpawnAttr& operator=(const TSpawnAttr&) = delete;
};

}  // namespace

bool StartDetached(const std::string& Program, const std::vector<std::string>& Args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(Program.c_str()));
    // posix_spawn wants char* but does not change the text; the pointers borrow from Program and
    // Args, which outlive the call.
    for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The child starts with no blocked signals and default dispositions, whatever this
    // process (a Qt program, a test runner) has set up for itself.
    TSpawnAttr attr;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr.Attr, &none);
    posix_spawnattr_setsigdefault(&attr.Attr, &all);
    posix_spawnattr_setflags(&attr.Attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, Program.c_str(), nullptr, &attr.Attr, argv.data(), environ);
    if (rc != 0) {
        DebugTrace("StartDetached: " + Program + ": " + std::strerror(rc));
        return false;
    }
    // Someone has to wait for the child or it stays a zombie after it exits. A detached thread
    // does so without holding up the caller, and pid is copied because this frame may be gone by
    // then.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

bool LaunchSearchIn(const std::string& Folder, const std::string& Keyword) {
    // No separator is added, so Folder has to end in a slash.
    return StartDetached(Folder + "Zarnu", {"/searchring", Keyword});
}

bool LaunchSearch(const std::string& Keyword) { return LaunchSearchIn(AppFolder(), Keyword); }

}  // namespace celdomo
