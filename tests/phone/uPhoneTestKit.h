#pragma once
// Helpers of the phone tests: rings of known bytes, a folder laid out like a phone's mount,
// a program running beside the test whose first lines are read, a small tmpfs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/uFixtures.h"

extern char** environ;

namespace celdomo::test {

// Bytes that differ from ring to ring (Seed), so a copy of the wrong ring shows.
inline std::vector<uint8_t> RingBytes(size_t Size, uint8_t Seed = 1) {
    std::vector<uint8_t> bytes(Size);
    uint32_t x = 2463534242u + Seed;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return bytes;
}

// Names in Folder, sorted (hidden ones included).
inline std::vector<std::string> Names(const std::string& Folder) {
    std::vector<std::string> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(Folder, error))
        out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// A program beside the test: its stdout is read line by line; the destructor ends it.
class TChild {
public:
    explicit TChild(std::vector<std::string> Args) {
        std::vector<char*> argv;
        for (auto& a : Args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&FPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        FOut = fds[0];
    }
    ~TChild() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            Wait();
        }
        if (FOut >= 0) close(FOut);
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // The next line of its output; false at its end.
    bool ReadLine(std::string& Line) {
        Line.clear();
        char c;
        while (FOut >= 0 && read(FOut, &c, 1) == 1) {
            if (c == '\n') return true;
            Line += c;
        }
        return !Line.empty();
    }
    // Its exit status (as waitpid gives it), after it ended on its own.
    int Wait() {
        int status = -1;
        if (FPid > 0) waitpid(FPid, &status, 0);
        FPid = -1;
        return status;
    }

private:
    pid_t FPid = -1;
    int FOut = -1;
};

// A tmpfs of SizeBytes at Folder while the object lives; Mounted() false when the test may
// not mount (not root).
class TSmallDisk {
public:
    TSmallDisk(const std::string& Folder, size_t SizeBytes) : FFolder(Folder) {
        mkdir(Folder.c_str(), 0755);
        const std::string options = "size=" + std::to_string(SizeBytes);
        FMounted = mount("tmpfs", Folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~TSmallDisk() {
        if (FMounted) umount2(FFolder.c_str(), MNT_DETACH);
    }
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;
    bool Mounted() const { return FMounted; }

private:
    std::string FFolder;
    bool FMounted = false;
};

}  // namespace celdomo::test
