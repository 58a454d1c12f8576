#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace celdomo {

// The capture device a recording uses: CELDOMO_CAPTURE_DEVICE when set, else ALSA's "default"
// (PipeWire and PulseAudio answer there through their ALSA plug-ins).
std::string CaptureDeviceSetting();

// The loudest sample of each channel (0..1 of full scale) since the last TakeLevel, and
// whether one of them reached full scale: what a level meter and a clipping warning show.
struct TRecordLevel {
    float Peak[2] = {0, 0};
    bool Clipped = false;
};

// Records 16-bit PCM from an ALSA capture device into a WAV file. The sound goes to a hidden
// part file beside the target while recording and takes the target's name only when the
// recording ended well (every frame read from the device written, the header completed,
// flushed to the disk), so a failed or cancelled recording leaves nothing behind.
//
// Threading: Start, Stop and Cancel are called from one thread (the window's, or ringcut's
// main thread). A recording thread of the recorder's own reads the device and writes the file.
// The counters and the level are atomics that any thread may read; FError is guarded by FLock.
class TSoundRecorder {
public:
    TSoundRecorder() = default;
    ~TSoundRecorder();
    TSoundRecorder(const TSoundRecorder&) = delete;
    TSoundRecorder& operator=(const TSoundRecorder&) = delete;

    // Opens Device (Rate Hz, Channels 1 or 2) and starts recording into WavPath; the recording
    // stops by itself after MaxMs. False with a reason when the device or the file cannot be
    // opened.
    bool Start(const std::string& Device, int32_t Rate, int32_t Channels,
               const std::string& WavPath, uint32_t MaxMs, std::string& Error);
    // Ends the recording: what the device has captured up to now is read and written too,
    // then the file is completed and put in place. False with a reason (a device or disk
    // error, or nothing recorded), and then no file is left.
    bool Stop(std::string& Error);
    // Ends the recording and removes what was written.
    void Cancel();

    // True while the recording thread runs (false once it stopped at MaxMs or on an error).
    bool Recording() const { return FRecording.load(); }
    uint64_t Frames() const { return FFrames.load(); }
    uint32_t ElapsedMs() const;
    // Samples (of any channel) at full scale so far.
    uint64_t ClippedSamples() const { return FClipped.load(); }
    // Times the device ran over (sound lost because it was not read in time).
    uint32_t Overruns() const { return FOverruns.load(); }
    TRecordLevel TakeLevel();

private:
    void Run();
    void Fail(const std::string& Why);
    void CloseFile(bool Keep);

    struct TPcmCloser {
        void operator()(void* Pcm) const;
    };
    std::unique_ptr<void, TPcmCloser> FPcm;  // snd_pcm_t
    std::FILE* FFile = nullptr;              // owned by the recording thread while it runs
    std::string FTarget;
    std::string FPart;
    int32_t FRate = 0;
    int32_t FChannels = 0;
    uint64_t FMaxFrames = 0;
    std::thread FThread;

    std::atomic<bool> FRecording{false};
    std::atomic<bool> FStopAsked{false};
    std::atomic<uint64_t> FFrames{0};
    std::atomic<uint64_t> FClipped{0};
    std::atomic<uint32_t> FOverruns{0};
    std::atomic<int32_t> FPeak[2]{0, 0};
    std::atomic<bool> FClippedSinceLevel{false};

    std::mutex FLock;
    std::string FError;  // guarded by FLock
};

}  // namespace celdomo
