#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "decoders/uDecoderModule.h"
#include "decoders/uPlayerDef.h"
#include "platform/uDispatcher.h"
#include "platform/uEvent.h"
#include "platform/uThread.h"
#include "ring/uEncoderModule.h"
#include "ring/uRingShape.h"

namespace celdomo {

class TRingMaker;

// Why the last job ended without a ring: Nothing, the section held no samples ("nothing to
// convert"); DiskFull, the medium ran out (LastError says how much more was needed); Failed,
// anything else.
enum class TRingFailure { None, Failed, Nothing, DiskFull };

// Sender is the ring maker, or its worker when a running job failed.
using TRingNotifyEvent = std::function<void(void* Sender)>;
// Percent: whole percentage 0..100 of the section written so far.
using TRingProgressEvent = std::function<void(void* Sender, uint16_t Percent)>;

// EncoderKind values of TRingMaker::Prepare.
constexpr uint8_t kEncoderWAV = 0;
constexpr uint8_t kEncoderMP3 = 1;

// A fresh encoder of the kind: 1 the MP3 encoder, 0 and every other value the WAV encoder.
std::unique_ptr<TEncoderModule> CreateEncoder(uint8_t EncoderKind);
// A fresh decoder of the family opened on FileName, as a ring job reads it; nullptr for
// dtNone or a family this build lacks. One that throws while opening keeps an empty format,
// in which Convert finds nothing to convert.
std::unique_ptr<TDecoderModule> OpenRingDecoder(const std::string& FileName,
                                                TDecoderType DecoderType);

// The ring maker's thread: sleeps on the start event and runs one job per wake-up.
// Threading: Execute runs on its own thread; DoProgress and DoFinish run on the ring maker's
// thread (through its dispatcher) while the worker waits for them.
class TConvertWorker {
public:
    explicit TConvertWorker(TRingMaker& Maker);
    // Asks the thread to end and waits for it, serving its calls to the owner's thread.
    ~TConvertWorker();
    TConvertWorker(const TConvertWorker&) = delete;
    TConvertWorker& operator=(const TConvertWorker&) = delete;

    void Terminate() { FThread->Terminate(); }

private:
    void Execute(TThread& Self);
    void DoProgress();
    void DoFinish();
    // Throws when the encoder received less than the section (beyond its last frame, and
    // the slack at the song's stated end).
    void CheckDelivered() const;
    // Runs Fn on the owner's thread and waits; directly when the owner has no dispatcher.
    void Synchronize(const std::function<void()>& Fn);

    TRingMaker& FMaker;  // not owned
    uint32_t FWritten = 0;
    uint16_t FPercent = 0;
    std::unique_ptr<TThread> FThread;  // last: starts once the fields above exist
};

// Turns a time section of a song into a ringtone file on a worker thread. A job that did
// not get the whole section from the decoder (beyond the last partial frame), or whose
// encoder fails, ends with OnError, never OnFinish; the ring replaces the target file only
// when the job succeeded.
// A job: Prepare (song, decoder family, output kind), optionally configure Encoder(), attach
// the events, Convert (output file, section, options). Progress, completion and failure
// arrive as events on the thread that created the ring maker, through the dispatcher that
// was current there (TDispatcher::Current()); without one they run on the worker.
//
// Threading: every call and every event handler on the creating thread. The worker reads
// FEncoder, FTotalBytes and FFileName only while a job runs, when that thread does not change
// them: Prepare and Convert must not be called while a job runs (the caller waits for
// OnFinish or OnError). FCancelled is written by Cancel and cleared by the worker; FStartEvent
// wakes the worker once per job.
class TRingMaker {
public:
    TRingMaker();
    // Ends the worker (a running WAV job finishes first; its file is then deleted) and frees
    // the decoder and encoder.
    ~TRingMaker();
    TRingMaker(const TRingMaker&) = delete;
    TRingMaker& operator=(const TRingMaker&) = delete;

    // Frees the previous job's objects and creates a fresh decoder (opened on FileName) and
    // encoder. dtNone leaves both unset.
    void Prepare(const std::string& FileName, TDecoderType DecoderType, uint8_t EncoderKind);
    // What Prepare does once it has made its objects: takes an opened decoder and an encoder
    // for the next Convert (either may be null). Lets tests and tools bring their own.
    void PrepareWith(std::unique_ptr<TDecoderModule> Decoder,
                     std::unique_ptr<TEncoderModule> Encoder);
    // Starts writing [StartMs, EndMs) of the prepared song to FileName. True when the job
    // runs; False when there is nothing to convert (no event) or it could not start (OnError).
    bool Convert(const std::string& FileName, int32_t StartMs, int32_t EndMs, int32_t FadeInMs,
                 int32_t FadeOutMs, int32_t Gain, int32_t Channels);
    // The same for a ring of Shape: its counts from RingSection, its fade shapes, and a ring
    // that repeats or joins its end to its start read through a TRingSource. A shape with
    // NormalizeLufs sets the encoder's normalisation (SetNormalize) for this job.
    bool Convert(const std::string& FileName, const TRingShape& Shape);
    // The worker stops at its next progress check and drops the job's output; the target
    // keeps what it held before.
    void Cancel() { FCancelled.store(true); }
    // A job holds the output: from a Convert that returned True until the ring is in place
    // or dropped (set before OnFinish and OnError are raised).
    bool Running() const { return FRunning.load(); }

    TEncoderModule* Encoder() const { return FEncoder.get(); }
    TDecoderModule* Decoder() const { return FDecoder.get(); }
    // The worker's pause after each progress report, which keeps a window responsive while
    // a job runs near full speed. Tools without a window set 0.
    int FPauseAfterProgressMs = 10;

    int32_t TotalBytes() const { return FTotalBytes; }
    // Why the last OnError was raised (a diagnostic text; empty when unknown).
    std::string LastError() const;
    // The kind of the last OnError; None while no job failed.
    TRingFailure LastFailure() const;

    TRingNotifyEvent OnError;
    TRingNotifyEvent OnFinish;
    TRingProgressEvent OnProgress;

private:
    friend class TConvertWorker;
    void SetLastError(const std::string& Text, TRingFailure Failure = TRingFailure::Failed);

    int32_t FTotalBytes = 0;
    int64_t FByteRate = 0;          // bytes of one second of the song, for the current job
    int64_t FAllowedShortfall = 0;  // bytes the current job may come out short
    std::atomic<bool> FCancelled{false};
    std::atomic<bool> FRunning{false};
    std::unique_ptr<TDecoderModule> FDecoder;
    std::unique_ptr<TEncoderModule> FEncoder;
    // What the encoder reads when the ring repeats or joins (over FDecoder); else none.
    std::unique_ptr<TDecoderModule> FSource;
    TEvent FStartEvent;
    TDispatcher* FDispatcher;  // of the creating thread, may be nullptr
    std::string FFileName;
    std::atomic<bool> FJobPending{false};  // Convert signalled, the worker has not begun yet
    mutable std::mutex FErrorLock;
    std::string FLastError;                          // guarded by FErrorLock
    TRingFailure FLastFailure = TRingFailure::None;  // guarded by FErrorLock
    std::unique_ptr<TConvertWorker> FWorker;         // last: its thread uses the fields above
};

}  // namespace celdomo
