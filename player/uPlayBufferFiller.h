#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "decoders/uDecoderModule.h"
#include "platform/uEvent.h"
#include "platform/uMessageQueue.h"

namespace celdomo {

class TOutputModule;
class TPlayerModule;

// Messages the filler posts to the control thread (WM_PLAYFINISH with the stream number
// in WParam).
constexpr uint32_t WM_FILLERDONE = 0x2412;
// (WM_PLAYFINISH, 0x2408, is shared with the player's window: uPlayerModule.h.)

// Keeps the output fed while a song plays: it asks the output for its room, reads that much
// PCM from the decoder, runs the player's effects over it, writes it, and notices the end of
// the song or of the section; then it sleeps until the output has room again (the output's
// ArmRoomWake: the sound buffer's notification, or a 20 ms step), and while nothing plays it
// sleeps until it is switched on. Play time, length and progress all come from the count of
// bytes the output accepted.
//
// Threading: the filler thread runs each fill step with the control lock (FLock, owned by
// the control thread) held. Prepare, SetPlaying, ResetWritten, ClearPending, ForgetOutput
// and Shutdown are called by the control thread with FLock already held; GetPlayTime,
// GetLength, GetProgress and GetPlayingData are called by the player's thread and take it.
// Every field below is guarded by FLock except FPlaying and FTerminated (atomics: the
// control thread tests FPlaying before it takes the lock) and the events. FRoomEvent is
// shared with the output's notification, which may outlive the filler.
class TPlayBufferFiller {
public:
    static constexpr uint32_t kBufferBytes = 65536;
    static constexpr uint32_t kVisBufferBytes = 32768;

    TPlayBufferFiller(TPlayerModule& Player, std::mutex& Lock, TMessageQueue& Controler);
    // Control thread, after the thread has ended (Shutdown, then WM_FILLERDONE).
    ~TPlayBufferFiller();
    TPlayBufferFiller(const TPlayBufferFiller&) = delete;
    TPlayBufferFiller& operator=(const TPlayBufferFiller&) = delete;

    void Prepare(TDecoderModule* Decoder, TOutputModule* Output, uint32_t StartPos,
                 uint32_t EndPos);
    void SetPlaying(bool Play, bool KeepPosition);
    void ResetWritten() { FBytesWritten = 0; }
    void ClearPending();
    // The output is about to be freed: never touch it again.
    void ForgetOutput() { FOutput = nullptr; }
    void Shutdown();
    bool Playing() const { return FPlaying.load(); }
    uint32_t SectionBytes() const { return FSectionBytes; }
    // The sound being played: the number changes whenever what is pending is dropped (an
    // open, a jump). WM_PLAYFINISH carries it; Stream is for the control thread with FLock
    // held, GetStream takes the lock.
    uint32_t Stream() const { return FStream; }
    uint32_t GetStream();

    int32_t GetPlayTime();
    int32_t GetLength();
    double GetProgress();
    bool GetPlayingData(void*& Buffer, int32_t& Len, uint8_t& Bits, uint8_t& Channels);

private:
    void Execute();
    bool FillOnce();
    int32_t RecountWritten() const;
    void NoteDecoderEnd();
    int32_t LengthLocked() const;
    int32_t PlayTimeLocked();

    TPlayerModule& FPlayer;
    uint32_t FStartPos = 0;
    uint32_t FEndPos = 0;
    uint32_t FSectionBytes = 0;
    std::atomic<bool> FPlaying{false};
    int32_t FBytesWritten = 0;
    TMessageQueue& FControler;
    TDecoderModule* FDecoder = nullptr;
    TOutputModule* FOutput = nullptr;
    std::mutex& FLock;
    bool FDecodeEnded = false;
    std::vector<uint8_t> FVisBuffer;
    std::vector<uint8_t> FBuffer;
    std::shared_ptr<TEvent> FRoomEvent = std::make_shared<TEvent>();
    std::function<void()> FRoomWake;
    TEvent FStartEvent;
    int32_t FPending = 0;
    uint32_t FStream = 0;
    std::atomic<bool> FTerminated{false};
    std::thread FThread;
};

}  // namespace celdomo
