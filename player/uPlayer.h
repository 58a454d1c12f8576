#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decoders/uDecoderChoice.h"
#include "decoders/uDecoderModule.h"
#include "decoders/uPlayerDef.h"
#include "platform/uEvent.h"
#include "platform/uMessageQueue.h"
#include "player/uOutputModule.h"
#include "player/uPlayBufferFiller.h"
#include "player/uPlayerModule.h"

namespace celdomo {

class TPlayer;

// Commands the player posts to its control thread.
constexpr uint32_t WM_OPENFILE = 0x2400;
constexpr uint32_t WM_PLAY = 0x2401;
constexpr uint32_t WM_PAUSE = 0x2402;
constexpr uint32_t WM_RESUME = 0x2403;
constexpr uint32_t WM_STOP = 0x2404;
constexpr uint32_t WM_SETPOSITION = 0x2405;
constexpr uint32_t WM_CLOSEPLAYER = 0x2406;

// Where the player gets its decoders and outputs; the defaults are CreateDecoder and
// TOutputModuleFactory::CreateOutput. Tests put their own in.
struct TPlayerFactories {
    std::function<std::unique_ptr<TDecoderModule>(TDecoderType)> Decoder;
    std::function<std::unique_ptr<TOutputModule>(uint8_t OutputType, int32_t DeviceIndex,
                                                 bool Fade)>
        Output;
};

// What an open needs of the player's settings, copied when Open is called and carried by
// its WM_OPENFILE message, so a later Open can never change them under the handler.
struct TOpenRequest {
    std::string FileName;
    bool OpenShared = false;
    int32_t DurationHint = 0;
    uint32_t StartPos = 0;
    uint32_t EndPos = 0;
    bool FadeEnabled = false;
    int32_t FadeInMS = 800;
    int32_t FadeOutMS = 1000;
    uint8_t OutputType = 0;
    int32_t OutputDevice = 0;
};

// The thread that carries out the player's commands. It owns the decoders, the output and
// the buffer filler, changes them under FLock (shared with the filler), and reports by
// posting to the player's window.
//
// Threading: the player's thread constructs it, posts to FQueue and reads DecoderType and
// Info. Everything else runs on the control thread. FLock guards FOutput's use, the
// decoders, the section (FStartPos, FEndPos, FSeekPercent) and the filler's state; it is
// never taken twice by one thread. FOutputLock guards which object FOutput holds and the
// player's volume, balance and mute as applied to it: the player's direct SetVolume,
// SetBalance and SetMute take it, and the control thread holds it while it replaces or
// frees the output and while it applies those settings to a freshly opened one. Lock
// order: FLock before FOutputLock. FDecoderType is atomic; FInfoLock guards the published
// copy of the open song's format (FInfo, FTypeName).
class TPlayerMsgControler {
public:
    TPlayerMsgControler(TPlayer& Player, TPlayerFactories Factories);
    // Player's thread, after the control thread signalled its end.
    ~TPlayerMsgControler();
    TPlayerMsgControler(const TPlayerMsgControler&) = delete;
    TPlayerMsgControler& operator=(const TPlayerMsgControler&) = delete;

    void Post(uint32_t Msg, uint64_t WParam = 0, uint64_t LParam = 0,
              std::shared_ptr<const void> Payload = nullptr) {
        FQueue.Post(Msg, WParam, LParam, std::move(Payload));
    }
    TMessageQueue& Queue() { return FQueue; }
    TPlayBufferFiller& Filler() { return *FFiller; }

    TDecoderType DecoderType() const { return FDecoderType.load(); }
    TAudioInfo Info() const;
    std::string TypeName() const;

    // Player's thread: whether an output module exists (the factory may have made none).
    bool HasOutput();
    // Player's thread: the direct volume, balance and mute calls.
    void ApplyVolume();
    void ApplyBalance();

    // A hint is trusted over the decoder's length only when it differs by whole seconds
    // and lies between a third and twice the decoder's value.
    static int32_t TrustedDuration(int32_t DecoderMs, int32_t HintMs);
    // A fraction of the section (StartPos..EndPos, EndPos 0 = none) as a fraction of the
    // song of DurationMs.
    static double SectionPercent(double Percent, uint32_t StartPos, uint32_t EndPos,
                                 int32_t DurationMs);

private:
    void Execute();
    void Handle(TMessage& Message);
    void DoOpenFile(const TOpenRequest& Request);
    void DoPlay(double Percent);
    // Pauses (true) or resumes (false) the song.
    void DoPause(bool Pause);
    void DoStop();
    void DoSetPosition(double Percent);
    void DoPlayFinish(uint32_t Stream);
    void ResetOutput(const TOpenRequest& Request);
    TDecoderType OpenDecoder(const std::string& FileName, bool OpenShared);
    TDecoderModule* CurrentDecoder();
    void CloseCurrentDecoder();
    void PublishInfo();
    void ApplyVolumeLocked();

    TPlayer& FPlayer;
    TPlayerFactories FFactories;
    std::mutex FLock;
    std::mutex FOutputLock;
    mutable std::mutex FInfoLock;
    TMessageQueue FQueue;
    std::unique_ptr<TPlayBufferFiller> FFiller;
    bool FOutputFade = false;
    uint8_t FOutputType = 0;
    int32_t FOutputDevice = 0;
    std::atomic<TDecoderType> FDecoderType{dtNone};
    std::unique_ptr<TOutputModule> FOutput;
    TDecoderSet FDecoders;
    uint32_t FStartPos = 0;
    uint32_t FEndPos = 0;
    double FSeekPercent = 0.0;
    TAudioInfo FInfo{};        // guarded by FInfoLock
    std::string FTypeName;     // guarded by FInfoLock
    bool FTerminated = false;  // control thread only
    std::thread FThread;
};

// The player: open a song, play it from a fraction, pause, resume, stop, jump, read the
// play time and length, set volume, balance and mute; state changes, failed opens and the
// end of a song come back as events on the creating thread (which needs a dispatcher).
//
// Threading: every operation belongs to the creating thread. Commands travel to the control
// thread as messages and return at once. GetLength, GetPlayTime and GetProgress take the
// control lock through the filler; SetVolume, SetBalance and SetMute take the control
// thread's output lock; DecoderType and the format getters read what the control thread
// published.
class TPlayer : public TPlayerModule {
public:
    explicit TPlayer(TPlayerFactories Factories = {});
    // Stops playing and ends both threads; returns once they are gone.
    ~TPlayer() override;

    void SetPosition(double Value) override;
    void SetMute(bool Value) override;
    void SetVolume(int32_t Value) override;
    void SetBalance(int32_t Value) override;
    void Open(const std::string& FileName, bool OpenShared, int32_t DurationHint, uint32_t StartPos,
              uint32_t EndPos) override;
    void Play(double Percent) override;
    void Pause() override;
    void Resume() override;
    void Stop() override;
    int32_t GetBitRate() override;
    int32_t GetSampleRate() override;
    int32_t GetLength() override;
    int32_t GetPlayTime() override;
    double GetProgress() override;
    bool SetOutputDevice(uint8_t OutputType, int32_t DeviceIndex) override;
    void GetOutputDevices(std::vector<std::string>& List, uint8_t OutputType) override;

    int32_t GetChannels();
    TDecoderType DecoderType() const;
    std::string FileType() const;

    TPlayerMsgControler& Controler() { return *FControler; }

protected:
    bool GetVisualData(void*& Buffer, int32_t& Len, uint8_t& Bits, uint8_t& Channels,
                       bool& HasOutput) override;

private:
    friend class TPlayerMsgControler;
    TEvent FSyncEvent;
    std::unique_ptr<TPlayerMsgControler> FControler;
};

}  // namespace celdomo
