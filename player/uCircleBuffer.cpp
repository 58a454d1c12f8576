/*
 * Stores bytes in a fixed array with a read and a write position that wrap at FSize, so a transfer
 * takes at most two copies: up to the end of the array, then on from its start. Equal positions
 * are ambiguous, and FFull settles them: Write sets it when it catches up with the reader, and
 * Read clears it as soon as bytes leave. FLock is not recursive, so code already holding it must
 * call FreeSpaceLocked, not GetFreeSpace.
 */
#include "player/uCircleBuffer.h"

#include <algorithm>
#include <cstring>

namespace celdomo {

TCircleBuffer::TCircleBuffer(uint32_t Size) : FData(Size), FSize(Size) {}

void TCircleBuffer::Clear() {
    std::lock_guard lock(FLock);
    FFull = false;
    FReadPos = 0;
    FWritePos = 0;
}

void TCircleBuffer::Assign(TCircleBuffer& Source) {
    if (&Source == this) return;
    // Both at once, in whatever order: a copy the other way round must not lock us out.
    std::scoped_lock both(FLock, Source.FLock);
    FFull = Source.FFull;
    FWritePos = Source.FWritePos;
    FReadPos = Source.FReadPos;
    std::memcpy(FData.data(), Source.FData.data(), std::min(FSize, Source.FSize));
}

uint32_t TCircleBuffer::FreeSpaceLocked() const {
    if (FReadPos > FWritePos) return FReadPos - FWritePos;
    if (FReadPos < FWritePos) return FSize - (FWritePos - FReadPos);
    return FFull ? 0 : FSize;
}

uint32_t TCircleBuffer::GetFreeSpace() {
    std::lock_guard lock(FLock);
    return FreeSpaceLocked();
}

uint32_t TCircleBuffer::GetDataSize() { return FSize - GetFreeSpace(); }

bool TCircleBuffer::Write(const void* Data, uint32_t Count) {
    if (Count == 0) return false;
    std::lock_guard lock(FLock);
    if (Count > FreeSpaceLocked()) return false;
    const auto* src = static_cast<const uint8_t*>(Data);
    // With 8 bytes, write position 6 and read position 4, writing 5 puts 2 at the end and 3 at the
    // start, leaving the write position at 3 and 1 byte free.
    if (FWritePos >= FReadPos) {
        const uint32_t first = std::min(FSize - FWritePos, Count);
        std::memcpy(FData.data() + FWritePos, src, first);
        FWritePos += first;
        if (FWritePos == FSize) FWritePos = 0;
        src += first;
        Count -= first;
    }
    if (Count > 0) {
        std::memcpy(FData.data() + FWritePos, src, Count);
        FWritePos += Count;
    }
    // At least one byte was stored, so positions that meet mean full, not empty.
    FFull = FWritePos == FReadPos;
    return true;
}

bool TCircleBuffer::Read(void* Buffer, uint32_t& Count) {
    if (Count == 0) return false;
    std::lock_guard lock(FLock);
    auto* dst = static_cast<uint8_t*>(Buffer);
    uint32_t copied = 0;
    // Stops when the stored bytes run out, so asking for more than is stored cannot spin.
    while (copied < Count) {
        const uint32_t before = copied;
        if (FReadPos > FWritePos || (FFull && FReadPos == FWritePos)) {
            const uint32_t n = std::min(FSize - FReadPos, Count - copied);
            std::memcpy(dst + copied, FData.data() + FReadPos, n);
            copied += n;
            FReadPos += n;
            if (FReadPos == FSize) FReadPos = 0;
            FFull = false;
        }
        // Also reached after a wrap above, to take the rest from the start.
        if (copied < Count && FReadPos < FWritePos) {
            const uint32_t n = std::min(FWritePos - FReadPos, Count - copied);
            std::memcpy(dst + copied, FData.data() + FReadPos, n);
            copied += n;
            FReadPos += n;
        }
        if (copied == before) break;
    }
    Count = copied;
    return copied > 0;
}

}  // namespace celdomo
