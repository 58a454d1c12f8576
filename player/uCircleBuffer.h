#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

namespace celdomo {

// A fixed ring of bytes, written all or nothing and read in order.
// Stored amount: FWritePos - FReadPos modulo FSize; equal positions mean full when FFull,
// empty when not.
// Threading: every operation takes FLock, which guards every field; one thread writes and
// another reads. Assign takes its own lock and then the source's.
class TCircleBuffer {
public:
    explicit TCircleBuffer(uint32_t Size);
    TCircleBuffer(const TCircleBuffer&) = delete;
    TCircleBuffer& operator=(const TCircleBuffer&) = delete;

    void Clear();
    // Copies positions, the full flag and the data of Source (of the same size).
    void Assign(TCircleBuffer& Source);
    uint32_t GetFreeSpace();
    uint32_t GetDataSize();
    // False, storing nothing, when Count is 0 or more than GetFreeSpace.
    bool Write(const void* Data, uint32_t Count);
    // In: Count = bytes wanted; out: bytes copied (never more than were stored). False when
    // nothing was copied.
    bool Read(void* Buffer, uint32_t& Count);

    uint32_t Size() const { return FSize; }

private:
    uint32_t FreeSpaceLocked() const;

    std::mutex FLock;
    bool FFull = false;
    std::vector<uint8_t> FData;
    const uint32_t FSize;
    uint32_t FReadPos = 0;
    uint32_t FWritePos = 0;
};

}  // namespace celdomo
