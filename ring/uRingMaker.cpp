#include "ring/uRingMaker.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <exception>
#include <thread>

#include "decoders/uDecoderChoice.h"
#include "platform/uDebugTrace.h"
#include "platform/uGlobalFunc.h"
#include "ring/uMP3Encoder.h"
#include "ring/uWAVEncoder.h"

namespace celdomo {
namespace {

constexpr uint32_t kProgressEveryMs = 100;

std::string CurrentExceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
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
            while (encoder->Encode(Self.Terminated(), size)) {
                FWritten += size;
                if (GetTickCount32() - tick > kProgressEveryMs) {
                    const int32_t total = FMaker.FTotalBytes;
                    FPercent = total == 0 ? 0
                                          : static_cast<uint16_t>(std::trunc(
                                                static_cast<double>(FWritten) / total * 100.0));
                    tick = GetTickCount32();
                    if (!FMaker.FCancelled.load()) Synchronize([this] { DoProgress(); });
                    if (FMaker.FPauseAfterProgressMs > 0) {
                        std::this_thread::sleep_for(
                            std::chrono::milliseconds(FMaker.FPauseAfterProgressMs));
                    }
                    if (FMaker.FCancelled.load()) break;
                }
            }
            encoder->Close();
            if (Self.Terminated()) {
                DeleteRingFile(FMaker.FFileName);
                return;
            }
            if (!FMaker.FCancelled.load()) {
                Synchronize([this] { DoFinish(); });
            } else {
                DeleteRingFile(FMaker.FFileName);
            }
            FMaker.FCancelled.store(false);
        } catch (...) {
            const std::string reason = CurrentExceptionText();
            try {
                encoder->Close();
            } catch (...) {
                // The job has failed already; the file goes next.
            }
            DeleteRingFile(FMaker.FFileName);
            DebugTrace("ring maker: job failed: " + reason);
            FMaker.SetLastError(reason);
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
    if (FJobPending.load() && FEncoder) {
        try {
            FEncoder->Close();
        } catch (...) {
        }
        DeleteRingFile(FFileName);
    }
    FEncoder.reset();
    FDecoder.reset();
}

std::string TRingMaker::LastError() const {
    std::lock_guard<std::mutex> guard(FErrorLock);
    return FLastError;
}

void TRingMaker::SetLastError(const std::string& Text) {
    std::lock_guard<std::mutex> guard(FErrorLock);
    FLastError = Text;
}

void TRingMaker::Prepare(const std::string& FileName, TDecoderType DecoderType,
                         uint8_t EncoderKind) {
    FEncoder.reset();
    FDecoder.reset();
    if (DecoderType == dtNone) return;
    // Every family, CD tracks included, is read by the decoder the player uses for it, so a
    // ring can be cut from a CD track too.
    FDecoder = CreateDecoder(DecoderType);
    // A decoder that cannot open leaves an empty format, in which Convert finds nothing to
    // convert.
    if (FDecoder) FDecoder->Open(FileName, false);
    FEncoder = CreateEncoder(EncoderKind);
}

void TRingMaker::PrepareWith(std::unique_ptr<TDecoderModule> Decoder,
                             std::unique_ptr<TEncoderModule> Encoder) {
    FEncoder.reset();
    FDecoder = std::move(Decoder);
    FEncoder = std::move(Encoder);
}

bool TRingMaker::Convert(const std::string& FileName, int32_t StartMs, int32_t EndMs,
                         int32_t FadeInMs, int32_t FadeOutMs, int32_t Gain, int32_t Channels) {
    if (!FDecoder || !FEncoder) return false;
    try {
        FFileName = FileName;
        const TAudioInfo& info = FDecoder->FInfo;
        const int64_t blockAlign = static_cast<int64_t>(info.BitsPerSample / 8) * info.Channels;
        const int64_t byteRate = static_cast<int64_t>(info.SampleRate) * blockAlign;
        int64_t total = 0;
        if (byteRate != 0) {
            const int64_t product = (static_cast<int64_t>(EndMs) - StartMs) * byteRate;
            total = Round(static_cast<double>(product) / 1000.0);
        }
        if (total <= 0 || blockAlign <= 0) {
            FTotalBytes = 0;
            return false;
        }
        FDecoder->Seek(info.Duration > 0 ? static_cast<double>(StartMs) / info.Duration : 0.0);
        // Whole frames, always upwards and by at least one frame.
        total = (total / blockAlign + 1) * blockAlign;
        if (total > INT32_MAX) total = INT32_MAX / blockAlign * blockAlign;
        FTotalBytes = static_cast<int32_t>(total);

        const int64_t length = static_cast<int64_t>(EndMs) - StartMs;
        if (length < static_cast<int64_t>(FadeInMs) + FadeOutMs) {
            FadeInMs = static_cast<int32_t>(length / 2);
            FadeOutMs = FadeInMs;
        }
        if (FEncoder->Open(FDecoder.get(), FileName, FTotalBytes, FadeInMs, FadeOutMs, Gain,
                           Channels)) {
            FJobPending.store(true);
            FStartEvent.Set();
            return true;
        }
        SetLastError(FEncoder->LastError().empty() ? "the encoder could not start"
                                                   : FEncoder->LastError());
    } catch (...) {
        SetLastError(CurrentExceptionText());
    }
    DebugTrace("ring maker: " + FileName + ": " + LastError());
    if (OnError) OnError(this);
    return false;
}

}  // namespace celdomo
