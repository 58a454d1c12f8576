// The main window and its small windows driven by the keyboard alone.
#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QTimer>

#include "app/uMainActions.h"
#include "app/uShortcuts.h"
#include "tests/app/uAppTestKit.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

QString U(const char* Text) { return QString::fromUtf8(Text); }

// The rig with a stand-in for the recommended list (a focusable "lbRing" in the panel) and a
// count of the send-to-phone presses.
struct TKeyRig : TAppRig {
    int Sends = 0;
    // Configure is filled here so that it is in place before StartWithSong calls Start. The
    // lambdas capture this, so the rig must keep its address for as long as its window lives.
    TKeyRig() {
        Configure = [this](TMainWindowSettings& S) {
            S.SendToPhone = [this](TfrmMain&) { ++Sends; };
            S.CreateRingFrame = [](TfrmMain&, QWidget* Panel) {
                // The frame is a child of the panel and the list a child of the frame, so Qt
                // deletes both with the panel and the raw pointer returned needs no other owner.
                auto* frame = new QWidget(Panel);
                auto* list = new QWidget(frame);
                list->setObjectName(QStringLiteral("lbRing"));
                // A plain QWidget takes no focus by default; without this policy Tab would skip
                // the list and the expected order would lack lbRing.
                list->setFocusPolicy(Qt::StrongFocus);
                return frame;
            };
        };
    }
    // The window shown, active, with a song of ten seconds open.
    TfrmMain& StartWithSong() {
        TfrmMain& w = Start();
        w.show();
        QApplication::setActiveWindow(&w);
        // QVERIFY returns without a value when it fails, so it cannot stand in a function that
        // returns a reference. A failed step therefore warns, and the test's own checks decide.
        if (!QTest::qWaitForWindowActive(&w)) qWarning("window not active");
        if (!Open(MakeSong(Dir, "song.wav", 10))) qWarning("song not opened");
        // An opened song plays.
        if (!WaitState(psPlaying)) qWarning("song not playing");
        return w;
    }
};

QString FocusName() {
    // No widget has focus while the application is inactive or nothing was focused. "(none)" keeps
    // that case apart from a focused widget without an object name, which gives an empty text.
    QWidget* f = QApplication::focusWidget();
    return f == nullptr ? QStringLiteral("(none)") : f->objectName();
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot makes its own rig, so no
// focus, option or song carries over to the next one.
class TKeyboardTest : public QObject {
    Q_OBJECT
private slots:
    void TabVisitsTheControlsInReadingOrder();
    void ShortcutsActOnTheWindow();
    void SpaceInAnEditIsTyped();
    void CheckBoxTextsToggleTheirBox();
    void FadeEditsTakeFiveDigits();
    void TypedTimesAreTyped();
    void FocusFollowsTheVisibleHalfOfAPair();
    void BarsReadAsTimes();
    void EscapeClosesTheProgressWindow();
};

void TKeyboardTest::TabVisitsTheControlsInReadingOrder() {
    TKeyRig rig;
    // The expected list depends on this start state: a playing song shows btnPause, MP3 shows
    // btnMp3Enable with btnWavUnEnable, and the fades and gain are off. The hidden partner of each
    // pair gets no Tab stop.
    TfrmMain& w = rig.StartWithSong();
    // From the window itself, the first stop is Open.
    w.setFocus(Qt::OtherFocusReason);
    QTest::keyClick(&w, Qt::Key_Tab);
    QStringList seen{FocusName()};
    // The walk ends when the first name comes round again. The list has 55 stops, so the 55th
    // press wraps; with more than 60 stops the cap would end the loop before focus is back on
    // btnOpen.
    for (int i = 0; i < 60; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Breaking before the append keeps btnOpen from being listed twice and leaves the focus on
        // it, which is where the step back to btnExit has to start.
        if (FocusName() == seen.front()) break;
        seen << FocusName();
    }
    // The section bar holds two stops, its start and its end mark.
    const QStringList want =
        QStringLiteral(
            "btnOpen btnPause edtSearch btnSearch tbProgress tbSelectSection "
            "tbSelectSection btnCutStart edtCutStartMin btnCutStartMinUp "
            "btnCutStartMinDown edtCutStartSec "
            "btnCutStartSecUp btnCutStartSecDown btnCutStartSecondUp "
            "btnCutStartSecondDown btnCutEnd edtCutEndMin btnCutEndMinUp "
            "btnCutEndMinDown edtCutEndSec btnCutEndSecUp btnCutEndSecDown "
            "btnCutEndSecondUp btnCutEndSecondDown btnSuggest btnLoop "
            "btnListenRing chkRingPreview btnQuietPoint cbxSnap btnTrimSilence "
            "btnMp3Enable cbxRingQuality btnWavUnEnable cbxChannel "
            "cbxFormat cbxPreset cbxRingType "
            "btnHeadFadeUnCheck edtHeadFade cbxHeadFadeShape "
            "btnTailFadeUnCheck edtTailFade cbxTailFadeShape "
            "btnAmplifyVolumeUnCheck tbAmplifyVolume btnNormalizeUnCheck "
            "btnSaveRing "
            "btnSendToPhone btnRecord chkSeamless lbRing btnMin btnExit")
            .split(QLatin1Char(' '));
    // QCOMPARE reports just the first element that differs, so the whole order is printed on one
    // line to compare with the list.
    if (seen != want) qWarning("%s", qPrintable(seen.join(" ")));
    QCOMPARE(seen, want);
    // Shift+Tab walks back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(FocusName(), QStringLiteral("btnExit"));
}

// The four time fields take a click and typing: Enter or leaving the field applies the time,
// and Enter there does not start the preview.
void TKeyboardTest::TypedTimesAreTyped() {
    TKeyRig rig;
    TfrmMain& w = rig.StartWithSong();
    QTest::mouseClick(Parts(w).edtCutStartSec, Qt::LeftButton);
    QVERIFY(Parts(w).edtCutStartSec->hasFocus());
    // Ctrl+A selects the time already shown, so the typed digits replace it instead of being
    // inserted into it.
    QTest::keyClick(Parts(w).edtCutStartSec, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(Parts(w).edtCutStartSec, QStringLiteral("2.5"));
    // Before Enter the field still holds the typed text as it stands; a rewrite to the "02.5" form
    // during typing would disturb the caret.
    QCOMPARE(Parts(w).edtCutStartSec->text(), QStringLiteral("2.5"));
    QTest::keyClick(Parts(w).edtCutStartSec, Qt::Key_Return);
    // The minutes field still reads 0, so 2.5 seconds give 0 * 60000 + 2500 = 2500 ms.
    QCOMPARE(w.Session().StartMs(), 2500);
    QVERIFY(!w.Playback->Previewing());
    // The end's seconds, left with Tab: applied on leaving, and Tab goes on to its arrows.
    QTest::mouseClick(Parts(w).edtCutEndSec, Qt::LeftButton);
    QVERIFY(Parts(w).edtCutEndSec->hasFocus());
    QTest::keyClick(Parts(w).edtCutEndSec, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(Parts(w).edtCutEndSec, QStringLiteral("7"));
    QTest::keyClick(Parts(w).edtCutEndSec, Qt::Key_Tab);
    QCOMPARE(w.Session().EndMs(), 7000);
    QCOMPARE(FocusName(), QStringLiteral("btnCutEndSecUp"));
    // A whole time in the minutes field.
    Parts(w).edtCutStartMin->setFocus(Qt::TabFocusReason);
    QTest::keyClick(Parts(w).edtCutStartMin, Qt::Key_A, Qt::ControlModifier);
    // A text with a colon holds minutes and seconds together, so it replaces both parts of the
    // start: 0 * 60000 + 1200 = 1200 ms, shown afterwards split over the two fields as "00" and
    // "01.2".
    QTest::keyClicks(Parts(w).edtCutStartMin, QStringLiteral("0:01.2"));
    // Key_Enter is the key on the number pad, a different code from the Key_Return used for the
    // seconds field; both have to apply the time.
    QTest::keyClick(Parts(w).edtCutStartMin, Qt::Key_Enter);
    QCOMPARE(w.Session().StartMs(), 1200);
    QCOMPARE(Parts(w).edtCutStartMin->text(), QStringLiteral("00"));
    QCOMPARE(Parts(w).edtCutStartSec->text(), QStringLiteral("01.2"));
}

void TKeyboardTest::ShortcutsActOnTheWindow() {
    TKeyRig rig;
    TfrmMain& w = rig.StartWithSong();
    Parts(w).btnOpen->setFocus(Qt::OtherFocusReason);

    // Space pauses and plays wherever the focus is, a button or a check box included: no
    // control takes it from the window.
    for (QWidget* focus :
         {static_cast<QWidget*>(Parts(w).tbProgress), static_cast<QWidget*>(Parts(w).btnOpen),
          w.findChild<QWidget*>(QStringLiteral("btnLoop")),
          w.findChild<QWidget*>(QStringLiteral("chkRingPreview")),
          static_cast<QWidget*>(Parts(w).btnHeadFadeUnCheck)}) {
        QVERIFY(focus != nullptr);
        focus->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(focus, Qt::Key_Space);
        // The player changes state some time after the key, so the first press must be seen to
        // pause before the second is sent. The control's name in the message tells which of the
        // five failed.
        QVERIFY2(rig.WaitState(psPaused), qPrintable(focus->objectName()));
        QTest::keyClick(focus, Qt::Key_Space);
        QVERIFY2(rig.WaitState(psPlaying), qPrintable(focus->objectName()));
    }
    // The focused controls kept their state.
    QVERIFY(!w.findChild<QAbstractButton*>(QStringLiteral("btnLoop"))->isChecked());
    QVERIFY(!w.findChild<QAbstractButton*>(QStringLiteral("chkRingPreview"))->isChecked());
    // FadeInOn is the option behind btnHeadFadeUnCheck, the last control in the loop, so a Space
    // taken by that button would show here.
    QVERIFY(!w.Session().Options().FadeInOn);
    QCOMPARE(rig.Dialogs.Asked.size(), size_t{0});  // Open was not pressed

    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(FocusName(), QStringLiteral("edtSearch"));

    QTest::keyClick(&w, Qt::Key_F1);
    QVERIFY(!rig.Dialogs.Infos().isEmpty());
    const QString help = rig.Dialogs.Infos().back();
    QVERIFY(help.startsWith(U("快捷键")));
    // Every key of every action is in the help, with what it does.
    for (const TMainAction& a : w.Actions->All()) {
        // The help is held against the live action table, so an action added with a key but left
        // out of the help fails here without a change to this test.
        for (const QKeySequence& key : a.Keys) {
            QVERIFY2(help.contains(TMainActions::KeyText(key)), qPrintable(key.toString()));
        }
        if (!a.Keys.isEmpty()) QVERIFY2(help.contains(U(a.Text)), a.Text);
    }
    // These names are spelled out because the loop above checks KeyText against itself; a change
    // in how it writes a key would go unnoticed there.
    for (const char* key : {"Ctrl+Shift+S", "Ctrl+Z", "Ctrl+Shift+Z", "I", "[", "]", "Enter",
                            "Left", "Shift+Right", "Home", "PgUp", "F1", "Tab", "Esc"})
        QVERIFY2(help.contains(QString::fromLatin1(key)), key);

    QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(rig.Sends, 1);

    // The count is taken before the key, so the check is that Ctrl+S asks for one more dialog,
    // whatever was asked earlier.
    const size_t asked = rig.Dialogs.Asked.size();
    rig.Dialogs.AnswerFile(QString());  // the save dialog cancelled
    QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(rig.Dialogs.Asked.size(), asked + 1);
    QCOMPARE(rig.Dialogs.Asked.back().Kind, QStringLiteral("save"));
    // Ctrl+S and Ctrl+Shift+S differ by a single modifier; the unchanged count proves that saving
    // did not send as well.
    QCOMPARE(rig.Sends, 1);

    const std::string other = MakeSong(rig.Dir, "other.wav", 3);
    rig.Dialogs.AnswerFile(QString::fromStdString(other));
    QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(rig.Dialogs.Asked.back().Kind, QStringLiteral("open"));
    // A song is opened in the background, so the label changes later than the dialog's answer and
    // has to be waited for.
    QVERIFY(QTest::qWaitFor([&] { return Parts(w).lblFileName->text().contains("other"); }, 5000));
}

void TKeyboardTest::SpaceInAnEditIsTyped() {
    TKeyRig rig;
    TfrmMain& w = rig.StartWithSong();
    const TPlayerState before = w.Player->PlayState();
    Parts(w).edtSearch->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(Parts(w).edtSearch, "a b");
    QCOMPARE(Parts(w).edtSearch->text(), QStringLiteral("a b"));
    // A Space wrongly passed to the window would change the player a moment later, so the state is
    // compared after a short wait rather than at once.
    QTest::qWait(100);
    QCOMPARE(w.Player->PlayState(), before);
}

void TKeyboardTest::CheckBoxTextsToggleTheirBox() {
    TKeyRig rig;
    TfrmMain& w = rig.StartWithSong();
    // The rows keep the address of each flag, so Options() must refer to one object that stays in
    // place; reading through the pointer after a click then gives the new value.
    const struct {
        const char* Label;
        const bool* Option;
    } rows[] = {{"lblHeadFade", &w.Session().Options().FadeInOn},
                {"lblTailFade", &w.Session().Options().FadeOutOn},
                {"lblAmplify", &w.Session().Options().GainOn}};
    for (const auto& r : rows) {
        auto* label = w.findChild<QWidget*>(QString::fromLatin1(r.Label));
        QVERIFY(label != nullptr);
        // Comparing with the value before the click makes the test independent of the default, and
        // the second click must bring that value back.
        const bool before = *r.Option;
        QTest::mouseClick(label, Qt::LeftButton);
        QVERIFY2(*r.Option != before, r.Label);
        QTest::mouseClick(label, Qt::LeftButton);
        QVERIFY2(*r.Option == before, r.Label);
    }
}

void TKeyboardTest::FadeEditsTakeFiveDigits() {
    TKeyRig rig;
    TfrmMain& w = rig.StartWithSong();
    for (QLineEdit* e : {Parts(w).edtHeadFade, Parts(w).edtTailFade}) {
        e->setFocus(Qt::OtherFocusReason);
        e->selectAll();
        // The space, letter, minus and dot are refused, which leaves 1234567; the limit of five
        // characters then cuts it to 12345.
        QTest::keyClicks(e, "12 a-3.4567");
        QCOMPARE(e->text(), QStringLiteral("12345"));
        // The session holds the text already while the field has focus, so the option follows the
        // typing and does not wait for Enter.
        QCOMPARE(
            QString::fromStdString(e == Parts(w).edtHeadFade ? w.Session().Options().FadeInText
                                                             : w.Session().Options().FadeOutText),
            QStringLiteral("12345"));
        QTest::keyClick(e, Qt::Key_Space);
        QCOMPARE(e->text(), QStringLiteral("12345"));
    }
}

void TKeyboardTest::FocusFollowsTheVisibleHalfOfAPair() {
    TKeyRig rig;
    TfrmMain& w = rig.StartWithSong();
    const std::pair<TLumSkinButton*, TLumSkinButton*> pairs[] = {
        {Parts(w).btnHeadFadeCheck, Parts(w).btnHeadFadeUnCheck},
        {Parts(w).btnAmplifyVolumeCheck, Parts(w).btnAmplifyVolumeUnCheck},
        {Parts(w).btnWavEnable, Parts(w).btnWavUnEnable},
        {Parts(w).btnPlay, Parts(w).btnPause}};
    for (auto [a, b] : pairs) {
        // Which half shows depends on the current option or player state, so it is looked up
        // instead of assumed.
        TLumSkinButton* shown = a->isHidden() ? b : a;
        TLumSkinButton* other = shown == a ? b : a;
        shown->setFocus(Qt::OtherFocusReason);
        // Enter presses the focused button (Space plays and pauses everywhere).
        QTest::keyClick(shown, Qt::Key_Return);
        QVERIFY2(QTest::qWaitFor([&] { return !other->isHidden(); }, 3000),
                 qPrintable(other->objectName()));
        // Qt moves focus to the next widget in the Tab chain when the focused one is hidden. The
        // partner button must get it instead, or a keyboard user would lose their place after each
        // press.
        QVERIFY2(QTest::qWaitFor([&] { return other->hasFocus(); }, 3000),
                 qPrintable(other->objectName() + " / " + FocusName()));
    }
}

void TKeyboardTest::BarsReadAsTimes() {
    TKeyRig rig;
    TfrmMain& w = rig.StartWithSong();
    // The bar runs from 0 to 1000 over the song's ten seconds, so 500 reads as five seconds and
    // 1000 as ten.
    QCOMPARE(Parts(w).tbProgress->Keys.Text(500), QStringLiteral("00:05"));
    QCOMPARE(Parts(w).tbSelectSection->Keys.Text(1000), QStringLiteral("00:10"));
    QCOMPARE(Parts(w).tbAmplifyVolume->Keys.Text(0), GainText(0));
}

void TKeyboardTest::EscapeClosesTheProgressWindow() {
    TKeyRig rig;
    TfrmMain& w = rig.StartWithSong();
    // Long enough that the ring is still being made when Esc comes.
    QVERIFY(rig.Open(MakeSong(rig.Dir, "long.wav", 300)));
    rig.Dialogs.AnswerFile(QString::fromStdString(rig.Dir.File("ring.mp3")));
    int cancels = 0;
    bool forced = false;
    rig.OnExport = [&](TfrmExportProgress& P) {
        // The button's own handler is kept and called from the wrapper, so the press is counted
        // and still cancels the export.
        auto cancel = P.btnCancel->OnClick;
        P.btnCancel->OnClick = [&cancels, cancel](QObject* Sender) {
            ++cancels;
            cancel(Sender);
        };
        // Trigger below blocks while the modal window is open, so Esc has to be queued from here;
        // the zero timer fires once its event loop runs. With &P as context, Qt drops the timer if
        // the window is destroyed first.
        QTimer::singleShot(0, &P, [&P] {
            QApplication::setActiveWindow(&P);
            if (P.btnCancel->isHidden()) qWarning("the ring was made before Esc");
            QTest::keyClick(&P, Qt::Key_Escape);
        });
        // Without a working Esc the modal window would stay: close it so the test ends.
        QTimer::singleShot(3000, &P, [&P, &forced] {
            forced = true;
            P.reject();
        });
    };
    w.Actions->Trigger(QStringLiteral("save"));
    // The modal window has closed by now, so both variables are final: Esc closed it before the
    // three-second fallback, through a single press of the cancel button.
    QVERIFY(!forced);
    QCOMPARE(cancels, 1);
}

CELDOMO_QT_TEST(TKeyboardTest);
#include "keyboard_test.moc"
