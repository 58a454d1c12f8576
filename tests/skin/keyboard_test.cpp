// The skinned controls for keyboard users and screen readers: Tab reaches each one, the focus
// ring shows, keys act with the events the mouse raises, and every control tells its name,
// role, value and state through QAccessible.
#include <QAccessible>
#include <QApplication>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include "skin/uDefaultSkin.h"
#include "skin/uLumListBox.h"
#include "skin/uLumSkinButton.h"
#include "skin/uLumSkinLEDDigtal.h"
#include "skin/uLumSkinScrollBar.h"
#include "skin/uLumSkinTrackBar.h"
#include "skin/uLumUtils.h"
#include "skin/uSectionTrackBar.h"
#include "skin/uSkinCombobox.h"
#include "skin/uSkinProgressBar.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;

namespace {

// TForm paints this behind the controls. It differs from kRing, so bare background in a grabbed
// picture never counts as ring.
const QColor kBack(20, 30, 40);
// A ring colour no picture of this test uses, so any pixel of it comes from the ring.
const QColor kRing(1, 254, 3);

// Makes one image Frames * FrameW wide, with the frames side by side: SolidStrip(3, 30, 20, c) is
// 90 x 20 pixels. All frames share one colour, so a picture cannot tell them apart and the tests
// ask FrameIndex() instead.
QImage SolidStrip(int Frames, int FrameW, int H, QColor Colour) {
    QImage img(Frames * FrameW, H, QImage::Format_RGB32);
    img.fill(Colour);
    return img;
}

class TForm : public QWidget {
public:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kBack); }
};

// Renders the widget into an image and counts the pixels that match kRing exactly. The mask drops
// the alpha byte, so only red, green and blue are compared. A ring pixel blended with its
// surroundings does not match, and the count can grow with the screen's scale, so callers compare
// it with zero only.
int RingPixels(QWidget* Widget) {
    const QImage shot = Widget->grab().toImage();
    int n = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if ((shot.pixel(x, y) & 0xFFFFFF) == (kRing.rgb() & 0xFFFFFF)) ++n;
        }
    }
    return n;
}

// Minutes and seconds, each padded to two digits: 83 gives "01:23". Minutes are not wrapped into
// hours, so 3600 would give "60:00".
QString Mmss(int Seconds) {
    return QStringLiteral("%1:%2")
        .arg(Seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(Seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

// Qt Test runs each private slot as a test, with init() before it and cleanup() after it, and does
// so again for each data row. Every test therefore starts with a new form and new controls, and
// nothing a test sets on a control reaches the next one. A slot whose name ends in _data only
// supplies rows for the slot of the same name.
class TKeyboardTest : public QObject {
    Q_OBJECT
private:
    // Owns the form, and through Qt's parent link the controls too. The raw pointers below are
    // valid only from init() to cleanup() and must not be deleted by hand.
    std::unique_ptr<TForm> FForm;
    TLumSkinButton* FFirst = nullptr;
    TLumSkinTrackBar* FTrack = nullptr;
    TSectionTrackBar* FSection = nullptr;
    TSkinComboBox* FCombo = nullptr;
    TLumListBox* FList = nullptr;
    TLumSkinLEDDigtal* FLed = nullptr;
    TLumSkinButton* FLast = nullptr;
    // Log written by the handlers that a test installs. Comparing the whole list checks the order
    // and the number of the events as well as their values.
    QStringList FEvents;

    // Sends press and release straight to Target, whether or not it has the focus. Tests that
    // depend on focus must set it first or pass the current focus widget.
    void Key(QWidget* Target, Qt::Key K, Qt::KeyboardModifiers Mods = Qt::NoModifier) {
        QTest::keyClick(Target, K, Mods);
    }

private slots:
    // Builds the form that all tests share. The creation order matters: Qt's default tab order
    // follows it, and TabVisitsEveryControlAndTheRingShows expects exactly this sequence. A
    // control added in between changes that list.
    void init() {
        SetFocusRingColor(kRing);
        FForm = std::make_unique<TForm>();
        FForm->resize(520, 260);
        FFirst = new TLumSkinButton(FForm.get());
        FFirst->SetStrip(SolidStrip(3, 30, 20, QColor(200, 0, 0)), 3);
        FFirst->move(10, 10);
        FTrack = new TLumSkinTrackBar(FForm.get());
        FTrack->setGeometry(10, 40, 300, 12);
        // The key tests count on this maximum: End goes to 1000, and a page step from 950 stops
        // there.
        FTrack->SetMax(1000);
        FTrack->SetSliderImage(SolidStrip(4, 10, 12, QColor(0, 0, 200)));
        FSection = new TSectionTrackBar(FForm.get());
        FSection->setGeometry(10, 60, 300, 26);
        FSection->SetSliderPic(SolidStrip(3, 10, 17, QColor(200, 200, 0)));
        FSection->SetSectionFillPic(SolidStrip(1, 3, 9, QColor(0, 200, 200)));
        FCombo = new TSkinComboBox(FForm.get());
        FCombo->setGeometry(10, 100, 120, 20);
        FCombo->addItems({"单声道", "双声道"});
        FList = new TLumListBox(FForm.get());
        FList->setGeometry(10, 130, 200, 80);
        FList->SetColor(Qt::white);
        for (const char* name : {"一", "二", "三"}) FList->AddItem(QString::fromUtf8(name));
        // Created between the list and the last button, so a LED that accepted Tab would show up
        // between those two in the tab test.
        FLed = new TLumSkinLEDDigtal(FForm.get());
        FLed->move(250, 130);
        FLast = new TLumSkinButton(FForm.get());
        FLast->SetStrip(SolidStrip(3, 30, 20, QColor(200, 0, 200)), 3);
        FLast->move(10, 220);
        FEvents.clear();
        FForm->show();
        // Both waits are needed before any focus check. Until the window is active, setFocus()
        // only notes the wish and QApplication::focusWidget() does not return the control. A
        // failed wait here also makes Qt Test skip the test function.
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        FForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
    }
    // Deletes the form with its controls, then puts the ring colour back. That colour is set
    // through a free function and not on a control, so deleting the form does not reset it.
    void cleanup() {
        FForm.reset();
        SetFocusRingColor(QColor());
    }

    // An invalid QColor is the way to ask for the default, and cleanup() relies on that. Setting a
    // valid colour afterwards must win over the accent again.
    void RingDefaultsToTheSkinAccent() {
        SetFocusRingColor(QColor());
        QCOMPARE(FocusRingColor(), DefaultSkin::Accent());
        SetFocusRingColor(kRing);
        QCOMPARE(FocusRingColor(), kRing);
    }

    // Walks forward with Tab, back with Backtab, then checks the ring on every stop. Six Tabs from
    // FFirst give seven entries, with FSection in the list twice because its first Tab only moves
    // from the start mark to the end mark.
    void TabVisitsEveryControlAndTheRingShows() {
        FFirst->setFocus(Qt::TabFocusReason);
        QList<QWidget*> order{FFirst};
        QList<TTrackKind> marks;
        for (int i = 0; i < 6; ++i) {
            Key(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget();
            // Read after the key, so it records the mark that the Tab arrived at: first the start,
            // then the end.
            if (QApplication::focusWidget() == FSection) marks << FSection->FocusedMark();
        }
        // The section bar is two stops, one per mark; the LED is no stop.
        QCOMPARE(order,
                 (QList<QWidget*>{FFirst, FTrack, FSection, FSection, FCombo, FList, FLast}));
        QCOMPARE(marks, (QList<TTrackKind>{tkSliderStart, tkSliderEnd}));
        // And back.
        Key(FLast, Qt::Key_Backtab);
        Key(FList, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), FCombo);
        Key(FCombo, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), FSection);
        // Coming in from behind lands on the end mark, so Backtab visits the stops in the exact
        // reverse of the Tab order.
        QCOMPARE(FSection->FocusedMark(), tkSliderEnd);
        Key(FSection, Qt::Key_Backtab);
        QCOMPARE(FSection->FocusedMark(), tkSliderStart);
        Key(FSection, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), FTrack);

        const QList<QWidget*> controls{FFirst, FTrack, FSection, FCombo, FList, FLast};
        for (QWidget* w : controls) {
            w->setFocus(Qt::TabFocusReason);
            QVERIFY2(RingPixels(w) > 0, qPrintable(w->metaObject()->className()));
        }
        // Takes the focus away from the last control of the loop. Without it FLast would still
        // draw its ring and the zero check below would fail.
        FForm->setFocus();
        for (QWidget* w : controls) {
            QVERIFY2(RingPixels(w) == 0, qPrintable(w->metaObject()->className()));
        }
    }

    // The focus starts on another control, so the check can pass only if the click itself moves
    // it. The point (5, 5) lies inside the 30 x 20 button.
    void ClickFocusesAButton() {
        FTrack->setFocus();
        QTest::mouseClick(FLast, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(QApplication::focusWidget(), FLast);
    }

    // Space clicks on release, while Return and Enter click once per key stroke. The count goes 0
    // while Space is held, 1 on release, then 3 after the two Enter keys, and must stay 3 to the
    // end.
    void SpaceAndEnterClickAButton() {
        int clicks = 0;
        FFirst->OnClick = [&](QObject*) { ++clicks; };
        FFirst->setFocus(Qt::TabFocusReason);
        QTest::keyPress(FFirst, Qt::Key_Space);
        QCOMPARE(FFirst->FrameIndex(), 2);  // pressed look while Space is down
        QCOMPARE(clicks, 0);
        QTest::keyRelease(FFirst, Qt::Key_Space);
        QCOMPARE(clicks, 1);
        QCOMPARE(FFirst->FrameIndex(), 0);
        Key(FFirst, Qt::Key_Return);
        Key(FFirst, Qt::Key_Enter);
        QCOMPARE(clicks, 3);
        // Space held while the focus moves away is no click.
        QTest::keyPress(FFirst, Qt::Key_Space);
        // The release now goes to FLast, so FFirst never sees it. FFirst has to drop its pressed
        // state when it loses the focus, or it would stay drawn at frame 2.
        FLast->setFocus(Qt::TabFocusReason);
        QTest::keyRelease(FLast, Qt::Key_Space);
        QCOMPARE(clicks, 3);
        QCOMPARE(FFirst->FrameIndex(), 0);
        // A disabled button does nothing.
        FFirst->setEnabled(false);
        // Key() aims at the widget itself, so the event is sent even though a disabled widget
        // cannot hold the focus.
        Key(FFirst, Qt::Key_Return);
        QCOMPARE(clicks, 3);
    }

    // The button is alone in its group, so AllowAllUp is set to let the second Space bring it up
    // with no other button going down.
    void SpaceTogglesAGroupButton() {
        FFirst->SetGroupIndex(1);
        FFirst->SetAllowAllUp(true);
        FFirst->setFocus(Qt::TabFocusReason);
        Key(FFirst, Qt::Key_Space);
        QVERIFY(FFirst->Down());
        Key(FFirst, Qt::Key_Space);
        QVERIFY(!FFirst->Down());
    }

    // Each row gives a start position, a key and the expected end. The arrows step by 10 and the
    // page keys by 100, within 0 to 1000. On an upright bar the vertical keys turn round, since
    // values grow downwards: Up takes 500 to 490 and Page Down takes it to 600.
    void TrackBarKeys_data() {
        QTest::addColumn<bool>("upright");
        QTest::addColumn<int>("from");
        // The key travels as an int, a type QTest can store without further registration, and is
        // cast back to Qt::Key where it is sent.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("to");
        QTest::newRow("right") << false << 500 << int(Qt::Key_Right) << 510;
        QTest::newRow("left") << false << 500 << int(Qt::Key_Left) << 490;
        QTest::newRow("up") << false << 500 << int(Qt::Key_Up) << 510;
        QTest::newRow("down") << false << 500 << int(Qt::Key_Down) << 490;
        QTest::newRow("page up") << false << 500 << int(Qt::Key_PageUp) << 600;
        QTest::newRow("page down") << false << 500 << int(Qt::Key_PageDown) << 400;
        QTest::newRow("home") << false << 500 << int(Qt::Key_Home) << 0;
        QTest::newRow("end") << false << 500 << int(Qt::Key_End) << 1000;
        // At the limit the position cannot move, which is the one row where TrackBarKeys expects
        // no change events.
        QTest::newRow("left at 0") << false << 0 << int(Qt::Key_Left) << 0;
        QTest::newRow("page past max") << false << 950 << int(Qt::Key_PageUp) << 1000;
        QTest::newRow("upright up") << true << 500 << int(Qt::Key_Up) << 490;
        QTest::newRow("upright page down") << true << 500 << int(Qt::Key_PageDown) << 600;
    }
    // Checks both the end position and the full event log of one key stroke. For "right" the log
    // is "down 0", "changing 510", "changed", "up 510"; for "left at 0" it is just "down 0", "up
    // 0".
    void TrackBarKeys() {
        QFETCH(bool, upright);
        QFETCH(int, from);
        QFETCH(int, key);
        QFETCH(int, to);
        if (upright) {
            FTrack->SetOrientation(trVertical);
            FTrack->resize(12, 200);
        }
        // Set before the handlers are installed, so the log holds only what the key causes.
        FTrack->SetPosition(from);
        // The logged button is 0, Qt::NoButton, which lets an owner tell a key step from a real
        // mouse press.
        FTrack->OnMouseDown = [&](QObject*, Qt::MouseButton B, Qt::KeyboardModifiers, int, int) {
            FEvents << QStringLiteral("down %1").arg(int(B));
        };
        FTrack->OnChanging = [&](QObject*, int P, bool&) {
            FEvents << QStringLiteral("changing %1").arg(P);
        };
        FTrack->OnChanged = [&](QObject*) { FEvents << QStringLiteral("changed"); };
        // Reads the position at the moment of the release, so the log proves that the move is
        // finished before the up event arrives.
        FTrack->OnMouseUp = [&](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
            FEvents << QStringLiteral("up %1").arg(FTrack->Position());
        };
        FTrack->setFocus(Qt::TabFocusReason);
        Key(FTrack, Qt::Key(key));
        QCOMPARE(FTrack->Position(), to);
        // A key step is a short drag: the owner that seeks on the release sees the new place.
        QStringList expected{QStringLiteral("down 0")};
        if (to != from) expected << QStringLiteral("changing %1").arg(to) << "changed";
        expected << QStringLiteral("up %1").arg(to);
        QCOMPARE(FEvents, expected);
    }

    // Clearing Allow in OnChanging stops the step: the position stays at 500 and OnChanged is not
    // raised. With the handler removed nothing refuses the step, and the new line size takes 500
    // to 507.
    void TrackBarKeyStepCanBeRefused() {
        FTrack->SetPosition(500);
        FTrack->OnChanging = [](QObject*, int, bool& Allow) { Allow = false; };
        int changed = 0;
        FTrack->OnChanged = [&](QObject*) { ++changed; };
        FTrack->setFocus(Qt::TabFocusReason);
        Key(FTrack, Qt::Key_Right);
        QCOMPARE(FTrack->Position(), 500);
        QCOMPARE(changed, 0);
        FTrack->Keys.LineSize = 7;
        FTrack->OnChanging = nullptr;
        Key(FTrack, Qt::Key_Right);
        QCOMPARE(FTrack->Position(), 507);
    }

    // Traces both marks from 100-300. Right and Page Up take the start to 110 and 210, Tab changes
    // to the end mark, Left and End take it to 290 and 1000, and after Backtab End pushes the
    // start up to 1000. The second End changes nothing, so seven moves on paper become five
    // events.
    void SectionBarKeysMoveTheFocusedMark() {
        FSection->SetSelStart(100);
        FSection->SetSelEnd(300);
        QList<TTrackKind> changing;
        QList<TTrackKind> changed;
        FSection->OnChanging = [&](QObject*, TTrackKind K) { changing << K; };
        FSection->OnChanged = [&](QObject*, TTrackKind K) {
            changed << K;
            // The owner reads the bar in its handler: the move is already made.
            FEvents << QStringLiteral("%1-%2").arg(FSection->SelStart()).arg(FSection->SelEnd());
        };
        // The bar is entered with a real Tab from its neighbour, so the start mark is the focused
        // one because of the key and not because of an earlier setting.
        FTrack->setFocus(Qt::TabFocusReason);
        Key(FTrack, Qt::Key_Tab);
        QCOMPARE(FSection->FocusedMark(), tkSliderStart);
        Key(FSection, Qt::Key_Right);
        Key(FSection, Qt::Key_PageUp);
        Key(FSection, Qt::Key_Tab);
        Key(FSection, Qt::Key_Left);
        Key(FSection, Qt::Key_End);
        // The start mark stops at the end mark.
        Key(FSection, Qt::Key_Backtab);
        Key(FSection, Qt::Key_End);
        Key(FSection, Qt::Key_End);  // no move: no event
        QCOMPARE(FEvents, (QStringList{"110-300", "210-300", "210-290", "210-1000", "1000-1000"}));
        QCOMPARE(changing, (QList<TTrackKind>{tkSliderStart, tkSliderStart, tkSliderEnd,
                                              tkSliderEnd, tkSliderStart}));
        QCOMPARE(changed, changing);
        // And the end mark stops at the start mark.
        FSection->SetSelStart(400);
        // The start was lowered first, so the marks go from 1000-1000 to 400-1000 to 400-500 and
        // the start is never above the end on the way.
        FSection->SetSelEnd(500);
        FSection->SetFocusedMark(tkSliderEnd);
        Key(FSection, Qt::Key_Home);
        QCOMPARE(FSection->SelEnd(), 400);
        QCOMPARE(FSection->SelStart(), 400);
    }

    // A click on a mark has to move the keyboard focus to the bar and to that mark without
    // shifting it. Left then gives 990, one step below 1000, which shows that the click left the
    // end mark in its place.
    void ClickingAMarkFocusesIt() {
        FSection->SetSelStart(0);
        FSection->SetSelEnd(1000);
        // Paints at once, before the mark rectangles are read, so the click points belong to the
        // new positions.
        FSection->repaint();
        const QRect end = FSection->EndRect();
        QTest::mouseClick(FSection, Qt::LeftButton, {}, end.center());
        QCOMPARE(QApplication::focusWidget(), FSection);
        QCOMPARE(FSection->FocusedMark(), tkSliderEnd);
        Key(FSection, Qt::Key_Left);
        QCOMPARE(FSection->SelEnd(), 990);
        QTest::mouseClick(FSection, Qt::LeftButton, {}, FSection->StartRect().center());
        QCOMPARE(FSection->FocusedMark(), tkSliderStart);
    }

    // One interface object is kept and asked again after each change, so its answers have to come
    // from the button's present state. For the name, an accessible name goes before the caption,
    // whose "&" is dropped, and the tool tip serves when there is no caption.
    void ButtonsArePushButtons() {
        FFirst->SetCaption(QStringLiteral("打开(&O)"));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(FFirst);
        QVERIFY(a != nullptr);
        QCOMPARE(a->role(), QAccessible::Button);
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("打开(O)"));
        FFirst->setAccessibleName(QStringLiteral("Open"));
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Open"));
        // A caption-less button reads its tool tip.
        FLast->setToolTip(QStringLiteral("保存"));
        QCOMPARE(QAccessible::queryAccessibleInterface(FLast)->text(QAccessible::Name),
                 QStringLiteral("保存"));
        QVERIFY(a->state().focusable);
        QVERIFY(!a->state().pressed);
        // Press and release are sent apart because the pressed state can only be seen between
        // them.
        QTest::mousePress(FFirst, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(a->state().pressed);
        QTest::mouseRelease(FFirst, Qt::LeftButton, {}, QPoint(5, 5));
        FFirst->setFocus();
        QVERIFY(a->state().focused);
        int clicks = 0;
        // Installed after the mouse press and release above, so the count of 1 comes from the
        // accessible action alone.
        FFirst->OnClick = [&](QObject*) { ++clicks; };
        QAccessibleActionInterface* act = a->actionInterface();
        QVERIFY(act != nullptr);
        QVERIFY(act->actionNames().contains(QAccessibleActionInterface::pressAction()));
        act->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(clicks, 1);
        FFirst->setEnabled(false);
        QVERIFY(a->state().disabled);
    }

    // The first argument switches the check box role on and the second gives the checked state.
    // Role and state must follow each call on the same interface, including the way back to a
    // plain button.
    void AButtonPairCanReadAsACheckBox() {
        FFirst->setAccessibleName(QStringLiteral("曲首淡入"));
        FFirst->SetCheckBoxRole(true, true);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(FFirst);
        QCOMPARE(a->role(), QAccessible::CheckBox);
        QVERIFY(a->state().checkable);
        QVERIFY(a->state().checked);
        FFirst->SetCheckBoxRole(true, false);
        QVERIFY(!a->state().checked);
        int clicks = 0;
        FFirst->OnClick = [&](QObject*) { ++clicks; };
        // The toggle action has to reach the owner as one ordinary click through OnClick.
        a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(clicks, 1);
        FFirst->SetCheckBoxRole(false, false);
        QCOMPARE(a->role(), QAccessible::Button);
        QVERIFY(!a->state().checkable);
    }

    // Keys.ValueText turns a position into the spoken text, while the value interface keeps giving
    // the raw number. Here a position is a tenth of a second, so 830 reads as 83 seconds, "01:23".
    void BarsAreSlidersWithTimeTexts() {
        FTrack->setAccessibleName(QStringLiteral("播放进度"));
        FTrack->Keys.ValueText = [](int P) { return Mmss(P / 10); };
        FTrack->SetPosition(830);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(FTrack);
        QCOMPARE(a->role(), QAccessible::Slider);
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("播放进度"));
        QCOMPARE(a->text(QAccessible::Value), QStringLiteral("01:23"));
        QAccessibleValueInterface* v = a->valueInterface();
        QVERIFY(v != nullptr);
        QCOMPARE(v->currentValue().toInt(), 830);
        QCOMPARE(v->maximumValue().toInt(), 1000);
        QCOMPARE(v->minimumValue().toInt(), 0);
        int changed = 0;
        FTrack->OnChanged = [&](QObject*) { ++changed; };
        // A value set through accessibility raises OnChanged once, so the owner learns of it as it
        // does of a key step.
        v->setCurrentValue(100);
        QCOMPARE(FTrack->Position(), 100);
        QCOMPARE(changed, 1);
        // Without a text function the value reads as the number.
        FTrack->Keys.ValueText = nullptr;
        QCOMPARE(a->text(QAccessible::Value), QStringLiteral("100"));

        FSection->Keys.ValueText = [](int P) { return Mmss(P / 10); };
        FSection->SetSelStart(100);
        FSection->SetSelEnd(500);
        QAccessibleInterface* s = QAccessible::queryAccessibleInterface(FSection);
        QCOMPARE(s->role(), QAccessible::Slider);
        QCOMPARE(s->text(QAccessible::Value), QStringLiteral("00:10 - 00:50"));
        // The bar has two values but the interface carries one, so it stands for the focused mark:
        // 100 for the start, then 500 once the end mark is chosen. Setting 600 therefore moves the
        // end mark only.
        QCOMPARE(s->valueInterface()->currentValue().toInt(), 100);
        FSection->SetFocusedMark(tkSliderEnd);
        QCOMPARE(s->valueInterface()->currentValue().toInt(), 500);
        s->valueInterface()->setCurrentValue(600);
        QCOMPARE(FSection->SelEnd(), 600);
    }

    // The name falls back to the shown time until an accessible name is set; the value stays the
    // time in both cases. With ttLeave the text gains a minus sign, as on the display.
    void LedIsAStaticTextWithItsTime() {
        FLed->SetDisplayTime(83);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(FLed);
        QCOMPARE(a->role(), QAccessible::StaticText);
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("01:23"));
        QCOMPARE(a->text(QAccessible::Value), QStringLiteral("01:23"));
        FLed->SetTimeType(ttLeave);
        QCOMPARE(a->text(QAccessible::Value), QStringLiteral("-01:23"));
        FLed->setAccessibleName(QStringLiteral("播放时间"));
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("播放时间"));
        QCOMPARE(a->text(QAccessible::Value), QStringLiteral("-01:23"));
        QVERIFY(!a->state().focusable);
    }

    void ProgressBarTellsItsPercentage() {
        // A local object with the form as parent. It is destroyed when the method returns, before
        // cleanup() deletes the form, and takes itself off the parent, so it is not deleted twice.
        TSkinProgressBar bar(FForm.get());
        bar.setAccessibleName(QStringLiteral("进度"));
        bar.SetMax(200);
        bar.SetPosition(50);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&bar);
        QCOMPARE(a->role(), QAccessible::ProgressBar);
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("进度"));
        // 50 of 200 is 25%. The text is the percentage, while the value interface below gives the
        // unscaled position and maximum.
        QCOMPARE(a->text(QAccessible::Value), QStringLiteral("25%"));
        QCOMPARE(a->valueInterface()->currentValue().toInt(), 50);
        QCOMPARE(a->valueInterface()->maximumValue().toInt(), 200);
    }

    void ScrollBarTellsItsPlace() {
        TLumSkinScrollBar bar(FForm.get());
        bar.SetParams(0, 50, 10, 20);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&bar);
        QCOMPARE(a->role(), QAccessible::ScrollBar);
        QCOMPARE(a->valueInterface()->currentValue().toInt(), 20);
        QCOMPARE(a->valueInterface()->maximumValue().toInt(), 50);
        // 500 is beyond the maximum of 50, so the position is limited to 50 and the request is not
        // dropped.
        a->valueInterface()->setCurrentValue(500);
        QCOMPARE(bar.Position(), 50);
    }

    // The list hands out one child interface per item. Those must stay the same objects between
    // calls, because a client compares pointers to find its place, as the checks on indexOfChild,
    // focusChild and childAt do here.
    void ListIsAListOfItsItems() {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(FList);
        QCOMPARE(a->role(), QAccessible::List);
        QCOMPARE(a->childCount(), 3);
        FList->SetSelected(1, true);
        // Selection and current item are set separately, since the item reports them as two
        // states: selected and focused.
        FList->SetItemIndex(1);
        FList->setFocus();
        QAccessibleInterface* item = a->child(1);
        QVERIFY(item != nullptr);
        QCOMPARE(item->role(), QAccessible::ListItem);
        QCOMPARE(item->text(QAccessible::Name), QStringLiteral("二"));
        QVERIFY(item->state().selected);
        QVERIFY(item->state().focused);
        QVERIFY(!a->child(0)->state().selected);
        QCOMPARE(a->indexOfChild(item), 1);
        QCOMPARE(item->parent(), a);
        QCOMPARE(a->child(1), item);  // the same interface every time
        QCOMPARE(a->focusChild(), item);
        // Accessible rectangles are in screen coordinates and childAt() expects the same, so the
        // centre can be passed on without mapping.
        const QRect r = item->rect();
        QCOMPARE(a->childAt(r.center().x(), r.center().y()), item);
        FList->AddItem(QStringLiteral("四"));
        QCOMPARE(a->childCount(), 4);
        QCOMPARE(a->child(3)->text(QAccessible::Name), QStringLiteral("四"));
        FList->Clear();
        QCOMPARE(a->childCount(), 0);
        // The item interface is still held after Clear(). It has to remain callable and report
        // itself invalid, since a screen reader may keep such a pointer too.
        QVERIFY(!item->isValid());
    }

    void ListHoverGoesWhenThePointerLeaves() {
        QMap<int, TDrawStatus> status;
        FList->OnDrawItem = [&](QObject*, QPainter&, const QRect&, int Row, int Column,
                                TDrawStatus Status) {
            // Keeps one status per row by recording only the draw calls made with column -1.
            if (Column == -1) status[Row] = Status;
        };
        int left = 0;
        FList->OnMouseLeave = [&](QObject*) { ++left; };
        // Repaints the list at once and returns the rows drawn with the dsMouseOver bit. The map
        // is cleared first, so a row from an earlier paint cannot linger, and its sorted keys give
        // the rows in ascending order.
        const auto hovered = [&] {
            status.clear();
            FList->repaint();
            QList<int> rows;
            for (auto it = status.begin(); it != status.end(); ++it) {
                if (it.value() & dsMouseOver) rows << it.key();
            }
            return rows;
        };
        QTest::mouseMove(FList, FList->RowRect(1).center());
        QCOMPARE(hovered(), QList<int>{1});
        // The Leave event is sent by hand, so the result does not depend on where the real pointer
        // is.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(FList, &leave);
        QCOMPARE(hovered(), QList<int>{});
        QCOMPARE(left, 1);
        // A list hidden under the pointer comes back without the old hover.
        QTest::mouseMove(FList, FList->RowRect(2).center());
        QCOMPARE(hovered(), QList<int>{2});
        // No Leave event is sent by hand here: hiding and showing alone must clear the hover on
        // row 2.
        FList->hide();
        FList->show();
        QCOMPARE(hovered(), QList<int>{});
    }
};
// The moc include that follows is needed because the Q_OBJECT class is declared in a .cpp and not
// in a header.
CELDOMO_QT_TEST(TKeyboardTest);
#include "keyboard_test.moc"
