#include "ring/uRingMaker.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <thread>

#include "decoders/uDecoderChoice.h"
#include "platform/uDebugTrace.h"
#include "platform/uGlobalFunc.h"
#include "ring/uMP3Encoder.h"
#include "ring/uRingSource.h"
#include "ring/uWAVEncoder.h"

namespace celdomo {
namespace {

constexpr uint32_t kProgressEveryMs = 100;
// The end of a song's stated length is not guaranteed to hold audio: containers state a
// little more than their frames decode to (ASF files by ffmpeg: 46 ms). Within this much of
// the stated end a section may come out shorter; everywhere else a short section fails.
constexpr int64_t kSongEndSlackMs = 250;

std::string CurrentExceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

TRingFailure CurrentFailure() {
    try {
        throw;
    } catch (const ENothingToConvert&) {
        return TRingFailure::Nothing;
    } catch (const EDiskFull&) {
        return TRingFailure::DiskFull;
    } catch (...) {
        return TRingFailure::Failed;
    }
}

}  // namespace

std::unique_ptr<TEncoderModule> CreateEncoder(uint8_t EncoderKind) {
    switch (EncoderKind) {
        case kEncoderMP3:
            return std::make_unique<TMP3Encoder>();
        default:
            return std::make_unique<TWAVEncoder>();
    }
}

std::unique_ptr<TDecoderModule> OpenRingDecoder(const std::string& FileName,
                                                TDecoderType DecoderType) {
    // Every family, CD tracks included, is read by the decoder the player uses for it, so a
    // ring can be cut from a CD track too.
    std::unique_ptr<TDecoderModule> decoder = CreateDecoder(DecoderType);
    if (!decoder) return nullptr;
    try {
        decoder->Open(FileName, false);
    } catch (...) {
        DebugTrace("ring maker: opening " + FileName + " failed: " + CurrentExceptionText());
        decoder->FInfo = {};
    }
    return decoder;
}

// ---- TConvertWorker

TConvertWorker::TConvertWorker(TRingMaker& Maker) : FMaker(Maker) {
    FThread = std::make_unique<TThread>([this](TThread& self) { Execute(self); });
}

TConvertWorker::~TConvertWorker() {
    FThread->Terminate();
    FThread->WaitFor();
}

void TConvertWorker::Synchronize(const std::function<void()>& Fn) {
    InvokeOrRun(FMaker.FDispatcher, Fn);
}

void TConvertWorker::DoProgress() {
    if (FMaker.OnProgress) FMaker.OnProgress(&FMaker, FPercent);
}

void TConvertWorker::DoFinish() {
    if (FMaker.OnFinish) FMaker.OnFinish(&FMaker);
}

void TConvertWorker::CheckDelivered() const {
    const int64_t total = FMaker.FTotalBytes;
    const int64_t shortBy = total - static_cast<int64_t>(FWritten);
    if (shortBy <= FMaker.FAllowedShortfall) return;
    const int64_t ms = FMaker.FByteRate > 0 ? shortBy * 1000 / FMaker.FByteRate : 0;
    throw std::runtime_error("the song ended " + std::to_string(ms) +
                             " ms before the section's end (" + std::to_string(FWritten) + " of " +
                             std::to_string(total) + " bytes delivered)");
}

void TConvertWorker::Execute(TThread& Self) {
    for (;;) {
        FMaker.FStartEvent.Wait();
        if (Self.Terminated()) return;
        TEncoderModule* encoder = FMaker.FEncoder.get();
        FMaker.FJobPending.store(false);
        if (encoder == nullptr) continue;
        try {
            FMaker.FCancelled.store(false);
            FWritten = 0;
            uint32_t tick = GetTickCount32();
            uint32_t size = 0;
            // Every call's bytes count, the last one's too: they decide whether the whole
            // section arrived.
            while (true) {
                const bool more = encoder->Encode(Self.Terminated(), size);
                FWritten += size;
                if (!more) break;
                if (GetTickCount32() - tick > kProgressEveryMs) {
                    const int32_t total = FMaker.FTotalBytes;
                    FPercent = total == 0 ? 0
                                          : static_cast<uint16_t>(std::min(
                                                100.0, std::trunc(static_cast<double>(FWritten) /
                                                                  total * 100.0)));
                    tick = GetTickCount32();
                    if (!FMaker.FCancelled.load()) Synchronize([this] { DoProgress(); });
                    if (FMaker.FPauseAfterProgressMs > 0) {
                        std::this_thread::sleep_for(
                            std::chrono::milliseconds(FMaker.FPauseAfterProgressMs));
                    }
                    if (FMaker.FCancelled.load()) break;
                }
            }
            if (Self.Terminated() || FMaker.FCancelled.load()) {
                // The target keeps whatever it held before the job.
                encoder->Abandon();
                FMaker.FRunning.store(false);
                if (Self.Terminated()) return;
            } else {
                // An empty ring is no ring, in every format (some codecs cannot even end a
                // stream that never began).
                if (FWritten == 0) {
                    throw ENothingToConvert(
                        "nothing to convert: the song delivered no samples "
                        "for the section");
                }
                CheckDelivered();
                encoder->Close();
                FMaker.FRunning.store(false);
                Synchronize([this] { DoFinish(); });
            }
            FMaker.FCancelled.store(false);
        } catch (...) {
            std::string reason = CurrentExceptionText();
            TRingFailure failure = CurrentFailure();
            // A write that failed for want of room says how much more the ring needs.
            if (failure == TRingFailure::Failed) {
                if (const auto shortfall = encoder->OutputShortfall(); shortfall) {
                    reason = EDiskFull(*shortfall).what();
                    failure = TRingFailure::DiskFull;
                }
            }
            encoder->Abandon();
            FMaker.FRunning.store(false);
            DebugTrace("ring maker: job failed: " + reason);
            FMaker.SetLastError(reason, failure);
            Synchronize([this] {
                if (FMaker.OnError) FMaker.OnError(this);
            });
        }
    }
}

// ---- TRingMaker

TRingMaker::TRingMaker() : FDispatcher(TDispatcher::Current()) {
    FWorker = std::make_unique<TConvertWorker>(*this);
}

TRingMaker::~TRingMaker() {
    FWorker->Terminate();
    FStartEvent.Set();
    FWorker.reset();
    // A job that Convert started but the worker never began: its file holds only the
    // placeholder header.
    if (FJobPending.load() && FEncoder) FEncoder->Abandon();
    FRunning.store(false);
    FEncoder.reset();
    FSource.reset();
    FDecoder.reset();
}

std::string TRingMaker::LastError() const {
    std::lock_guard<std::mutex> guard(FErrorLock);
    return FLastError;
}

TRingFailure TRingMaker::LastFailure() const {
    std::lock_guard<std::mutex> guard(FErrorLock);
    return FLastFailure;
}

void TRingMaker::SetLastError(const std::string& Text, TRingFailure Failure) {
    std::lock_guard<std::mutex> guard(FErrorLock);
    FLastError = Text;
    FLastFailure = Failure;
}

void TRingMaker::Prepare(const std::string& FileName, TDecoderType DecoderType,
                         uint8_t EncoderKind) {
    // The previous job's objects go first, so two decoders never hold a song at once.
    FEncoder.reset();
    FSource.reset();
    FDecoder.reset();
    if (DecoderType == dtNone) return;
    FDecoder = OpenRingDecoder(FileName, DecoderType);
    FEncoder = CreateEncoder(EncoderKind);
}

void TRingMaker::PrepareWith(std::unique_ptr<TDecoderModule> Decoder,
                             std::unique_ptr<TEncoderModule> Encoder) {
    FEncoder.reset();
    FSource.reset();
    FDecoder = std::move(Decoder);
    FEncoder = std::move(Encoder);
}

bool TRingMaker::Convert(const std::string& FileName, int32_t StartMs, int32_t EndMs,
                         int32_t FadeInMs, int32_t FadeOutMs, int32_t Gain, int32_t Channels) {
    TRingShape shape;
    shape.StartMs = StartMs;
    shape.EndMs = EndMs;
    shape.FadeInMs = FadeInMs;
    shape.FadeOutMs = FadeOutMs;
    shape.Gain = Gain;
    shape.Channels = Channels;
    return Convert(FileName, shape);
}

bool TRingMaker::Convert(const std::string& FileName, const TRingShape& Shape) {
    if (!FDecoder || !FEncoder) return false;
    SetLastError({}, TRingFailure::None);
    try {
        FFileName = FileName;
        const TAudioInfo& info = FDecoder->FInfo;
        const TRingSection section = RingSection(info, Shape, FDecoder->FrameCount());
        // A section that begins at or after the song's end holds nothing.
        const bool pastTheEnd = info.Duration > 0 && Shape.StartMs >= info.Duration;
        if (section.TotalBytes <= 0 || pastTheEnd) {
            FTotalBytes = 0;
            return false;
        }
        const int64_t blockAlign = static_cast<int64_t>(info.BitsPerSample / 8) * info.Channels;
        FByteRate = static_cast<int64_t>(info.SampleRate) * blockAlign;
        // One frame of slack, as the count is rounded up to a whole frame beyond the section,
        // and the part of the section in the last kSongEndSlackMs of the song's stated length;
        // as much again for every further pass.
        const int64_t slackFrom = std::max<int64_t>(Shape.StartMs, info.Duration - kSongEndSlackMs);
        const int64_t slackTo = std::min<int64_t>(Shape.EndMs, info.Duration);
        const int64_t slackMs = info.Duration > 0 ? std::max<int64_t>(0, slackTo - slackFrom) : 0;
        FAllowedShortfall = (blockAlign + slackMs * FByteRate / 1000) * section.Repeats;
        FSource.reset();
        TDecoderModule* source = FDecoder.get();
        if (section.Repeats > 1 || section.JoinBytes > 0) {
            FSource = std::make_unique<TRingSource>(*FDecoder, section);
            source = FSource.get();
        }
        source->SeekToSample(section.SeekPercent);
        FEncoder->SetSectionStart(section.SeekPercent);
        FEncoder->SetFadeShapes(Shape.FadeInShape, Shape.FadeOutShape);
        if (Shape.NormalizeLufs) FEncoder->SetNormalize(*Shape.NormalizeLufs, Shape.CeilingDbtp);
        FTotalBytes = section.TotalBytes;
        if (FEncoder->Open(source, FileName, FTotalBytes, section.FadeInMs, section.FadeOutMs,
                           Shape.Gain, Shape.Channels)) {
            FJobPending.store(true);
            FRunning.store(true);
            FStartEvent.Set();
            return true;
        }
        if (const auto& shortfall = FEncoder->AbandonedShortfall(); shortfall) {
            SetLastError(EDiskFull(*shortfall).what(), TRingFailure::DiskFull);
        } else {
            SetLastError(FEncoder->LastError().empty() ? "the encoder could not start"
                                                       : FEncoder->LastError());
        }
    } catch (...) {
        SetLastError(CurrentExceptionText(), CurrentFailure());
    }
    DebugTrace("ring maker: " + FileName + ": " + LastError());
    if (OnError) OnError(this);
    return false;
}

}  // namespace celdomo
