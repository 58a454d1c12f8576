#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/uEvent.h"
#include "player/uCircleBuffer.h"
#include "player/uDSoundFade.h"
#include "player/uOutputModule.h"
#include "player/uRingEnd.h"
#include "sound/uSoundDevice.h"

namespace celdomo {

class TDSoundOutputEx;

// (Trunc(Ms * BytesPerSecond / 1000) div 2048 + 1) * 2048, the product in signed 32 bits.
int32_t BytesFor(int32_t Ms, int32_t BytesPerSecond);

// One sound buffer of the fading output with the queue of sound waiting to enter it.
// Threading: every member is used under the owner's FLock; FQueue has its own lock too.
class TDSoundStream {
public:
    explicit TDSoundStream(TDSoundOutputEx& Owner);
    ~TDSoundStream();

    void StartFade(bool FadeOut);
    void CreateFadeOut();
    // Moves queued sound into the sound buffer, keeping 65536 bytes free ahead of the cursor.
    void Feed();
    bool CheckEnded() const;
    bool IsDone();
    // One pass of the work thread; true when the stream is to be removed.
    bool Service();
    // When the stream next needs a pass: arms its buffer's notification with Wake and returns
    // the longest wait in ms, or -1 when only a call on the output can give it work.
    int32_t ArmServiceWake(const std::function<void()>& Wake);

    TDSoundOutputEx& FOwner;
    bool FStarted = false;
    TRingEnd FEnd;  // where the stream's sound ends, once it fades out
    bool FClosing = false;
    std::unique_ptr<TDSoundFade> FFade;
    bool FLastData = false;
    int32_t FWritePos = 0;
    int32_t FBufferSize = 0;
    std::unique_ptr<TCircleBuffer> FQueue;
    std::shared_ptr<TSoundBuffer> FSoundBuffer;

private:
    bool FEndHandled = false;  // the end of the data has been acted on once
};

// Services the streams of one fading output: every 10 ms while a fade runs, else when a
// stream's buffer notification says that there is room or that its sound has been heard,
// and not at all while nothing plays (a call on the output wakes it).
// Threading: FStopWhenEmpty is set under the owner's lock and read by the thread; Wake may
// be called from any thread. FWake is shared with the buffers' notifications.
class TWorkThread {
public:
    explicit TWorkThread(TDSoundOutputEx& Owner);
    ~TWorkThread();  // asks the thread to end and joins it
    // Waits up to Ms for the thread to end by itself; true when it has.
    bool WaitForEnd(int Ms);
    void Wake() { FWake->Set(); }

    std::atomic<bool> FStopWhenEmpty{false};
    TDSoundOutputEx& FOwner;

private:
    void Run();
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FEnded{false};
    std::shared_ptr<TEvent> FWake = std::make_shared<TEvent>();
    std::mutex FEndLock;
    std::condition_variable FEndCond;
    std::thread FThread;
};

// The DirectSound output with fades: every start and resume fades in, every pause, stop,
// jump and song end fades out, and old and new sound overlap because each is played
// through its own stream, serviced by the module's own thread (TWorkThread).
//
// Threading: the control and filler threads call it under the control lock, the player's
// thread calls SetVolume and SetBalance directly; FLock (re-entrant) serialises all of
// them with the work thread and guards FStreams, FCurrent, FPaused and every stream.
class TDSoundOutputEx : public TOutputModule {
public:
    // RunWorkThread false leaves servicing to ServiceStreams (tests drive it by hand).
    TDSoundOutputEx(void* Window, const TSoundDeviceId& DeviceGUID, bool RunWorkThread = true);
    ~TDSoundOutputEx() override;

    int32_t GetBufferedBytes() override;
    int32_t GetFreeSpace() override;
    bool SetPaused(bool Paused) override;
    bool Reset() override;
    void SetBalance(int32_t Value) override;
    void SetVolume(int32_t Value) override;
    bool IsPlayFinished() override;
    int32_t Write(const void* Buffer, int32_t Len, bool Last) override;
    bool Open(const TAudioInfo& Info) override;
    void Close() override;
    bool GetPlayingData(void* Buffer, int32_t& Len) override;
    // Wake is called by the work thread once half the queue is free or the final data has
    // entered the sound buffer.
    uint32_t ArmRoomWake(const std::function<void()>& Wake) override;

    // Values below 100 are ignored.
    void SetFadeInMS(int32_t Value);
    void SetFadeOutMS(int32_t Value);
    bool SwitchPaused(bool Paused, bool KeepData);
    void NewStream();
    // One pass over the streams; true when the work thread is to end.
    bool ServiceStreams();
    // When the next pass is due: the streams' notifications armed with Wake; the longest
    // wait in ms, or -1 when nothing needs a pass until a call on the output.
    int32_t ArmServiceWake(const std::function<void()>& Wake);

    // For tests: the stream list, the current stream and the passes made so far.
    size_t StreamCount();
    TDSoundStream* Current();
    uint64_t Passes() const { return FPasses.load(); }

    std::recursive_mutex FLock;
    bool FPaused = false;
    std::atomic<int32_t> FFadeInMS{800};
    std::atomic<int32_t> FFadeOutMS{1000};
    std::vector<std::unique_ptr<TDSoundStream>> FStreams;
    void* const FWindow;
    const TSoundDeviceId FDeviceGUID;
    TDSoundStream* FCurrent = nullptr;
    std::shared_ptr<TSoundDevice> FDirectSound;
    std::atomic<bool> FFinished{false};

private:
    void WakeWorker();

    std::function<void()> FRoomWake;  // the filler's, until called; guarded by FLock
    std::atomic<uint64_t> FPasses{0};
    std::unique_ptr<TWorkThread> FWorkThread;
};

}  // namespace celdomo
