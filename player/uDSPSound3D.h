#pragma once
#include <atomic>
#include <cstdint>

namespace celdomo {

// Stereo widening: each channel moves away from (or towards) the middle of the two by a
// factor set by Volume (about 1526 leaves the image as it is).
// Threading: Process runs on the filler thread; the properties are atomics the player's
// thread may change at any time.
class TDSPSound3D {
public:
    void Process(void* Buffer, uint32_t Size, uint8_t Bits, uint8_t Channels, bool Float);

    std::atomic<bool> Enabled{false};
    // After each piece the calling thread's dispatcher (if it has one) serves its queue.
    std::atomic<bool> ProcessMessages{false};
    std::atomic<uint32_t> SampleSize{8192};  // frames per piece; 0 = the block in one piece
    std::atomic<uint16_t> Volume{1000};
};

}  // namespace celdomo
