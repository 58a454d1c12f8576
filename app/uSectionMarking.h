#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "decoders/uWaveformScan.h"
#include "session/uRingSession.h"
#include "skin/uLumZoomStrip.h"

class QLineEdit;

namespace celdomo {

class TDialogs;
class TSuggestion;
class TSnapRow;
class TLumSkinButton;
class TPlayer;
class TSectionTrackBar;

// The window's controls the marking draws on and hooks into (named as the window names them).
struct TMarkingWidgets {
    QWidget* Window;  // where the marking's own buttons and the zoom strip go
    TSectionTrackBar* tbSelectSection;
    QLineEdit *edtCutStartMin, *edtCutStartSec, *edtCutEndMin, *edtCutEndSec;
    TLumSkinButton *btnCutStartMinUp, *btnCutStartMinDown, *btnCutStartSecUp, *btnCutStartSecDown;
    TLumSkinButton *btnCutEndMinUp, *btnCutEndMinDown, *btnCutEndSecUp, *btnCutEndSecDown;
};

// A time typed as "m:ss", "mm:ss.t" or with milliseconds "mm:ss.ttt" (minutes any number of
// digits, seconds below 60), or as seconds alone "ss.t". False for any other text.
bool ParseTimeText(const QString& Text, int32_t& Ms);

// Finding and marking the section in the main window: the song's waveform in the section
// bar, the suggested section, typed times, repeating and ±1 s steps, undo and redo of the
// section, snapping of marks, the looping preview and the marking keys. It hooks into the
// window's controls after the window connected them, and calls the window's own handlers.
// Threading: window thread only. The waveform scan and the suggestion run on threads of their
// own; their results come back through queued calls to this object, which outlives neither.
class TSectionMarking : public QObject {
    Q_OBJECT
public:
    static constexpr int kUndoSteps = 100;
    static constexpr int kRepeatDelayMs = 400;
    static constexpr int kRepeatIntervalMs = 60;

    TSectionMarking(TRingSession& Session, TPlayer& Player, TDialogs& Dialogs,
                    const TMarkingWidgets& Widgets);
    ~TSectionMarking() override;

    // The window has opened a song (or opened it again to play).
    void SongOpened();
    // A song could not be opened: nothing of the song before it stays (picture, suggestion,
    // the buttons that work on a song).
    void SongFailed();
    // The play timer's tick: the play line on the bar.
    void ShowPlayTime(int32_t PlayMs);
    // A suggested section was set: the window previews it.
    std::function<void()> OnSuggested;
    // Whether the preview starts over at the section's end.
    bool LoopPreview() const { return btnLoop->isChecked(); }

    // Milliseconds from the scan's start for the open song to the first picture with slices in
    // it; -1 until then. For the figures the bench reports.
    int64_t FirstPeaksDelayMs() const { return FFirstPeaksDelayMs; }
    // Bytes the overview of the open song holds: a lowest and highest sample per slice.
    int64_t OverviewBytes() const { return FOverviewBytes; }

    // The suggest button: finds the suggested sections (the best is set and previewed when
    // found), cancels that search, or takes the next suggested section.
    void Suggest();
    bool Suggesting() const;
    TSuggestion& Suggestion() { return *FSuggestion; }
    TSnapRow& SnapRow() { return *FSnapRow; }
    // Moves the focused mark of the bar to the quietest point near it.
    void MoveToQuietPoint();
    // The start mark at the zero crossing nearest to it, as a part of the drag Gesture.
    void SnapStart(uint64_t Gesture);
    // Whether the last drag of the bar keeps its mark where it was dropped (Shift or Alt held).
    bool KeepDrop() const;

    // Shows the zoom strip around a mark at Ms that is being moved.
    void ShowZoom(int32_t Ms);
    // Arrow keys on the section bar step by song time, not by bar positions, so a nudge is the
    // same on a short song and a long one.
    static constexpr int32_t kNudgeMs = 100;
    // The scan is looked at often until it shows its first slices, then less often.
    static constexpr int kFirstPollMs = 15;
    static constexpr int kPollMs = 50;
    static constexpr int32_t kShiftNudgeMs = 1000;
    static constexpr int32_t kZoomReachMs = 1500;  // the strip shows this much either side
    static constexpr int kZoomShownMs = 2000;      // and hides this long after the last move

    // Whether the scan has finished for the open song.
    bool WaveformDone() const { return FScanDone; }

    QPushButton* btnSuggest = nullptr;
    QPushButton* btnLoop = nullptr;
    QPushButton* btnQuietPoint = nullptr;
    QToolButton *btnStartSecUp = nullptr, *btnStartSecDown = nullptr;
    QToolButton *btnEndSecUp = nullptr, *btnEndSecDown = nullptr;
    TLumZoomStrip* Zoom = nullptr;

protected:
    // On the section bar the arrow keys nudge the focused mark; Home, End and the page keys
    // move it within the song.
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void CreateButtons();
    void HookControls();
    // A step button moving one mark by StepMs; held down it repeats, as one undo step.
    void HookRepeat(TLumSkinButton* Button, bool End, int32_t StepMs);
    void HookEdits(QLineEdit* Min, QLineEdit* Sec, bool Start);
    void CommitEdit(QLineEdit* Edit, QLineEdit* Min, QLineEdit* Sec, bool Start);
    void CreateKeys();
    // Moves the section bar's focused mark by Ms of the song, never past the other mark nor
    // out of the song, as an undoable step.
    void NudgeFocusedMark(int32_t Ms);
    // Moves the bar's focused mark to Ms (a key), as an undoable step.
    void MoveFocusedMark(int32_t Ms);
    // The zoom strip follows the mark the user moved.
    void SectionChanged(const TSessionChange& Change);
    void PollScan();
    void StopSuggest();
    // The song frame of Ms and back, at the open song's rate.
    int64_t MsToFrame(int32_t Ms) const;
    int32_t FrameToMs(int64_t Frame) const;
    bool OpenReader();

    // Whether a song is open in the player.
    bool SongLoaded() const;
    // The edits show the section's times again (a typed text that was refused).
    void ShowTimes();

    TMarkingWidgets W;
    TPlayer& FPlayer;
    TDialogs& FDialogs;
    std::unique_ptr<TWaveformScan> FScan;
    QTimer* FPoll = nullptr;
    QElapsedTimer FScanClock;
    int64_t FFirstPeaksDelayMs = -1;
    int64_t FOverviewBytes = 0;
    bool FScanDone = false;
    std::string FScannedFile;
    std::unique_ptr<TSongReader> FReader;  // for snapping, opened on demand
    std::string FReaderFile;

    TRingSession& FSession;
    TSessionSection FLast;  // the section before the latest change
    int FListener = 0;

    std::unique_ptr<TSuggestion> FSuggestion;
    std::unique_ptr<TSnapRow> FSnapRow;

    // The skinned step button being held and its repeat.
    QTimer* FRepeat = nullptr;
    TLumSkinButton* FRepeating = nullptr;
    bool FRepeated = false;
    bool FShiftDrag = false;  // Shift was held during the bar's last drag
    // The press under way of a step button: its repeats are one undo step.
    uint64_t FHoldGesture = 0;
    // The same for the ±1 s buttons, which repeat by themselves: each press starts one.
    std::map<QObject*, uint64_t> FToolGestures;

    // The zoom strip's reader: the newest request waits in FZoomRequest; the thread reads it
    // and posts the peaks back. Guarded by FZoomLock.
    struct TZoomRequest {
        std::string File;
        int32_t StartMs = 0;
        int32_t EndMs = 0;
        int32_t Slices = 0;
    };
    // Reads the strip's peaks through FScan, which keeps the song's frame index.
    void ZoomLoop();
    QTimer* FZoomHide = nullptr;
    std::thread FZoomThread;
    std::mutex FZoomLock;
    std::condition_variable FZoomWake;
    bool FZoomPending = false;
    bool FZoomStop = false;
    TZoomRequest FZoomRequest;
};

}  // namespace celdomo
