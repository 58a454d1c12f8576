// Finding and marking the section in the main window: the waveform in the section bar, typed
// times, held step buttons, undo and redo, snapping, the quiet point, the suggestion, the
// marking keys and the looping preview.
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <cmath>

#include "analysis/uChorusFinder.h"
#include "analysis/uSnap.h"
#include "app/uSectionMarking.h"
#include "ring/uRingRules.h"
#include "skin/uDefaultSkin.h"
#include "tests/app/uAppTestKit.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

// Defined here because M_PI isn't part of standard C++, so some compilers don't offer it without
// extra settings.
constexpr double kPi = 3.14159265358979323846;

// A mono 16-bit song of Seconds at Rate whose sample i is Wave(i) (a fraction of full scale).
template <typename F>
std::string WriteSong(const TTempDir& Dir, const std::string& Name, double Seconds, int32_t Rate,
                      F Wave) {
    TPcm pcm{Rate, 1, 16, {}};
    // The cast drops a partial last frame, so Seconds * Rate should come out whole where the exact
    // length matters: 20 s at 8000 gives 160000 frames.
    const int64_t frames = static_cast<int64_t>(Seconds * Rate);
    pcm.Samples.resize(static_cast<size_t>(frames));
    // Full scale is 32767, so Wave has to stay within -1 to 1 to fit 16 bits; 0.6 becomes 19660.
    // lround rounds to the nearest step, and the snapping test repeats this same sum to know the
    // signs in the file.
    for (int64_t i = 0; i < frames; ++i)
        pcm.Samples[static_cast<size_t>(i)] = static_cast<int32_t>(std::lround(Wave(i) * 32767));
    const std::string path = Dir.File(Name);
    WriteWav(path, pcm);
    return path;
}

// A slow sine: sign changes 25 ms apart, none of them on a whole millisecond.
constexpr int32_t kSlowRate = 44100;
// The phase of 0.3 moves the crossings off frame 0: they fall about 2.4 ms before each multiple of
// 25 ms, the first near 22.6 ms.
double SlowWave(int64_t I) { return 0.6 * std::sin(2 * kPi * 20.0 * I / kSlowRate + 0.3); }
// A tone with a change of sign every 71 frames or so: some whole millisecond near any mark
// starts next to one, few do.
double ToneWave(int64_t I) { return 0.6 * std::sin(2 * kPi * 311.3 * I / kSlowRate + 1.1); }

// Keyboard focus needs an active window, so tests that type or press keys call this first. A
// failing QVERIFY here returns only from this helper: the failure is recorded, but the calling
// test runs on.
void ShowActive(TfrmMain& W) {
    W.show();
    W.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&W));
}

// Types Text into Edit as a user does (all of it replaced) and ends with Enter.
void Type(QLineEdit* Edit, const QString& Text) {
    Edit->setFocus();
    // With everything selected, the first character typed replaces the old text; otherwise the new
    // text would be mixed into it at the cursor.
    Edit->selectAll();
    QTest::keyClicks(Edit, Text);
    QTest::keyClick(Edit, Qt::Key_Return);
}

// grab() renders the widget even while the window isn't shown, so the waveform test gets by
// without ShowActive. The step to QImage is what allows single pixels to be read.
QImage BarPicture(TfrmMain& W) { return Parts(W).tbSelectSection->grab().toImage(); }

}  // namespace

// Qt Test runs each private slot as a test of its own. Those that need the window build their own
// TAppRig, open a song written into its directory and then compare the session's times with what
// the bar, the edits or the player show. No section or undo history passes from one test to the
// next.
class TMarkingTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with the one of the same name plus _data by name alone, and runs it
    // once for each row. Renaming one of the two breaks the pair.
    void ParsesTimeTexts_data();
    void ParsesTimeTexts();
    void WaveformDrawnInTheGroove();
    void TypedTimes_data();
    void TypedTimes();
    void LeavingAnEditChecksIt();
    void HeldStepButtonsRepeat();
    void AHeldStepButtonIsOneUndoStep();
    void UndoAndRedo();
    void StartSnapsToZeroCrossingUnlessShiftOrAlt();
    void QuietPointMovesTheFocusedMark();
    void SuggestionSetsASectionInsideTheSong();
    void MarkingKeys();
    void ArrowKeysNudgeTheFocusedMark();
    void HomeEndAndPageKeysMoveOnlyTheFocusedMark();
    void LoopPreviewStartsOver();
    void ZoomStripFollowsTheMovedMark();
};

// Each row is a text and the milliseconds it must give. Digits after the point are a decimal
// fraction, so 0:01.25 is 1250 ms and not 1025. A text without a colon counts as seconds, and
// minutes may pass 59: 103 * 60000 = 6180000.
void TMarkingTest::ParsesTimeTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("ms");  // -1: refused
    QTest::newRow("m:ss") << "1:05" << 65000;
    QTest::newRow("mm:ss.t") << "02:03.4" << 123400;
    QTest::newRow("ms") << "00:07.125" << 7125;
    QTest::newRow("two digits") << "0:01.25" << 1250;
    QTest::newRow("seconds") << "12.5" << 12500;
    QTest::newRow("long song") << "103:00.0" << 6180000;
    QTest::newRow("spaces") << " 0:10 " << 10000;
    // 59 is the last whole second allowed after a colon: 0:60 is refused, not carried over into
    // 1:00.
    QTest::newRow("60 seconds") << "0:60" << -1;
    QTest::newRow("letters") << "1:0a" << -1;
    QTest::newRow("four decimals") << "0:01.1234" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("negative") << "-0:05" << -1;
}

void TMarkingTest::ParsesTimeTexts() {
    QFETCH(QString, text);
    QFETCH(int, ms);
    int32_t got = -1;
    // The return value alone tells whether the text was accepted. After a refusal nothing is asked
    // of the output, so got is compared only for the valid rows.
    QCOMPARE(ParseTimeText(text, got), ms >= 0);
    if (ms >= 0) QCOMPARE(got, ms);
}

void TMarkingTest::WaveformDrawnInTheGroove() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    auto picture = [&](const std::string& Song) {
        // QVERIFY leaves its function with a bare return, which can't compile in a lambda that
        // returns a QImage. The inner lambda returns void and takes that return instead, so after
        // a failure picture still goes on to the end.
        [&] { QVERIFY(rig.Open(Song)); }();
        [&] { QVERIFY(QTest::qWaitFor([&] { return w.Marking->WaveformDone(); }, 10000)); }();
        // Both pictures are taken paused and with the play position at -1, so a moving position
        // can't account for pixels that differ.
        w.Player->Pause();
        Parts(w).tbSelectSection->SetPlayPosition(-1);
        return BarPicture(w);
    };
    const QImage loud = picture(WriteSong(rig.Dir, "loud.wav", 20, 8000,
                                          [](int64_t I) { return 0.9 * std::sin(I * 0.3); }));
    // The cast is needed because QCOMPARE wants the same type on both sides, and size() is
    // unsigned.
    QCOMPARE(static_cast<int>(Parts(w).tbSelectSection->PeakMins().size()),
             TWaveformScan::kOverviewSlices);
    const QImage silent =
        picture(WriteSong(rig.Dir, "silent.wav", 20, 8000, [](int64_t) { return 0.0; }));
    // The loops below take their bounds from loud but read silent at the same x and y, so unequal
    // sizes would read outside the picture.
    QCOMPARE(loud.size(), silent.size());
    // Between the sliders, away from the middle row, the loud song's wave covers the groove.
    // The peaks in the accent colour, the RMS inside them in its darker shade.
    int differ = 0, accent = 0;
    const QRgb accentColour = DefaultSkin::Accent().rgb();
    const QRgb rmsColour = TSectionTrackBar::RmsColor(DefaultSkin::Accent()).rgb();
    for (int y = 0; y < loud.height(); ++y) {
        for (int x = 20; x < loud.width() - 20; ++x) {
            // This leaves out five rows, the middle one and two on each side, where a silent song
            // may draw a line too.
            if (std::abs(y - loud.height() / 2) < 3) continue;
            differ += loud.pixel(x, y) != silent.pixel(x, y);
            // The colours from QColor::rgb() are fully opaque. Setting the alpha byte of the pixel
            // as well makes the comparison depend on red, green and blue only.
            const QRgb p = loud.pixel(x, y) | 0xFF000000u;
            accent += p == accentColour || p == rmsColour;
        }
    }
    // The limit is an average of more than 10 pixels in each column looked at. For a bar 640
    // pixels wide that means more than 600 * 10 = 6000.
    QVERIFY2(differ > (loud.width() - 40) * 10, qPrintable(QString::number(differ)));
    QVERIFY2(accent > (loud.width() - 40) * 10, qPrintable(QString::number(accent)));
}

// A plain number replaces only the part its edit shows: 2 in the start minutes keeps the 10 s and
// gives 2 * 60000 + 10000 = 130000. A text with a colon replaces the whole time, whichever of the
// two edits it is typed into.
void TMarkingTest::TypedTimes_data() {
    QTest::addColumn<bool>("start");
    QTest::addColumn<bool>("minutes");  // the minute edit, else the second edit
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("startMs");
    QTest::addColumn<int>("endMs");
    // The song is 200 s; the section 10-150 s before typing.
    QTest::newRow("start minutes") << true << true << "2" << 130000 << 150000;
    QTest::newRow("start seconds") << true << false << "12.5" << 12500 << 150000;
    QTest::newRow("start whole time") << true << false << "1:02.25" << 62250 << 150000;
    // 2:40 is 160000, past the end at 150000. The end moves along to the same time, so typing can
    // leave an empty section, which the arrow keys can't.
    QTest::newRow("start past end takes it") << true << false << "2:40" << 160000 << 160000;
    // The end is 2:30, and its two minutes stay: 120000 + 3125 = 123125.
    QTest::newRow("end seconds") << false << false << "03.125" << 10000 << 123125;
    QTest::newRow("end whole time") << false << true << "0:30.5" << 10000 << 30500;
    // In this row and the next two the text is refused and the section stays at 10-150 s. The 9 is
    // readable in itself, but 9:30 lies beyond the 200 s of the song.
    QTest::newRow("seconds over 59") << true << false << "75" << 10000 << 150000;
    QTest::newRow("letters") << true << false << "abc" << 10000 << 150000;
    QTest::newRow("past the song") << false << true << "9" << 10000 << 150000;
    // 3:20 is exactly the song's length, which is still allowed as an end.
    QTest::newRow("end at song end") << false << false << "3:20" << 10000 << 200000;
}

void TMarkingTest::TypedTimes() {
    QFETCH(bool, start);
    QFETCH(bool, minutes);
    QFETCH(QString, text);
    QFETCH(int, startMs);
    QFETCH(int, endMs);
    TAppRig rig;
    TfrmMain& w = rig.Start();
    ShowActive(w);
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 200, 8000, 1)));
    // This call is itself the first undo step, which the count at the end of the test relies on.
    w.Session().SetSection(10000, 150000, TSectionCause::Both);
    QLineEdit* edit = start ? (minutes ? Parts(w).edtCutStartMin : Parts(w).edtCutStartSec)
                            : (minutes ? Parts(w).edtCutEndMin : Parts(w).edtCutEndSec);
    Type(edit, text);
    QCOMPARE(w.Session().StartMs(), startMs);
    QCOMPARE(w.Session().EndMs(), endMs);
    // The edits show the times held, also after a refused text.
    QCOMPARE(Parts(w).edtCutStartMin->text(), MinutesText(startMs));
    QCOMPARE(Parts(w).edtCutStartSec->text(), TenthsText(startMs));
    QCOMPARE(Parts(w).edtCutEndSec->text(), TenthsText(endMs));
    // The bar has 1000 positions for the 200000 ms, so a start of 130000 belongs at position 650.
    QCOMPARE(Parts(w).tbSelectSection->SelStart(), MsToPosition(startMs, 1000, 200000));
    QCOMPARE(Parts(w).tbSelectSection->SelEnd(), MsToPosition(endMs, 1000, 200000));
    // One step comes from SetSection above and a second from the typed text, but only if it
    // changed the section. A refused text must leave nothing to undo.
    QCOMPARE(static_cast<int>(w.Session().UndoCount()),
             startMs != 10000 || endMs != 150000 ? 2 : 1);
}

void TMarkingTest::LeavingAnEditChecksIt() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    ShowActive(w);
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 200, 8000, 1)));
    // 10050 is chosen because the edit shows tenths: a time read back from its text would be a
    // whole tenth and lose the 50 ms.
    w.Session().SetSection(10050, 150000, TSectionCause::Both);
    Parts(w).edtCutStartSec->setFocus();
    Parts(w).edtCutStartSec->selectAll();
    // No Enter is sent here, unlike in Type, so that only the loss of focus can apply the text.
    QTest::keyClicks(Parts(w).edtCutStartSec, QStringLiteral("20.5"));
    Parts(w).edtCutEndMin->setFocus();  // leaving the field checks it
    QCOMPARE(w.Session().StartMs(), 20500);
    // Passing through an edit without typing keeps the exact time its text rounds.
    w.Session().SetSection(10050, 150000, TSectionCause::Both);
    Parts(w).edtCutStartSec->setFocus();
    Parts(w).edtCutEndMin->setFocus();
    QCOMPARE(w.Session().StartMs(), 10050);
}

void TMarkingTest::HeldStepButtonsRepeat() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    ShowActive(w);
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 200, 8000, 1)));
    w.Session().SetSection(0, 200000, TSectionCause::Both);
    // A short click steps once.
    const QPoint centre = Parts(w).btnCutStartSecUp->rect().center();
    QTest::mouseClick(Parts(w).btnCutStartSecUp, Qt::LeftButton, {}, centre);
    QCOMPARE(w.Session().StartMs(), 100);
    // Held: nothing more for 400 ms, then a step every 60 ms; the release adds none.
    QTest::mousePress(Parts(w).btnCutStartSecUp, Qt::LeftButton, {}, centre);
    QTest::qWait(300);
    QCOMPARE(w.Session().StartMs(), 100);
    // With the 300 ms already waited the button is down for 730 ms in all. Steps are due at 400,
    // 460, 520, 580, 640 and 700 ms, six of them; the check for 4 to 9 leaves room for timers that
    // run early or late.
    QTest::qWait(400 + 60 * 5 - 300 + 30);
    // Read before the release, so that the next comparison would show a step added by the release
    // itself.
    const int32_t held = w.Session().StartMs();
    QTest::mouseRelease(Parts(w).btnCutStartSecUp, Qt::LeftButton, {}, centre);
    QCOMPARE(w.Session().StartMs(), held);
    const int steps = (w.Session().StartMs() - 100) / 100;
    QVERIFY2(steps >= 4 && steps <= 9, qPrintable(QString::number(steps)));
    const int32_t after = w.Session().StartMs();
    // 200 ms is more than three repeat intervals, so a repeat still running after the release
    // would show up here.
    QTest::qWait(200);
    QCOMPARE(w.Session().StartMs(), after);
    // The one-second buttons repeat alike.
    QTest::mouseClick(w.Marking->btnEndSecDown, Qt::LeftButton);
    QCOMPARE(w.Session().EndMs(), 199000);
    QTest::mousePress(w.Marking->btnEndSecDown, Qt::LeftButton);
    QTest::qWait(400 + 60 * 5 + 30);
    QTest::mouseRelease(w.Marking->btnEndSecDown, Qt::LeftButton);
    // Here the time is read after the release, so a step added by letting go would be counted too.
    const int seconds = (199000 - w.Session().EndMs()) / 1000;
    QVERIFY2(seconds >= 4 && seconds <= 10, qPrintable(QString::number(seconds)));
    // Steps of one second from 199000 can only land on whole seconds.
    QCOMPARE(w.Session().EndMs() % 1000, 0);
    QTest::mouseClick(w.Marking->btnStartSecUp, Qt::LeftButton);
    QCOMPARE(w.Session().StartMs(), after + 1000);
}

void TMarkingTest::AHeldStepButtonIsOneUndoStep() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    ShowActive(w);
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 200, 8000, 1)));
    w.Session().SetSection(10000, 150000, TSectionCause::Both);
    // This is 1, from the SetSection above; the counts below are taken relative to it.
    const size_t before = w.Session().UndoCount();
    // Two seconds on +1 s (the button repeats by itself) and on the skinned +0.1 s.
    QWidget* second = w.Marking->btnStartSecUp;
    QWidget* tenth = Parts(w).btnCutEndSecUp;
    for (QWidget* button : {second, tenth}) {
        const TSessionSection start = w.Session().Section();
        QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
        // After the first 400 ms there is time for some 27 repeats, about 27 s on the first button
        // and 2.7 s on the second. The check below asks for 10 steps of either.
        QTest::qWait(2000);
        QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
        const TSessionSection held = w.Session().Section();
        // The first button moves the start and the second the end, so either half of the condition
        // may be the one that holds.
        QVERIFY2(held.StartMs - start.StartMs >= 10000 || held.EndMs - start.EndMs >= 1000,
                 qPrintable(QStringLiteral("%1-%2").arg(held.StartMs).arg(held.EndMs)));
        // All the repeats of one hold have to merge into a single step, while two separate clicks,
        // at the end of this test, stay two.
        QCOMPARE(w.Session().UndoCount(), before + 1);
        // One Ctrl+Z takes the whole hold back.
        QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(w.Session().Section(), start);
        QCOMPARE(Parts(w).edtCutStartSec->text(), TenthsText(start.StartMs));
        QCOMPARE(w.Session().UndoCount(), before);
        QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(w.Session().Section(), held);
        // Takes back the redo just tried, so the second button starts from the same section and
        // the same undo count as the first.
        w.Session().Undo();
    }
    // Two clicks are two steps.
    QTest::mouseClick(second, Qt::LeftButton);
    QTest::mouseClick(second, Qt::LeftButton);
    QCOMPARE(w.Session().UndoCount(), before + 2);
}

void TMarkingTest::UndoAndRedo() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    ShowActive(w);
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 200, 8000, 1)));
    // Opening a song sets the section to the whole of it, but that is no step to undo.
    QCOMPARE(static_cast<int>(w.Session().UndoCount()), 0);
    // Each click is an undo step of its own: 60 * 100 ms = 6000.
    for (int i = 0; i < 60; ++i) Parts(w).btnCutStartSecUp->Click();
    QCOMPARE(w.Session().StartMs(), 6000);
    Parts(w).btnCutEndMinDown->Click();
    QCOMPARE(w.Session().EndMs(), 140000);
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.Session().EndMs(), 200000);
    QCOMPARE(Parts(w).edtCutEndMin->text(), QStringLiteral("03"));
    // The move of the end is already undone, so these 50 take the 60 start steps down to 10, which
    // is 1000 ms. The history has to hold at least 51 steps for this to work.
    for (int i = 0; i < 50; ++i) QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.Session().StartMs(), 1000);
    QCOMPARE(Parts(w).tbSelectSection->SelStart(), MsToPosition(1000, 1000, 200000));
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(w.Session().StartMs(), 1100);
    w.Session().Redo();
    QCOMPARE(w.Session().StartMs(), 1200);
    // A new change drops what could be redone.
    Parts(w).btnCutStartSecDown->Click();
    QCOMPARE(w.Session().StartMs(), 1100);
    QCOMPARE(static_cast<int>(w.Session().RedoCount()), 0);
    // With nothing left to redo, this call must change nothing.
    w.Session().Redo();
    QCOMPARE(w.Session().StartMs(), 1100);
    // Only the step down from 1200 is undone; the redone steps before it are still in place.
    w.Session().Undo();
    QCOMPARE(w.Session().StartMs(), 1200);
}

void TMarkingTest::StartSnapsToZeroCrossingUnlessShiftOrAlt() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    ShowActive(w);
    const std::string song = WriteSong(rig.Dir, "tone.wav", 20, kSlowRate, ToneWave);
    QVERIFY(rig.Open(song));
    TSectionTrackBar* bar = Parts(w).tbSelectSection;
    // The bar is painted before its slider's rectangle is read, here and after each move, so that
    // the press aims at where the slider is now.
    bar->repaint();
    // Alt held: the start stays where it was dropped.
    const QPoint from = bar->StartRect().center();
    const QPoint to(from.x() + 211, from.y());
    QTest::mousePress(bar, Qt::LeftButton, Qt::AltModifier, from);
    // QTest::mouseMove takes no modifier, so Alt is carried by the press and the release only.
    QTest::mouseMove(bar, to);
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::AltModifier, to);
    const int32_t altDropped = w.Session().StartMs();
    // The start equals the time of the bar position it was dropped at, which shows that it wasn't
    // moved any further.
    QCOMPARE(altDropped, PositionToMs(bar->SelStart(), 1000, w.Player->GetLength()));
    QVERIFY(altDropped > 1000);
    // So with Shift, pressed during the drag (window managers take Alt for moving windows).
    bar->repaint();
    const QPoint again = bar->StartRect().center();
    QTest::mousePress(bar, Qt::LeftButton, {}, again);
    QTest::mouseMove(bar, again + QPoint(37, 0));
    // Built by hand because QTest::mouseMove can't carry Shift. The event has no button of its own
    // but lists the left one as held, as a real drag does.
    QMouseEvent shifted(QEvent::MouseMove, QPointF(again + QPoint(73, 0)),
                        bar->mapToGlobal(QPointF(again + QPoint(73, 0))), Qt::NoButton,
                        Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(bar, &shifted);
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::ShiftModifier, again + QPoint(73, 0));
    const int32_t dropped = w.Session().StartMs();
    QCOMPARE(dropped, PositionToMs(bar->SelStart(), 1000, w.Player->GetLength()));
    QVERIFY(dropped > altDropped);
    // Without Alt the start moves to the crossing the engine finds from there.
    bar->repaint();
    const QPoint at = bar->StartRect().center();
    // A press and release in place, with no key held, is enough to snap the start from where it
    // stands.
    QTest::mousePress(bar, Qt::LeftButton, {}, at);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
    TSongReader reader;
    std::string error;
    QVERIFY(reader.Open(song, error));
    // The nearest whole millisecond whose ring begins next to a change of sign.
    const int32_t snapped = SnapStartMs(reader, dropped, error);
    // Guards the test itself: had the drop already been on a crossing, the comparison after it
    // would pass without any snapping.
    QVERIFY(snapped != dropped);
    QCOMPARE(w.Session().StartMs(), snapped);
    QCOMPARE(Parts(w).edtCutStartSec->text(), TenthsText(snapped));
    // Works out the samples with the same formula and rounding as WriteSong, so the signs are
    // those in the file. A sample of exactly 0 counts as a change.
    auto changes = [](int64_t A) {  // between frames A and A + 1 of the song
        const long a = std::lround(ToneWave(A) * 32767);
        const long b = std::lround(ToneWave(A + 1) * 32767);
        return a == 0 || b == 0 || (a < 0) != (b < 0);
    };
    const int64_t first = reader.FrameOfMs(w.Session().StartMs());
    // The change may lie just before the first frame of the ring or just after it, hence the two
    // pairs.
    QVERIFY(changes(first - 1) || changes(first));
    // One undo step takes the snap and the drag back together.
    w.Session().Undo();
    // The last press never moved the slider, so the state before it is the Shift drop and not the
    // Alt drop.
    QCOMPARE(w.Session().StartMs(), dropped);
}

void TMarkingTest::QuietPointMovesTheFocusedMark() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    ShowActive(w);
    // Loud but for 50 ms of silence at 10.6 s.
    const std::string song = WriteSong(rig.Dir, "gap.wav", 20, 8000, [](int64_t I) {
        // 84800 / 8000 is 10.6 s and 85200 / 8000 is 10.65 s.
        return I >= 84800 && I < 85200 ? 0.0 : 0.5 * std::sin(I * 0.2);
    });
    QVERIFY(rig.Open(song));
    w.Session().SetSection(10000, 15000, TSectionCause::Both);
    // The button acts on the mark that has the focus. The first half moves the start forward to
    // the gap and the second moves the end back to it; each time the other mark has to stay.
    Parts(w).tbSelectSection->SetFocusedMark(tkSliderStart);
    w.Marking->btnQuietPoint->click();
    // The middle of the silence, 10600 to 10650 ms, is 10625.
    QVERIFY2(std::abs(w.Session().StartMs() - 10625) <= 5,
             qPrintable(QString::number(w.Session().StartMs())));
    QCOMPARE(w.Session().EndMs(), 15000);
    w.Session().SetSection(1000, 11000, TSectionCause::Both);
    Parts(w).tbSelectSection->SetFocusedMark(tkSliderEnd);
    w.Marking->btnQuietPoint->click();
    QCOMPARE(w.Session().StartMs(), 1000);
    QVERIFY2(std::abs(w.Session().EndMs() - 10625) <= 5,
             qPrintable(QString::number(w.Session().EndMs())));
    w.Session().Undo();
    QCOMPARE(w.Session().EndMs(), 11000);
}

void TMarkingTest::SuggestionSetsASectionInsideTheSong() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    ShowActive(w);
    QVERIFY(!w.Marking->btnSuggest->isEnabled());  // no song yet
    // Notes changing every second, the same four twice: something to find.
    const std::string song = WriteSong(rig.Dir, "song.wav", 90, 8000, [](int64_t I) {
        const double t = I / 8000.0;
        static const double notes[] = {262, 330, 392, 494, 294, 349, 440, 523, 311};
        // The nine notes last a second each and begin again every 9 s, ten rounds in the 90 s. At
        // 12.3 s, for example, n is 12 % 9 = 3 and the note is 494 Hz.
        const int n = static_cast<int>(t) % 9;
        return 0.5 * std::sin(2 * kPi * notes[n] * t);
    });
    QVERIFY(rig.Open(song));
    QVERIFY(w.Marking->btnSuggest->isEnabled());
    w.Marking->btnSuggest->click();
    // The window answers while the song is read.
    int ticks = 0;
    // The timer ticks only while events are handled. If the click did all the work before
    // returning, the wait below would find the preview already on and end without a tick.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(5);
    // The finished suggestion starts its own preview, which serves here as the sign that the
    // section has been set.
    QVERIFY(QTest::qWaitFor([&] { return w.Playback->Previewing(); }, 20000));
    QVERIFY(ticks > 0);
    QVERIFY(w.Session().StartMs() >= 0);
    QVERIFY(w.Session().EndMs() <= w.Player->GetLength());
    QVERIFY2(
        w.Session().EndMs() - w.Session().StartMs() >= 10000 &&
            w.Session().EndMs() - w.Session().StartMs() <= 40000,
        qPrintable(QStringLiteral("%1-%2").arg(w.Session().StartMs()).arg(w.Session().EndMs())));
    // The engine's own best answer for the song, at the chorus's own length.
    TSongReader reader;
    std::vector<TChorusCandidate> expected;
    std::string error;
    QVERIFY(reader.Open(song, error));
    TSuggestOptions options;
    options.Candidates = 3;
    QVERIFY(SuggestCandidates(reader, options, expected, error) == TSuggestStatus::Ok);
    QCOMPARE(w.Session().StartMs(), expected[0].StartMs);
    // The end is held to the song's 90000 ms, as a candidate may reach past it.
    QCOMPARE(w.Session().EndMs(), std::min(expected[0].EndMs, 90000));
    QCOMPARE(Parts(w).tbSelectSection->SelStart(),
             MsToPosition(w.Session().StartMs(), 1000, 90000));
    QVERIFY(w.Marking->btnSuggest->isEnabled());
    // Both marks were set as one step, so a single undo brings back the whole song.
    w.Session().Undo();
    QCOMPARE(w.Session().StartMs(), 0);
    QCOMPARE(w.Session().EndMs(), 90000);
}

void TMarkingTest::MarkingKeys() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    ShowActive(w);
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 200, 8000, 1)));
    QVERIFY(rig.WaitState(psPlaying));
    Parts(w).tbSelectSection->setFocus();
    struct TCase {
        Qt::Key Key;
        double At;
        bool Start;
    };
    // The times are 20, 60, 30 and 50 s in this order, so each new start stays before the end and
    // each new end after the start.
    for (const TCase& c :
         {TCase{Qt::Key_I, 0.1, true}, TCase{Qt::Key_O, 0.3, false},
          TCase{Qt::Key_BracketLeft, 0.15, true}, TCase{Qt::Key_BracketRight, 0.25, false}}) {
        const int32_t ms = static_cast<int32_t>(c.At * 200000);
        QVERIFY(rig.PlayAt(c.At, ms));
        QTest::keyClick(Parts(w).tbSelectSection, c.Key);
        // The song plays on while the key is handled, so the mark may be up to 300 ms away from
        // the time asked for.
        QVERIFY2(std::abs((c.Start ? w.Session().StartMs() : w.Session().EndMs()) - ms) < 300,
                 qPrintable(QString::number(c.Key)));
    }
    QVERIFY(!w.Playback->Previewing());
    QTest::keyClick(Parts(w).tbSelectSection, Qt::Key_Return);
    QVERIFY(w.Playback->Previewing());
    // In a time edit Enter confirms the text and previews nothing.
    w.Playback->EndPreview();
    // The end stands near 0:50 after the last key above, so its minutes are 0 and 55 gives 55000.
    Type(Parts(w).edtCutEndSec, QStringLiteral("55"));
    QVERIFY(!w.Playback->Previewing());
    QCOMPARE(w.Session().EndMs(), 55000);
    // Letters typed into an edit stay there.
    Parts(w).edtSearch->setFocus();
    const int32_t start = w.Session().StartMs();
    // i and o are marking keys on the bar, which makes them the letters to try here.
    QTest::keyClicks(Parts(w).edtSearch, QStringLiteral("io"));
    QVERIFY(Parts(w).edtSearch->text().endsWith(QStringLiteral("io")));
    QCOMPARE(w.Session().StartMs(), start);
}

void TMarkingTest::ArrowKeysNudgeTheFocusedMark() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    ShowActive(w);
    // 200 s over the bar's 1000 positions: a position is 200 ms, coarser than a nudge.
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 200, 8000, 1)));
    w.Session().SetSection(5000, 9000, TSectionCause::Both);
    Parts(w).tbSelectSection->setFocus();
    struct TCase {
        TTrackKind Mark;
        Qt::Key Key;
        Qt::KeyboardModifiers Mods;
        int32_t StartMs, EndMs;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier, shift = Qt::ShiftModifier;
    // The rows build on each other: each begins where the one before ended. A plain arrow moves
    // 100 ms and one with Shift 1000 ms. From 6000 a Shift step left would land on the start at
    // 5000, so the end stops at 5100, and the next one leaves it there. The last row is held back
    // in the same way from the other side.
    for (const TCase& c : {TCase{tkSliderStart, Qt::Key_Right, none, 5100, 9000},
                           TCase{tkSliderStart, Qt::Key_Right, shift, 6100, 9000},
                           TCase{tkSliderStart, Qt::Key_Left, none, 6000, 9000},
                           TCase{tkSliderStart, Qt::Key_Left, shift, 5000, 9000},
                           TCase{tkSliderEnd, Qt::Key_Right, none, 5000, 9100},
                           TCase{tkSliderEnd, Qt::Key_Right, shift, 5000, 10100},
                           TCase{tkSliderEnd, Qt::Key_Left, none, 5000, 10000},
                           TCase{tkSliderEnd, Qt::Key_Left, shift, 5000, 9000},
                           // Never onto the other mark: a key leaves no empty section.
                           TCase{tkSliderEnd, Qt::Key_Left, shift, 5000, 8000},
                           TCase{tkSliderEnd, Qt::Key_Left, shift, 5000, 7000},
                           TCase{tkSliderEnd, Qt::Key_Left, shift, 5000, 6000},
                           TCase{tkSliderEnd, Qt::Key_Left, shift, 5000, 5100},
                           TCase{tkSliderEnd, Qt::Key_Left, shift, 5000, 5100},
                           TCase{tkSliderStart, Qt::Key_Right, none, 5000, 5100}}) {
        const QString what = QStringLiteral("mark %1 key %2 from %3-%4")
                                 .arg(c.Mark)
                                 .arg(c.Key)
                                 .arg(w.Session().StartMs())
                                 .arg(w.Session().EndMs());
        Parts(w).tbSelectSection->SetFocusedMark(c.Mark);
        QTest::keyClick(Parts(w).tbSelectSection, c.Key, c.Mods);
        QVERIFY2(
            w.Session().StartMs() == c.StartMs && w.Session().EndMs() == c.EndMs,
            qPrintable(
                what +
                QStringLiteral(" gave %1-%2").arg(w.Session().StartMs()).arg(w.Session().EndMs())));
        // The bar shows only the nearest position it has, while the session keeps the exact time:
        // 5100 ms is 25.5 positions. The time must therefore not be read back from the bar after a
        // nudge.
        QCOMPARE(Parts(w).tbSelectSection->SelStart(),
                 MsToPosition(w.Session().StartMs(), 1000, 200000));
        QCOMPARE(Parts(w).tbSelectSection->SelEnd(),
                 MsToPosition(w.Session().EndMs(), 1000, 200000));
    }
    QCOMPARE(Parts(w).edtCutEndSec->text(), QStringLiteral("05.1"));
    // Each nudge is an undo step.
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.Session().EndMs(), 6000);
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.Session().EndMs(), 7000);
    // At the song's end the end mark stays.
    w.Session().SetSection(5000, 200000, TSectionCause::Both);
    Parts(w).tbSelectSection->SetFocusedMark(tkSliderEnd);
    QTest::keyClick(Parts(w).tbSelectSection, Qt::Key_Right, shift);
    QCOMPARE(w.Session().EndMs(), 200000);
}

void TMarkingTest::HomeEndAndPageKeysMoveOnlyTheFocusedMark() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    ShowActive(w);
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 200, 8000, 1)));
    QVERIFY(rig.WaitState(psPlaying));
    w.Player->Pause();
    QVERIFY(rig.WaitState(psPaused));
    // Taken only once the player has paused, so that the last check can ask for exactly the same
    // time.
    const int32_t playing = w.Player->GetPlayTime();
    w.Session().SetSection(30000, 50000, TSectionCause::Both);
    Parts(w).tbSelectSection->setFocus();
    // The rows build on each other here too. PageUp moves a mark 20000 ms later and PageDown as
    // much earlier. Home on the end mark stops 100 ms after the start, and End on the start mark
    // 100 ms before the end, as in 199900 of 200000.
    struct TCase {
        TTrackKind Mark;
        Qt::Key Key;
        int32_t StartMs, EndMs;
    };
    // A page is a tenth of the song; the marks never meet.
    for (const TCase& c :
         {TCase{tkSliderStart, Qt::Key_Home, 0, 50000},
          TCase{tkSliderEnd, Qt::Key_PageUp, 0, 70000},
          TCase{tkSliderEnd, Qt::Key_PageDown, 0, 50000}, TCase{tkSliderEnd, Qt::Key_Home, 0, 100},
          TCase{tkSliderStart, Qt::Key_End, 0, 100}, TCase{tkSliderEnd, Qt::Key_End, 0, 200000},
          TCase{tkSliderStart, Qt::Key_End, 199900, 200000},
          TCase{tkSliderStart, Qt::Key_PageDown, 179900, 200000}}) {
        Parts(w).tbSelectSection->SetFocusedMark(c.Mark);
        QTest::keyClick(Parts(w).tbSelectSection, c.Key);
        const QString what = QStringLiteral("key %1 gave %2-%3")
                                 .arg(c.Key)
                                 .arg(w.Session().StartMs())
                                 .arg(w.Session().EndMs());
        QVERIFY2(w.Session().StartMs() == c.StartMs && w.Session().EndMs() == c.EndMs,
                 qPrintable(what));
        // The section is never empty after one of these keys, so the ring can be saved throughout.
        QVERIFY(Parts(w).btnSaveRing->isEnabled());
    }
    // The keys move marks, not the song.
    QCOMPARE(w.Player->GetPlayTime(), playing);
}

void TMarkingTest::LoopPreviewStartsOver() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 60, 8000, 1)));
    QVERIFY(rig.WaitState(psPlaying));
    // The section is only 2 s long, so the loop comes round quickly.
    w.Session().SetSection(10000, 12000, TSectionCause::Both);
    w.Marking->btnLoop->setChecked(true);
    w.Actions->Trigger(QStringLiteral("preview"));
    QVERIFY(QTest::qWaitFor([&] { return std::abs(w.Player->GetPlayTime() - 10000) < 100; }, 5000));
    // Past the end the preview goes on from the start, more than once.
    int overs = 0;
    int32_t last = w.Player->GetPlayTime(), latest = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            const int32_t now = w.Player->GetPlayTime();
            // Going back from 12000 to 10000 is a jump of about 2000 ms. Asking for more than 1000
            // keeps small corrections of the play time from counting as a new round.
            if (now + 1000 < last) ++overs;
            last = now;
            latest = std::max(latest, now);
            // The test moves the rig's sound on itself at each poll; the wait depends on this to
            // reach the end of the section.
            rig.Sound->Advance(25);
            return overs >= 2;
        },
        20000));
    // The play time may run up to 600 ms past the end before the jump back is seen.
    QVERIFY2(latest < 12000 + 600, qPrintable(QString::number(latest)));
    QVERIFY(w.Playback->Previewing());
    QCOMPARE(w.Player->PlayState(), psPlaying);
    // Off: the next end pauses.
    w.Marking->btnLoop->setChecked(false);
    // Turning the loop off doesn't stop the preview at once: it still plays to the end of the
    // section, and the sound has to be moved on until then.
    QVERIFY(QTest::qWaitFor(
        [&] {
            rig.Sound->Advance(25);
            return !w.Playback->Previewing();
        },
        10000));
    QVERIFY(rig.WaitState(psPaused));
}

void TMarkingTest::ZoomStripFollowsTheMovedMark() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    ShowActive(w);
    const std::string song = WriteSong(rig.Dir, "slow.wav", 20, kSlowRate, SlowWave);
    QVERIFY(rig.Open(song));
    TLumZoomStrip* zoom = w.Marking->Zoom;
    QVERIFY(!zoom->isVisible());
    // Dragging the end mark shows the seconds around it, as the engine reads them.
    TSectionTrackBar* bar = Parts(w).tbSelectSection;
    bar->repaint();
    // Nothing has been marked yet, so the end mark is at the end of the song and the drag goes to
    // the left.
    const QPoint from = bar->EndRect().center();
    const QPoint to(from.x() - 300, from.y());
    QTest::mousePress(bar, Qt::LeftButton, {}, from);
    QTest::mouseMove(bar, to);
    // Checked with the button still down: the strip has to appear during the drag and not just
    // after it.
    QVERIFY(zoom->isVisible());
    QCOMPARE(zoom->Mark(), w.Session().EndMs());
    QVERIFY(zoom->ViewStart() < w.Session().EndMs() && w.Session().EndMs() < zoom->ViewEnd());
    QCOMPARE(zoom->ViewEnd() - zoom->ViewStart(), 2 * TSectionMarking::kZoomReachMs);
    // The strip is shown at once with its times, but the peaks may come later, so they are waited
    // for.
    QVERIFY(QTest::qWaitFor([&] { return !zoom->PeakMins().empty(); }, 5000));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, to);
    TWaveformScan scan;
    // A fresh scan of the same stretch at the same width has to give exactly the peaks the strip
    // holds.
    const std::vector<TPeak> expected =
        scan.Detail(song, zoom->ViewStart(), zoom->ViewEnd(), zoom->width() - 2);
    // The sizes are compared first because the loop uses the same index for both.
    QCOMPARE(zoom->PeakMins().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        QCOMPARE(zoom->PeakMins()[i], expected[i].Min);
        QCOMPARE(zoom->PeakMaxs()[i], expected[i].Max);
    }
    // A step of the start moves the strip to the start; it hides after a while.
    Parts(w).btnCutStartSecUp->Click();
    QCOMPARE(zoom->Mark(), w.Session().StartMs());
    // The start is now at 100 ms, too near the beginning for the full reach on its left, so the
    // view begins at 0 and not before the song.
    QCOMPARE(zoom->ViewStart(), 0);
    QVERIFY(QTest::qWaitFor([&] { return !zoom->isVisible(); }, 5000));
}

// The class is declared in a .cpp file, so its moc output has to be included at the end, where the
// declaration is known.
CELDOMO_QT_TEST(TMarkingTest);
#include "marking_test.moc"
