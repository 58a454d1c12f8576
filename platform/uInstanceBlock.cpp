#include "platform/uInstanceBlock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace celdomo {
namespace {
constexpr size_t kBlockBytes = 4;

// A regular file of this user that nobody else can open. The check is made on the open
// descriptor, so what is checked is what is mapped.
bool OwnedByUser(int Fd) {
    struct stat st {};
    return fstat(Fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 077) == 0;
}

// Never through a symbolic link planted under the name.
int OpenBlock(const std::string& Name, int Flags) {
    return shm_open(Name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | Flags, 0600);
}
}  // namespace

bool IsValidInstanceName(const std::string& Name) {
    if (Name.empty() || Name.size() > kMaxInstanceNameLength || Name.front() == '.') return false;
    for (const char c : Name) {
        const bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!fine) return false;
    }
    return true;
}

std::optional<std::string> InstanceNameSetting() {
    const char* name = std::getenv("CELDOMO_INSTANCE_NAME");
    if (name == nullptr || name[0] == '\0') return std::string(kDefaultInstanceName);
    if (!IsValidInstanceName(name)) return std::nullopt;
    return std::string(name);
}

TInstanceBlock::TInstanceBlock(const std::string& Name)
    : FShmName("/" + Name + "-" + std::to_string(getuid())) {}

TInstanceBlock::~TInstanceBlock() {
    if (FView != nullptr) munmap(FView, kBlockBytes);
}

bool TInstanceBlock::Map(int Fd) {
    void* view = mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
    close(Fd);
    if (view == MAP_FAILED) return false;
    FView = view;
    return true;
}

bool TInstanceBlock::OpenExisting() {
    if (FView != nullptr) return true;
    const int fd = OpenBlock(FShmName, 0);
    if (fd < 0) return false;
    struct stat st {};
    if (!OwnedByUser(fd) || fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kBlockBytes)) {
        close(fd);
        return false;
    }
    return Map(fd);
}

bool TInstanceBlock::Create() {
    FForeign = false;
    if (FView == nullptr) {
        int fd = -1;
        // A fresh block is ours by making; an existing name is checked before it is used. The
        // loop covers a name removed between the two opens.
        for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
            fd = OpenBlock(FShmName, O_CREAT | O_EXCL);
            if (fd >= 0 || errno != EEXIST) break;
            fd = OpenBlock(FShmName, 0);
            if (fd < 0 && errno != ENOENT) {
                // Another user's block (EACCES), a symbolic link (ELOOP), a folder...
                FForeign = true;
                return false;
            }
        }
        if (fd < 0) return false;
        if (!OwnedByUser(fd)) {
            FForeign = true;
            close(fd);
            return false;
        }
        if (ftruncate(fd, kBlockBytes) != 0) {
            close(fd);
            return false;
        }
        if (!Map(fd)) return false;
    }
    SetValue(0);
    return true;
}

uint32_t TInstanceBlock::Value() const {
    if (FView == nullptr) return 0;
    return std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(FView)).load();
}

void TInstanceBlock::SetValue(uint32_t Value) {
    if (FView == nullptr) return;
    std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(FView)).store(Value);
}

void TInstanceBlock::Release(uint32_t OwnValue) {
    if (FView == nullptr) return;
    const bool stillOurs = Value() == OwnValue;
    munmap(FView, kBlockBytes);
    FView = nullptr;
    if (stillOurs) shm_unlink(FShmName.c_str());
}

}  // namespace celdomo
