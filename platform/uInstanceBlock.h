#pragma once
#include <cstdint>
#include <string>

namespace celdomo {

// The single-instance block: 4 bytes of POSIX shared memory holding the running main
// window's native id (0 while it is being created). The name carries the user id, so each
// user has a block of their own, and it is opened 0600 and only when it is the user's own.
// Unlike the Windows original the name outlives a crashed process; a stale value is told
// apart by asking that window's program over its socket (the caller's job).
// Threading: main thread only.
class TInstanceBlock {
public:
    explicit TInstanceBlock(const std::string& Name = "ZarnuRingMakerMappingFile");
    ~TInstanceBlock();
    TInstanceBlock(const TInstanceBlock&) = delete;
    TInstanceBlock& operator=(const TInstanceBlock&) = delete;

    // Maps an existing block; false when there is none (or it is not this user's).
    bool OpenExisting();
    // Creates the block, or takes over an existing one, and sets its value to 0.
    bool Create();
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
};

}  // namespace celdomo
