#pragma once
// Inside the sound layer only: the mixing core shared by a device, its buffers and queues.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "sound/uSoundDevice.h"
#include "sound/uWaveOut.h"

namespace celdomo {

// The state of one block queue.
// Threading: guarded by the mixer's lock except where noted; the callback fields by
// FCallbackLock, which is never taken while the mixer's lock is held.
class TWaveOutCore {
public:
    TWaveFormat FFormat{};
    std::deque<TWaveBlock*> FQueue;
    uint32_t FOffset = 0;  // bytes of the front block already played
    uint64_t FPlayedBytes = 0;
    uint64_t FPhase = 0;
    bool FPaused = false;
    std::atomic<uint32_t>* FVolume = nullptr;  // the device id's volume, process-wide
    std::vector<uint8_t> FFrame;               // the frame being played
    uint32_t FFrameFill = 0;                   // bytes of the next frame gathered so far
    bool FHaveFrame = false;                   // FFrame holds the frame to play next

    // Delivery of completions. FCallbackLock is held while the callback runs; FClosed
    // (guarded by FCallbackLock) stops every later delivery.
    std::mutex FCallbackLock;
    bool FClosed = false;
    // Raised by Reset: completions collected before it are not reported.
    std::atomic<uint64_t> FGeneration{0};
    TWaveOut::TDoneCallback FDone;
};

// A finished block waiting to be reported once the mixing lock is released.
struct TDoneBlock {
    std::shared_ptr<TWaveOutCore> Core;
    TWaveBlock* Block;
    uint32_t Length;
    uint64_t Generation;
};

// Threading: FLock guards the source lists, FLost, FStreamFormat and every field the
// sources keep under "guarded by the mixer's lock". FWake is signalled when a source starts
// or the device is lost, so an idle device thread can sleep.
class TSoundMixer {
public:
    explicit TSoundMixer(bool HandClock) : FHandClock(HandClock) {}

    // Mixes Frames frames of FStreamFormat into Out, advancing every playing source;
    // finished blocks are appended to Done. Call with FLock held.
    void MixLocked(uint8_t* Out, uint32_t Frames, std::vector<TDoneBlock>& Done);
    // Whether any buffer plays or any queue has blocks and is not paused. FLock held.
    bool ActiveLocked() const;
    // The device failed: every queued block is moved to Done. FLock held.
    void LoseLocked(std::vector<TDoneBlock>& Done);

    uint32_t TickCount() const;

    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::vector<TSoundBuffer*> FBuffers;
    std::vector<std::shared_ptr<TWaveOutCore>> FQueues;
    TWaveFormat FStreamFormat{};
    bool FLost = false;
    std::atomic<uint32_t> FHandTicks{0};

    // The cursor of Buffer moved by Bytes: a notification it reaches is called. FLock held.
    static void Moved(TSoundBuffer& Buffer, uint64_t Bytes);

private:
    void MixBuffer(TSoundBuffer& Buffer, uint32_t Frames);
    void MixQueue(const std::shared_ptr<TWaveOutCore>& Queue, uint32_t Frames,
                  std::vector<TDoneBlock>& Done);
    bool FetchFrame(const std::shared_ptr<TWaveOutCore>& Queue, std::vector<TDoneBlock>& Done);
    void AddFrame(const uint8_t* Frame, const TWaveFormat& Format, float* Acc, float Left,
                  float Right);

    const bool FHandClock;
    std::vector<float> FAcc;  // guarded by FLock
};

// Reports finished blocks; call without the mixing lock.
void DeliverDone(std::vector<TDoneBlock>& Done);

// Reads one sample at P as a value in -1..1.
float DecodeSample(const uint8_t* P, uint16_t Bits);
// Writes a value in -1..1 (clamped) as one sample at P.
void EncodeSample(float Value, uint8_t* P, uint16_t Bits);
// Linear gain of an attenuation in hundredths of a dB; -10000 and below are silence.
float MillibelGain(int32_t Millibel);

}  // namespace celdomo
