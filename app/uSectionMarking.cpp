/*
 * Turns what the user does with the cut fields, the step buttons and the section bar into changes
 * of the session's start and end marks, and draws the waveform and the close-up strip around them.
 * Input ends in a session call, and the session answers through the listener, which moves the
 * strip to the changed mark. The overview scan is polled by a timer on the window thread, while
 * close-up peaks are read on a thread of their own and handed back by queued calls. The
 * constructor must have built the buttons, the snap row and the suggestion before a song is
 * opened.
 */
#include "app/uSectionMarking.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "analysis/uChorusFinder.h"
#include "analysis/uSnap.h"
#include "app/uDialogs.h"
#include "app/uSnapRow.h"
#include "app/uSuggestion.h"
#include "app/uWindowTexts.h"
#include "app/ufrmMainLayout.h"
#include "player/uPlayer.h"
#include "ring/uRingRules.h"
#include "skin/uDefaultSkin.h"
#include "skin/uLumSkinButton.h"
#include "skin/uSectionTrackBar.h"
#include "translations/uLanguage.h"

namespace celdomo {

namespace {

// Milliseconds of a typed fraction: "5" is 500, "25" 250, "250" 250.
int32_t FractionMs(const QString& Digits) {
    // Padding with two zeros and cutting to three digits scales by place: "05" becomes "0500",
    // then "050", which is 50 ms.
    if (Digits.isEmpty()) return 0;
    return (Digits + QStringLiteral("00")).left(3).toInt();
}

}  // namespace

// Reads "m:ss.fff" or plain seconds and writes Ms only on success, so a caller's value survives a
// wrong text. "1:05.3" gives 60000 + 5000 + 300 = 65300. Seconds above 59 match neither pattern,
// so "75" is refused. With at most three digits of minutes the result stays below 60000000 and
// fits an int32_t.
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
    // Tried only after the form with a colon failed; a text without a colon is seconds alone, so
    // "7.5" gives 7500.
    m = seconds.match(t);
    if (m.hasMatch()) {
        Ms = m.captured(1).toInt() * 1000 + FractionMs(m.captured(2));
        return true;
    }
    return false;
}

// The order matters: the scan exists before the zoom thread that reads through it, and the
// listener comes last, when the strip and timers that SectionChanged needs are there.
TSectionMarking::TSectionMarking(TRingSession& Session, TPlayer& Player, TDialogs& Dialogs,
                                 const TMarkingWidgets& Widgets)
    : QObject(Widgets.Window), W(Widgets), FPlayer(Player), FDialogs(Dialogs), FSession(Session) {
    FScan = std::make_unique<TWaveformScan>();
    FPoll = new QTimer(this);
    FPoll->setInterval(kPollMs);
    connect(FPoll, &QTimer::timeout, this, &TSectionMarking::PollScan);
    FRepeat = new QTimer(this);
    connect(FRepeat, &QTimer::timeout, this, [this] {
        // Stops the repeat when the held button has been disabled meanwhile, for instance by a
        // step that changed the window's state.
        if (FRepeating == nullptr || !FRepeating->isEnabled() || !FRepeating->OnClick) {
            FRepeat->stop();
            return;
        }
        // The first tick comes after the longer kRepeatDelayMs set by the press; from here on the
        // ticks follow at the repeat pace.
        FRepeat->setInterval(kRepeatIntervalMs);
        // Cleared around the call because the button's OnClick takes a set FRepeated for the
        // release and would skip the step.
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
    Zoom = new TLumZoomStrip(W.Window);
    Zoom->setObjectName(QStringLiteral("zoomStrip"));
    Zoom->setGeometry(460, 100, 220, 40);
    Zoom->SetColors(DefaultSkin::Accent(), DefaultSkin::Text(), DefaultSkin::Band(),
                    DefaultSkin::Line());
    Zoom->hide();
    FZoomHide = new QTimer(this);
    FZoomHide->setSingleShot(true);
    FZoomHide->setInterval(kZoomShownMs);
    connect(FZoomHide, &QTimer::timeout, Zoom, &QWidget::hide);
    FZoomThread = std::thread([this] { ZoomLoop(); });
    FListener = FSession.Listen([this](const TSessionChange& Change) { SectionChanged(Change); });
}

// Takes things down against the order of their use: no more session changes first, then the zoom
// thread, and the scan last because that thread calls FScan->Detail. The join waits for a read
// already under way.
TSectionMarking::~TSectionMarking() {
    FSession.Unlisten(FListener);
    {
        // The flag is set under the lock so that the thread cannot miss it between testing its
        // condition and going to sleep, which would leave the join waiting for ever.
        const std::lock_guard<std::mutex> hold(FZoomLock);
        FZoomStop = true;
    }
    FZoomWake.notify_all();
    FZoomThread.join();
    FSuggestion.reset();
    FSnapRow.reset();
    FScan.reset();  // cancels the scan and waits for its threads
}

bool TSectionMarking::SongLoaded() const { return !FPlayer.FileName().empty(); }

// Setting a field's text also clears its modified mark, so CommitEdit does not take these rounded
// times for typed ones.
void TSectionMarking::ShowTimes() {
    W.edtCutStartMin->setText(MinutesText(FSession.StartMs()));
    W.edtCutStartSec->setText(TenthsText(FSession.StartMs()));
    W.edtCutEndMin->setText(MinutesText(FSession.EndMs()));
    W.edtCutEndSec->setText(TenthsText(FSession.EndMs()));
}

// ---- waveform

void TSectionMarking::SongOpened() {
    // Later changes are compared with this section, so the marks of the song before do not count
    // as a move.
    FLast = FSession.Section();
    btnQuietPoint->setEnabled(true);
    FSuggestion->SongOpened();
    FSnapRow->SongOpened();
    const std::string file = FSession.Song().File;
    if (file == FScannedFile) return;  // opened again to play: the picture stays
    // From here on the song is a new one: the old reader and picture go before the scan starts, so
    // nothing of the former song is shown or snapped to.
    FScannedFile = file;
    FReader.reset();
    FScanDone = false;
    W.tbSelectSection->SetPeaks({}, {});
    // -1 means that no slice has been seen yet; PollScan puts the measured delay here once.
    FFirstPeaksDelayMs = -1;
    FScanClock.start();
    FScan->Start(file);
    // Soon after the first slices are in, so the picture starts to fill at once.
    FPoll->start(kFirstPollMs);
}

void TSectionMarking::SongFailed() {
    StopSuggest();
    FPoll->stop();
    // Forgetting the name makes SongOpened scan again even if the same file is opened next.
    FScannedFile.clear();
    FReader.reset();
    W.tbSelectSection->SetPeaks({}, {});
    Zoom->hide();
    btnQuietPoint->setEnabled(false);
    btnSuggest->setEnabled(false);
}

// Each tick takes a whole snapshot and replaces the whole picture, so a late or missed tick loses
// nothing.
void TSectionMarking::PollScan() {
    const TWaveformSnapshot s = FScan->Snapshot();
    std::vector<float> mins(s.Peaks.size()), maxs(s.Peaks.size()), rms(s.Peaks.size());
    for (size_t i = 0; i < s.Peaks.size(); ++i) {
        mins[i] = s.Peaks[i].Min;
        maxs[i] = s.Peaks[i].Max;
        rms[i] = s.Peaks[i].Rms;
    }
    W.tbSelectSection->SetPeaks(mins, maxs, rms);
    // Three floats are kept for each peak, so 1000 peaks count as 12000 bytes.
    FOverviewBytes = static_cast<int64_t>(s.Peaks.size() * 3 * sizeof(float));
    // Runs once for each scan, at the first filled slice, and changes from the quick first poll to
    // the usual interval.
    if (s.SlicesFilled > 0 && FFirstPeaksDelayMs < 0) {
        FFirstPeaksDelayMs = FScanClock.elapsed();
        FPoll->setInterval(kPollMs);
    }
    // Tested after the peaks were passed on, so the picture of the finished scan is shown before
    // the timer stops.
    if (s.Finished) {
        FScanDone = true;
        FPoll->stop();
    }
}

void TSectionMarking::ShowPlayTime(int32_t PlayMs) {
    const int32_t length = FPlayer.GetLength();
    // The position is scaled to the bar's own range; -1 is passed while the length is not known.
    W.tbSelectSection->SetPlayPosition(
        length > 0 ? MsToPosition(PlayMs, W.tbSelectSection->Max(), length) : -1);
}

// ---- zoom strip

void TSectionMarking::ShowZoom(int32_t Ms) {
    // Shows the stretch around Ms and asks the zoom thread for its peaks when the strip has none.
    // A mark not set yet (below 0) or a song without a length shows nothing.
    const int32_t length = FPlayer.GetLength();
    if (!SongLoaded() || length <= 0 || Ms < 0) return;
    // The view is centred on the mark but pushed back inside the song. If the reach were 1000 in a
    // song of 10000 ms, a mark at 9800 would give 8000 to 10000. The inner max keeps the upper
    // bound from falling below 0 in a song shorter than the view, where std::clamp would be
    // undefined.
    const int32_t start = std::clamp(Ms - kZoomReachMs, 0, std::max(0, length - 2 * kZoomReachMs));
    const int32_t end = std::min(start + 2 * kZoomReachMs, length);
    Zoom->SetView(start, end, Ms);
    Zoom->show();
    Zoom->raise();
    // Starting the running timer again restarts its time, so the strip stays while the mark keeps
    // moving.
    FZoomHide->start();
    if (!Zoom->PeakMins().empty()) return;  // the same stretch: its peaks are there
    {
        const std::lock_guard<std::mutex> hold(FZoomLock);
        // There is one place for a request, not a queue: a newer one overwrites one not yet taken,
        // so a fast series of moves does not leave a backlog of reads.
        FZoomRequest = {FSession.Song().File, start, end, Zoom->width() - 2};
        FZoomPending = true;
    }
    FZoomWake.notify_all();
}

// Body of the zoom thread. It sleeps until a request or the stop, reads the peaks without holding
// the lock, so ShowZoom never waits for a read, and leaves the drawing to the window thread.
void TSectionMarking::ZoomLoop() {
    for (;;) {
        TZoomRequest request;
        {
            std::unique_lock<std::mutex> hold(FZoomLock);
            // The condition is tested again after each wake, which covers spurious wakes and a
            // request made while the last one was being read.
            FZoomWake.wait(hold, [this] { return FZoomPending || FZoomStop; });
            // The stop goes before a pending request, so closing does not begin another read.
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
        // Widgets may be touched only on the window thread, so the peaks travel there in a queued
        // call. Qt drops calls still queued when this object is destroyed.
        QMetaObject::invokeMethod(
            this,
            [this, request, mins = std::move(mins), maxs = std::move(maxs)] {
                // Another song may have been opened while the peaks were read; peaks of the old
                // file are thrown away.
                if (request.File == FSession.Song().File)
                    Zoom->SetPeaks(request.StartMs, request.EndMs, mins, maxs);
            },
            Qt::QueuedConnection);
    }
}

// ---- the zoom strip follows the marks

void TSectionMarking::SectionChanged(const TSessionChange& Change) {
    // Follows the marks for typing, steps, keys and snaps, but not for an opening, the history or
    // a drag.
    if (!Change.Section) return;
    const TSessionSection now = FSession.Section();
    const bool user = Change.Cause != TSectionCause::SongOpened &&
                      Change.Cause != TSectionCause::History && Change.Cause != TSectionCause::Drag;
    // The start is shown if it moved, even when the end moved too; otherwise the end is shown.
    if (user) ShowZoom(now.StartMs != FLast.StartMs ? now.StartMs : now.EndMs);
    // Kept for the causes that show no strip as well, or the next change would be compared with an
    // outdated section.
    FLast = now;
}

// ---- controls

void TSectionMarking::CreateButtons() {
    const QString style = QStringLiteral(
                              "QPushButton, QToolButton { color: %1; background: %2; border: 1px "
                              "solid %3; border-radius: 3px; padding: 0; }"
                              "QPushButton:checked { color: %2; background: %1; }"
                              "QPushButton:disabled { color: %4; }")
                              .arg(DefaultSkin::Accent().name(), DefaultSkin::Body().name(),
                                   DefaultSkin::Line().name(), DefaultSkin::MutedText().name());
    auto button = [&](const char* Text, const char* Name, QRect Geometry) {
        auto* b = new QPushButton(Utf8Text(Text), W.Window);
        b->setObjectName(QString::fromLatin1(Name));
        b->setGeometry(Geometry);
        b->setStyleSheet(style);
        b->setCursor(Qt::PointingHandCursor);
        // A child added to a window that is already visible stays hidden until it is shown.
        b->show();
        return b;
    };
    btnSuggest = button("推荐片段", "btnSuggest", QRect(525, kMarkingY, 54, 20));
    btnSuggest->setToolTip(Utf8Text("把片段设为歌曲里最常重复的一段并试听"));
    btnSuggest->setEnabled(false);
    btnLoop = button("循环试听", "btnLoop", QRect(525, kMarkingY + 23, 54, 20));
    btnLoop->setCheckable(true);
    btnQuietPoint = button("对齐静音点", "btnQuietPoint", QRect(590, kMarkingY + 50, 90, 20));
    btnQuietPoint->setToolTip(Utf8Text("把选中的标记移到附近最安静的地方"));
    btnQuietPoint->setEnabled(false);
    connect(btnSuggest, &QPushButton::clicked, this, &TSectionMarking::Suggest);
    // The song line the window writes at each opening, which the tempo joins.
    auto* songInfo = W.Window->findChild<QLabel*>(QStringLiteral("lblSongInfo"));
    FSnapRow = std::make_unique<TSnapRow>(*W.Window, kSnapRowY, FSession, *songInfo);
    // The reader stays owned here: the pointer given out ends when FReader is reset, as at the
    // opening of another song.
    FSnapRow->OpenReader = [this] { return OpenReader() ? FReader.get() : nullptr; };
    FSuggestion = std::make_unique<TSuggestion>(
        nullptr, FSession, *W.tbSelectSection, *btnSuggest,
        [this] {
            // Looked up at the time of the call, so OnSuggested may be set after construction or
            // not at all.
            if (OnSuggested) OnSuggested();
        },
        [this](const QString& Text) { FDialogs.Information(W.Window, Text); });
    connect(btnQuietPoint, &QPushButton::clicked, this, &TSectionMarking::MoveToQuietPoint);

    QFont small = W.Window->font();
    small.setPixelSize(9);
    auto step = [&](const char* Text, const char* Tip, const char* Name, int X, int Y, bool End,
                    int32_t Step) {
        auto* b = new QToolButton(W.Window);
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
        // A press starts one undo step; the button's repeats while it is held belong to it.
        FToolGestures[b] = 0;
        // A filter sees the press before the button does, so the new gesture is stored before the
        // first click uses it. The 0 above is only a start value.
        b->installEventFilter(this);
        connect(b, &QToolButton::clicked, this,
                [this, b, End, Step] { FSession.StepMark(End, Step, FToolGestures[b]); });
        return b;
    };
    // The pairs stand 63 pixels right of the left edge of their seconds field, the lower button 11
    // pixels down, which is the height of one.
    const QPoint start = W.edtCutStartSec->pos() + QPoint(63, 0);
    const QPoint end = W.edtCutEndSec->pos() + QPoint(63, 0);
    btnStartSecUp = step("+1", "加1秒", "btnCutStartSecondUp", start.x(), start.y(), false, 1000);
    btnStartSecDown =
        step("-1", "减1秒", "btnCutStartSecondDown", start.x(), start.y() + 11, false, -1000);
    btnEndSecUp = step("+1", "加1秒", "btnCutEndSecondUp", end.x(), end.y(), true, 1000);
    btnEndSecDown = step("-1", "减1秒", "btnCutEndSecondDown", end.x(), end.y() + 11, true, -1000);
}

void TSectionMarking::HookControls() {
    // The buttons beside the seconds move by a tenth (100 ms); the whole seconds belong to the
    // tool buttons made in CreateButtons. The flag here is true for the end mark, while the one
    // HookEdits takes is true for the start.
    const std::tuple<TLumSkinButton*, bool, int32_t> steps[] = {
        {W.btnCutStartMinUp, false, 60000}, {W.btnCutStartMinDown, false, -60000},
        {W.btnCutStartSecUp, false, 100},   {W.btnCutStartSecDown, false, -100},
        {W.btnCutEndMinUp, true, 60000},    {W.btnCutEndMinDown, true, -60000},
        {W.btnCutEndSecUp, true, 100},      {W.btnCutEndSecDown, true, -100}};
    for (const auto& [button, end, step] : steps) HookRepeat(button, end, step);
    HookEdits(W.edtCutStartMin, W.edtCutStartSec, true);
    HookEdits(W.edtCutEndMin, W.edtCutEndSec, false);
}

// Gives a skin button a repeat while it is held. The press starts the timer, whose ticks call
// OnClick, and the release calls OnClick once more. FRepeating and FRepeated, shared by all these
// buttons, tell a tick from a release.
void TSectionMarking::HookRepeat(TLumSkinButton* Button, bool End, int32_t StepMs) {
    Button->OnClick = [this, Button, End, StepMs](QObject*) {
        // Without this a long press would make one step too many when let go; after a short press
        // FRepeated is still false and the click makes its step.
        if (FRepeated && FRepeating == Button) {
            // The release after a repeat: the steps are made.
            FRepeated = false;
            FRepeating = nullptr;
            return;
        }
        // A click by the keyboard or a script is a step of its own.
        const uint64_t gesture = FRepeating == Button ? FHoldGesture : FSession.NewGesture();
        FSession.StepMark(End, StepMs, gesture);
    };
    Button->OnMouseDown = [this, Button](QObject*, Qt::MouseButton Pressed, Qt::KeyboardModifiers,
                                         int, int) {
        if (Pressed != Qt::LeftButton) return;
        FRepeating = Button;
        FRepeated = false;
        // One gesture for the whole hold, so that its steps are undone together.
        FHoldGesture = FSession.NewGesture();
        FRepeat->start(kRepeatDelayMs);
    };
    Button->OnMouseUp = [this](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        FRepeat->stop();
    };
}

void TSectionMarking::HookEdits(QLineEdit* Min, QLineEdit* Sec, bool Start) {
    for (QLineEdit* e : {Min, Sec}) {
        e->setReadOnly(false);
        // Made as a read-only display: a field that takes typing takes the focus too (a
        // click gives the caret, Tab reaches it).
        e->setFocusPolicy(Qt::StrongFocus);
        // The signal comes on Enter and again when the focus leaves, changed or not; CommitEdit
        // sorts out which of these is an edit.
        connect(e, &QLineEdit::editingFinished, this,
                [this, e, Min, Sec, Start] { CommitEdit(e, Min, Sec, Start); });
    }
}

void TSectionMarking::CommitEdit(QLineEdit* Edit, QLineEdit* Min, QLineEdit* Sec, bool Start) {
    if (!Edit->isModified()) return;  // left without a change: the shown time is rounded
    // Cleared before the section changes, so the second signal, when the focus leaves after Enter,
    // does not commit the same text again.
    Edit->setModified(false);
    const int32_t old = Start ? FSession.StartMs() : FSession.EndMs();
    // A mark not set yet is negative; it counts as 0 when the untouched part of the time is taken
    // over.
    const int32_t kept = std::max(old, 0);
    const QString text = Edit->text().trimmed();
    int32_t ms = -1;
    bool ok = false;
    // A text with a colon is a whole time in either field and replaces both minutes and seconds.
    if (text.contains(QLatin1Char(':'))) {
        ok = ParseTimeText(text, ms);
    } else if (Edit == Min) {
        static const QRegularExpression minutes(QStringLiteral("^\\d{1,3}$"));
        ok = minutes.match(text).hasMatch();
        // Keeps the seconds of the mark, down to the millisecond: with the mark at 83400, typing
        // "2" gives 120000 + 23400 = 143400.
        if (ok) ms = text.toInt() * 60000 + kept % 60000;
    } else if (Edit == Sec) {
        ok = ParseTimeText(text, ms) && ms < 60000;
        // The integer division keeps the whole minutes of the mark: with the mark at 83400, typing
        // "7.5" gives 7500 + 60000 = 67500.
        if (ok) ms += kept / 60000 * 60000;
    }
    const int32_t length = FPlayer.GetLength();
    // A time equal to the length is accepted; while the length is unknown there is no upper limit
    // here.
    if (ok && length > 0) ok = ms <= length;
    if (!ok || !SongLoaded()) {
        // A wrong text gives way to the time it replaced.
        ShowTimes();
        // Without a start the fields show zero rather than a text made from a negative time.
        if (Start && FSession.StartMs() < 0) {
            Min->setText(QStringLiteral("00"));
            Sec->setText(QStringLiteral("00.0"));
        }
        return;
    }
    if (Start)
        FSession.SetSection(ms, FSession.EndMs(), TSectionCause::TypeStart);
    else
        FSession.SetSection(FSession.StartMs(), ms, TSectionCause::TypeEnd);
}

void TSectionMarking::CreateKeys() {
    // The window's own keys are actions (uMainActions); the bar's keys are the marking's.
    W.tbSelectSection->installEventFilter(this);
}

// Adds Ms to the mark that has the bar's focus. The sum is not limited here and may lie before 0
// or after the end when it reaches the session.
void TSectionMarking::NudgeFocusedMark(int32_t Ms) {
    const bool end = W.tbSelectSection->FocusedMark() == tkSliderEnd;
    MoveFocusedMark((end ? FSession.EndMs() : FSession.StartMs()) + Ms);
}

void TSectionMarking::MoveFocusedMark(int32_t Ms) {
    if (!SongLoaded()) return;
    FSession.MoveMarkByKey(W.tbSelectSection->FocusedMark() == tkSliderEnd, Ms);
}

// Serves the section bar and the small step buttons. Mouse events and button presses are only
// watched and go on to the widget; the bar's keys handled here return true, so the bar does not
// act on them a second time.
bool TSectionMarking::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == W.tbSelectSection &&
        (Event->type() == QEvent::MouseButtonPress || Event->type() == QEvent::MouseMove)) {
        // Shift at any moment of a drag keeps the mark where it is dropped. Alt does too, where
        // the window manager leaves it to the window.
        const bool shift = (static_cast<QMouseEvent*>(Event)->modifiers() & Qt::ShiftModifier) != 0;
        // The press sets the flag anew and a move can only turn it on, so Shift held for a moment
        // counts until the next press. KeepDrop reads it after the drag.
        if (Event->type() == QEvent::MouseButtonPress) FShiftDrag = shift;
        if (shift) FShiftDrag = true;
        return QObject::eventFilter(Watched, Event);
    }
    if (const auto tool = FToolGestures.find(Watched); tool != FToolGestures.end()) {
        // Auto-repeated key presses are left out, so holding a key on the button stays within one
        // gesture.
        const bool press =
            Event->type() == QEvent::MouseButtonPress ||
            (Event->type() == QEvent::KeyPress && !static_cast<QKeyEvent*>(Event)->isAutoRepeat());
        if (press) tool->second = FSession.NewGesture();
        return QObject::eventFilter(Watched, Event);
    }
    if (Event->type() != QEvent::KeyPress) return QObject::eventFilter(Watched, Event);
    auto* key = static_cast<QKeyEvent*>(Event);
    // Arrows of the number pad carry this modifier; without removing it they would be refused
    // below.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (Watched == W.tbSelectSection) {
        // Combinations with Ctrl or Alt pass on untouched, so they stay free for other handlers.
        if (mods != Qt::NoModifier && mods != Qt::ShiftModifier) return false;
        const int32_t step = mods == Qt::ShiftModifier ? kShiftNudgeMs : kNudgeMs;
        const int32_t length = std::max(FPlayer.GetLength(), 0);
        const bool end = W.tbSelectSection->FocusedMark() == tkSliderEnd;
        const int32_t at = end ? FSession.EndMs() : FSession.StartMs();
        // A page is a tenth of the song, as on the other bars.
        const int32_t page = std::max(length / 10, kShiftNudgeMs);
        if (!W.tbSelectSection->isEnabled()) return false;
        switch (key->key()) {
            case Qt::Key_Home:
                MoveFocusedMark(0);
                return true;
            case Qt::Key_End:
                // With no known length the mark is sent to where it already is.
                MoveFocusedMark(length > 0 ? length : at);
                return true;
            case Qt::Key_PageUp:
                MoveFocusedMark(at + page);
                return true;
            case Qt::Key_PageDown:
                MoveFocusedMark(at - page);
                return true;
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
    return QObject::eventFilter(Watched, Event);
}

// ---- snapping

bool TSectionMarking::OpenReader() {
    const std::string file = FSession.Song().File;
    // The open reader is kept as long as the song stays the same, so repeated snaps do not open
    // the file again.
    if (FReader && FReaderFile == file) return true;
    FReader = std::make_unique<TSongReader>();
    std::string error;
    // The scan's frame index of the song: the reader does not index the file again.
    if (file.empty() || !FReader->Open(file, error, FScan->FrameIndex(file)) ||
        FReader->Info().SampleRate <= 0) {
        // A failed opening leaves no reader behind, and a later call tries again. A sample rate of
        // 0 counts as failure because FrameToMs divides by it.
        FReader.reset();
        return false;
    }
    FReaderFile = file;
    return true;
}

int64_t TSectionMarking::MsToFrame(int32_t Ms) const {
    return static_cast<int64_t>(
        std::llround(static_cast<double>(Ms) * FReader->Info().SampleRate / 1000.0));
}

int32_t TSectionMarking::FrameToMs(int64_t Frame) const {
    return static_cast<int32_t>(
        std::llround(static_cast<double>(Frame) * 1000.0 / FReader->Info().SampleRate));
}

bool TSectionMarking::KeepDrop() const { return FShiftDrag || W.tbSelectSection->AltDrag(); }

void TSectionMarking::SnapStart(uint64_t Gesture) {
    // Moves the start in up to two stages and hands the caller's Gesture on, so the snap can share
    // the undo step of the action before it.
    if (FSession.StartMs() < 0 || !OpenReader()) return;
    std::string error;
    int32_t from = FSession.StartMs();
    // To the beat or the bar first; then to the zero crossing next to it, so it starts clean.
    if (const TSnapMode mode = FSnapRow->Mode(); mode != TSnapMode::ZeroCrossing) {
        const int64_t frame = MsToFrame(from);
        const int64_t beat = mode == TSnapMode::Beat ? SnapToBeat(*FReader, frame, error)
                                                     : SnapToBar(*FReader, frame, error);
        // A negative result means no beat or bar was found; the zero crossing is then looked for
        // from the mark itself.
        if (beat >= 0) from = std::max(0, FrameToMs(beat));
    }
    const int32_t ms = SnapStartMs(*FReader, from, error);
    // A start already in place sends no change, so the listeners are not called for nothing.
    if (ms != FSession.StartMs())
        FSession.SetSection(ms, FSession.EndMs(), TSectionCause::Snap, Gesture);
}

// Works on the mark with the bar's focus, whatever the snap mode, and leaves it alone when it is
// not set or no quiet point is found.
void TSectionMarking::MoveToQuietPoint() {
    if (!SongLoaded() || !OpenReader()) return;
    const bool end = W.tbSelectSection->FocusedMark() == tkSliderEnd;
    const int32_t from = end ? FSession.EndMs() : FSession.StartMs();
    if (from < 0) return;
    std::string error;
    const int64_t frame = SnapToQuietPoint(*FReader, MsToFrame(from), error);
    if (frame < 0) return;
    // The session keeps the mark in the song and the end after the start.
    const int32_t ms = FrameToMs(frame);
    if (end)
        FSession.SetSection(FSession.StartMs(), ms, TSectionCause::Snap);
    else
        FSession.SetSection(ms, FSession.EndMs(), TSectionCause::Snap);
}

// ---- suggestion

void TSectionMarking::StopSuggest() {
    // The pointer is empty before CreateButtons has run and after the destructor has reset it,
    // hence the test here and in Suggesting.
    if (FSuggestion) FSuggestion->Cancel();
}

void TSectionMarking::Suggest() {
    if (SongLoaded()) FSuggestion->Click();
}

bool TSectionMarking::Suggesting() const { return FSuggestion && FSuggestion->Busy(); }

}  // namespace celdomo
