#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace celdomo::test {

// Makes every later read of the descriptor this process holds open on FileName fail, as a
// pulled memory card would: a directory is put in the file's place under the same descriptor
// number, so read() and pread() report EISDIR. Deterministic and needs no special file
// system. The number of descriptors replaced (the caller expects 1).
inline int BreakOpenFile(const std::string& FileName) {
    char real[PATH_MAX];
    if (realpath(FileName.c_str(), real) == nullptr) return 0;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return 0;
    const int own = dirfd(fds);
    int replaced = 0;
    while (const dirent* e = readdir(fds)) {
        const int fd = std::atoi(e->d_name);
        if (e->d_name[0] == '.' || fd == own) continue;
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::string(target) != real) continue;
        const int dir = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) continue;
        if (dup2(dir, fd) == fd) ++replaced;
        close(dir);
    }
    closedir(fds);
    return replaced;
}

}  // namespace celdomo::test
