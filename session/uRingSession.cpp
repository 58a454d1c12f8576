/*
 * Keeps one song, its section and the ring options in step, and tells listeners what changed.
 * Section changes, whether from steps, keys or direct calls, pass through SetSection, where Ruled
 * corrects the wanted times before they are compared with the present ones. A change that counts
 * for undo is stored by Push as a whole before and after state, which Undo and Redo put back
 * through Apply. Listeners run last, when the fields and the history already hold the new state.
 */
#include "session/uRingSession.h"

#include <algorithm>
#include <climits>

namespace celdomo {

namespace {

bool MovesEnd(TSectionCause Why) {
    return Why == TSectionCause::MarkEnd || Why == TSectionCause::StepEnd ||
           Why == TSectionCause::TypeEnd || Why == TSectionCause::KeyEnd;
}

}  // namespace

// Unlike SetSection this records no step: both stacks are emptied, since their sections belong to
// the former song. An unknown or negative duration gives the section 0 to 0, which CanSave
// refuses.
void TRingSession::SetSong(TSessionSong Song, TRingOptionsState Options) {
    FSong = std::move(Song);
    FSection = {0, std::max(FSong.Info.Duration, 0)};
    FOptions = std::move(Options);
    FUndo.clear();
    FRedo.clear();
    TSessionChange change;
    change.Song = change.Section = change.Options = true;
    change.Cause = TSectionCause::SongOpened;
    Notify(change);
}

// The fresh TSessionSong has type dtNone, so CanSave answers NoSong. Section, options and history
// stay as they were until SetSong replaces them.
void TRingSession::SetSongFile(const std::string& File) {
    FSong = TSessionSong{};
    FSong.File = File;
    TSessionChange change;
    change.Song = true;
    Notify(change);
}

TSessionSection TRingSession::Ruled(TSessionSection Want, TSectionCause Why) const {
    // A state from the history was ruled when it was first set; clamping it again would turn a
    // stored start of -1 into 0.
    if (Why == TSectionCause::History) return Want;
    // A song of unknown length is not limited.
    const int32_t last = LengthMs() > 0 ? LengthMs() : INT32_MAX;
    const auto inSong = [last](int32_t Ms) { return std::clamp(Ms, 0, last); };
    if (MovesEnd(Why)) {
        Want.EndMs = inSong(Want.EndMs);
        // A missing start stays -1 here, as clamping would make it a valid 0. With a section of
        // 3000 to 8000, an end marked at 2000 gives -1 to 2000.
        if (Want.StartMs >= 0) Want.StartMs = inSong(Want.StartMs);
        // An end before the start leaves no valid start until one is marked again.
        if (Want.EndMs < Want.StartMs) Want.StartMs = -1;
        return Want;
    }
    Want.StartMs = inSong(Want.StartMs);
    Want.EndMs = inSong(Want.EndMs);
    // The end follows a start moved past it (and every other change keeps the order).
    if (Want.EndMs < Want.StartMs) Want.EndMs = Want.StartMs;
    return Want;
}

bool TRingSession::SetSection(int32_t StartMs, int32_t EndMs, TSectionCause Why, uint64_t Gesture) {
    const TSessionSection ruled = Ruled({StartMs, EndMs}, Why);
    if (ruled == FSection) return false;
    // Must be taken before FSection is overwritten, because Push reads the after state from the
    // fields.
    const TState before{FSection, FOptions};
    FSection = ruled;
    if (Why != TSectionCause::History && Why != TSectionCause::SongOpened) Push(before, Gesture);
    TSessionChange change;
    change.Section = true;
    change.Cause = Why;
    Notify(change);
    return true;
}

bool TRingSession::StepMark(bool End, int32_t StepMs, uint64_t Gesture) {
    const int32_t time = End ? FSection.EndMs : FSection.StartMs;
    int32_t moved = 0;
    if (StepMs > 0) {
        // The sum is made in 64 bits so it cannot overflow before the limit is applied. A missing
        // start of -1 counts as 0, so a step of 10 gives 10.
        moved = static_cast<int32_t>(std::min<int64_t>(int64_t{std::max(time, 0)} + StepMs,
                                                       LengthMs() > 0 ? LengthMs() : INT32_MAX));
    } else if (time > 0) {
        moved = static_cast<int32_t>(std::max<int64_t>(int64_t{time} + StepMs, 0));
    }
    return End ? SetSection(FSection.StartMs, moved, TSectionCause::StepEnd, Gesture)
               : SetSection(moved, FSection.EndMs, TSectionCause::StepStart, Gesture);
}

bool TRingSession::MoveMarkByKey(bool End, int32_t Ms, uint64_t Gesture) {
    if (FSection.StartMs < 0) return false;
    const int32_t last = LengthMs() > 0 ? LengthMs() : INT32_MAX;
    if (End) {
        // Near the end of the song the gap gives way to the song's length: with a start of 4950 in
        // a song of 5000, low is 5000, not 5050.
        const int32_t low = std::min(FSection.StartMs + kKeyGapMs, last);
        // A section already shorter than the gap only grows.
        if (FSection.EndMs < low && Ms < FSection.EndMs) return false;
        return SetSection(FSection.StartMs, std::clamp(Ms, low, std::max(low, last)),
                          TSectionCause::KeyEnd, Gesture);
    }
    const int32_t high = std::max(FSection.EndMs - kKeyGapMs, 0);
    // The mirror of the rule for the end: in a section shorter than the gap the start may not move
    // right, though it may still move left.
    if (FSection.StartMs > high && Ms > FSection.StartMs) return false;
    return SetSection(std::clamp(Ms, 0, high), FSection.EndMs, TSectionCause::KeyStart, Gesture);
}

int32_t TRingSession::SectionMs() const {
    if (FSection.StartMs < 0 || FSection.EndMs < FSection.StartMs) return 0;
    return FOptions.RingMs(FSection.EndMs - FSection.StartMs);
}

TCannotSave TRingSession::CanSave() const {
    if (!SongLoaded()) return TCannotSave::NoSong;
    if (FSection.StartMs < 0 || FSection.EndMs <= FSection.StartMs) return TCannotSave::BadSection;
    return TCannotSave::None;
}

void TRingSession::SetOptions(const TRingOptionsState& Options, bool Record, uint64_t Gesture) {
    if (Options == FOptions) return;
    const TState before{FSection, FOptions};
    FOptions = Options;
    if (Record) Push(before, Gesture);
    TSessionChange change;
    change.Options = true;
    Notify(change);
}

std::string TRingSession::Key() const {
    return FSong.File + '\n' + std::to_string(static_cast<int>(FSong.Type)) + '|' +
           std::to_string(FSection.StartMs) + '|' + std::to_string(FSection.EndMs) + '\n' +
           OptionsKey(FOptions);
}

// Stores the key of this moment, so call it before song, section or options change. LastRing
// compares it with a fresh key, so undoing back to the same state makes the ring valid again.
void TRingSession::SetLastRing(const std::string& Path) { FLastRing = {Path, Key()}; }

std::string TRingSession::LastRing() const {
    if (FLastRing.Path.empty() || FLastRing.Key != Key()) return {};
    return FLastRing.Path;
}

// Call it only after the fields hold the new state. A newly recorded change drops the redo steps,
// which would no longer follow from it.
void TRingSession::Push(const TState& Before, uint64_t Gesture) {
    FRedo.clear();
    const TState after{FSection, FOptions};
    // One drag or one hold is one step: later changes of the same gesture move its end.
    if (Gesture != 0 && !FUndo.empty() && FUndo.back().Gesture == Gesture) {
        FUndo.back().After = after;
        return;
    }
    FUndo.push_back({Before, after, Gesture});
    if (FUndo.size() > kHistorySteps) FUndo.erase(FUndo.begin());
}

// Writes the fields directly instead of through SetSection or SetOptions, so going through the
// history records no new step and leaves the redo stack alone.
void TRingSession::Apply(const TState& State) {
    TSessionChange change;
    change.Section = !(State.Section == FSection);
    change.Options = !(State.Options == FOptions);
    change.Cause = TSectionCause::History;
    FSection = State.Section;
    FOptions = State.Options;
    if (change.Section || change.Options) Notify(change);
}

void TRingSession::Undo() {
    if (FUndo.empty()) return;
    TStep step = FUndo.back();
    FUndo.pop_back();
    step.Gesture = 0;  // a step undone and redone is a step of its own
    FRedo.push_back(step);
    Apply(step.Before);
}

void TRingSession::Redo() {
    if (FRedo.empty()) return;
    const TStep step = FRedo.back();
    FRedo.pop_back();
    FUndo.push_back(step);
    Apply(step.After);
}

int TRingSession::Listen(TListener Listener) {
    FListeners.push_back({++FNextListener, std::move(Listener)});
    return FNextListener;
}

void TRingSession::Unlisten(int Id) {
    std::erase_if(FListeners, [Id](const TListenerEntry& E) { return E.Id == Id; });
}

// Because the copy is walked, a listener removed during the round is still called in it, and one
// added waits for the next change.
void TRingSession::Notify(const TSessionChange& Change) {
    // A copy: a listener may add or remove listeners.
    const std::vector<TListenerEntry> listeners = FListeners;
    for (const TListenerEntry& l : listeners) l.Call(Change);
}

}  // namespace celdomo
