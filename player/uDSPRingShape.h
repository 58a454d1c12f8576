#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "decoders/uDecoderModule.h"

namespace celdomo {

// What a ring does to its section of the song: the ring maker's options for one job.
struct TRingShape {
    int32_t StartMs = 0;  // the section [StartMs, EndMs) of the song
    int32_t EndMs = 0;
    int32_t FadeInMs = 0;  // 0: none
    int32_t FadeOutMs = 0;
    int32_t Gain = 10000;  // 1/10000 units
    int32_t Channels = 2;  // 1 mixes a stereo song down
    // Brought to this loudness (LUFS) with peaks held at CeilingDbtp; none plays with Gain.
    std::optional<double> NormalizeLufs;
    double CeilingDbtp = -1.0;

    bool operator==(const TRingShape&) const = default;
};

// Where the ring maker's section lies in a song of Info's format, in source bytes: the same
// counts its job works with (the length rounded up to a whole frame and one more, fades
// shortened to half the section each when they do not fit, the fade-out in whole frames).
struct TRingSection {
    int32_t TotalBytes = 0;
    int32_t FadeInBytes = 0;
    int32_t FadeOutBytes = 0;
};
TRingSection RingSection(const TAudioInfo& Info, const TRingShape& Shape);

// The frame a seek to Percent of a song of DurationMs lands on: Trunc(DurationMs * Percent /
// 1000 * SampleRate), as the WAV decoder places it (other decoders land near it).
int64_t SeekFrame(double Percent, int32_t DurationMs, int32_t SampleRate);

// Effect stage that makes the song sound as its ring will: each block is shaped by where it
// lies in the song with the ring maker's own sample operations (gain, fade-in, fade-out, the
// mono mix-down, which here goes to every channel so the output's format stays). Frames
// outside the section are silent, as the ring has nothing there. Disabled, blocks pass as
// they came; the position is counted all the same, so switching on in the middle is in place.
// With a normalisation gain (from TRingLoudnessProbe) the gain is that one, held below the
// ceiling by a sample-peak limiter (instant attack, 50 ms release), which is an
// approximation of the ring's look-ahead true-peak limiter: inter-sample peaks may pass it,
// and where it works the sound differs a little from the ring's. Until the gain arrives the
// user's gain plays, exactly as the ring without normalisation.
//
// Threading: Enabled, SetShape and SetNormalizeGain come from any thread (the shape under
// FShapeLock, read once per block, so a change takes effect at the next block). Locate and
// Process run under the player's control lock (control thread and filler thread); the
// position fields are guarded by it.
class TDCRingShape {
public:
    void SetShape(const TRingShape& Shape);
    TRingShape Shape() const;
    // The normalisation gain (dB, the user's gain in it) measured for Measured; kept only
    // while Measured is the current shape.
    void SetNormalizeGain(const TRingShape& Measured, double GainDb);
    // The normalisation gain in use; none while it is measured or without normalisation.
    std::optional<double> NormalizeGain() const;

    // The next block starts where a seek to Percent of a song of DurationMs landed.
    void Locate(double Percent, int32_t DurationMs);
    // Shapes a block of interleaved PCM (whole frames) and counts it off the position.
    void Process(void* Buffer, uint32_t Size, uint8_t Bits, uint8_t Channels, int32_t SampleRate);
    // The song frame the next block begins with (for tests and the window).
    int64_t NextFrame() const { return FFrame; }

    std::atomic<bool> Enabled{false};

private:
    void ShapeSection(uint8_t* Data, int32_t Bytes, int32_t Offset, const TRingShape& Shape,
                      const TRingSection& Section, const TAudioInfo& Info,
                      std::optional<double> NormalizeDb);
    void LimitedGain(uint8_t* Data, int32_t Bytes, const TAudioInfo& Info, double GainDb,
                     double CeilingDbtp);

    mutable std::mutex FShapeLock;
    TRingShape FShape;                       // guarded by FShapeLock
    std::optional<double> FNormalizeGainDb;  // guarded by FShapeLock

    // Position, under the player's control lock.
    double FLocatePercent = 0.0;
    int32_t FDurationMs = 0;
    bool FLocatePending = true;
    int64_t FFrame = 0;
    double FLimiter = 1.0;  // the limiter's present gain
};

// Measures the loudness of a shape's section on a worker of its own, with its own decoder,
// by the ring job's rule (NormalizeSection over the section as the ring's channels carry
// it), and hands the gain to the stage.
// Threading: Start, Cancel and the destructor on one thread; the worker calls OnGain.
class TRingLoudnessProbe {
public:
    using TGainEvent = std::function<void(const TRingShape& Measured, double GainDb)>;
    ~TRingLoudnessProbe();
    // Measures Shape's section of Song (opened, any position); a probe still running is
    // cancelled first. Shapes without normalisation measure nothing.
    void Start(std::unique_ptr<TDecoderModule> Song, const TRingShape& Shape, TGainEvent OnGain);
    // Stops the worker (its result is dropped) and waits for it.
    void Cancel();
    bool Running() const { return FRunning.load(); }

private:
    std::atomic<bool> FCancelled{false};
    std::atomic<bool> FRunning{false};
    std::thread FThread;
};

}  // namespace celdomo
