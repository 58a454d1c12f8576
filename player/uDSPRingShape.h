#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "decoders/uDecoderModule.h"
#include "ring/uRingShape.h"

namespace celdomo {

// Effect stage that makes the song sound as its ring will: each block is shaped by where it
// lies in the song with the ring maker's own counts (RingSection) and sample operations
// (the join's crossfade, gain, fade-in, fade-out, the mono mix-down, which here goes to every
// channel so the output's format stays). Frames outside the section are silent, as the ring
// has nothing there. A loop (a seek back to the section's start once the section has played)
// plays the ring's next pass: an alarm's passes in turn, then its first again, as the phone
// repeats the file. A seamless ring's join plays once the material before the section is
// there (SetJoin, from TRingLoudnessProbe); until then the pass ends as the song has it. Disabled,
// blocks pass as they came; the position is counted all the same, so switching on in the middle is
// in place. With a normalisation gain (from TRingLoudnessProbe) the gain is that one, held below
// the ceiling by a sample-peak limiter (instant attack, 50 ms release), which is an approximation
// of the ring's look-ahead true-peak limiter: inter-sample peaks may pass it, and where it works
// the sound differs a little from the ring's. Until the gain arrives the user's gain plays, exactly
// as the ring without normalisation.
//
// Threading: Enabled, SetShape, SetNormalizeGain and SetJoin come from any thread (the shape,
// gain and join under FShapeLock, read once per block, so a change takes effect at the next
// block; a join's bytes are shared read-only with the block being shaped). Locate and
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
    // The song just before Measured's section (TRingSource::PreRoll) that the pass ends
    // crossfade with; kept only while Measured is the current shape.
    void SetJoin(const TRingShape& Measured, std::vector<uint8_t> PreRoll);
    bool HasJoin() const;

    // The next block starts where a seek to Percent of a song of DurationMs landed.
    void Locate(double Percent, int32_t DurationMs);
    // Shapes a block of interleaved PCM (whole frames) and counts it off the position.
    void Process(void* Buffer, uint32_t Size, uint8_t Bits, uint8_t Channels, int32_t SampleRate);
    // The song frame the next block begins with (for tests and the window).
    int64_t NextFrame() const { return FFrame; }
    // The ring's pass the next block belongs to (0 the first).
    int32_t Pass() const { return FPass; }

    std::atomic<bool> Enabled{false};

private:
    void ShapeSection(uint8_t* Data, int32_t Bytes, int32_t Offset, const TRingShape& Shape,
                      const TRingSection& Section, const TAudioInfo& Info,
                      std::optional<double> NormalizeDb, const std::vector<uint8_t>* PreRoll);
    void LimitedGain(uint8_t* Data, int32_t Bytes, const TAudioInfo& Info, double GainDb,
                     double CeilingDbtp);

    mutable std::mutex FShapeLock;
    TRingShape FShape;                       // guarded by FShapeLock
    std::optional<double> FNormalizeGainDb;  // guarded by FShapeLock
    // Guarded by FShapeLock (the vector itself is never changed once set); null: none yet.
    std::shared_ptr<const std::vector<uint8_t>> FPreRoll;

    // Position, under the player's control lock.
    double FLocatePercent = 0.0;
    int32_t FDurationMs = 0;
    bool FLocatePending = true;
    int64_t FFrame = 0;
    int32_t FPass = 0;
    double FLimiter = 1.0;  // the limiter's present gain
};

// Measures the loudness of a shape's section on a worker of its own, with its own decoder,
// by the ring job's rule (NormalizeSection over the ring as the ring's channels carry it, read
// as the ring maker reads it), and hands the gain to the stage; for a seamless ring it also
// reads the material before the section and hands it over (OnJoin).
// Threading: Start, Cancel and the destructor on one thread; the worker calls OnGain.
class TRingLoudnessProbe {
public:
    using TGainEvent = std::function<void(const TRingShape& Measured, double GainDb)>;
    using TJoinEvent = std::function<void(const TRingShape& Measured, std::vector<uint8_t>)>;
    ~TRingLoudnessProbe();
    // Measures Shape's section of Song (opened, any position); a probe still running is
    // cancelled first. Shapes without normalisation or a join read nothing.
    void Start(std::unique_ptr<TDecoderModule> Song, const TRingShape& Shape, TGainEvent OnGain,
               TJoinEvent OnJoin = {});
    // Stops the worker (its result is dropped) and waits for it.
    void Cancel();
    bool Running() const { return FRunning.load(); }

private:
    // Reads the whole ring from Ring (sought) and hands its normalisation gain to OnGain.
    void Measure(TDecoderModule& Ring, const TRingSection& Section, const TAudioInfo& Info,
                 const TRingShape& Shape, const TGainEvent& OnGain);

    std::atomic<bool> FCancelled{false};
    std::atomic<bool> FRunning{false};
    std::thread FThread;
};

}  // namespace celdomo
