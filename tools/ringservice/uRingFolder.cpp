/*
 * Puts ring files into one data folder in two steps: WriteUnpublished writes and syncs a ".part"
 * file, then Publish renames a group of them and syncs the folder. Each pending object keeps its
 * file open and locked, also across the rename, and RemoveAbandoned probes that lock to tell a
 * live writer from a dead one. Failed system calls in the writing path go through Fail, which
 * gives a full disk its own exception type. The sidecar functions turn an upload form into text
 * lines and back.
 */
#include "tools/ringservice/uRingFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>

#include "online/uServiceUrls.h"
#include "tools/ringservice/uRingStore.h"

namespace fs = std::filesystem;

namespace celdomo {

namespace {

constexpr const char* kPartSuffix = ".part";

// A file descriptor closed on every path.
class TFd {
public:
    explicit TFd(int Fd) : FFd(Fd) {}
    ~TFd() {
        if (FFd >= 0) ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    void Release() { FFd = -1; }
    // Closes now and reports whether the close succeeded (a late write error shows here).
    bool Close() {
        const int fd = FFd;
        FFd = -1;
        return ::close(fd) == 0;
    }

private:
    int FFd;
};

// Reads errno, so call it straight after the failing call, before anything else can change it.
// Upload catches TDiskFull separately and answers 507.
[[noreturn]] void Fail(const std::string& What, const fs::path& Path) {
    if (errno == ENOSPC || errno == EDQUOT)
        throw TDiskFull(What + " " + Path.string() + ": " + std::strerror(errno));
    throw std::runtime_error(What + " " + Path.string() + ": " + std::strerror(errno));
}

// Turns "a%3Db+c" into "a=b c". A '%' without two hexadecimal digits after it is kept as it
// stands, so damaged text never throws here.
std::string PercentDecode(const std::string& Text) {
    std::string out;
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == '+') {
            out += ' ';
        } else if (Text[i] == '%' && i + 2 < Text.size() &&
                   std::isxdigit(static_cast<unsigned char>(Text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(Text[i + 2]))) {
            out += static_cast<char>(std::stoi(Text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += Text[i];
        }
    }
    return out;
}

}  // namespace

TRingFolder::TRingFolder(fs::path Folder) : FFolder(std::move(Folder)) {
    std::error_code ec;
    if (!fs::is_directory(FFolder, ec))
        throw std::runtime_error("the data folder " + FFolder.string() + " does not exist");
}

TRingFolder::~TRingFolder() {
    if (FLockFd >= 0) ::close(FLockFd);
}

bool TRingFolder::LockExclusive() {
    // A second open of the lock file would conflict with the lock this object already holds, so a
    // repeated call must stop here.
    if (FLockFd >= 0) return true;
    const fs::path path = FFolder / ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) Fail("cannot open", path);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // The lock lasts as long as this descriptor stays open; the destructor closes it.
    FLockFd = fd;
    return true;
}

TPendingFile::~TPendingFile() {
    if (FFd >= 0) ::close(FFd);
}

TPendingFile::TPendingFile(TPendingFile&& Other) noexcept
    : FName(std::move(Other.FName)), FFd(Other.FFd) {
    // Only one object may own the descriptor, or the second destructor would close a number that
    // may by then belong to another file.
    Other.FFd = -1;
}

TPendingFile TRingFolder::WriteUnpublished(const std::string& Name, const std::string& Bytes) {
    const fs::path path = FFolder / (Name + kPartSuffix);
    // O_EXCL makes an existing ".part" file an error instead of overwriting it.
    TFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.Get() < 0) Fail("cannot create", path);
    if (::flock(fd.Get(), LOCK_EX) != 0) Fail("cannot lock", path);
    size_t done = 0;
    while (done < Bytes.size()) {
        // A write may take only part of the bytes, so each round continues from done.
        const ssize_t n = ::write(fd.Get(), Bytes.data() + done, Bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;  // no progress and no error: nothing more fits
        if (n <= 0) Fail("cannot write", path);
        done += static_cast<size_t>(n);
    }
    // The data must be on the disk before Publish renames the file, or a power loss could leave a
    // final name with incomplete content.
    if (::fsync(fd.Get()) != 0) Fail("cannot sync", path);
    const int kept = fd.Get();
    // Without this, fd would close the descriptor on return and drop the lock that marks the
    // writer as alive.
    fd.Release();
    return TPendingFile(Name, kept);
}

void TRingFolder::Publish(const std::vector<TPendingFile>& Files) {
    for (const TPendingFile& file : Files) {
        const fs::path from = FFolder / (file.Name() + kPartSuffix);
        const fs::path to = FFolder / file.Name();
        // Replaces an existing target in one step. If a later rename fails, earlier files keep
        // their final names, and the caller has to remove them.
        if (::rename(from.c_str(), to.c_str()) != 0) Fail("cannot rename", from);
    }
    SyncFolder();
}

// Name already includes ".part". Getting the lock without waiting proves that no writer holds the
// file; a file that cannot be opened counts as not removed.
bool TRingFolder::RemoveAbandoned(const std::string& Name) {
    const fs::path path = FFolder / Name;
    TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) return false;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return false;  // its writer lives
    return ::unlink(path.c_str()) == 0;
}

// A rename changes the folder, not the file, so syncing the files alone would not make their new
// names durable.
void TRingFolder::SyncFolder() {
    TFd fd(::open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0) Fail("cannot open", FFolder);
    if (::fsync(fd.Get()) != 0) Fail("cannot sync", FFolder);
}

void TRingFolder::Remove(const std::string& Name) noexcept {
    std::error_code ignored;
    // Both names are tried because an upload can fail before or after its rename.
    fs::remove(FFolder / Name, ignored);
    fs::remove(FFolder / (Name + kPartSuffix), ignored);
}

bool TRingFolder::Exists(const std::string& Name) const {
    std::error_code ec;
    return fs::is_regular_file(FFolder / Name, ec);
}

std::vector<TRingFileInfo> TRingFolder::List() const {
    std::vector<TRingFileInfo> out;
    const auto now = fs::file_time_type::clock::now();
    for (const auto& entry : fs::directory_iterator(FFolder)) {
        std::error_code ec;
        if (!entry.is_regular_file(ec)) continue;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        const auto changed = entry.last_write_time(ec);
        // An unreadable time gives age 0, so the start-up check takes the file for a fresh one and
        // keeps it.
        const int64_t age =
            ec ? 0 : std::chrono::duration_cast<std::chrono::seconds>(now - changed).count();
        out.push_back({name, age});
    }
    return out;
}

std::string TRingFolder::NewStem() {
    // Random so that several processes sharing the folder never pick the same name.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    // Holds 'r', two groups of 16 digits and the closing zero: 1 + 32 + 1 = 34.
    char text[34];
    std::snprintf(text, sizeof text, "r%016llx%016llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()));
    return text;
}

std::string TRingFolder::SidecarOf(const std::string& AudioName) {
    return fs::path(AudioName).stem().string() + ".txt";
}

std::string FormatSidecar(const TRingSidecar& Sidecar) {
    std::ostringstream text;
    for (const auto& [key, value] : Sidecar.Fields)
        text << UrlEncode(key) << '=' << UrlEncode(value) << '\n';
    text << "_filename=" << UrlEncode(Sidecar.FileName) << '\n';
    text << "_type=" << UrlEncode(Sidecar.ContentType) << '\n';
    return text.str();
}

TRingSidecar ParseSidecar(const std::string& Text) {
    TRingSidecar out;
    std::istringstream in(Text);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Split first and decode after, so an encoded '=' inside a key or value cannot move the
        // split.
        const std::string key = PercentDecode(line.substr(0, eq));
        const std::string value = PercentDecode(line.substr(eq + 1));
        if (key == "_filename") {
            out.FileName = value;
        } else if (key == "_type") {
            out.ContentType = value;
        } else {
            out.Fields[key] = value;
        }
    }
    return out;
}

}  // namespace celdomo
