#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sound/uSoundFormat.h"

namespace celdomo {

// A 16-byte device identifier; all zero bytes name the primary device.
struct TSoundDeviceId {
    std::array<uint8_t, 16> Bytes{};
    bool IsZero() const;
    bool operator==(const TSoundDeviceId&) const = default;
};

class TSoundMixer;
class TWaveOutCore;

// A looping ring of sound in the DirectSound manner: the device thread reads it at the play
// cursor, which advances as the device consumes sound; the writer fills the ring ahead of
// the cursor between Lock and Unlock. Volume (hundredths of a dB, -10000..0) and pan
// (-5000..5000) are applied while mixing.
//
// Threading: every operation may be called from any thread. The ring, the cursor and the
// settings are guarded by the device's mixing lock. Lock hands out a private copy of the
// regions (taken under that lock) and Unlock copies it back under the lock, so the writer
// never touches bytes the device thread is reading. One Lock at a time per buffer.
class TSoundBuffer {
public:
    ~TSoundBuffer();
    TSoundBuffer(const TSoundBuffer&) = delete;
    TSoundBuffer& operator=(const TSoundBuffer&) = delete;

    const TWaveFormat& Format() const { return FFormat; }
    uint32_t Size() const { return FSize; }

    // False when the device has gone.
    bool GetCurrentPosition(uint32_t& Play);
    bool SetCurrentPosition(uint32_t Play);
    // Locks Bytes bytes at Offset (Bytes 0 or above the size = the whole ring): region 1
    // runs from Offset towards the end of the ring, region 2 (maybe empty) from its start.
    bool Lock(uint32_t Offset, uint32_t Bytes, void** Ptr1, uint32_t* Len1, void** Ptr2,
              uint32_t* Len2);
    // Stores what was written into the regions of the last Lock.
    bool Unlock(void* Ptr1, uint32_t Len1, void* Ptr2, uint32_t Len2);
    bool Play(bool Looping);
    bool Stop();
    bool IsPlaying();
    bool IsLooping();
    bool SetVolume(int32_t Millibel);
    int32_t GetVolume();
    bool SetPan(int32_t Pan);
    int32_t GetPan();
    // The device's clock in ms: the tick count, or the hand clock of the virtual device.
    uint32_t TickCount();
    // Calls OnReach once the play cursor has moved on by Bytes from where it stands now (at
    // once for 0), or when the device goes: the DirectSound notification, so a writer can
    // sleep until there is room instead of looking every few ms. One notification per
    // buffer; a new one replaces the last. OnReach runs on the mixing thread with the mixing
    // lock held: it must be short and must not call the buffer or its device.
    bool SetNotification(uint32_t Bytes, std::function<void()> OnReach);
    void ClearNotification();

private:
    friend class TSoundMixer;
    friend class TSoundDevice;
    TSoundBuffer(std::shared_ptr<TSoundMixer> Mixer, const TWaveFormat& Format, uint32_t Size);

    const std::shared_ptr<TSoundMixer> FMixer;
    const TWaveFormat FFormat;
    const uint32_t FSize;
    // Guarded by the mixer's lock:
    std::vector<uint8_t> FData;
    uint32_t FPlayPos = 0;
    uint64_t FPhase = 0;  // fraction of a source frame, in 1/stream rate, when rates differ
    bool FPlaying = false;
    bool FLooping = false;
    int32_t FVolume = 0;
    int32_t FPan = 0;
    uint64_t FNotifyLeft = 0;  // bytes the cursor still moves before FOnNotify is called
    std::function<void()> FOnNotify;
    // Owned by the thread between Lock and Unlock:
    std::vector<uint8_t> FStaging;
    bool FLocked = false;
    uint32_t FLockOffset = 0;
    uint32_t FLockLen1 = 0;
    uint32_t FLockLen2 = 0;
};

// One sound device: a mixer of any number of sound buffers and block queues, and a sink
// the mixed stream goes to (ALSA, nowhere in real time, or the test's hand).
// The stream takes the format of the first buffer or queue made on the device; sources of
// another format are converted while mixing.
//
// Threading: CreateBuffer and the queries may be called from any thread. Real devices mix
// on one device thread of their own; the virtual device mixes on the thread that calls
// Advance.
class TSoundDevice {
public:
    virtual ~TSoundDevice();
    TSoundDevice(const TSoundDevice&) = delete;
    TSoundDevice& operator=(const TSoundDevice&) = delete;

    // nullptr (Error says why) when the format cannot be played or the device has gone.
    std::shared_ptr<TSoundBuffer> CreateBuffer(const TWaveFormat& Format, uint32_t Bytes,
                                               std::string& Error);
    // True once the device has failed for good (unplugged, broken stream).
    bool IsLost() const;
    // Format of the device's stream; all zero until the first source was made.
    TWaveFormat StreamFormat() const;
    // What the device plays into: "silent", "virtual" or the ALSA device name.
    virtual std::string Name() const = 0;
    // CPU time the device thread has used, in ns; -1 without a device thread.
    virtual int64_t DeviceThreadCpuNs() const { return -1; }

    const std::shared_ptr<TSoundMixer>& Mixer() const { return FMixer; }

protected:
    explicit TSoundDevice(bool HandClock);
    // Called once, with the mixing lock not held, for the format of the first source.
    // False (Error set) when the sink cannot take it.
    virtual bool StartStream(const TWaveFormat& Format, std::string& Error) = 0;

    std::shared_ptr<TSoundMixer> FMixer;

private:
    friend class TWaveOut;
    bool EnsureStream(const TWaveFormat& Format, std::string& Error);
    std::mutex FStartLock;
    bool FStreamStarted = false;  // guarded by FStartLock
};

// The test device: nothing moves until the test calls Advance, which mixes on the calling
// thread. The mixed stream can be kept for inspection.
// Threading: any thread may call Advance and the other operations; FCaptureLock guards the
// capture.
class TVirtualSoundDevice : public TSoundDevice {
public:
    // Without a format the stream takes that of the first source.
    explicit TVirtualSoundDevice(const TWaveFormat* StreamFormat = nullptr);
    ~TVirtualSoundDevice() override;

    // Consumes Frames frames of the stream format; the hand clock moves by the same time.
    void Advance(uint32_t Frames);
    // Advances by Ms milliseconds of the stream format.
    void AdvanceMs(uint32_t Ms);
    // Moves only the clock (for fades on buffers that are not playing).
    void AdvanceClock(uint32_t Ms);
    // Keep every mixed byte from now on (Captured()) or stop keeping them.
    void SetCapture(bool Capture);
    std::vector<uint8_t> Captured();
    // The device goes away: every later cursor query fails and every queued block returns.
    void Disconnect();
    std::string Name() const override { return "virtual"; }

protected:
    bool StartStream(const TWaveFormat& Format, std::string& Error) override;

private:
    bool FFixedFormat;
    TWaveFormat FFormat;
    uint64_t FFramesDone = 0;  // guarded by the mixing lock: for the hand clock's rounding
    std::mutex FCaptureLock;   // guards the two below
    bool FCaptureOn = false;
    std::vector<uint8_t> FCaptured;
};

// Opens the device Id names: the primary device for the all-zero identifier, else the entry
// of the device list (uSoundDeviceList.h). CELDOMO_AUDIO_DEVICE=null gives the silent
// real-time device for every identifier; another value names the ALSA device the primary
// device opens instead of "default". The primary device falls back to the silent device when
// no ALSA device opens. nullptr (Error says why) when a listed device cannot be opened.
std::shared_ptr<TSoundDevice> OpenSoundDevice(const TSoundDeviceId& Id, std::string& Error);
// An ALSA device by its name, with no fallback. Exclusive: the stream must take each
// source's format exactly (no conversion by ALSA's plug layer).
std::shared_ptr<TSoundDevice> OpenAlsaSoundDevice(const std::string& Name, bool Exclusive,
                                                  std::string& Error);
// The silent real-time device: consumes sound at the stream's rate and discards it.
std::shared_ptr<TSoundDevice> OpenSilentSoundDevice();

// While set, OpenSoundDevice returns this device for every identifier (tests). Returns the
// previous one.
std::shared_ptr<TSoundDevice> SetTestSoundDevice(std::shared_ptr<TSoundDevice> Device);

}  // namespace celdomo
