#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "player/uOutputModule.h"
#include "sound/uWaveOut.h"

namespace celdomo {

// Bytes taken and not yet reported done, and blocks begun since the last open or reset;
// shared by every waveOut module (one exists at a time). The device thread lowers
// QueuedBytes in WaveOutDone while the filler raises it under the control lock.
extern std::atomic<int32_t> QueuedBytes;
extern std::atomic<int32_t> BlocksStarted;

// Plays through the waveOut-style queue in a ring of 4096-byte blocks. A block is handed to
// the device only once it is full, or when it holds the final bytes of the song, or when
// the device has nothing else left to play, so bytes are never added to a block the device
// already holds.
// Threading: as every output module (uOutputModule.h); WaveOutDone runs on the device
// thread and touches only the two counters and the filler's wake-up (under its own lock).
// FWaveOutLock guards which object FWaveOut holds: Open and Close replace it under the lock,
// SetVolume and SetBalance (from the player's thread) use it under the lock; the control thread's
// other calls need no lock, as it alone replaces it.
class TWaveOutput : public TOutputModule {
public:
    static constexpr int32_t kBlockBytes = 4096;

    // Opens the device the module plays on (Error says why not).
    using TDeviceOpener = std::function<std::shared_ptr<TSoundDevice>(std::string& Error)>;

    explicit TWaveOutput(int32_t DeviceID);
    // Plays on the device OpenDevice gives instead of a waveOut device; DeviceID then only
    // keys the volume.
    TWaveOutput(int32_t DeviceID, TDeviceOpener OpenDevice);
    ~TWaveOutput() override;

    int32_t GetBufferedBytes() override;
    int32_t GetFreeSpace() override;
    bool SetPaused(bool Paused) override;
    bool Reset() override;
    void SetBalance(int32_t Value) override;
    void SetVolume(int32_t Value) override;
    bool IsPlayFinished() override;
    int32_t Write(const void* Buffer, int32_t Len, bool Last) override;
    bool Open(const TAudioInfo& Info) override;
    void Close() override;
    bool GetPlayingData(void* Buffer, int32_t& Len) override;
    // Called from the completion reports: when half the ring has played, or after the final
    // write when the last block has.
    uint32_t ArmRoomWake(const std::function<void()>& Wake) override;

    // The device's completion report for one block.
    static void WaveOutDone(TWaveBlock* Block, uint32_t Length);

    int32_t BlockCount() const { return FBlockCount; }
    size_t BlockMemoryBytes() const { return FBlockMemorySize; }
    TWaveOut* Device() const { return FWaveOut.get(); }

    const int32_t FDeviceID;

private:
    int32_t WriteBlocks(const uint8_t* Buffer, int32_t Len);
    // Hands the current block, as far as it is filled, to the device and moves on.
    void SubmitCurrent();
    uint8_t* RingData() const;

    TDeviceOpener FOpenDevice;
    std::mutex FWaveOutLock;
    std::unique_ptr<TWaveOut> FWaveOut;
    std::unique_ptr<uint8_t[]> FBlockMemory;
    size_t FBlockMemorySize = 0;
    int32_t FBlockCount = 0;
    uint32_t FSavedVolume = 0;
    int32_t FCurrentBlock = 0;
    int32_t FBlockFill = 0;
    bool FLastWritten = false;  // the final write has been made
    std::vector<TWaveBlock*> FHeaders;
    int32_t FLastVisPos = 0;
};

}  // namespace celdomo
