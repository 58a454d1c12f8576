/*
 * Runs playback on a control thread that is fed by a message queue. TPlayer's commands only post
 * messages; TPlayerMsgControler handles them one at a time, moving decoder, output and filler
 * together under FLock, and reports state changes to the player's window handle. Volume and
 * balance bypass the queue and reach the output under FOutputLock, while format details are read
 * from a copy under FInfoLock. Shutdown runs in a chain: WM_CLOSEPLAYER stops the filler, its
 * thread answers with WM_FILLERDONE, and only then does the control thread release its modules and
 * end.
 */
#include "player/uPlayer.h"

#include <algorithm>
#include <exception>

#include "platform/uDebugTrace.h"
#include "platform/uThreadName.h"
#include "platform/uThreadPriority.h"
#include "player/uDSoundOutputEx.h"
#include "player/uKStreamOutput.h"
#include "player/uSoundDeviceEnum.h"

namespace celdomo {
// ---- TPlayerMsgControler

TPlayerMsgControler::TPlayerMsgControler(TPlayer& Player, TPlayerFactories Factories)
    : FPlayer(Player), FFactories(std::move(Factories)), FDecoders(FFactories.Decoder) {
    if (!FFactories.Output) FFactories.Output = TOutputModuleFactory::CreateOutput;
    for (TDecoderType type : {dtMPEG, dtWAV, dtWMA, dtCD, dtExtend}) FDecoders.Get(type);
    // These copies record what FOutput was built from; ResetOutput compares each open request with
    // them to decide whether the module can stay.
    FOutputType = Player.FOutputType;
    FOutputDevice = Player.FOutputDevice;
    FOutputFade = Player.FFadeEnabled;
    FOutput = FFactories.Output(FOutputType, FOutputDevice, FOutputFade);
    FFiller = std::make_unique<TPlayBufferFiller>(Player, FLock, FQueue);
    // Started last, because Execute uses the output, the filler and the queue at once.
    FThread = std::thread([this] { Execute(); });
}

TPlayerMsgControler::~TPlayerMsgControler() {
    // The thread ends only after WM_FILLERDONE, so WM_CLOSEPLAYER must have been posted before
    // this join or it waits forever.
    if (FThread.joinable()) FThread.join();
}

TAudioInfo TPlayerMsgControler::Info() const {
    std::lock_guard<std::mutex> guard(FInfoLock);
    return FInfo;
}

std::string TPlayerMsgControler::TypeName() const {
    std::lock_guard<std::mutex> guard(FInfoLock);
    return FTypeName;
}

// Copies the current decoder's details so that the player's thread can read them without waiting
// for FLock, which a fill or an open may hold. Without a decoder the copy becomes empty.
void TPlayerMsgControler::PublishInfo() {
    TDecoderModule* decoder = CurrentDecoder();
    std::lock_guard<std::mutex> guard(FInfoLock);
    FInfo = decoder != nullptr ? decoder->FInfo : TAudioInfo{};
    FTypeName = decoder != nullptr ? decoder->FormatName() : std::string();
}

// The caller holds FOutputLock. Muting sends 0 to the output but leaves the player's FVolume
// untouched for the later unmute.
void TPlayerMsgControler::ApplyVolumeLocked() {
    if (FOutput) FOutput->SetVolume(FPlayer.FMute.load() ? 0 : FPlayer.FVolume.load());
}

bool TPlayerMsgControler::HasOutput() {
    std::lock_guard<std::mutex> guard(FOutputLock);
    return FOutput != nullptr;
}

void TPlayerMsgControler::ApplyVolume() {
    std::lock_guard<std::mutex> guard(FOutputLock);
    ApplyVolumeLocked();
}

void TPlayerMsgControler::ApplyBalance() {
    std::lock_guard<std::mutex> guard(FOutputLock);
    if (FOutput) FOutput->SetBalance(FPlayer.FBalance.load());
}

// Chooses between the decoder's length and the caller's hint. The hint wins only if it differs in
// whole seconds and lies between a third and twice the decoder's value. With 200000 ms decoded, a
// hint of 240000 is taken, 500000 is refused, and 200900 changes nothing because both are 200 s. A
// decoder length of 0 refuses any hint.
int32_t TPlayerMsgControler::TrustedDuration(int32_t DecoderMs, int32_t HintMs) {
    if (HintMs >= 1 && DecoderMs / 1000 != HintMs / 1000 &&
        static_cast<int64_t>(HintMs) <= 2 * static_cast<int64_t>(DecoderMs) &&
        HintMs >= DecoderMs / 3)
        return HintMs;
    return DecoderMs;
}

// Maps a fraction of the section to a fraction of the whole song, which is what Seek takes. For a
// section from 60000 to 120000 in a song of 240000 ms, 0.5 gives (30000 + 60000) / 240000 = 0.375.
// An EndPos of 0 means no section, and the fraction passes unchanged.
double TPlayerMsgControler::SectionPercent(double Percent, uint32_t StartPos, uint32_t EndPos,
                                           int32_t DurationMs) {
    if (EndPos == 0) return Percent;
    const uint32_t length = EndPos - StartPos;
    return (static_cast<double>(length) * Percent + static_cast<double>(StartPos)) /
           static_cast<double>(DurationMs);
}

TDecoderModule* TPlayerMsgControler::CurrentDecoder() { return FDecoders.Get(FDecoderType.load()); }

void TPlayerMsgControler::CloseCurrentDecoder() {
    // The decoder is looked up through FDecoderType, so it must be closed before the type is
    // cleared.
    if (TDecoderModule* decoder = CurrentDecoder()) decoder->Close();
    FDecoderType = dtNone;
    PublishInfo();
}

void TPlayerMsgControler::Execute() {
    SetCurrentThreadPriority(tpNormal);
    NameThisThread("cd-control");
    FPlayer.FSyncEvent.Set();  // the queue exists: commands may come
    for (;;) {
        TMessage message;
        while (FQueue.PeekMessage(message)) Handle(message);
        // Tested only once the queue is drained, so messages already waiting when WM_FILLERDONE
        // arrives are still handled.
        if (FTerminated) break;
        FQueue.WaitMessage();
    }
    // The end of the thread: the filler is gone, now what this thread owns goes.
    FFiller.reset();
    {
        // The player's thread may be setting volume or balance, so the module is freed under the
        // lock those calls take.
        std::lock_guard<std::mutex> guard(FOutputLock);
        FOutput.reset();
    }
    FDecoders = TDecoderSet();
    FPlayer.FSyncEvent.Set();
}

void TPlayerMsgControler::Handle(TMessage& Message) {
    // An exception ends only the message that caused it. If one left the thread function the
    // program would terminate, and a dead control thread could not complete the shutdown.
    try {
        switch (Message.Msg) {
            case WM_OPENFILE:
                // Only the last open of a burst is performed.
                if (FQueue.HasMessage(WM_OPENFILE) || !Message.Payload) return;
                DoOpenFile(*static_cast<const TOpenRequest*>(Message.Payload.get()));
                break;
            case WM_PLAY:
                DoPlay(JoinDouble(Message.WParam, Message.LParam));
                break;
            case WM_PAUSE:
            case WM_RESUME:
                DoPause(Message.Msg == WM_PAUSE);
                break;
            case WM_STOP:
                DoStop();
                break;
            case WM_SETPOSITION:
                // Only the newest of several waiting jumps is performed: with three queued, the
                // first two return here and the third seeks.
                if (FQueue.HasMessage(WM_SETPOSITION) || FDecoderType.load() == dtNone) return;
                DoSetPosition(JoinDouble(Message.WParam, Message.LParam));
                break;
            case WM_CLOSEPLAYER: {
                std::lock_guard<std::mutex> guard(FLock);
                // This only asks the filler thread to end. Waiting for it here would deadlock,
                // since it needs FLock to finish; its WM_FILLERDONE arrives later as an ordinary
                // message.
                FFiller->Shutdown();
                break;
            }
            case WM_PLAYFINISH:
                DoPlayFinish(static_cast<uint32_t>(Message.WParam));
                break;
            case WM_FILLERDONE:
                FTerminated = true;
                break;
            default:
                break;
        }
    } catch (const std::exception&) {
        DebugTrace("Player Control Error!");
    } catch (...) {
        DebugTrace("Player Control Error!");
    }
}

// Stops the current song and leaves FOutput matching the request; the caller holds FLock. The
// module is kept when type, device and fading are unchanged, and is rebuilt otherwise. A missing
// module is attempted again on each open.
void TPlayerMsgControler::ResetOutput(const TOpenRequest& Request) {
    FFiller->SetPlaying(false, false);
    if (FDecoderType.load() != dtNone) CloseCurrentDecoder();
    if (FOutput) {
        FOutput->Reset();
        FOutput->Close();
    }
    if (Request.OutputType == FOutputType && Request.OutputDevice == FOutputDevice &&
        Request.FadeEnabled == FOutputFade && FOutput)
        return;
    FOutputType = Request.OutputType;
    FOutputDevice = Request.OutputDevice;
    FOutputFade = Request.FadeEnabled;
    std::lock_guard<std::mutex> guard(FOutputLock);
    // The filler holds a raw pointer to the module and must drop it before the module is freed.
    FFiller->ForgetOutput();
    // Freed before the factory runs; a plain assignment would build the new module while the old
    // one still existed.
    FOutput.reset();
    FOutput = FFactories.Output(FOutputType, FOutputDevice, FOutputFade);
}

TDecoderType TPlayerMsgControler::OpenDecoder(const std::string& FileName, bool OpenShared) {
    return ChooseDecoder(FDecoders, FileName, OpenShared);
}

// Opens in dependent steps: decoder, duration, output, section, filler. If a step fails or throws,
// opened stays false, the decoder is closed and WM_OPENFILEERROR is posted in place of psOpen.
void TPlayerMsgControler::DoOpenFile(const TOpenRequest& Request) {
    DebugTrace("WM_OPENFILE: " + Request.FileName);
    std::lock_guard<std::mutex> guard(FLock);
    bool opened = false;
    try {
        ResetOutput(Request);
        FDecoderType = OpenDecoder(Request.FileName, Request.OpenShared);
        TDecoderModule* decoder = CurrentDecoder();
        if (decoder != nullptr) {
            decoder->SetDuration(TrustedDuration(decoder->FInfo.Duration, Request.DurationHint));
            // Only the fading module takes fade lengths; for another module, or none, the cast
            // gives null. They are set before Open.
            if (auto* fading = dynamic_cast<TDSoundOutputEx*>(FOutput.get())) {
                fading->SetFadeInMS(Request.FadeInMS);
                fading->SetFadeOutMS(Request.FadeOutMS);
            }
            if (FOutput && FOutput->Open(decoder->FInfo)) {
                {
                    // FOutputLock is taken while FLock is held, here as in ResetOutput. Code
                    // holding FOutputLock must therefore not go on to take FLock.
                    std::lock_guard<std::mutex> outputGuard(FOutputLock);
                    FOutput->SetBalance(FPlayer.FBalance.load());
                    ApplyVolumeLocked();
                }
                // A negative length would become a huge unsigned limit, so it counts as 0. With
                // 180000 ms, an EndPos of 200000 is cut to 180000, while 0 stays 0 and means no
                // section.
                const uint32_t duration =
                    static_cast<uint32_t>(std::max<int32_t>(0, decoder->FInfo.Duration));
                FStartPos = std::min(Request.StartPos, duration);
                FEndPos = std::min(Request.EndPos, duration);
                FSeekPercent = 0.0;
                // Must follow Open, since Prepare computes the section's bytes from the output's
                // FFormat: 10000 ms at 176400 bytes per second is 1764000 bytes. It also starts a
                // new stream number, so a late WM_PLAYFINISH from the previous song is ignored.
                FFiller->Prepare(decoder, FOutput.get(), FStartPos, FEndPos);
                FPlayer.RingShape()->Locate(0.0, decoder->FInfo.Duration);
                PublishInfo();
                opened = true;
            }
        }
    } catch (const std::exception&) {
        // Decoders report by result; this is for the output, whose Open may start a thread.
        opened = false;
    }
    if (opened) {
        FPlayer.FWindowHandle->Post(WM_STATECHANGE, psOpen);
        return;
    }
    // Nothing stays open after a failed open.
    CloseCurrentDecoder();
    FPlayer.FWindowHandle->Post(WM_OPENFILEERROR);
}

void TPlayerMsgControler::DoPlay(double Percent) {
    DebugTrace("WM_PLAY");
    std::lock_guard<std::mutex> guard(FLock);
    TDecoderModule* decoder = CurrentDecoder();
    if (FFiller->Playing() || decoder == nullptr) return;
    FSeekPercent = SectionPercent(Percent, FStartPos, FEndPos, decoder->FInfo.Duration);
    // The seek precedes SetPlaying, which derives a zero byte count from the decoder's position. A
    // result of 0 skips the seek and plays from where the decoder stands.
    if (FSeekPercent > 0) {
        decoder->Seek(FSeekPercent);
        FPlayer.RingShape()->Locate(FSeekPercent, decoder->FInfo.Duration);
        // The section is counted from where the decoder really landed.
        if (FEndPos != 0) FStartPos = static_cast<uint32_t>(std::max(0, decoder->GetPosition()));
        FSeekPercent = 0;
    }
    FFiller->SetPlaying(true, false);
    FPlayer.FWindowHandle->Post(WM_STATECHANGE, psPlaying);
}

void TPlayerMsgControler::DoPause(bool Pause) {
    DebugTrace(Pause ? "WM_PAUSE" : "WM_RESUME");
    std::lock_guard<std::mutex> guard(FLock);
    // Only a playing song pauses, only a paused one resumes; both keep what is queued.
    if (FFiller->Playing() != Pause || FDecoderType.load() == dtNone) return;
    // KeepPosition preserves the count of written bytes, so play time continues from the pause.
    FFiller->SetPlaying(!Pause, true);
    FPlayer.FWindowHandle->Post(WM_STATECHANGE, Pause ? psPaused : psPlaying);
}

void TPlayerMsgControler::DoStop() {
    DebugTrace("WM_STOP");
    std::lock_guard<std::mutex> guard(FLock);
    if (FFiller->Playing()) FFiller->SetPlaying(false, false);
    // With nothing open there is nothing to close, and a repeated stop posts no second psStopped.
    if (FDecoderType.load() == dtNone) return;
    CloseCurrentDecoder();
    if (FOutput) {
        FOutput->Reset();
        FOutput->Close();
    }
    FPlayer.FWindowHandle->Post(WM_STATECHANGE, psStopped);
}

void TPlayerMsgControler::DoSetPosition(double Percent) {
    std::lock_guard<std::mutex> guard(FLock);
    TDecoderModule* decoder = CurrentDecoder();
    if (decoder == nullptr) return;
    FSeekPercent = SectionPercent(Percent, FStartPos, FEndPos, decoder->FInfo.Duration);
    // Drops the queued sound from the old position, which would otherwise be heard after the jump.
    if (FOutput) FOutput->Reset();
    decoder->Seek(FSeekPercent);
    FPlayer.RingShape()->Locate(FSeekPercent, decoder->FInfo.Duration);
    // A zero count makes SetPlaying recount from the decoder's new position, now or at the later
    // resume. At 30000 ms past the section start and 176400 bytes per second it becomes 5292000.
    FFiller->ResetWritten();
    if (FFiller->Playing()) {
        // Called although already playing: this clears pending data, raises the stream number and
        // wakes a filler that had reached the end. When not playing, ClearPending alone does the
        // first two without starting sound.
        FFiller->SetPlaying(true, false);
    } else {
        FFiller->ClearPending();
    }
    FSeekPercent = 0;
}

void TPlayerMsgControler::DoPlayFinish(uint32_t Stream) {
    DebugTrace("WM_PLAYFINISH");
    std::lock_guard<std::mutex> guard(FLock);
    // Stopped, reopened or moved meanwhile: the end belongs to a sound no longer playing.
    if (!FFiller->Playing() || Stream != FFiller->Stream()) return;
    FFiller->SetPlaying(false, false);
    FPlayer.FWindowHandle->Post(WM_PLAYFINISH);
}

// ---- TPlayer

TPlayer::TPlayer(TPlayerFactories Factories) {
    FControler = std::make_unique<TPlayerMsgControler>(*this, std::move(Factories));
    FSyncEvent.Wait();
}

TPlayer::~TPlayer() {
    FWindowHandle->Close();  // no event reaches a player being destroyed
    FControler->Post(WM_CLOSEPLAYER);
    // The control thread still uses this object's members while it winds down, so destruction
    // waits for its last signal before joining it.
    FSyncEvent.Wait();
    FControler.reset();
}

void TPlayer::SetPosition(double Value) {
    uint64_t w, l;
    // A message carries two integer words, so the double travels split and JoinDouble restores it
    // in Handle.
    SplitDouble(Value, w, l);
    FControler->Post(WM_SETPOSITION, w, l);
}

void TPlayer::SetMute(bool Value) {
    // Stored first because SetVolume reaches the output only when not muted. A volume of 50 set
    // during mute is kept and applied on unmute.
    FMute = Value;
    if (Value) {
        FControler->ApplyVolume();
    } else {
        SetVolume(FVolume);
    }
}

void TPlayer::SetVolume(int32_t Value) {
    FVolume = std::clamp(Value, 0, 100);
    if (!FMute.load()) FControler->ApplyVolume();
}

void TPlayer::SetBalance(int32_t Value) {
    Value = std::clamp(Value, 0, 100);
    if (Value == FBalance.load()) return;
    FBalance = Value;
    FControler->ApplyBalance();
}

void TPlayer::Open(const std::string& FileName, bool OpenShared, int32_t DurationHint,
                   uint32_t StartPos, uint32_t EndPos) {
    TPlayerModule::Open(FileName, OpenShared, DurationHint, StartPos, EndPos);
    // The request is a snapshot of the settings, so later changes on the player's thread cannot
    // alter an open still in the queue.
    auto request = std::make_shared<TOpenRequest>();
    request->FileName = FFileName;
    request->OpenShared = FOpenShared;
    request->DurationHint = FDurationHint;
    request->StartPos = FStartPos;
    request->EndPos = FEndPos;
    request->FadeEnabled = FFadeEnabled;
    request->FadeInMS = FFadeInMS;
    request->FadeOutMS = FFadeOutMS;
    request->OutputType = FOutputType;
    request->OutputDevice = FOutputDevice;
    FControler->Post(WM_OPENFILE, 0, 0, std::move(request));
}

void TPlayer::Play(double Percent) {
    uint64_t w, l;
    SplitDouble(Percent, w, l);
    FControler->Post(WM_PLAY, w, l);
}

void TPlayer::Pause() { FControler->Post(WM_PAUSE); }
void TPlayer::Resume() { FControler->Post(WM_RESUME); }
void TPlayer::Stop() { FControler->Post(WM_STOP); }

int32_t TPlayer::GetBitRate() { return FControler->Info().BitRate; }
int32_t TPlayer::GetSampleRate() { return FControler->Info().SampleRate; }
int32_t TPlayer::GetChannels() { return FControler->Info().Channels; }
// These three take FLock inside the filler and may wait for a fill step, unlike the getters above
// that read the published copy.
int32_t TPlayer::GetLength() { return FControler->Filler().GetLength(); }
int32_t TPlayer::GetPlayTime() { return FControler->Filler().GetPlayTime(); }
double TPlayer::GetProgress() { return FControler->Filler().GetProgress(); }

TDecoderType TPlayer::DecoderType() const { return FControler->DecoderType(); }

std::string TPlayer::FileType() const {
    return ShownTypeName(DecoderType(), FControler->TypeName());
}

// Records the choice for the next Open and leaves the current output alone. A negative index is
// refused, but one past the end becomes 0: index 5 among 3 devices selects the first.
bool TPlayer::SetOutputDevice(uint8_t OutputType, int32_t DeviceIndex) {
    if (DeviceIndex < 0) return false;
    if (OutputType == 2 && !KStreamLibraryLoaded()) OutputType = 0;
    // Stays -1 for an unknown type, which skips the index check below.
    int32_t count = -1;
    switch (OutputType) {
        case 0:
            count = DSDeviceList().Count();
            break;
        case 1:
            count = WaveOutDeviceList().Count();
            break;
        case 2:
            count = KStreamDeviceList().Count();
            break;
        default:
            break;  // no such kind: the factory makes nothing and the next open fails
    }
    if (count >= 0 && DeviceIndex >= count) DeviceIndex = 0;
    FOutputType = OutputType;
    FOutputDevice = DeviceIndex;
    return true;
}

// Appends names without clearing List. Into an empty List, each name's place equals the
// DeviceIndex that SetOutputDevice expects.
void TPlayer::GetOutputDevices(std::vector<std::string>& List, uint8_t OutputType) {
    switch (OutputType) {
        case 0:
            for (int32_t i = 0; i < DSDeviceList().Count(); ++i)
                List.push_back(DSDeviceList().Items(i).FDescription);
            break;
        case 1:
            for (int32_t i = 0; i < WaveOutDeviceList().Count(); ++i)
                List.push_back(WaveOutDeviceList().Items(i).FName);
            break;
        case 2:
            for (int32_t i = 0; i < KStreamDeviceList().Count(); ++i)
                List.push_back(KStreamDeviceList().Items(i).FName);
            break;
        default:
            break;
    }
}

bool TPlayer::GetVisualData(void*& Buffer, int32_t& Len, uint8_t& Bits, uint8_t& Channels,
                            bool& HasOutput) {
    HasOutput = FControler->HasOutput();
    // Buffer then points into the filler's own storage, which the next successful call overwrites.
    // HasOutput is filled in either way, so a caller can tell a missing output from one with no
    // data.
    return HasOutput && FControler->Filler().GetPlayingData(Buffer, Len, Bits, Channels);
}

}  // namespace celdomo
