#include "platform/uGlobalFunc.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace celdomo {
std::string WithSlash(std::string Folder) {
    if (Folder.empty() || Folder.back() != '/') Folder += '/';
    return Folder;
}

std::string LowerExtension(const std::string& FileName) {
    const auto slash = FileName.find_last_of('/');
    const auto dot = FileName.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/a.b/song" has no extension. A name such
    // as ".profile" comes back whole.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = FileName.substr(dot);
    // tolower is undefined for negative values, hence the unsigned char for bytes above 127.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

namespace {

std::string ExecutableFolder() {
    const std::string& exe = ProgramFile();
    if (exe.empty()) {
        std::error_code ec;
        return WithSlash(std::filesystem::current_path(ec).string());
    }
    return WithSlash(std::filesystem::path(exe).parent_path().string());
}

// The folder For gives for the environment variable Xdg and HOME (else the account's own home
// folder), created; "" when there is no home at all.
std::string UserFolder(const char* Xdg, std::string (*For)(const char*, const char*)) {
    std::string folder = For(std::getenv(Xdg), std::getenv("HOME"));
    if (folder.empty()) {
        // No HOME: the account's own home folder.
        if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
            folder = For(nullptr, pw->pw_dir);
    }
    if (folder.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

std::string DataFolder() {
    const std::string folder = UserFolder("XDG_DATA_HOME", &UserDataFolderFor);
    return folder.empty() ? AppFolder() : folder;  // nowhere better; writes fail and are reported
}

}  // namespace

const std::string& ProgramFile() {
    // A function-local static is initialised once, even when several threads arrive together. An
    // unreadable link leaves the path empty, and ExecutableFolder then uses the current folder.
    static const std::string file = [] {
        std::error_code ec;
        std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::string() : exe.string();
    }();
    return file;
}

std::string ProgramFolderFor(const std::string& ExecutableFolder) {
    const std::string folder = WithSlash(ExecutableFolder);
    namespace fs = std::filesystem;
    // "a/bin/" has the parent path "a/bin" (the trailing slash makes an empty last part).
    const fs::path bin = fs::path(folder).parent_path();
    if (bin.filename() == "bin") {
        // For "/opt/x/bin/" this is "/opt/x/lib/celdomo". If that is not a folder, the program's
        // own bin folder is returned.
        const fs::path installed = bin.parent_path() / "lib" / "celdomo";
        std::error_code ec;
        if (fs::is_directory(installed, ec)) return WithSlash(installed.string());
    }
    return folder;
}

const std::string& AppFolder() {
    static const std::string folder = ProgramFolderFor(ExecutableFolder());
    return folder;
}

std::string UserDataFolderFor(const char* XdgDataHome, const char* Home) {
    // A relative XDG_DATA_HOME is invalid and ignored.
    std::string base;
    if (XdgDataHome != nullptr && XdgDataHome[0] == '/') {
        base = XdgDataHome;
    } else if (Home != nullptr && Home[0] != '\0') {
        // "/home/u" gives "/home/u/.local/share", and the result is
        // "/home/u/.local/share/celdomo/".
        base = WithSlash(Home) + ".local/share";
    } else {
        return {};
    }
    return WithSlash(base) + "celdomo/";
}

const std::string& AppDataFolder() {
    static const std::string folder = DataFolder();
    return folder;
}

std::string UserCacheFolderFor(const char* XdgCacheHome, const char* Home) {
    // A relative XDG_CACHE_HOME is invalid and ignored.
    std::string base;
    if (XdgCacheHome != nullptr && XdgCacheHome[0] == '/') {
        base = XdgCacheHome;
    } else if (Home != nullptr && Home[0] != '\0') {
        base = WithSlash(Home) + ".cache";
    } else {
        return {};
    }
    return WithSlash(base) + "celdomo/";
}

const std::string& AppCacheFolder() {
    static const std::string folder = [] {
        const std::string cache = UserFolder("XDG_CACHE_HOME", &UserCacheFolderFor);
        return cache.empty() ? AppDataFolder() : cache;
    }();
    return folder;
}

uint32_t FileSizeOf(const std::string& FileName) {
    // Only spaces at the two ends are cut; tabs and inner spaces stay part of the name.
    const auto first = FileName.find_first_not_of(' ');
    if (first == std::string::npos) return 0;
    const auto last = FileName.find_last_not_of(' ');
    const std::string name = FileName.substr(first, last - first + 1);
    struct stat st {};
    if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    // A file of 4294967301 bytes, 2^32 + 5, is reported as 5.
    return static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu);
}

int64_t Round(double Value) {
    // nearbyint follows the current rounding mode; the default mode is ties-to-even, and
    // nothing in this program changes it. Do it by hand anyway so a library that does
    // cannot change our results.
    double floorValue = std::floor(Value);
    double diff = Value - floorValue;
    double result;
    if (diff > 0.5) {
        result = floorValue + 1.0;
    } else if (diff < 0.5) {
        result = floorValue;
    } else {
        // An exact half goes to the even neighbour: 2.5 has floor 2 and stays 2, 3.5 has floor 3
        // and becomes 4. For -2.5 the floor is -3 and fmod gives -1, not 0, so the result is -2.
        result = std::fmod(floorValue, 2.0) == 0.0 ? floorValue : floorValue + 1.0;
    }
    return static_cast<int64_t>(result);
}

uint32_t GetTickCount32() {
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set. Unsigned subtraction of two
    // ticks survives one wrap: 5 - 4294967290 gives 11.
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

}  // namespace celdomo
