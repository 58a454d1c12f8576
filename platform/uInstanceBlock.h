#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace celdomo {

// The name of the block a normal start uses; tests and second copies pass another one
// through CELDOMO_INSTANCE_NAME, and that name decides the local sockets as well.
inline constexpr const char* kDefaultInstanceName = "ZarnuRingMakerMappingFile";
inline constexpr size_t kMaxInstanceNameLength = 64;

// A name that can name a block and a socket file: 1 to 64 letters, digits, '.', '_' or '-',
// not starting with '.'.
bool IsValidInstanceName(const std::string& Name);

// CELDOMO_INSTANCE_NAME when set and valid, kDefaultInstanceName when unset or empty, nothing
// when it is set to a name that cannot be used (the caller refuses to run rather than fall
// back to the name of the real copy).
std::optional<std::string> InstanceNameSetting();

// The single-instance block: 4 bytes of POSIX shared memory holding the running main
// window's native id (0 while it is being created). The name carries the user id, so each
// user has a block of their own, and it is opened 0600 and only when it is the user's own.
// Anyone can create a name in /dev/shm first, so a name that is taken by something not the
// user's own (another user's block, a symbolic link, a block opened up to others) is never
// used or followed: Create fails with Foreign() true, and the caller runs without a block.
// Unlike the Windows original the name outlives a crashed process; a stale value is told
// apart by asking that window's program over its socket (the caller's job).
// Threading: main thread only.
class TInstanceBlock {
public:
    explicit TInstanceBlock(const std::string& Name = kDefaultInstanceName);
    ~TInstanceBlock();
    TInstanceBlock(const TInstanceBlock&) = delete;
    TInstanceBlock& operator=(const TInstanceBlock&) = delete;

    // Maps an existing block; false when there is none (or it is not this user's).
    bool OpenExisting();
    // Creates the block, or takes over an existing one of this user, and sets its value to 0.
    bool Create();
    // The last Create failed because the name is held by something not the user's own.
    bool Foreign() const { return FForeign; }
    bool IsMapped() const { return FView != nullptr; }
    uint32_t Value() const;
    void SetValue(uint32_t Value);
    // Unmaps; when the block still holds OwnValue (nobody took over) its name is removed too.
    void Release(uint32_t OwnValue);
    const std::string& ShmName() const { return FShmName; }

private:
    bool Map(int Fd);
    std::string FShmName;
    void* FView = nullptr;
    bool FForeign = false;
};

}  // namespace celdomo
