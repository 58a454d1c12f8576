#include "platform/uInstanceBlock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace celdomo {
namespace {
constexpr size_t kBlockBytes = 4;

bool OwnedByUser(int Fd) {
    struct stat st {};
    return fstat(Fd, &st) == 0 && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}
}  // namespace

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
    const int fd = shm_open(FShmName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat st {};
    if (!OwnedByUser(fd) || fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kBlockBytes)) {
        close(fd);
        return false;
    }
    return Map(fd);
}

bool TInstanceBlock::Create() {
    if (FView == nullptr) {
        const int fd = shm_open(FShmName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        if (!OwnedByUser(fd) || ftruncate(fd, kBlockBytes) != 0) {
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
