#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "decoders/uDecoderModule.h"
#include "session/uRingOptions.h"

namespace celdomo {

// The open song as the ring session knows it. Type dtNone: nothing that can be cut is open
// (no song yet, or the player could not open it).
struct TSessionSong {
    std::string File;
    TAudioInfo Info{};  // Info.Duration is the song's length in ms (0 unknown)
    TDecoderType Type = dtNone;
    int32_t TagKbps = -1;  // the bit rate its tags give; -1 unknown
};

// The section [StartMs, EndMs) of the song. StartMs -1: no valid start (an end was marked
// before it), until a start is marked or stepped again.
struct TSessionSection {
    int32_t StartMs = 0;
    int32_t EndMs = 0;
    bool operator==(const TSessionSection&) const = default;
};

// Why the section changes: which mark the user moved and how. The rules differ by the mark
// (a start moved past the end takes the end along; an end moved before the start leaves no
// valid start), and listeners use it (the bar is not moved back while it is being dragged).
enum class TSectionCause {
    SongOpened,  // the whole song
    MarkStart,   // the play time became the start
    MarkEnd,
    StepStart,  // a step button
    StepEnd,
    TypeStart,  // a time typed into the edits
    TypeEnd,
    Drag,      // the section bar's marks or fill, by the mouse or its keys
    KeyStart,  // a key on the bar's start mark
    KeyEnd,
    Snap,     // a zero crossing or the quiet point
    Suggest,  // the suggested section
    Both,     // both marks set at once (a script, a test)
    History,  // undo or redo
};

// Why a section cannot be saved or sent.
enum class TCannotSave {
    None,
    NoSong,      // nothing that can be cut is open
    BadSection,  // no valid start, or the end is not after the start
};

// What changed, for the listeners.
struct TSessionChange {
    bool Song = false;
    bool Section = false;
    bool Options = false;
    TSectionCause Cause = TSectionCause::SongOpened;
};

// The state of one ring being made in the main window: the song, the section, the options and
// the last ring made from them, with every rule the section keeps, the undo history of section
// and option changes, and listeners. No toolkit: the window shows it and its controls change it.
// Threading: one thread (the window's); listeners run inside the call that changed the state.
class TRingSession {
public:
    using TListener = std::function<void(const TSessionChange&)>;
    static constexpr size_t kHistorySteps = 100;

    TRingSession() = default;
    TRingSession(const TRingSession&) = delete;
    TRingSession& operator=(const TRingSession&) = delete;

    // ---- the song
    // A new song (or the same one opened again): the section becomes the whole song and the
    // history starts over. The options keep their values.
    void SetSong(TSessionSong Song, TRingOptionsState Options);
    // The file asked for while the player opens it: nothing can be cut until SetSong.
    void SetSongFile(const std::string& File);
    const TSessionSong& Song() const { return FSong; }
    bool SongLoaded() const { return FSong.Type != dtNone; }
    int32_t LengthMs() const { return FSong.Info.Duration; }

    // ---- the section
    const TSessionSection& Section() const { return FSection; }
    int32_t StartMs() const { return FSection.StartMs; }
    int32_t EndMs() const { return FSection.EndMs; }
    // Sets the section by the rules of Why: times within the song (when its length is known);
    // a start that passes the end takes the end along; an end before the start leaves no valid
    // start. A change is recorded for undo, merged into the previous step when both carry the
    // same non-zero Gesture (one drag, one held button). True when the section changed.
    bool SetSection(int32_t StartMs, int32_t EndMs, TSectionCause Why, uint64_t Gesture = 0);
    // Moves one mark by StepMs as the step buttons do: up from a missing start counts from 0;
    // a down step at 0 (or from no valid start) only sets 0.
    bool StepMark(bool End, int32_t StepMs, uint64_t Gesture = 0);
    // Moves one mark to Ms for a key on the section bar: within the song and at least
    // kKeyGapMs from the other mark, so a key never leaves an empty section.
    static constexpr int32_t kKeyGapMs = 100;
    bool MoveMarkByKey(bool End, int32_t Ms, uint64_t Gesture = 0);
    // The length of the ring the section gives (the options may shorten it); 0 for no valid
    // section.
    int32_t SectionMs() const;

    // ---- validity: one meaning for saving and sending
    TCannotSave CanSave() const;

    // ---- the options
    const TRingOptionsState& Options() const { return FOptions; }
    // Record false: a change that follows the song (its rate), not one the user made.
    void SetOptions(const TRingOptionsState& Options, bool Record = true, uint64_t Gesture = 0);

    // ---- the last ring made
    // Path holds the ring of the song, section and options as they are now.
    void SetLastRing(const std::string& Path);
    // The ring's path while song, section and options are still the ones it was made of;
    // empty otherwise.
    std::string LastRing() const;
    void ForgetLastRing() { FLastRing = {}; }
    // Song, section and options as one text.
    std::string Key() const;

    // ---- history
    bool CanUndo() const { return !FUndo.empty(); }
    bool CanRedo() const { return !FRedo.empty(); }
    size_t UndoCount() const { return FUndo.size(); }
    size_t RedoCount() const { return FRedo.size(); }
    void Undo();
    void Redo();
    // A number no gesture had before: pass it with every change of one drag or one hold.
    uint64_t NewGesture() { return ++FGestures; }

    // ---- listeners, any number; Unlisten with what Listen returned.
    int Listen(TListener Listener);
    void Unlisten(int Id);

private:
    struct TState {
        TSessionSection Section;
        TRingOptionsState Options;
    };
    struct TStep {
        TState Before;
        TState After;
        uint64_t Gesture = 0;
    };
    // Applies the section rules of Why to a wanted section.
    TSessionSection Ruled(TSessionSection Want, TSectionCause Why) const;
    void Push(const TState& Before, uint64_t Gesture);
    void Apply(const TState& State);
    void Notify(const TSessionChange& Change);

    TSessionSong FSong;
    TSessionSection FSection;
    TRingOptionsState FOptions;
    struct TLastRing {
        std::string Path;
        std::string Key;
    } FLastRing;
    std::vector<TStep> FUndo;
    std::vector<TStep> FRedo;
    uint64_t FGestures = 0;
    struct TListenerEntry {
        int Id;
        TListener Call;
    };
    std::vector<TListenerEntry> FListeners;
    int FNextListener = 0;
};

}  // namespace celdomo
