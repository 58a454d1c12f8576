/*
 * Turns queued sound into overlapping, fading streams on DirectSound-style looping buffers. Write
 * puts data in the current stream's queue; each service pass moves it into that stream's ring,
 * steps its fade and removes the stream once its end has been heard. Pausing makes a new current
 * stream and lets the old one fade out by itself, so two or more may sound at once. The work
 * thread alternates between a pass and arming the next wake-up, and calls on the output wake it
 * early. Open must come first, and it leaves the output paused until SetPaused(false) starts the
 * stream.
 */
#include "player/uDSoundOutputEx.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/uDebugTrace.h"
#include "platform/uThreadName.h"

namespace celdomo {

namespace {
constexpr int32_t kHeadroomBytes = 65536;  // kept free ahead of the cursor
constexpr int32_t kFadeStepMs = 10;        // a running fade is stepped this often
}  // namespace

// Rounds up past the next 2048 boundary, so the result is never zero for a zero length and an
// exact multiple gains one more block. For 1000 ms at 176400 bytes per second: 176400 / 2048 is
// 86, plus 1 is 87, giving 178176 bytes.
int32_t BytesFor(int32_t Ms, int32_t BytesPerSecond) {
    const int32_t product = static_cast<int32_t>(static_cast<int64_t>(Ms) * BytesPerSecond);
    return (product / 1000 / 2048 + 1) * 2048;
}

// ---- TDSoundStream

TDSoundStream::TDSoundStream(TDSoundOutputEx& Owner) : FOwner(Owner) {
    const int32_t bps = static_cast<int32_t>(Owner.FFormat.AvgBytesPerSec);
    // The ring is sized from the fade-out time at this moment, whereas CreateFadeOut reads the
    // time when the fade starts; a changed setting reaches the ring only with the next stream.
    // With 1000 ms at 176400 bytes per second it is 178176 + 65536 = 243712 bytes.
    FBufferSize = BytesFor(std::max<int32_t>(Owner.FFadeOutMS, 500), bps) + kHeadroomBytes;
    FQueue = std::make_unique<TCircleBuffer>(static_cast<uint32_t>(BytesFor(1000, bps)));
    if (Owner.FDirectSound == nullptr) return;
    std::string error;
    FSoundBuffer =
        Owner.FDirectSound->CreateBuffer(Owner.FFormat, static_cast<uint32_t>(FBufferSize), error);
    // The stream stays usable as an object with a null buffer; Open checks for that and reports
    // the failure.
    if (FSoundBuffer == nullptr) {
        DebugTrace("创建DirectSoundBuffer失败!");
        DebugTrace(error);
        return;
    }
    void* p1 = nullptr;
    uint32_t n1 = 0;
    if (FSoundBuffer->Lock(0, 0, &p1, &n1, nullptr, nullptr)) {
        // The ring loops over whatever it holds, so parts not yet written must already be silent
        // when the cursor reaches them.
        std::memset(p1, SilenceByte(Owner.FFormat), n1);
        FSoundBuffer->Unlock(p1, n1, nullptr, 0);
    }
}

TDSoundStream::~TDSoundStream() = default;

// Replaces the running fade, if there is one. Only a fade-in sets FStarted, and until then Feed
// moves nothing, which is how a newly opened stream stays silent while its queue fills.
void TDSoundStream::StartFade(bool FadeOut) {
    FFade.reset();
    if (FadeOut) {
        CreateFadeOut();
    } else {
        FStarted = true;
        FFade = std::make_unique<TDSoundFadeIn>(
            FSoundBuffer, static_cast<uint32_t>(std::max<int32_t>(FOwner.FFadeInMS, 0)),
            FOwner.FVolume);
    }
    FFade->Start();
}

// Drops the sound still queued and fades what is already in the ring. Setting FLastData and
// emptying the queue makes CheckEnded true, and FEndHandled stops Feed from starting a second
// fade. FEnd is fixed at the write position, since nothing is written after it.
void TDSoundStream::CreateFadeOut() {
    FFade = std::make_unique<TDSoundFadeOut>(
        FSoundBuffer, static_cast<uint32_t>(std::max<int32_t>(FOwner.FFadeOutMS, 0)));
    FLastData = true;
    FQueue->Clear();
    FEndHandled = true;
    uint32_t play = 0;
    if (FSoundBuffer != nullptr && FSoundBuffer->GetCurrentPosition(play)) {
        FEnd.Fix(static_cast<uint32_t>(FWritePos), play);
    }
}

// True once the final data has left the queue; it may still be waiting in the ring to be heard.
bool TDSoundStream::CheckEnded() const { return FLastData && FQueue->GetDataSize() == 0; }

void TDSoundStream::Feed() {
    if (FSoundBuffer == nullptr || !FStarted) return;
    uint32_t play = 0;
    if (!FSoundBuffer->GetCurrentPosition(play)) return;
    const int32_t p = static_cast<int32_t>(play);
    // Free bytes from the write position round to the cursor. With a ring of 243712, cursor 10000
    // and write position 100000, that is 153712; less the headroom 88176, rounded down to 88064.
    // Equal positions count as an empty ring, and the headroom keeps a filled ring from ever
    // looking the same.
    int32_t room = FBufferSize + p - FWritePos;
    if (room > FBufferSize) room = p - FWritePos;
    room = std::max(room - kHeadroomBytes, 0);
    room = std::min<int32_t>(room, static_cast<int32_t>(FQueue->GetDataSize()));
    // Before the final write a remainder under 2048 bytes waits in the queue; after it the tail
    // must go in whatever its length, or CheckEnded would never become true.
    if (!FLastData) room = room / 2048 * 2048;
    if (room > 0) {
        void* p1 = nullptr;
        void* p2 = nullptr;
        uint32_t n1 = 0;
        uint32_t n2 = 0;
        if (FSoundBuffer->Lock(static_cast<uint32_t>(FWritePos), static_cast<uint32_t>(room), &p1,
                               &n1, &p2, &n2)) {
            uint32_t got1 = n1;
            uint32_t got2 = n2;
            if (got1 > 0) FQueue->Read(p1, got1);
            if (got2 > 0) FQueue->Read(p2, got2);
            FWritePos += static_cast<int32_t>(n1 + n2);
            // A write that wraps ends n2 bytes into the ring. From 240000 in a ring of 243712,
            // 8192 bytes split into 3712 and 4480, so the position becomes 4480; a write ending
            // exactly at the edge gives 0.
            if (FWritePos >= FBufferSize) FWritePos = static_cast<int32_t>(n2);
            if (FSoundBuffer->Unlock(p1, n1, p2, n2) &&
                !(FSoundBuffer->IsPlaying() && FSoundBuffer->IsLooping())) {
                // Playback begins only after the first data is in the ring, and is restarted here
                // if the buffer has stopped.
                FSoundBuffer->Play(true);
            }
        }
    }
    // The end of the data fades the stream out once; stepping that fade must not restart it.
    if (CheckEnded() && !FEndHandled) {
        // Finished means handed over, not heard: the ring still plays out under the fade, which
        // lets the next song overlap it.
        FOwner.FFinished = true;
        StartFade(true);
    }
}

bool TDSoundStream::IsDone() {
    // A replaced stream that never started has nothing to be heard, so it goes at once even if its
    // queue holds data.
    if (FClosing && (!FStarted || FSoundBuffer == nullptr)) return true;
    uint32_t play = 0;
    // A device that has gone ends the stream even with sound still queued, so the song ends.
    if (FSoundBuffer != nullptr && !FSoundBuffer->GetCurrentPosition(play)) return true;
    if (!CheckEnded()) return false;
    if (FSoundBuffer == nullptr) return true;
    const bool done = FEnd.Reached(play);
    // The cursor must keep moving towards the end, at the volume the fade left.
    if (!(FSoundBuffer->IsPlaying() && FSoundBuffer->IsLooping())) FSoundBuffer->Play(true);
    return done;
}

// Feed runs first because it may take the last queued bytes and fix FEnd, which IsDone then tests
// in the same pass.
bool TDSoundStream::Service() {
    Feed();
    if (IsDone()) return true;
    if (FFade != nullptr && !FFade->Step()) FFade.reset();
    return false;
}

int32_t TDSoundStream::ArmServiceWake(const std::function<void()>& Wake) {
    // A fade needs regular steps whatever the ring holds, so it takes precedence over the
    // notification.
    if (FFade != nullptr) return kFadeStepMs;
    if (FClosing && (!FStarted || FSoundBuffer == nullptr)) return 0;  // removed at once
    uint32_t play = 0;
    if (!FStarted || FSoundBuffer == nullptr) return -1;
    if (!FSoundBuffer->GetCurrentPosition(play)) return 0;  // the device has gone
    const uint32_t size = static_cast<uint32_t>(FBufferSize);
    uint32_t bytes;
    if (CheckEnded()) {
        bytes = FEnd.BytesLeft(play, size);
    } else if (FQueue->GetDataSize() > 0) {
        // Feed again once half of what the ring may hold ahead of the cursor is free.
        const int32_t usable = FBufferSize - kHeadroomBytes;
        int32_t room = FBufferSize + static_cast<int32_t>(play) - FWritePos;
        if (room > FBufferSize) room = static_cast<int32_t>(play) - FWritePos;
        room = std::max(room - kHeadroomBytes, 0);
        // The distance the cursor must still travel until half the usable ring is free. With
        // 178176 usable and 50000 free it is 89088 - 50000 = 39088; the floor of 2048 covers a
        // ring that already has more room than that.
        bytes = static_cast<uint32_t>(std::max(usable / 2 - room, 2048));
    } else {
        return -1;  // the next write wakes the thread
    }
    FSoundBuffer->SetNotification(bytes, Wake);
    // Held to at least 1 so that a rate under 1000 bytes per second cannot cause a division by
    // zero.
    const uint32_t bytesPerMs = std::max<uint32_t>(FOwner.FFormat.AvgBytesPerSec / 1000, 1);
    // A fallback in case the notification does not come: twice the expected playing time plus one
    // step, at most a second. For 39088 bytes at 176 per ms: 222 * 2 + 10 = 454 ms.
    return static_cast<int32_t>(std::min<uint32_t>(bytes / bytesPerMs * 2 + kFadeStepMs, 1000));
}

// ---- TWorkThread

TWorkThread::TWorkThread(TDSoundOutputEx& Owner) : FOwner(Owner) {
    FThread = std::thread([this] { Run(); });
}

TWorkThread::~TWorkThread() {
    // Must be set before the event, so that the woken thread sees it when it tests the loop
    // condition.
    FTerminated = true;
    FWake->Set();
    if (FThread.joinable()) FThread.join();
}

void TWorkThread::Run() {
    NameThisThread("cd-fades");
    // Holds its own reference to the event, so a notification that outlives this thread object
    // still has a valid event to set.
    const std::function<void()> wake = [event = FWake] { event->Set(); };
    while (!FTerminated) {
        if (FOwner.ServiceStreams() && FStopWhenEmpty) break;
        const int32_t ms = FOwner.ArmServiceWake(wake);
        if (ms < 0) {
            FWake->Wait();
        } else {
            FWake->WaitFor(ms);
        }
    }
    // Setting the flag under the lock keeps WaitForEnd from testing it and then missing the
    // notification before it sleeps.
    std::lock_guard lock(FEndLock);
    FEnded = true;
    FEndCond.notify_all();
}

bool TWorkThread::WaitForEnd(int Ms) {
    std::unique_lock lock(FEndLock);
    return FEndCond.wait_for(lock, std::chrono::milliseconds(Ms), [this] { return FEnded.load(); });
}

// ---- TDSoundOutputEx

TDSoundOutputEx::TDSoundOutputEx(void* Window, const TSoundDeviceId& DeviceGUID, bool RunWorkThread)
    : FWindow(Window), FDeviceGUID(DeviceGUID) {
    // Started in the body, when all other members are built, because the thread calls back into
    // this object immediately.
    if (RunWorkThread) FWorkThread = std::make_unique<TWorkThread>(*this);
}

TDSoundOutputEx::~TDSoundOutputEx() {
    if (FWorkThread != nullptr) {
        {
            // The lock is released before waiting, since the thread needs it for the passes that
            // finish the fades. It gets the fade-out time plus 10 ms; after that the reset ends
            // and joins it even if streams remain.
            std::lock_guard lock(FLock);
            FWorkThread->FStopWhenEmpty = true;
        }
        FWorkThread->Wake();
        FWorkThread->WaitForEnd(FFadeOutMS + 10);
        FWorkThread.reset();
    }
    std::lock_guard lock(FLock);
    FCurrent = nullptr;
    FStreams.clear();
    FDirectSound.reset();
}

bool TDSoundOutputEx::ServiceStreams() {
    std::lock_guard lock(FLock);
    ++FPasses;
    for (size_t i = 0; i < FStreams.size();) {
        TDSoundStream* stream = FStreams[i].get();
        if (stream->Service()) {
            if (stream == FCurrent) {
                FFinished = true;
                // FCurrent points into the list without owning, so it must be cleared before the
                // stream is erased.
                FCurrent = nullptr;
            }
            FStreams.erase(FStreams.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    // The filler's wake-up: half the queue is free, or the end has been handed over.
    if (FRoomWake) {
        const bool room = FCurrent == nullptr || FFinished ||
                          FCurrent->FQueue->GetFreeSpace() >= FCurrent->FQueue->Size() / 2;
        // Exchanged for null so that each armed wake-up is called once. It runs with FLock held.
        if (room) std::exchange(FRoomWake, nullptr)();
    }
    return FStreams.empty();
}

int32_t TDSoundOutputEx::ArmServiceWake(const std::function<void()>& Wake) {
    std::lock_guard lock(FLock);
    int32_t wait = -1;
    for (const auto& stream : FStreams) {
        const int32_t ms = stream->ArmServiceWake(Wake);
        // The shortest wait wins and -1 is passed over: 454, -1 and 10 give 10.
        if (ms >= 0 && (wait < 0 || ms < wait)) wait = ms;
    }
    return wait;
}

uint32_t TDSoundOutputEx::ArmRoomWake(const std::function<void()>& Wake) {
    std::lock_guard lock(FLock);
    // Without the work thread (tests drive the passes) the filler looks every step.
    if (FWorkThread == nullptr || FCurrent == nullptr) return kFillStepMs;
    // One wake-up is kept; arming again replaces the earlier one.
    FRoomWake = Wake;
    const uint32_t bytesPerMs = std::max<uint32_t>(FFormat.AvgBytesPerSec / 1000, 1);
    const uint32_t queued = FCurrent->FQueue->GetDataSize();
    WakeWorker();  // it arms the notifications that lead to the wake-up
    return std::min<uint32_t>(queued / bytesPerMs + kFillStepMs, 1000);
}

void TDSoundOutputEx::WakeWorker() {
    if (FWorkThread != nullptr) FWorkThread->Wake();
}

void TDSoundOutputEx::SetFadeInMS(int32_t Value) {
    if (Value >= 100) FFadeInMS = Value;
}

void TDSoundOutputEx::SetFadeOutMS(int32_t Value) {
    if (Value >= 100) FFadeOutMS = Value;
}

bool TDSoundOutputEx::Open(const TAudioInfo& Info) {
    std::lock_guard lock(FLock);
    if (FDirectSound == nullptr) {
        std::string error;
        FDirectSound = OpenSoundDevice(FDeviceGUID, error);
        if (FDirectSound == nullptr) {
            DebugTrace("创建DirectSound对象失败!");
            DebugTrace(error);
        }
    }
    // Set before NewStream, because the stream's constructor sizes and creates its buffers from
    // it.
    FFormat = MakeWaveFormat(Info.SampleRate, Info.Channels, Info.BitsPerSample);
    bool result = FDirectSound != nullptr;
    if (result) {
        NewStream();
        // A format no sound buffer can take is a failed open, not a silent success.
        result = FCurrent != nullptr && FCurrent->FSoundBuffer != nullptr;
    } else {
        DebugTrace("创建DirectSound失败!");
    }
    // SwitchPaused ignores a call that changes nothing, so this is needed for the following
    // SetPaused(false) to start the new stream.
    FPaused = true;
    WakeWorker();
    return result;
}

// Leaves the streams alone, so fades already running can be heard to their end.
void TDSoundOutputEx::Close() {
    std::lock_guard lock(FLock);
    FFormat = TWaveFormat{};
}

// Retires the current stream and puts a fresh one in its place. The old one stays in the list
// until a pass finds it done. Growing the list moves only the owning pointers, so raw pointers to
// streams stay valid.
void TDSoundOutputEx::NewStream() {
    std::lock_guard lock(FLock);
    if (FCurrent != nullptr) {
        FCurrent->FLastData = true;
        FCurrent->FClosing = true;
    }
    FFinished = false;
    FStreams.push_back(std::make_unique<TDSoundStream>(*this));
    FCurrent = FStreams.back().get();
    WakeWorker();
}

int32_t TDSoundOutputEx::GetBufferedBytes() {
    std::lock_guard lock(FLock);
    if (FCurrent == nullptr || FCurrent->FSoundBuffer == nullptr) return 0;
    uint32_t play = 0;
    if (!FCurrent->FSoundBuffer->GetCurrentPosition(play)) return 0;
    const int32_t size = FCurrent->FBufferSize;
    // The remainder can be negative in C++, hence the added size. Cursor 10000 and write position
    // 100000 in a ring of 243712 give 153712 free, so 90000 bytes in the ring, plus the queue.
    // Equal positions mean all free, not none.
    int32_t ahead = ((static_cast<int32_t>(play) - FCurrent->FWritePos) % size + size) % size;
    if (ahead == 0) ahead = size;
    return size - ahead + static_cast<int32_t>(FCurrent->FQueue->GetDataSize());
}

int32_t TDSoundOutputEx::GetFreeSpace() {
    std::lock_guard lock(FLock);
    if (FCurrent == nullptr) return 0;
    // Only the queue counts, because Write never touches the ring directly.
    return static_cast<int32_t>(FCurrent->FQueue->GetFreeSpace());
}

int32_t TDSoundOutputEx::Write(const void* Buffer, int32_t Len, bool Last) {
    std::lock_guard lock(FLock);
    if (FCurrent == nullptr) return 0;
    // A final write may have no data; the flag alone then marks the end.
    FCurrent->FLastData = Last;
    if (Len > 0) FCurrent->FQueue->Write(Buffer, static_cast<uint32_t>(Len));
    WakeWorker();
    return Len;
}

bool TDSoundOutputEx::SetPaused(bool Paused) { return SwitchPaused(Paused, true); }

bool TDSoundOutputEx::Reset() { return SwitchPaused(true, false); }

// Pausing hands over to a new, unstarted stream while the old one fades out; resuming fades the
// current one in. Sound already in the old ring is played under the fade and is not carried over.
// Returns false when the state is unchanged or there is no stream.
bool TDSoundOutputEx::SwitchPaused(bool Paused, bool KeepData) {
    std::lock_guard lock(FLock);
    if (Paused == FPaused) return false;
    FPaused = Paused;
    if (FCurrent == nullptr) return false;
    if (Paused) {
        TDSoundStream* old = FCurrent;
        NewStream();
        // Must precede the fade-out, which clears the old queue.
        if (KeepData) FCurrent->FQueue->Assign(*old->FQueue);
        old->StartFade(true);
    } else {
        FCurrent->StartFade(false);
    }
    WakeWorker();
    return true;
}

void TDSoundOutputEx::SetBalance(int32_t Value) {
    std::lock_guard lock(FLock);
    // Maps 0 to -5000, 50 to 0 (the centre) and 100 to 5000.
    FBalance = Value * 100 - 5000;
    if (FCurrent != nullptr && FCurrent->FSoundBuffer != nullptr) {
        FCurrent->FSoundBuffer->SetPan(FBalance);
    }
}

void TDSoundOutputEx::SetVolume(int32_t Value) {
    std::lock_guard lock(FLock);
    FVolume = LinearToMillibel(Value * 100);
    if (FCurrent == nullptr) return;
    if (FCurrent->FSoundBuffer != nullptr) FCurrent->FSoundBuffer->SetVolume(FVolume);
    // A running fade would go on changing the volume just set. Older streams are not touched and
    // finish their own fades.
    if (FCurrent->FFade != nullptr) FCurrent->FFade->Abort();
}

// Takes no lock; the flag is atomic.
bool TDSoundOutputEx::IsPlayFinished() { return FFinished; }

// Copies the sound about to be heard, from the cursor towards the write position. Len is output
// only, so Buffer must have room for 16384 bytes.
bool TDSoundOutputEx::GetPlayingData(void* Buffer, int32_t& Len) {
    std::lock_guard lock(FLock);
    if (FCurrent == nullptr || FCurrent->FSoundBuffer == nullptr) return false;
    const auto& buffer = FCurrent->FSoundBuffer;
    uint32_t play = 0;
    if (!buffer->GetCurrentPosition(play)) return false;
    void* p1 = nullptr;
    uint32_t n1 = 0;
    if (!buffer->Lock(0, 0, &p1, &n1, nullptr, nullptr)) return false;
    const int32_t size = FCurrent->FBufferSize;
    const int32_t ahead = ((FCurrent->FWritePos - static_cast<int32_t>(play)) % size + size) % size;
    Len = std::min(16384, ahead);
    const auto* ring = static_cast<const uint8_t*>(p1);
    auto* dst = static_cast<uint8_t*>(Buffer);
    // Splits the copy at the ring's edge. With size 243712, cursor 240000 and write position
    // 10000, 13712 bytes lie ahead: 3712 come from the end and 10000 from the start.
    const int32_t first = std::min(Len, size - static_cast<int32_t>(play));
    std::memcpy(dst, ring + play, static_cast<size_t>(first));
    std::memcpy(dst + first, ring, static_cast<size_t>(Len - first));
    // Zero bytes are reported as written, since the ring was only read.
    return buffer->Unlock(p1, 0, nullptr, 0);
}

size_t TDSoundOutputEx::StreamCount() {
    std::lock_guard lock(FLock);
    return FStreams.size();
}

// The lock ends with the call, so the pointer holds only until a pass removes that stream.
TDSoundStream* TDSoundOutputEx::Current() {
    std::lock_guard lock(FLock);
    return FCurrent;
}

}  // namespace celdomo
