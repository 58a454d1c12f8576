/*
 * Holds the player's settings, event dispatch and sound effects, leaving real playback to the
 * derived class. Messages posted from other threads hop through the dispatcher to WndProc on the
 * creating thread, which turns them into state changes and events. Decoded blocks take a separate
 * path: ProcessPCM runs them through the effects chain in place and then through a user hook
 * guarded by FHookLock. While a song plays with the spectrum on, a timer pulls the current sound,
 * and the analyser's callback turns it into band levels. The player must therefore be created on
 * the thread that is to receive its events.
 */
#include "player/uPlayerModule.h"

#include <algorithm>
#include <exception>

#include "platform/uDebugTrace.h"
#include "platform/uGlobalFunc.h"

namespace celdomo {

constexpr int kBandCount = 512;
constexpr uint32_t kVisualIntervalMs = 40;

// ---- TPlayerWindow

TPlayerWindow::TPlayerWindow(TPlayerModule& Owner, TDispatcher* Dispatcher)
    : FOwner(Owner), FDispatcher(Dispatcher), FAlive(std::make_shared<std::atomic<bool>>(true)) {}

// The closure holds its own reference to the alive flag, so the flag can be read even after the
// window is gone, and it is tested before the raw owner pointer is used. Test and call are
// separate steps, which is why Close has to run on the dispatcher's thread.
void TPlayerWindow::Post(uint32_t Msg, uint64_t WParam, uint64_t LParam) {
    if (FDispatcher == nullptr) return;
    FDispatcher->Post([alive = FAlive, owner = &FOwner, Msg, WParam, LParam] {
        if (!alive->load()) return;
        TMessage message{Msg, WParam, LParam, nullptr};
        owner->WndProc(message);
    });
}

void TPlayerWindow::Close() { FAlive->store(false); }

// ---- TPlayerModule

TPlayerModule::TPlayerModule() {
    FTimer = std::make_unique<TWindowTimer>(kVisualIntervalMs, [this] { VisualTimer(); });
    FWindowHandle = std::make_shared<TPlayerWindow>(*this, TDispatcher::Current());
    CreateDSP();
    // Sized once here because SpectrumData writes by index and never resizes.
    FBandOut.assign(kBandCount, 0.0f);
}

TPlayerModule::~TPlayerModule() {
    // Goes first, so a message still queued finds the flag cleared and cannot reach a
    // half-destroyed player.
    FWindowHandle->Close();
    FreeDSP();
    FTimer.reset();
}

void TPlayerModule::CreateDSP() {
    FEqualizer = std::make_unique<TDCEqualizer>();
    FEqualizer->SetFFTSize(fts2048);
    FEqualizer->SampleSize = 2048;
    FAmplify = std::make_unique<TDCAmplify>();
    FAmplify->SampleSize = 2048;
    FDSPPlugins = std::make_unique<TDSPThreadedPluginList>();
    FDSPPlugins->SetOwnerWindow(nullptr);  // no main window handle in the engine
    FSound3D = std::make_unique<TDSPSound3D>();
    FSound3D->Enabled = false;
    FSpectrum = std::make_unique<TDCSpectrum>();
    FSpectrum->OnSpectrumData = [this](const std::vector<int32_t>& v) { SpectrumData(v); };
    FSpectrum->Logarithmic = false;
    FSpectrum->SampleSkip = 3;
    FSpectrum->PreEmphesis = 88;
    FSpectrum->MaxY = 60;
}

void TPlayerModule::FreeDSP() {
    FEqualizer.reset();
    FAmplify.reset();
    FDSPPlugins.reset();
    FSound3D.reset();
    FSpectrum.reset();
}

void TPlayerModule::SetPosition(double Value) { FSeekPercent = std::clamp(Value, 0.0, 1.0); }

void TPlayerModule::SetMute(bool Value) { (void)Value; }

void TPlayerModule::SetVolume(int32_t Value) { FVolume = std::clamp(Value, 0, 100); }

void TPlayerModule::SetBalance(int32_t Value) { FBalance = std::clamp(Value, 0, 100); }

int64_t TPlayerModule::WndProc(TMessage& Message) {
    switch (Message.Msg) {
        case WM_PLAYFINISH:
            // The state changes before the event fires, so a finish handler already sees
            // psPlayEnd.
            SetPlayState(psPlayEnd);
            if (OnFileFinishPlay) OnFileFinishPlay(this);
            return 0;
        case WM_OPENFILEERROR:
            if (OnOpenFileError) OnOpenFileError(this);
            return 0;
        case WM_STATECHANGE:
            SetPlayState(static_cast<TPlayerState>(Message.WParam & 0xFF));
            return 0;
        default:
            return 0;  // nothing else is handled by the player's window
    }
}

void TPlayerModule::Open(const std::string& FileName, bool OpenShared, int32_t DurationHint,
                         uint32_t StartPos, uint32_t EndPos) {
    FFileName = FileName;
    FOpenShared = OpenShared;
    FDurationHint = DurationHint;
    // Equal, reversed or open-ended bounds all collapse to 0, 0: a start of 5000 with an end of 0
    // drops the start too. A section that is kept always has an end above zero.
    if (StartPos >= EndPos) StartPos = EndPos = 0;  // the whole song
    FStartPos = StartPos;
    FEndPos = EndPos;
}

void TPlayerModule::Play(double Percent) { FSeekPercent = std::clamp(Percent, 0.0, 1.0); }

double TPlayerModule::GetProgress() { return GetPosition(); }

// Played time over length, for example 30000 of 120000 gives 0.25. An unknown or zero length
// yields 0 instead of a division by zero.
double TPlayerModule::GetPosition() {
    const int32_t length = GetLength();
    if (length < 1) return 0.0;
    return static_cast<double>(GetPlayTime()) / length;
}

bool TPlayerModule::SetOutputDevice(uint8_t OutputType, int32_t DeviceIndex) {
    if (DeviceIndex < 0) return false;
    FOutputType = OutputType;
    FOutputDevice = DeviceIndex;
    return true;
}

void TPlayerModule::GetOutputDevices(std::vector<std::string>& List, uint8_t OutputType) {
    (void)List;
    (void)OutputType;
}

// There is no check for an unchanged state: a repeat fires the event again, with old and new
// equal.
void TPlayerModule::SetPlayState(TPlayerState Value) {
    FOldPlayState = FPlayState;
    FPlayState = Value;
    if (OnPlayerStateChange) OnPlayerStateChange(this, Value, FOldPlayState);
    switch (Value) {
        case psPlaying:
            // Nothing to draw without the spectrum: the timer would only wake the window.
            FTimer->SetEnabled(FVisualEnabled);
            break;
        case psStopped:
        case psPaused:
        case psPlayEnd:
            FTimer->SetEnabled(false);
            break;
        default:
            break;
    }
}

void TPlayerModule::SetVisualEnabled(bool Value) {
    FVisualEnabled = Value;
    FTimer->SetEnabled(Value && FPlayState == psPlaying);
}

void TPlayerModule::SetSound3DVolume(int32_t Value) {
    if (!FSound3D) return;
    FSound3DVolume = std::clamp(Value, 0, 100);
    // Maps 0..100 linearly onto 1000..10000, so 50 becomes 5500; the clamp above keeps the result
    // within 16 bits.
    FSound3D->Volume = static_cast<uint16_t>(Round(FSound3DVolume * 9000.0 / 100 + 1000));
    FSound3D->Enabled = FSound3DVolume != 0;
}

void TPlayerModule::SetPreamp(int32_t Value) {
    FPreamp = std::clamp(Value, -12, 12);
    // Shifts -12..12 to a positive scale: -12 gives 4000, 0 gives 10000 and 12 gives 16000.
    if (FAmplify) FAmplify->SetVolume(0, (FPreamp + 20) * 500);
}

void TPlayerModule::SetEQEnabled(bool Value) {
    if (Value == FEQEnabled) return;
    FEQEnabled = Value;
    if (FEqualizer) FEqualizer->Enabled = Value;
    if (FAmplify) FAmplify->Enabled = Value;
}

void TPlayerModule::SetFadeInMS(int32_t Value) {
    // Values under 100 are ignored, not raised to 100: passing 50 leaves the earlier setting in
    // place.
    if (Value >= 100) FFadeInMS = Value;
}

void TPlayerModule::SetFadeOutMS(int32_t Value) {
    if (Value >= 100) FFadeOutMS = Value;
}

void TPlayerModule::SetOnDSPProcessPCMData(TDSPProcessPCMDataEvent Value) {
    // ProcessPCM holds this lock while the hook runs, so replacing the hook waits for a running
    // call to end. The hook must not call this setter itself, since the mutex is not recursive.
    std::lock_guard<std::mutex> guard(FHookLock);
    FOnDSPProcessPCMData = std::move(Value);
}

void TPlayerModule::ProcessPCM(void* Sender, void* Buffer, uint32_t& Len, int32_t SampleRate,
                               uint8_t Channels, uint8_t Bits, uint32_t Room) {
    // Counted on every block, so the ring preview knows where the song stands.
    if (FRingShape) FRingShape->Process(Buffer, Len, Bits, Channels, SampleRate);
    // Switching processing off skips the user hook as well as the effects.
    if (!FDSPProcessEnabled.load()) return;
    if (FAmplify && FPreamp.load() != 0) FAmplify->Process(Buffer, Len, Bits, Channels, false);
    if (FEqualizer) {
        // Set on every block, so the equalizer follows a change of rate between songs.
        FEqualizer->SampleRate = SampleRate;
        FEqualizer->Process(Buffer, Len, Bits, Channels, false);
    }
    if (FSound3D) FSound3D->Process(Buffer, Len, Bits, Channels, false);
    if (FDSPPlugins) FDSPPlugins->Process(Buffer, Len, SampleRate, Channels, Bits, false);
    std::lock_guard<std::mutex> guard(FHookLock);
    if (FOnDSPProcessPCMData) {
        FOnDSPProcessPCMData(Sender, Buffer, Len, Bits, Channels, SampleRate);
        // A handler may shorten the block; it may not make it longer than the buffer.
        if (Len > Room) {
            DebugTrace("DSP block held to " + std::to_string(Room) + " bytes");
            Len = Room;
        }
    }
}

bool TPlayerModule::GetVisualData(void*& Buffer, int32_t& Len, uint8_t& Bits, uint8_t& Channels,
                                  bool& HasOutput) {
    (void)Buffer;
    (void)Len;
    (void)Bits;
    (void)Channels;
    HasOutput = false;
    return false;
}

void TPlayerModule::VisualTimer() {
    if (!FVisualEnabled) return;
    // Stopped for the length of the tick and restarted after the try block, so a caught exception
    // does not end the spectrum.
    FTimer->SetEnabled(false);
    try {
        void* buffer = nullptr;
        int32_t len = 0;
        uint8_t bits = 0;
        uint8_t channels = 0;
        bool hasOutput = false;
        const bool got = GetVisualData(buffer, len, bits, channels, hasOutput);
        if (hasOutput && FSpectrum) {
            if (got && bits >= 8) {
                FSpectrum->Process(buffer, static_cast<uint32_t>(len), bits, channels, false);
            } else {
                // With an output but no usable data, the cleared values are published by hand so
                // the bands drop; without an output the last picture stays.
                FSpectrum->ClearData();
                SpectrumData(FSpectrum->Values());
            }
        }
    } catch (const std::exception&) {
        // A failing tick only loses one picture.
    }
    FTimer->SetEnabled(true);
}

void TPlayerModule::SpectrumData(const std::vector<int32_t>& Values) {
    float sum = 0;
    for (int i = 0; i < kBandCount; ++i) {
        const int32_t v = i < static_cast<int>(Values.size()) ? Values[i] : 0;
        // Levels scale against 40 and saturate there: 20 gives 0.5, while 40 and 60 both give 1.
        // Bands the analyser did not supply count as 0 and still weigh in the average below.
        FBandOut[i] = v <= 40 ? static_cast<float>(v / 40.0) : 1.0f;
        sum += FBandOut[i];
    }
    if (OnFFTData) OnFFTData(this, FBandOut);
    if (OnSpecialFFTData) OnSpecialFFTData(this, sum / kBandCount);
}

}  // namespace celdomo
