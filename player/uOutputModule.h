#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "decoders/uDecoderModule.h"
#include "sound/uSoundFormat.h"

namespace celdomo {

// Sound leaves the program through an output module: opened with a PCM format, it takes
// bytes while it has room, plays them continuously, says how much it still holds and when
// the last byte has been heard, and hands out a copy of the sound just heard.
//
// What callers rely on: Open builds FFormat from Info; Write returns the bytes it took
// (never more than Len), the caller keeps the rest; after a Write with Last true
// IsPlayFinished turns true once that sound has been played; bytes taken minus
// GetBufferedBytes is what has been heard; Reset then Write starts a new stream of sound.
//
// Threading: the module has no lock of its own unless it says so. Open, Close, Reset,
// SetPaused, Write, GetFreeSpace and IsPlayFinished are called under the player's control
// lock; GetBufferedBytes and GetPlayingData from the player's thread under the same lock;
// SetVolume and SetBalance may come from the player's thread at any time without a lock,
// which is why FVolume and FBalance are atomic.
class TOutputModule {
public:
    virtual ~TOutputModule() = default;

    // Bytes written but not yet heard.
    virtual int32_t GetBufferedBytes() = 0;
    // Bytes that may be written now.
    virtual int32_t GetFreeSpace() = 0;
    // Stops or continues sounding, keeping what is queued.
    virtual bool SetPaused(bool Paused) = 0;
    // Stops and discards what is queued; the next write starts afresh.
    virtual bool Reset() = 0;
    // Balance 0..100 (50 = centre).
    virtual void SetBalance(int32_t Value) = 0;
    // Volume 0..100.
    virtual void SetVolume(int32_t Value) = 0;
    // The last byte of the final write has been heard.
    virtual bool IsPlayFinished() = 0;
    // Queues up to Len bytes; returns the bytes taken.
    virtual int32_t Write(const void* Buffer, int32_t Len, bool Last) = 0;
    // Prepares for the PCM format of Info.
    virtual bool Open(const TAudioInfo& Info) = 0;
    // Releases the device.
    virtual void Close() = 0;
    // Copies the sound just heard into Buffer (room for 32768 bytes); Len receives the count.
    virtual bool GetPlayingData(void* Buffer, int32_t& Len) = 0;
    // The filler's sleep between fills: arms Wake to be called (from any thread) once a
    // write worth making fits again, or, after the final write, once its last byte has been
    // heard; returns the longest the filler sleeps before it looks anyway, in ms. Called
    // under the control lock after each fill. The default arms nothing and asks for a look
    // every kFillStepMs.
    virtual uint32_t ArmRoomWake(const std::function<void()>& Wake);
    static constexpr uint32_t kFillStepMs = 20;

    // DirectSound modules: attenuation in hundredths of a dB (-10000..0); waveOut: 0..100.
    std::atomic<int32_t> FVolume{0};
    // DirectSound modules: pan -5000..5000; waveOut: 0..100.
    std::atomic<int32_t> FBalance{0};
    // Display text; only the waveOut module sets it.
    std::string FDescription;
    // Length of the module's buffer in ms; Open raises values below 200 to 200.
    uint32_t FBufferMS = 1000;
    // Length of the module's buffer in bytes, computed by Open.
    int32_t FBufferSize = 0;
    // PCM format of the open module (all zero when closed).
    TWaveFormat FFormat{};
};

// Makes the module for the player's output choice.
class TOutputModuleFactory {
public:
    // OutputType 0: DirectSound (the fading module when Fade) on entry DeviceIndex of the
    // DirectSound device list, the primary device when the index is outside it; 1: waveOut
    // on that waveOut device, else the wave mapper; 2: kernel streaming on that entry of
    // its list, else an empty identifier; any other kind: nullptr.
    static std::unique_ptr<TOutputModule> CreateOutput(uint8_t OutputType, int32_t DeviceIndex,
                                                       bool Fade);
};

// Linear amplitude 0..10000 to hundredths of a decibel: Round(2500 * log10((V + 1) / 10000)).
// 0 gives -10000, 10000 gives 0, 5000 gives -752.
int32_t LinearToMillibel(int32_t V);
// Hundredths of a decibel to linear: Round(10^(A / 2500) * 10001 - 1). 0 gives 10000,
// -10000 gives 0.
int32_t MillibelToLinear(int32_t A);

}  // namespace celdomo
