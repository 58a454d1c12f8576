#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "decoders/uPlayerDef.h"
#include "platform/uDispatcher.h"
#include "platform/uMessageQueue.h"
#include "platform/uPeriodicTimer.h"
#include "player/uDSPComponents.h"
#include "player/uDSPRingShape.h"
#include "player/uDSPSound3D.h"
#include "player/uDSPWrapper.h"

namespace celdomo {

class TPlayerModule;

// Messages the control thread posts to the player's window.
constexpr uint32_t WM_PLAYFINISH = 0x2408;
constexpr uint32_t WM_OPENFILEERROR = 0x2409;
constexpr uint32_t WM_STATECHANGE = 0x2410;

using TFFTData = std::vector<float>;
using TPlayerStateChangeEvent = std::function<void(TPlayerModule* Sender, TPlayerState CurPlayState,
                                                   TPlayerState OldPlayState)>;
using TPlayerNotifyEvent = std::function<void(TPlayerModule* Sender)>;
using TNotifyFFTDataEvent = std::function<void(TPlayerModule* Sender, const TFFTData& BandOut)>;
using TSpecialFFTDataEvent = std::function<void(TPlayerModule* Sender, float BandOut)>;
// Sender is the buffer filler; the handler may change BufferLen.
using TDSPProcessPCMDataEvent = std::function<void(void* Sender, void* PBuffer, uint32_t& BufferLen,
                                                   uint8_t Bits, uint8_t Channels, int32_t Freq)>;

// The player's hidden window: messages posted to it from any thread run the player's
// WndProc on the thread that created the player, through that thread's dispatcher.
// Threading: Post from any thread. Close (owner thread) makes every message still queued
// a no-op, so nothing reaches a player that is gone. Without a dispatcher on the creating
// thread messages are dropped.
class TPlayerWindow {
public:
    TPlayerWindow(TPlayerModule& Owner, TDispatcher* Dispatcher);
    void Post(uint32_t Msg, uint64_t WParam = 0, uint64_t LParam = 0);
    void Close();
    TDispatcher* Dispatcher() const { return FDispatcher; }

private:
    TPlayerModule& FOwner;
    TDispatcher* FDispatcher;
    std::shared_ptr<std::atomic<bool>> FAlive;
};

// The player's properties, events, effects and window. The operations below are
// placeholders here; TPlayer carries them out with its threads.
//
// Threading: every public operation belongs to the thread that created the player, and so
// do the events except OnDSPProcessPCMData, which runs on the filler thread. ProcessPCM runs
// on the filler thread under the control lock. The settings the filler or the control
// thread read (volume, balance, mute, the effect switches) are atomics; the rest travel to
// the control thread with the message that needs them. FHookLock guards FOnDSPProcessPCMData.
class TPlayerModule {
public:
    TPlayerModule();
    virtual ~TPlayerModule();
    TPlayerModule(const TPlayerModule&) = delete;
    TPlayerModule& operator=(const TPlayerModule&) = delete;

    virtual void SetPosition(double Value);
    virtual void SetMute(bool Value);
    virtual void SetVolume(int32_t Value);
    virtual void SetBalance(int32_t Value);
    // The window procedure; returns the message result.
    virtual int64_t WndProc(TMessage& Message);
    virtual void VisualTimer();
    virtual void Open(const std::string& FileName, bool OpenShared, int32_t DurationHint,
                      uint32_t StartPos, uint32_t EndPos);
    virtual void Play(double Percent);
    virtual void Pause() {}
    virtual void Resume() {}
    virtual void Stop() {}
    virtual int32_t GetBitRate() { return 0; }
    virtual int32_t GetSampleRate() { return 0; }
    virtual int32_t GetLength() { return 0; }
    virtual int32_t GetPlayTime() { return 0; }
    virtual double GetProgress();
    virtual bool SetOutputDevice(uint8_t OutputType, int32_t DeviceIndex);
    virtual void GetOutputDevices(std::vector<std::string>& List, uint8_t OutputType);

    void SetPlayState(TPlayerState Value);
    double GetPosition();

    // Properties.
    int32_t Volume() const { return FVolume.load(); }
    int32_t Balance() const { return FBalance.load(); }
    bool Mute() const { return FMute.load(); }
    int32_t Sound3DVolume() const { return FSound3DVolume; }
    void SetSound3DVolume(int32_t Value);
    int32_t Preamp() const { return FPreamp.load(); }
    void SetPreamp(int32_t Value);
    bool EQEnabled() const { return FEQEnabled; }
    void SetEQEnabled(bool Value);
    bool FadeEnabled() const { return FFadeEnabled; }
    void SetFadeEnabled(bool Value) { FFadeEnabled = Value; }
    int32_t FadeInMS() const { return FFadeInMS; }
    void SetFadeInMS(int32_t Value);
    int32_t FadeOutMS() const { return FFadeOutMS; }
    void SetFadeOutMS(int32_t Value);
    bool VisualEnabled() const { return FVisualEnabled; }
    // The spectrum's timer runs only while a song plays with the spectrum on.
    void SetVisualEnabled(bool Value);
    int32_t VisFramesPreSecond() const { return FVisFramesPreSecond; }
    void SetVisFramesPreSecond(int32_t Value) { FVisFramesPreSecond = Value; }
    bool DSPProcessEnabled() const { return FDSPProcessEnabled.load(); }
    void SetDSPProcessEnabled(bool Value) { FDSPProcessEnabled.store(Value); }
    const TFFTData& BandOut() const { return FBandOut; }
    TPlayerState PlayState() const { return FPlayState; }
    TPlayerState OldPlayState() const { return FOldPlayState; }
    const std::string& FileName() const { return FFileName; }
    uint8_t OutputType() const { return FOutputType; }
    int32_t OutputDevice() const { return FOutputDevice; }
    void SetOnDSPProcessPCMData(TDSPProcessPCMDataEvent Value);

    // The effect components (tests and callers may tune them).
    TDCAmplify* Amplify() const { return FAmplify.get(); }
    // The ring preview: first in the chain, and it runs even with DSPProcessEnabled off.
    TDCRingShape* RingShape() const { return FRingShape.get(); }
    TDCEqualizer* Equalizer() const { return FEqualizer.get(); }
    TDSPSound3D* Sound3D() const { return FSound3D.get(); }
    TDCSpectrum* Spectrum() const { return FSpectrum.get(); }
    TDSPThreadedPluginList* DSPPlugins() const { return FDSPPlugins.get(); }
    TWindowTimer* Timer() const { return FTimer.get(); }

    // The effects chain over a freshly decoded block (filler thread, control lock held).
    // Room is what Buffer holds: Len never grows beyond it.
    void ProcessPCM(void* Sender, void* Buffer, uint32_t& Len, int32_t SampleRate, uint8_t Channels,
                    uint8_t Bits, uint32_t Room);
    // The analyser's values become BandOut (0..1) and the two spectrum events.
    void SpectrumData(const std::vector<int32_t>& Values);

    TPlayerStateChangeEvent OnPlayerStateChange;
    TPlayerNotifyEvent OnOpenFileError;
    TPlayerNotifyEvent OnFileFinishPlay;
    TNotifyFFTDataEvent OnFFTData;
    TSpecialFFTDataEvent OnSpecialFFTData;

protected:
    // The sound the output is playing now, for the spectrum. False without data.
    virtual bool GetVisualData(void*& Buffer, int32_t& Len, uint8_t& Bits, uint8_t& Channels,
                               bool& HasOutput);
    void CreateDSP();
    void FreeDSP();

    std::shared_ptr<TPlayerWindow> FWindowHandle;
    std::string FFileName;
    int32_t FDurationHint = 0;
    uint32_t FStartPos = 0;
    uint32_t FEndPos = 0;
    bool FOpenShared = false;
    std::atomic<int32_t> FVolume{100};
    int32_t FFadeInMS = 800;
    int32_t FFadeOutMS = 1000;
    bool FFadeEnabled = true;
    int32_t FSound3DVolume = 0;
    std::atomic<int32_t> FBalance{50};
    std::atomic<bool> FMute{false};
    double FSeekPercent = 0.0;
    TPlayerState FPlayState = psReady;
    TPlayerState FOldPlayState = psReady;
    uint8_t FOutputType = 0;
    int32_t FOutputDevice = 0;
    bool FEQEnabled = false;
    std::atomic<int32_t> FPreamp{0};
    bool FVisualEnabled = true;
    TFFTData FBandOut;
    std::atomic<bool> FDSPProcessEnabled{true};
    int32_t FVisFramesPreSecond = 25;
    std::unique_ptr<TWindowTimer> FTimer;
    std::unique_ptr<TDCAmplify> FAmplify;
    std::unique_ptr<TDCRingShape> FRingShape = std::make_unique<TDCRingShape>();
    std::unique_ptr<TDCEqualizer> FEqualizer;
    std::unique_ptr<TDSPSound3D> FSound3D;
    std::unique_ptr<TDCSpectrum> FSpectrum;
    std::unique_ptr<TDSPThreadedPluginList> FDSPPlugins;
    std::mutex FHookLock;
    TDSPProcessPCMDataEvent FOnDSPProcessPCMData;  // guarded by FHookLock
};

}  // namespace celdomo
