#include "player/uPlayBufferFiller.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "platform/uDebugTrace.h"
#include "platform/uGlobalFunc.h"
#include "platform/uThreadName.h"
#include "platform/uThreadPriority.h"
#include "player/uOutputModule.h"
#include "player/uPlayerModule.h"

namespace celdomo {

constexpr int32_t kMinFreeBytes = 2048;
constexpr int kMaxEmptyReads = 16;
// Songs whose decoding stops this much (or 2 % of the length) before their end count as
// ended early.
constexpr int64_t kEarlyEndAllowanceMs = 500;

TPlayBufferFiller::TPlayBufferFiller(TPlayerModule& Player, std::mutex& Lock,
                                     TMessageQueue& Controler)
    : FPlayer(Player),
      FControler(Controler),
      FLock(Lock),
      FVisBuffer(kVisBufferBytes, 0),
      FBuffer(kBufferBytes, 0) {
    FRoomWake = [room = FRoomEvent] { room->Set(); };
    FThread = std::thread([this] { Execute(); });
}

TPlayBufferFiller::~TPlayBufferFiller() {
    if (FThread.joinable()) {
        if (!FTerminated.load()) {
            std::lock_guard<std::mutex> guard(FLock);
            Shutdown();
        }
        FThread.join();
    }
}

void TPlayBufferFiller::Prepare(TDecoderModule* Decoder, TOutputModule* Output, uint32_t StartPos,
                                uint32_t EndPos) {
    FBytesWritten = 0;
    FDecoder = Decoder;
    FOutput = Output;
    FStartPos = StartPos;
    FEndPos = EndPos;
    const double bytesPerMs = Output != nullptr ? Output->FFormat.AvgBytesPerSec / 1000.0 : 0.0;
    const uint32_t frame =
        Output != nullptr ? std::max<uint32_t>(1, Output->FFormat.BlockAlign) : 1;
    // A section ends on a whole frame, as every write does.
    FSectionBytes =
        static_cast<uint32_t>(Round(static_cast<double>(EndPos - StartPos) * bytesPerMs)) / frame *
        frame;
    ClearPending();
}

int32_t TPlayBufferFiller::RecountWritten() const {
    const int64_t ms =
        static_cast<int64_t>(FDecoder->GetPosition()) - static_cast<int64_t>(FStartPos);
    const int64_t product = ms * static_cast<int64_t>(FOutput->FFormat.AvgBytesPerSec);
    return static_cast<int32_t>(Round(static_cast<double>(product) / 1000.0));
}

void TPlayBufferFiller::SetPlaying(bool Play, bool KeepPosition) {
    if (FOutput == nullptr) return;
    if (!Play) {
        FOutput->SetPaused(true);
        FPlaying = false;
        if (!KeepPosition) FBytesWritten = 0;
        return;
    }
    if (FBytesWritten == 0 && FDecoder != nullptr) FBytesWritten = RecountWritten();
    if (FPlaying.load()) ClearPending();
    FPlaying = true;
    // A thread that ended the sound before a jump was handled sleeps with FPlaying still
    // set: the new sound must wake it too. A thread waiting for room wakes at once, since a
    // jump has emptied the output.
    FStartEvent.Set();
    FRoomEvent->Set();
    FOutput->SetPaused(false);
}

void TPlayBufferFiller::ClearPending() {
    // Whatever comes next is read afresh (a new song or a jump): an end of decoding seen
    // before no longer holds. The thread body clears the flag only when it is woken from
    // idle, which a jump, or an open and play handled within one tick, never does.
    FDecodeEnded = false;
    FPending = 0;
    ++FStream;
    std::fill(FBuffer.begin(), FBuffer.end(), 0);
}

void TPlayBufferFiller::Shutdown() {
    SetPlaying(false, false);
    FTerminated = true;
    FStartEvent.Set();
    FRoomEvent->Set();
    FDecoder = nullptr;
    FOutput = nullptr;
}

int32_t TPlayBufferFiller::PlayTimeLocked() {
    if (FOutput == nullptr || FOutput->FFormat.AvgBytesPerSec == 0 || FDecoder == nullptr ||
        !FPlaying.load())
        return 0;
    if (FBytesWritten == 0) FBytesWritten = RecountWritten();
    const double bytesPerMs = FOutput->FFormat.AvgBytesPerSec / 1000.0;
    const double heard = static_cast<double>(FBytesWritten) - FOutput->GetBufferedBytes();
    return static_cast<int32_t>(Round(heard / bytesPerMs));
}

int32_t TPlayBufferFiller::GetPlayTime() {
    std::lock_guard<std::mutex> guard(FLock);
    return PlayTimeLocked();
}

int32_t TPlayBufferFiller::LengthLocked() const {
    const int32_t length = static_cast<int32_t>(FEndPos - FStartPos);
    if (length <= 0 && FDecoder != nullptr) return FDecoder->FInfo.Duration;
    return length;
}

uint32_t TPlayBufferFiller::GetStream() {
    std::lock_guard<std::mutex> guard(FLock);
    return FStream;
}

int32_t TPlayBufferFiller::GetLength() {
    std::lock_guard<std::mutex> guard(FLock);
    return LengthLocked();
}

double TPlayBufferFiller::GetProgress() {
    double percent;
    int32_t length;
    {
        std::lock_guard<std::mutex> guard(FLock);
        percent = FDecoder != nullptr ? FDecoder->GetFilePercent() : 0.0;
        length = LengthLocked();
    }
    if (percent == 0.0 && length > 0) return static_cast<double>(GetPlayTime()) / length;
    return percent;
}

bool TPlayBufferFiller::GetPlayingData(void*& Buffer, int32_t& Len, uint8_t& Bits,
                                       uint8_t& Channels) {
    std::lock_guard<std::mutex> guard(FLock);
    if (FVisBuffer.empty() || FOutput == nullptr || !FPlaying.load()) return false;
    int32_t len = 0;
    if (!FOutput->GetPlayingData(FVisBuffer.data(), len)) return false;
    Buffer = FVisBuffer.data();
    Len = std::clamp<int32_t>(len, 0, static_cast<int32_t>(FVisBuffer.size()));
    Bits = static_cast<uint8_t>(FOutput->FFormat.BitsPerSample & 0xFF);
    Channels = static_cast<uint8_t>(FOutput->FFormat.Channels & 0xFF);
    return true;
}

void TPlayBufferFiller::NoteDecoderEnd() {
    // A song whose decoder stops well before its length is cut short, whatever the cause (a
    // damaged file, a decoder fault): it is told, never passed over as a normal end.
    const uint32_t rate = FOutput->FFormat.AvgBytesPerSec;
    const int64_t endMs = FEndPos > FStartPos ? FEndPos : FDecoder->FInfo.Duration;
    if (rate == 0 || endMs <= 0) return;
    // The bytes written are counted from the section start.
    const int64_t delivered = static_cast<int64_t>(FBytesWritten) + FPending;
    const int64_t reachedMs = FStartPos + delivered * 1000 / rate;
    const int64_t allowanceMs = std::max<int64_t>(kEarlyEndAllowanceMs, endMs / 50);
    if (reachedMs + allowanceMs < endMs) {
        DebugTrace("Song ended early: decoding stopped at " + std::to_string(reachedMs) + " of " +
                   std::to_string(endMs) + " ms");
    }
}

void TPlayBufferFiller::Execute() {
    SetCurrentThreadPriority(tpTimeCritical);
    NameThisThread("cd-filler");
    while (!FTerminated.load()) {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FDecodeEnded = false;
        }
        FStartEvent.Wait();
        for (;;) {
            bool finished;
            uint32_t waitMs = TOutputModule::kFillStepMs;
            {
                std::lock_guard<std::mutex> guard(FLock);
                if (FTerminated.load()) {
                    SetPlaying(false, false);
                    break;
                }
                try {
                    finished = !FPlaying.load() || !FillOnce();
                    if (!finished) waitMs = FOutput->ArmRoomWake(FRoomWake);
                } catch (const std::exception&) {
                    DebugTrace("FillPlayBufferError!");
                    finished = true;
                }
                // The end names the sound it belongs to: a jump handled after this post
                // starts a new one, which this end must not stop.
                if (finished && FPlaying.load()) FControler.Post(WM_PLAYFINISH, FStream);
            }
            if (finished) break;
            FRoomEvent->WaitFor(static_cast<int>(waitMs));
        }
    }
    // The end of the thread: what the filler owns goes now, then the control thread hears.
    {
        std::lock_guard<std::mutex> guard(FLock);
        FBuffer.clear();
        FBuffer.shrink_to_fit();
        FVisBuffer.clear();
        FVisBuffer.shrink_to_fit();
    }
    FControler.Post(WM_FILLERDONE);
}

bool TPlayBufferFiller::FillOnce() {
    if (FDecoder == nullptr || FOutput == nullptr) return false;
    if (FDecodeEnded && FPending < 1) return !FOutput->IsPlayFinished();
    int32_t free = FOutput->GetFreeSpace();
    if (free < kMinFreeBytes) return true;
    const TWaveFormat& format = FOutput->FFormat;
    // Decoders deliver whole frames only: a request for part of one gets nothing back, so
    // every request is for whole frames (a 24-bit or 6-channel frame does not divide 2048).
    const int32_t frame = std::max<int32_t>(1, format.BlockAlign);
    while (free >= frame) {
        int32_t chunk = std::min<int32_t>(free, kBufferBytes / frame * frame) / frame * frame;
        free -= chunk;
        int emptyReads = 0;
        // What is pending may end inside a frame (an output took a part of one): the
        // decoder is asked only for the whole frames that still fit the chunk.
        while (chunk - FPending >= frame && !FDecodeEnded) {
            const uint32_t wanted = static_cast<uint32_t>((chunk - FPending) / frame * frame);
            uint32_t len = wanted;
            FDecodeEnded = !FDecoder->Read(FBuffer.data() + FPending, len);
            len = std::min(len, wanted);  // never count more than the decoder was given room for
            FPlayer.ProcessPCM(
                this, FBuffer.data() + FPending, len, static_cast<int32_t>(format.SamplesPerSec),
                static_cast<uint8_t>(format.Channels), static_cast<uint8_t>(format.BitsPerSample),
                kBufferBytes - static_cast<uint32_t>(FPending));
            FPending += static_cast<int32_t>(len);
            // A decoder that keeps delivering nothing without reporting its end would hold
            // this thread and the control lock for ever: after a few tries it counts as ended.
            if (len == 0 && !FDecodeEnded && ++emptyReads >= kMaxEmptyReads) {
                DebugTrace("Decoder delivers nothing");
                FDecodeEnded = true;
            }
            if (FDecodeEnded) NoteDecoderEnd();
        }
        if (FPending < chunk) chunk = FPending;
        if (FSectionBytes > 0 &&
            static_cast<int64_t>(FBytesWritten) + chunk > static_cast<int64_t>(FSectionBytes)) {
            chunk = static_cast<int32_t>(
                std::max<int64_t>(0, static_cast<int64_t>(FSectionBytes) - FBytesWritten));
            FDecodeEnded = true;
        }
        if (chunk == 0) {
            // Nothing more will be written. Whatever is still pending lies beyond the end, and
            // the output hears where the sound ends: without that final write a section
            // ending exactly on a write boundary would never drain (pending bytes kept the
            // filler from its end check) and a song ending there would count as heard early.
            FDecodeEnded = true;
            FPending = 0;
            FOutput->Write(FBuffer.data(), 0, true);
            return true;
        }
        const int32_t written = FOutput->Write(FBuffer.data(), chunk, FDecodeEnded);
        FBytesWritten += written;
        if (written > 0) {
            FPending -= written;
            if (FPending > 0)
                std::memmove(FBuffer.data(), FBuffer.data() + written,
                             static_cast<size_t>(FPending));
            if (FDecodeEnded && FPending > 0) FPending = 0;
        } else if (chunk < kMinFreeBytes && !FDecodeEnded) {
            // Room for less than one write (what a part frame left over): what is pending
            // waits for the next tick.
            break;
        } else {
            FPending = 0;
        }
    }
    return true;
}

}  // namespace celdomo
