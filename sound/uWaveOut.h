#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sound/uSoundDevice.h"

namespace celdomo {

// One block of sound for the waveOut-style queue (32 bytes, as the block memory is laid out).
struct TWaveBlock {
    uint8_t* Data = nullptr;
    uint32_t BufferLength = 0;  // bytes of Data to play
    uint32_t BytesRecorded = 0;
    uintptr_t User = 0;
    uint32_t Flags = 0;
    uint32_t Loops = 0;
};
static_assert(sizeof(TWaveBlock) == 32);

constexpr uint32_t WHDR_DONE = 0x01;
constexpr uint32_t WHDR_PREPARED = 0x02;
constexpr uint32_t WHDR_INQUEUE = 0x10;

// The wave mapper: the primary device.
constexpr int32_t WAVE_MAPPER = -1;

// A queue of blocks played in order on one device. Completion is reported per block, from
// the device thread (from Advance on the virtual device), through the callback given to
// Open. The device starts by itself when a block is submitted.
//
// Threading: the operations may be called from any thread, the callback must not call
// them. After Reset or the destructor has returned no callback for an earlier block comes.
class TWaveOut {
public:
    // Length: the bytes of the block that were played (its length when it was submitted).
    using TDoneCallback = std::function<void(TWaveBlock* Block, uint32_t Length)>;

    // DeviceId: WAVE_MAPPER or an index of the waveOut device list. nullptr (Error set) when
    // the device cannot be opened or cannot take the format.
    static std::unique_ptr<TWaveOut> Open(int32_t DeviceId, const TWaveFormat& Format,
                                          TDoneCallback Done, std::string& Error);
    // Plays on a device already open (the add-ins and tests choose the device themselves).
    static std::unique_ptr<TWaveOut> OpenOn(std::shared_ptr<TSoundDevice> Device, int32_t DeviceId,
                                            const TWaveFormat& Format, TDoneCallback Done,
                                            std::string& Error);
    // Returns every block still queued (reported done) and releases the device.
    ~TWaveOut();
    TWaveOut(const TWaveOut&) = delete;
    TWaveOut& operator=(const TWaveOut&) = delete;

    bool Prepare(TWaveBlock* Block);
    // False while the block is queued.
    bool Unprepare(TWaveBlock* Block);
    // Whether the device still holds the block.
    bool IsQueued(TWaveBlock* Block);
    // Queues a prepared block. False for an unprepared block or one still queued.
    bool Submit(TWaveBlock* Block);
    bool Pause();
    bool Restart();
    // Returns every queued block (reported done before Reset returns); position 0.
    bool Reset();
    // Bytes played since Open or the last Reset.
    uint64_t GetPositionBytes();
    // Left volume in the low 16 bits, right in the high 16 bits (0xFFFF = full).
    bool SetVolume(uint32_t LeftRight);
    // The device has gone (every block has been returned).
    bool IsLost();
    const std::shared_ptr<TSoundDevice>& Device() const { return FDevice; }

private:
    TWaveOut() = default;
    std::shared_ptr<TSoundDevice> FDevice;
    std::shared_ptr<TWaveOutCore> FCore;
    int32_t FDeviceId = WAVE_MAPPER;
};

// The volume of a waveOut device for this process (0xFFFF in both halves at start).
// Setting it also changes the open queues of that device.
uint32_t WaveOutGetVolume(int32_t DeviceId);
void WaveOutSetVolume(int32_t DeviceId, uint32_t LeftRight);

}  // namespace celdomo
