/*
 * Adds section editing to the main window: waveform, zoom strip, undo, typed times, steps, key
 * nudges, snapping and a suggested section. It wraps handlers the window's controls already have:
 * the window changes its marks first, then Record compares them with FLast and makes an undo step.
 * SetSection does both for changes that start here. A timer polls the waveform scan, while zoom
 * detail and the suggestion run on threads of their own and return their results as queued calls.
 * SongOpened has to follow the opening of a song, since it resets the history and starts the scan.
 */
#include "app/uSectionMarking.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "analysis/uChorusFinder.h"
#include "analysis/uSnap.h"
#include "app/ufrmMain.h"
#include "player/uPlayer.h"
#include "ring/uRingRules.h"
#include "skin/uDefaultSkin.h"

namespace celdomo {

namespace {

// Milliseconds of a typed fraction: "5" is 500, "25" 250, "250" 250.
int32_t FractionMs(const QString& Digits) {
    if (Digits.isEmpty()) return 0;
    return (Digits + QStringLiteral("00")).left(3).toInt();
}

}  // namespace

// Reads minutes and seconds, or seconds alone, with up to three fraction digits: "1:23.5" gives
// 60000 + 23000 + 500 = 83500. Seconds above 59 do not match, and Ms is left untouched when the
// result is false.
bool ParseTimeText(const QString& Text, int32_t& Ms) {
    static const QRegularExpression full(
        QStringLiteral("^(\\d{1,3}):([0-5]?\\d)(?:\\.(\\d{1,3}))?$"));
    static const QRegularExpression seconds(QStringLiteral("^([0-5]?\\d)(?:\\.(\\d{1,3}))?$"));
    const QString t = Text.trimmed();
    QRegularExpressionMatch m = full.match(t);
    if (m.hasMatch()) {
        Ms = m.captured(1).toInt() * 60000 + m.captured(2).toInt() * 1000 +
             FractionMs(m.captured(3));
        return true;
    }
    m = seconds.match(t);
    if (m.hasMatch()) {
        Ms = m.captured(1).toInt() * 1000 + FractionMs(m.captured(2));
        return true;
    }
    return false;
}

TSectionMarking::TSectionMarking(TfrmMain& Window) : QObject(&Window), W(Window) {
    FScan = std::make_unique<TWaveformScan>();
    FPoll = new QTimer(this);
    FPoll->setInterval(kPollMs);
    connect(FPoll, &QTimer::timeout, this, &TSectionMarking::PollScan);
    FRepeat = new QTimer(this);
    connect(FRepeat, &QTimer::timeout, this, [this] {
        if (FRepeating == nullptr || !FRepeating->isEnabled() || !FRepeating->OnClick) {
            FRepeat->stop();
            return;
        }
        // The first tick came after kRepeatDelayMs; the following ones use the repeat interval.
        FRepeat->setInterval(kRepeatIntervalMs);
        // Cleared for the call, because the handler from HookRepeat takes a set FRepeated for the
        // button's release and would skip the step.
        FRepeated = false;
        FRepeating->OnClick(FRepeating);
        FRepeated = true;  // the release ends the repeat without a step of its own
    });
    W.tbSelectSection->SetWaveColors(DefaultSkin::Accent(), DefaultSkin::MutedText(),
                                     DefaultSkin::Text());
    CreateButtons();
    HookControls();
    CreateKeys();
    // Over the right of the song lines, where the mark being moved is looked at closely.
    Zoom = new TLumZoomStrip(&W);
    Zoom->setObjectName(QStringLiteral("zoomStrip"));
    Zoom->setGeometry(460, 100, 220, 40);
    Zoom->SetColors(DefaultSkin::Accent(), DefaultSkin::Text(), DefaultSkin::Band(),
                    DefaultSkin::Line());
    Zoom->hide();
    FZoomHide = new QTimer(this);
    FZoomHide->setSingleShot(true);
    FZoomHide->setInterval(kZoomShownMs);
    connect(FZoomHide, &QTimer::timeout, Zoom, &QWidget::hide);
    // Started last: the loop works with FScan and Zoom, which must exist by then.
    FZoomThread = std::thread([this] { ZoomLoop(); });
}

TSectionMarking::~TSectionMarking() {
    {
        // Setting the flag under the lock keeps the loop from missing it between testing its
        // condition and going to sleep.
        const std::lock_guard<std::mutex> hold(FZoomLock);
        FZoomStop = true;
    }
    FZoomWake.notify_all();
    // The zoom thread calls into FScan, so it has to end before FScan is reset below.
    FZoomThread.join();
    StopSuggest();
    FScan.reset();  // cancels the scan and waits for its threads
}

// ---- waveform

void TSectionMarking::SongOpened() {
    // The old steps belong to the earlier opening, so the history starts afresh from the marks the
    // window has now.
    FUndo.clear();
    FRedo.clear();
    FLast = {W.FStartMs, W.FEndMs};
    btnQuietPoint->setEnabled(true);
    if (!Suggesting()) btnSuggest->setEnabled(true);
    const std::string file = W.FSongFile.toStdString();
    if (file == FScannedFile) return;  // opened again to play: the picture stays
    StopSuggest();
    FScannedFile = file;
    // The reader belongs to the previous file; OpenReader makes a new one when snapping first
    // needs it.
    FReader.reset();
    FScanDone = false;
    W.tbSelectSection->SetPeaks({}, {});
    // -1 stands for no peaks yet; PollScan replaces it with the time the first ones took.
    FFirstPeaksDelayMs = -1;
    FScanClock.start();
    FScan->Start(file);
    // Soon after the first slices are in, so the picture starts to fill at once.
    FPoll->start(kFirstPollMs);
}

// Redraws the overview from a snapshot of the peaks on each tick. The finished test comes after
// the drawing, so the last peaks are shown before the timer stops.
void TSectionMarking::PollScan() {
    const TWaveformSnapshot s = FScan->Snapshot();
    std::vector<float> mins(s.Peaks.size()), maxs(s.Peaks.size());
    for (size_t i = 0; i < s.Peaks.size(); ++i) {
        mins[i] = s.Peaks[i].Min;
        maxs[i] = s.Peaks[i].Max;
    }
    W.tbSelectSection->SetPeaks(mins, maxs);
    // Two floats for each peak: with 4 byte floats, 1000 peaks count as 8000 bytes.
    FOverviewBytes = static_cast<int64_t>(s.Peaks.size() * 2 * sizeof(float));
    // Runs once for a scan: the delay is no longer negative afterwards, and the polling changes
    // from the first interval to kPollMs.
    if (s.SlicesFilled > 0 && FFirstPeaksDelayMs < 0) {
        FFirstPeaksDelayMs = FScanClock.elapsed();
        FPoll->setInterval(kPollMs);
    }
    if (s.Finished) {
        FScanDone = true;
        FPoll->stop();
    }
}

void TSectionMarking::ShowPlayTime(int32_t PlayMs) {
    const int32_t length = W.Player->GetLength();
    // Without a known length there is no scale to place the time on, so -1 is passed instead.
    W.tbSelectSection->SetPlayPosition(
        length > 0 ? MsToPosition(PlayMs, W.tbSelectSection->Max(), length) : -1);
}

// ---- zoom strip

void TSectionMarking::ShowZoom(int32_t Ms) {
    const int32_t length = W.Player->GetLength();
    if (!W.SongLoaded() || length <= 0 || Ms < 0) return;
    // The view is twice kZoomReachMs wide with Ms in the middle, pushed back inside the song near
    // its ends. If the reach were 2000, Ms 9500 in a song of 10000 would show 6000 to 10000. A
    // song shorter than the view is shown whole.
    const int32_t start = std::clamp(Ms - kZoomReachMs, 0, std::max(0, length - 2 * kZoomReachMs));
    const int32_t end = std::min(start + 2 * kZoomReachMs, length);
    Zoom->SetView(start, end, Ms);
    Zoom->show();
    Zoom->raise();
    // Starting the running timer again restarts it, so the strip hides kZoomShownMs after the last
    // movement.
    FZoomHide->start();
    if (!Zoom->PeakMins().empty()) return;  // the same stretch: its peaks are there
    {
        const std::lock_guard<std::mutex> hold(FZoomLock);
        // There is one slot and no queue: a newer request overwrites one the thread has not taken
        // yet, so a quick drag does not pile up work.
        FZoomRequest = {W.FSongFile.toStdString(), start, end, Zoom->width() - 2};
        FZoomPending = true;
    }
    FZoomWake.notify_all();
}

// Body of FZoomThread, until the destructor sets FZoomStop. The request is copied under the lock
// but the peaks are read outside it, so ShowZoom does not hold up the window while a file is read.
// The strip is touched only in the queued call, on the window thread.
void TSectionMarking::ZoomLoop() {
    for (;;) {
        TZoomRequest request;
        {
            std::unique_lock<std::mutex> hold(FZoomLock);
            // The condition also finds a request that was stored while Detail was running, when
            // nobody was waiting for the notification.
            FZoomWake.wait(hold, [this] { return FZoomPending || FZoomStop; });
            if (FZoomStop) return;
            request = FZoomRequest;
            FZoomPending = false;
        }
        std::string error;
        const std::vector<TPeak> peaks =
            FScan->Detail(request.File, request.StartMs, request.EndMs, request.Slices, &error);
        if (peaks.empty()) continue;  // nothing to show closer; the strip stays empty
        std::vector<float> mins(peaks.size()), maxs(peaks.size());
        for (size_t i = 0; i < peaks.size(); ++i) {
            mins[i] = peaks[i].Min;
            maxs[i] = peaks[i].Max;
        }
        QMetaObject::invokeMethod(
            this,
            [this, request, mins = std::move(mins), maxs = std::move(maxs)] {
                // Another song may have been opened while the peaks were read; they are dropped
                // then.
                if (request.File == W.FSongFile.toStdString())
                    Zoom->SetPeaks(request.StartMs, request.EndMs, mins, maxs);
            },
            Qt::QueuedConnection);
    }
}

// ---- undo

void TSectionMarking::ShowSection(int32_t StartMs, int32_t EndMs) {
    // Sets both marks and refreshes what shows them without making an undo step, which Undo, Redo
    // and SnapStart depend on.
    W.FStartMs = StartMs;
    W.FEndMs = EndMs;
    W.ShowStartTime();
    W.ShowEndTime();
    // A ring made earlier does not match the new section. With the name cleared, sending to a
    // phone makes a new ring.
    W.FRingFile.clear();
    W.UpdateRingInfo();
    W.SyncSectionBar();
}

void TSectionMarking::SetSection(int32_t StartMs, int32_t EndMs) {
    ShowSection(StartMs, EndMs);
    Record();
}

// Makes one undo step of whatever changed the marks since FLast. With FLast at 1000 to 5000 and
// the marks now at 2000 to 5000, the old pair goes to FUndo and the zoom shows 2000. Unchanged
// marks return early, so handlers can call this after a click that had no effect.
void TSectionMarking::Record() {
    const std::pair<int32_t, int32_t> now{W.FStartMs, W.FEndMs};
    if (now == FLast) return;
    ShowZoom(now.first != FLast.first ? now.first : now.second);
    FUndo.push_back(FLast);
    // Past the limit the oldest step is dropped.
    if (static_cast<int>(FUndo.size()) > kUndoSteps) FUndo.erase(FUndo.begin());
    // Undone steps led on from a section that has now been changed, so they can no longer be
    // redone.
    FRedo.clear();
    FLast = now;
}

// The present section moves to FRedo and the latest step becomes current. FLast is set along with
// the marks; otherwise the next Record would take the undo itself for a new change.
void TSectionMarking::Undo() {
    if (FUndo.empty()) return;
    FRedo.push_back({W.FStartMs, W.FEndMs});
    FLast = FUndo.back();
    FUndo.pop_back();
    ShowSection(FLast.first, FLast.second);
}

// The mirror of Undo. FUndo needs no limit here, because an entry that returns to it was taken off
// it by Undo.
void TSectionMarking::Redo() {
    if (FRedo.empty()) return;
    FUndo.push_back({W.FStartMs, W.FEndMs});
    FLast = FRedo.back();
    FRedo.pop_back();
    ShowSection(FLast.first, FLast.second);
}

// ---- controls

void TSectionMarking::CreateButtons() {
    // A checked button swaps %1 and %2, the text and background colours, so the loop button shows
    // its state.
    const QString style = QStringLiteral(
                              "QPushButton, QToolButton { color: %1; background: %2; border: 1px "
                              "solid %3; border-radius: 3px; padding: 0; }"
                              "QPushButton:checked { color: %2; background: %1; }"
                              "QPushButton:disabled { color: %4; }")
                              .arg(DefaultSkin::Accent().name(), DefaultSkin::Body().name(),
                                   DefaultSkin::Line().name(), DefaultSkin::MutedText().name());
    auto button = [&](const char* Text, const char* Name, QRect Geometry) {
        auto* b = new QPushButton(Utf8Text(Text), &W);
        b->setObjectName(QString::fromLatin1(Name));
        b->setGeometry(Geometry);
        b->setStyleSheet(style);
        b->setCursor(Qt::PointingHandCursor);
        b->show();
        return b;
    };
    btnSuggest = button("推荐片段", "btnSuggest", QRect(525, 204, 54, 20));
    btnSuggest->setToolTip(Utf8Text("把片段设为歌曲里最常重复的一段并试听"));
    // Stays off until SongOpened enables it.
    btnSuggest->setEnabled(false);
    btnLoop = button("循环试听", "btnLoop", QRect(525, 227, 54, 20));
    btnLoop->setCheckable(true);
    btnQuietPoint = button("对齐静音点", "btnQuietPoint", QRect(590, 254, 90, 20));
    btnQuietPoint->setToolTip(Utf8Text("把选中的标记移到附近最安静的地方"));
    btnQuietPoint->setEnabled(false);
    connect(btnSuggest, &QPushButton::clicked, this, &TSectionMarking::Suggest);
    connect(btnQuietPoint, &QPushButton::clicked, this, &TSectionMarking::MoveToQuietPoint);

    QFont small = W.font();
    small.setPixelSize(9);
    // Time is one of the window's own marks, not a copy: the click handler writes through it long
    // after this function has returned.
    auto step = [&](const char* Text, const char* Tip, const char* Name, int X, int Y,
                    int32_t& Time, int32_t Step) {
        auto* b = new QToolButton(&W);
        b->setObjectName(QString::fromLatin1(Name));
        b->setText(QString::fromUtf8(Text));
        b->setToolTip(Utf8Text(Tip));
        b->setFont(small);
        b->setStyleSheet(style);
        b->setGeometry(X, Y, 20, 11);
        b->setAutoRepeat(true);
        b->setAutoRepeatDelay(kRepeatDelayMs);
        b->setAutoRepeatInterval(kRepeatIntervalMs);
        b->show();
        // Qt sends clicked for each automatic repeat too, so holding the button records its steps
        // one by one and Undo takes them back singly.
        connect(b, &QToolButton::clicked, this, [this, &Time, Step] {
            W.StepTime(Time, Step);
            Record();
        });
        return b;
    };
    // The second buttons stand 63 pixels right of the left edge of the seconds edits, stacked in
    // pairs of 11 pixels height.
    const QPoint start = W.edtCutStartSec->pos() + QPoint(63, 0);
    const QPoint end = W.edtCutEndSec->pos() + QPoint(63, 0);
    btnStartSecUp =
        step("+1", "加1秒", "btnCutStartSecondUp", start.x(), start.y(), W.FStartMs, 1000);
    btnStartSecDown =
        step("-1", "减1秒", "btnCutStartSecondDown", start.x(), start.y() + 11, W.FStartMs, -1000);
    btnEndSecUp = step("+1", "加1秒", "btnCutEndSecondUp", end.x(), end.y(), W.FEndMs, 1000);
    btnEndSecDown =
        step("-1", "减1秒", "btnCutEndSecondDown", end.x(), end.y() + 11, W.FEndMs, -1000);
}

// Wraps the handlers the window has set, so it has to run after they are in place: one assigned
// later would replace the wrapper and its changes would miss the undo history. The old handler
// goes first, because Record and ShowZoom read the marks it sets.
void TSectionMarking::HookControls() {
    for (TLumSkinButton* b : {W.btnCutStart, W.btnCutEnd}) {
        auto old = b->OnClick;
        b->OnClick = [this, old](QObject* Sender) {
            if (old) old(Sender);
            Record();
        };
    }
    for (TLumSkinButton* b :
         {W.btnCutStartMinUp, W.btnCutStartMinDown, W.btnCutStartSecUp, W.btnCutStartSecDown,
          W.btnCutEndMinUp, W.btnCutEndMinDown, W.btnCutEndSecUp, W.btnCutEndSecDown})
        HookRepeat(b);
    auto changing = W.tbSelectSection->OnChanging;
    W.tbSelectSection->OnChanging = [this, changing](QObject* Sender, TTrackKind Kind) {
        if (changing) changing(Sender, Kind);
        ShowZoom(Kind == tkSliderEnd ? W.FEndMs : W.FStartMs);
    };
    auto changed = W.tbSelectSection->OnChanged;
    W.tbSelectSection->OnChanged = [this, changed](QObject* Sender, TTrackKind Kind) {
        if (changed) changed(Sender, Kind);
        // Snapping comes before Record, so the drag and its snap make a single undo step. An Alt
        // drag leaves the start where it was dropped.
        if (Kind == tkSliderStart && !W.tbSelectSection->AltDrag()) SnapStart();
        Record();
    };
    HookEdits(W.edtCutStartMin, W.edtCutStartSec, true);
    HookEdits(W.edtCutEndMin, W.edtCutEndSec, false);
}

// Lets a held button repeat its step. The press starts FRepeat, whose ticks call OnClick, and the
// release stops it. A button held for the delay and two more intervals makes three steps from the
// timer and none from the release; a short press makes its one step on the click.
void TSectionMarking::HookRepeat(TLumSkinButton* Button) {
    auto old = Button->OnClick;
    Button->OnClick = [this, Button, old](QObject* Sender) {
        if (FRepeated && FRepeating == Button) {
            // The release after a repeat: the steps are made.
            FRepeated = false;
            FRepeating = nullptr;
            return;
        }
        if (old) old(Sender);
        Record();
    };
    Button->OnMouseDown = [this, Button](QObject*, Qt::MouseButton Pressed, Qt::KeyboardModifiers,
                                         int, int) {
        if (Pressed != Qt::LeftButton) return;
        FRepeating = Button;
        // A press whose release brought no click can leave this set; without the reset the next
        // short click would be swallowed.
        FRepeated = false;
        FRepeat->start(kRepeatDelayMs);
    };
    Button->OnMouseUp = [this](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        FRepeat->stop();
    };
}

void TSectionMarking::HookEdits(QLineEdit* Min, QLineEdit* Sec, bool Start) {
    for (QLineEdit* e : {Min, Sec}) {
        e->setReadOnly(false);
        connect(e, &QLineEdit::editingFinished, this,
                [this, e, Min, Sec, Start] { CommitEdit(e, Min, Sec, Start); });
    }
}

// Takes the time typed into either edit of a mark. A text with a colon is a whole time; a plain
// number replaces only the part its edit shows. With the mark at 83500, a 2 in the minutes gives
// 120000 + 23500 = 143500, and a 10 in the seconds gives 60000 + 10000 = 70000.
void TSectionMarking::CommitEdit(QLineEdit* Edit, QLineEdit* Min, QLineEdit* Sec, bool Start) {
    if (!Edit->isModified()) return;  // left without a change: the shown time is rounded
    // Enter and a later loss of focus can both report the end of the same edit; the second then
    // finds nothing modified.
    Edit->setModified(false);
    const int32_t old = Start ? W.FStartMs : W.FEndMs;
    // A start that is not set is negative and counts as 0 for the part that is kept.
    const int32_t kept = std::max(old, 0);
    const QString text = Edit->text().trimmed();
    int32_t ms = -1;
    bool ok = false;
    if (text.contains(QLatin1Char(':'))) {
        ok = ParseTimeText(text, ms);
    } else if (Edit == Min) {
        static const QRegularExpression minutes(QStringLiteral("^\\d{1,3}$"));
        ok = minutes.match(text).hasMatch();
        if (ok) ms = text.toInt() * 60000 + kept % 60000;
    } else if (Edit == Sec) {
        ok = ParseTimeText(text, ms) && ms < 60000;
        if (ok) ms += kept / 60000 * 60000;
    }
    const int32_t length = W.Player->GetLength();
    // An unknown length sets no limit.
    if (ok && length > 0) ok = ms <= length;
    if (!ok || !W.SongLoaded()) {
        // A wrong text gives way to the time it replaced.
        W.ShowStartTime();
        W.ShowEndTime();
        // With no start set, both edits go back to zeros in place of the rejected text.
        if (Start && W.FStartMs < 0) {
            Min->setText(QStringLiteral("00"));
            Sec->setText(QStringLiteral("00.0"));
        }
        return;
    }
    int32_t start = W.FStartMs, end = W.FEndMs;
    if (Start) {
        start = ms;
        // A start typed past the end takes the end along, as a step does.
        if (end != 0 && end < start) end = start;
    } else {
        end = ms;
    }
    SetSection(start, end);
}

void TSectionMarking::CreateKeys() {
    W.installEventFilter(this);
    W.tbSelectSection->installEventFilter(this);
}

// Moves the focused mark by Ms, which may be negative. The start stays between 0 and the end, and
// the end does not go before the start: with marks at 1000 and 1050, a nudge of 100 takes the
// start only to 1050.
void TSectionMarking::NudgeFocusedMark(int32_t Ms) {
    if (!W.SongLoaded() || W.FStartMs < 0) return;
    const int32_t length = W.Player->GetLength();
    const int32_t last = length > 0 ? length : INT32_MAX;
    const auto moved = [Ms](int32_t From, int32_t Low, int32_t High) {
        // The sum is made in 64 bits, so it cannot overflow before it is clamped.
        return static_cast<int32_t>(std::clamp<int64_t>(int64_t{From} + Ms, Low, High));
    };
    // The upper bound is raised to the start if needed, since std::clamp requires that it is not
    // below the lower one.
    if (W.tbSelectSection->FocusedMark() == tkSliderEnd)
        SetSection(W.FStartMs, moved(W.FEndMs, W.FStartMs, std::max(last, W.FStartMs)));
    else
        SetSection(moved(W.FStartMs, 0, std::max(W.FEndMs, 0)), W.FEndMs);
}

// Handles the arrow keys on the section bar and the undo, mark and preview keys on the window.
// Returning true consumes the key; false lets the watched widget handle it.
bool TSectionMarking::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() != QEvent::KeyPress) return QObject::eventFilter(Watched, Event);
    auto* key = static_cast<QKeyEvent*>(Event);
    // Keys of the numeric keypad carry this modifier; without it they match the same cases as the
    // main keys.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (Watched == W.tbSelectSection) {
        // Other combinations, such as Ctrl+Z, are let through, so they can still reach the
        // window's part below.
        if (mods != Qt::NoModifier && mods != Qt::ShiftModifier) return false;
        const int32_t step = mods == Qt::ShiftModifier ? kShiftNudgeMs : kNudgeMs;
        switch (key->key()) {
            case Qt::Key_Right:
            case Qt::Key_Up:
                if (W.tbSelectSection->isEnabled()) NudgeFocusedMark(step);
                return true;
            case Qt::Key_Left:
            case Qt::Key_Down:
                if (W.tbSelectSection->isEnabled()) NudgeFocusedMark(-step);
                return true;
            default:
                return false;
        }
    }
    if (Watched != &W) return QObject::eventFilter(Watched, Event);
    auto click = [](TLumSkinButton* B) {
        // A hidden or disabled button does not react, but its key is consumed all the same.
        if (B->isEnabled() && B->isVisible()) B->Click();
        return true;
    };
    if (mods == Qt::ControlModifier && key->key() == Qt::Key_Z) {
        Undo();
        return true;
    }
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && key->key() == Qt::Key_Z) {
        Redo();
        return true;
    }
    if (mods != Qt::NoModifier) return false;
    // Keys that reach the window were not taken by the focused control.
    switch (key->key()) {
        case Qt::Key_I:
        case Qt::Key_BracketLeft:
            return click(W.btnCutStart);
        case Qt::Key_O:
        case Qt::Key_BracketRight:
            return click(W.btnCutEnd);
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter in an edit confirms the edit, not a preview.
            if (qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr) return false;
            return click(W.btnListenRing);
        default:
            return false;
    }
}

// ---- snapping

bool TSectionMarking::OpenReader() {
    // Keeps one reader for the open song and opens it again only when the file has changed. A
    // failure leaves FReader empty, so the next call tries again.
    const std::string file = W.FSongFile.toStdString();
    if (FReader && FReaderFile == file) return true;
    FReader = std::make_unique<TSongReader>();
    std::string error;
    // The scan's frame index of the song: the reader does not index the file again.
    if (file.empty() || !FReader->Open(file, error, FScan->FrameIndex(file)) ||
        FReader->Info().SampleRate <= 0) {
        // A sample rate of zero or less counts as a failure too, because FrameToMs divides by it.
        FReader.reset();
        return false;
    }
    FReaderFile = file;
    return true;
}

// Needs a successful OpenReader first, as FrameToMs does. At 44100 Hz, 500 ms is frame 22050.
int64_t TSectionMarking::MsToFrame(int32_t Ms) const {
    return static_cast<int64_t>(
        std::llround(static_cast<double>(Ms) * FReader->Info().SampleRate / 1000.0));
}

// Rounds to the nearest millisecond, so a mark can lie up to half a millisecond from the frame
// that was found.
int32_t TSectionMarking::FrameToMs(int64_t Frame) const {
    return static_cast<int32_t>(
        std::llround(static_cast<double>(Frame) * 1000.0 / FReader->Info().SampleRate));
}

// Uses ShowSection and leaves the undo step to the Record that follows in the bar's handler. A
// start that snaps past the end takes the end along.
void TSectionMarking::SnapStart() {
    if (W.FStartMs < 0 || !OpenReader()) return;
    std::string error;
    const int32_t ms = SnapStartMs(*FReader, W.FStartMs, error);
    if (ms != W.FStartMs) ShowSection(ms, std::max(W.FEndMs, ms));
}

void TSectionMarking::MoveToQuietPoint() {
    if (!W.SongLoaded() || !OpenReader()) return;
    const bool end = W.tbSelectSection->FocusedMark() == tkSliderEnd;
    // The focused mark is the one that moves; a start that is not set has nothing to align.
    const int32_t from = end ? W.FEndMs : W.FStartMs;
    if (from < 0) return;
    std::string error;
    const int64_t frame = SnapToQuietPoint(*FReader, MsToFrame(from), error);
    if (frame < 0) return;
    int32_t ms = FrameToMs(frame);
    const int32_t length = W.Player->GetLength();
    // Keeps the mark within the length the player reports, even if the reader finds a point beyond
    // it.
    if (length > 0) ms = std::min(ms, length);
    if (end)
        SetSection(W.FStartMs, std::max(ms, W.FStartMs));
    else
        SetSection(ms, std::max(W.FEndMs, ms));
}

// ---- suggestion

void TSectionMarking::StopSuggest() {
    ++FSuggestGeneration;  // a result on its way is for a song no longer open
    FSuggestCancel = true;
    // The flag is cleared only after the join; any earlier, the worker could miss the request to
    // stop.
    if (FSuggestThread.joinable()) FSuggestThread.join();
    FSuggestCancel = false;
    // The queued result that would enable the button is ignored once the generation has changed,
    // so the button is enabled here.
    if (btnSuggest != nullptr) btnSuggest->setEnabled(W.SongLoaded());
}

// Searches the song on a worker with a reader of its own, then sets the section and starts the
// preview on the window thread.
void TSectionMarking::Suggest() {
    if (!W.SongLoaded() || Suggesting()) return;
    // An earlier worker must be joined before FSuggestThread is assigned, since assigning to a
    // joinable std::thread ends the program.
    StopSuggest();
    FSuggestDone = false;
    // Taken after StopSuggest has raised the counter, so this run carries the current number until
    // the next stop.
    const int generation = FSuggestGeneration;
    const std::string file = W.FSongFile.toStdString();
    btnSuggest->setEnabled(false);
    FSuggestThread = std::thread([this, generation, file] {
        TSongReader song;
        TSection section;
        std::string error;
        const bool ok =
            song.Open(file, error) && SuggestSection(song, section, error, 30000, &FSuggestCancel);
        FSuggestDone = true;
        QMetaObject::invokeMethod(
            this,
            [this, generation, ok, section, error] {
                // This test and the increment in StopSuggest both run on the window thread, so the
                // counter needs no lock.
                if (generation != FSuggestGeneration) return;
                // Posting this call is the worker's last act, so the join has next to nothing to
                // wait for.
                if (FSuggestThread.joinable()) FSuggestThread.join();
                btnSuggest->setEnabled(true);
                if (!ok || section.EndMs <= section.StartMs) {
                    W.Dialogs->Information(
                        &W, Utf8Text("没有找到推荐片段：") + QString::fromStdString(error));
                    return;
                }
                const int32_t length = W.Player->GetLength();
                const int32_t end = length > 0 ? std::min(section.EndMs, length) : section.EndMs;
                // Setting it through SetSection lets Undo bring back the section from before the
                // suggestion.
                SetSection(section.StartMs, end);
                W.btnListenRingClick();
            },
            Qt::QueuedConnection);
    });
}

}  // namespace celdomo
