// Frame choice, click, group and click-through rules of the skinned buttons.
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include "skin/uLumSkinButton.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;

namespace {

// Frame k of the strip is filled with kFrameColor[k]; a magenta dot marks the corner.
const QRgb kFrameColor[4] = {qRgb(200, 0, 0), qRgb(0, 200, 0), qRgb(0, 0, 200), qRgb(90, 90, 90)};

// Builds a strip of equal frames side by side, so frame k starts at x = k * FrameW; three default
// frames make a 36 x 8 picture. RGB32 carries no alpha, so here magenta alone marks transparency.
QImage Strip(int Frames, int FrameW = 12, int H = 8) {
    QImage img(Frames * FrameW, H, QImage::Format_RGB32);
    for (int k = 0; k < Frames; ++k) {
        QPainter p(&img);
        p.fillRect(k * FrameW, 0, FrameW, H, QColor(kFrameColor[k]));
    }
    for (int k = 0; k < Frames; ++k) img.setPixel(k * FrameW, 0, qRgb(255, 0, 255));
    return img;
}

// Which frame the button shows on screen, read from its centre pixel.
int ShownFrame(QWidget& W) {
    const QImage shot = W.grab().toImage();
    // For a 12 x 8 button this is pixel (6, 4), away from the magenta corner. The mask drops the
    // alpha byte, which the kFrameColor values carry as 0xFF.
    const QRgb c = shot.pixel(shot.width() / 2, shot.height() / 2) & 0xFFFFFF;
    for (int k = 0; k < 4; ++k)
        if ((kFrameColor[k] & 0xFFFFFF) == c) return k;
    return -1;
}

// Parent of the buttons under test. Its count tells whether a press sent to a button was passed on
// to the form or kept by the button.
class TPressRecorder : public QWidget {
public:
    int Presses = 0;
    void mousePressEvent(QMouseEvent*) override { ++Presses; }
};

}  // namespace

class TButtonTest : public QObject {
    Q_OBJECT
private:
    // Owns the buttons too, through Qt's parent link, so the tests hold plain pointers and never
    // delete them.
    std::unique_ptr<TPressRecorder> FForm;

    // The form is already on screen when this runs, so the new child stays hidden until its own
    // show(). No size is set: the button takes that of one frame.
    TLumSkinButton* NewButton(int Frames, QPoint At = QPoint(10, 10)) {
        auto* b = new TLumSkinButton(FForm.get());
        b->SetStrip(Strip(Frames), Frames);
        b->move(At);
        b->show();
        return b;
    }

private slots:
    // Qt Test runs this before every test function and again for each data row, so no row sees the
    // buttons or the press count of the one before. If the wait fails, the test function itself is
    // not run.
    void init() {
        FForm = std::make_unique<TPressRecorder>();
        FForm->resize(200, 100);
        FForm->move(300, 300);
        FForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
    }
    void cleanup() { FForm.reset(); }

    void FrameRule_data() {
        QTest::addColumn<int>("frames");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<bool>("hot");
        QTest::addColumn<bool>("check");
        QTest::addColumn<int>("frame");
        QTest::newRow("4 normal") << 4 << true << false << false << false << 0;
        QTest::newRow("4 hover") << 4 << true << false << true << false << 1;
        QTest::newRow("4 pressed") << 4 << true << true << true << false << 2;
        QTest::newRow("4 disabled") << 4 << false << false << true << false << 3;
        QTest::newRow("3 normal") << 3 << true << false << false << false << 0;
        QTest::newRow("3 hover") << 3 << true << false << true << false << 1;
        QTest::newRow("3 pressed") << 3 << true << true << false << false << 2;
        // Three frames include no disabled picture, so the button falls back to frame 0, and
        // pressed and hover are ignored.
        QTest::newRow("3 disabled") << 3 << false << true << true << false << 0;
        // A checked button rests on the pressed frame 2, but hover still shows frame 1. When
        // disabled, three frames keep the checked frame 2, while four frames have a disabled
        // picture that wins over the check.
        QTest::newRow("3 check idle") << 3 << true << false << false << true << 2;
        QTest::newRow("3 check hover") << 3 << true << false << true << true << 1;
        QTest::newRow("3 check disabled") << 3 << false << false << false << true << 2;
        QTest::newRow("4 check disabled") << 4 << false << false << false << true << 3;
        QTest::newRow("2 enabled") << 2 << true << true << true << false << 0;
        QTest::newRow("2 disabled") << 2 << false << false << false << false << 1;
        QTest::newRow("1 any") << 1 << false << true << true << false << 0;
    }
    void FrameRule() {
        QFETCH(int, frames);
        QFETCH(bool, enabled);
        QFETCH(bool, pressed);
        QFETCH(bool, hot);
        QFETCH(bool, check);
        QFETCH(int, frame);
        QCOMPARE(TLumBmpButton::ChooseFrame(frames, enabled, pressed, hot, check), frame);
    }

    void DrawnFrameFollowsState_data() {
        QTest::addColumn<int>("frames");
        QTest::newRow("three frames") << 3;
        QTest::newRow("four frames") << 4;
    }
    void DrawnFrameFollowsState() {
        QFETCH(int, frames);
        TLumSkinButton* b = NewButton(frames);
        QCOMPARE(b->size(), QSize(12, 8));
        QCOMPARE(ShownFrame(*b), 0);
        // The magenta corner stays transparent: the form's background shows there.
        QVERIFY((b->grab().toImage().pixel(0, 0) & 0xFFFFFF) != 0xFF00FF);

        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(b, &enter);
        QVERIFY(b->MouseInControl());
        QCOMPARE(ShownFrame(*b), 1);

        QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(ShownFrame(*b), 2);
        QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(5, 5));

        // The check is set before the pointer leaves, so frame 2 below can only come from the
        // check: by then the button is neither pressed nor hovered.
        b->SetCheck(true);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(b, &leave);
        QVERIFY(!b->MouseInControl());
        QCOMPARE(ShownFrame(*b), 2);
        // Needed before disabling: with the check left on, a disabled three-frame button would
        // show frame 2 instead of 0.
        b->SetCheck(false);

        b->setEnabled(false);
        QCOMPARE(ShownFrame(*b), frames == 4 ? 3 : 0);
    }

    // A 12-pixel frame on a 40-pixel button leaves 28 columns to fill. Column 6 is drawn at x = 6
    // and repeated up to x = 34, which leaves x = 35 to 39 for the frame's last five columns, 7 to
    // 11.
    void WiderButtonRepeatsMiddleColumn() {
        TLumSkinButton* b = NewButton(3);
        QImage strip = Strip(3);
        strip.setPixel(6, 3, qRgb(1, 2, 3));  // frame 0's middle column, one marked row
        b->SetGlyph(strip);
        b->resize(40, 8);
        const QImage shot = b->grab().toImage();
        for (int x = 6; x <= 6 + 28; ++x) QCOMPARE(shot.pixel(x, 3) & 0xFFFFFF, 0x010203u);
        QCOMPARE(shot.pixel(39, 3) & 0xFFFFFF, kFrameColor[0] & 0xFFFFFF);
    }

    void ClickRules_data() {
        QTest::addColumn<QPoint>("release");
        QTest::addColumn<int>("clicks");
        QTest::newRow("inside") << QPoint(5, 4) << 1;
        // The button covers rows 0 to 7, so y = 8 is one row past its edge and still clicks, while
        // x = 12, one column past the right edge, does not.
        QTest::newRow("row below still counts") << QPoint(5, 8) << 1;
        QTest::newRow("two rows below") << QPoint(5, 9) << 0;
        QTest::newRow("right of it") << QPoint(12, 4) << 0;
        QTest::newRow("far outside") << QPoint(60, 40) << 0;
    }
    void ClickRules() {
        QFETCH(QPoint, release);
        QFETCH(int, clicks);
        TLumSkinButton* b = NewButton(3);
        int clicked = 0;
        b->OnClick = [&](QObject* s) {
            // QCOMPARE returns from the lambda only: a wrong sender skips the count, and the test
            // function itself runs on.
            QCOMPARE(s, b);
            ++clicked;
        };
        QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 4));
        QCOMPARE(b->State(), TLumGraphicButton::bsDown);
        QTest::mouseMove(b, release);
        // Moving out raises the button at once, before any release. The expected click count
        // serves as the inside test, since both follow the same bounds.
        QCOMPARE(b->State(), clicks ? TLumGraphicButton::bsDown : TLumGraphicButton::bsUp);
        QTest::mouseRelease(b, Qt::LeftButton, {}, release);
        QCOMPARE(clicked, clicks);
        QCOMPARE(b->State(), TLumGraphicButton::bsUp);
        QVERIFY(!b->Dragging());
    }

    void MouseEventsOrder() {
        TLumSkinButton* b = NewButton(3);
        QStringList order;
        b->OnMouseDown = [&](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
            order << "down";
        };
        b->OnMouseUp = [&](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
            order << "up";
        };
        b->OnClick = [&](QObject*) { order << "click"; };
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(order, QStringList({"down", "up", "click"}));
    }

    void GroupKeepsOneDown() {
        TLumSkinButton* a = NewButton(3, QPoint(10, 10));
        TLumSkinButton* b = NewButton(3, QPoint(40, 10));
        TLumSkinButton* other = NewButton(3, QPoint(70, 10));
        a->SetGroupIndex(1);
        b->SetGroupIndex(1);
        other->SetGroupIndex(2);
        other->SetDown(true);
        QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(3, 3));
        QVERIFY(a->Down());
        // A grouped button ends its click in bsExclusive, not back in bsUp as the ungrouped one in
        // ClickRules does.
        QCOMPARE(a->State(), TLumGraphicButton::bsExclusive);
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(3, 3));
        QVERIFY(b->Down());
        QVERIFY(!a->Down());
        QCOMPARE(a->State(), TLumGraphicButton::bsUp);
        QVERIFY(other->Down());  // another group is left alone
        // Without AllowAllUp a held-down button stays down, by click and by writing.
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(3, 3));
        QVERIFY(b->Down());
        // This write is ignored, because lifting b would leave its group with no button down.
        b->SetDown(false);
        QVERIFY(b->Down());
        // A held-down button is drawn as an up one, not pressed.
        QCOMPARE(ShownFrame(*b),
                 TLumBmpButton::ChooseFrame(3, true, false, b->MouseInControl(), false));
        // AllowAllUp spreads through the group and lets the button come up.
        a->SetAllowAllUp(true);
        QVERIFY(b->AllowAllUp());
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(3, 3));
        QVERIFY(!b->Down());
    }

    // A new button belongs to no group and ignores SetDown(true), so callers have to set the group
    // index first, as the double-click test below does.
    void DownNeedsGroup() {
        TLumSkinButton* b = NewButton(3);
        b->SetDown(true);
        QVERIFY(!b->Down());
    }

    void DoubleClickOnlyWhenDown() {
        TLumSkinButton* b = NewButton(3);
        int dbl = 0;
        b->OnDblClick = [&](QObject*) { ++dbl; };
        QTest::mouseDClick(b, Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(dbl, 0);
        b->SetGroupIndex(5);
        b->SetDown(true);
        QTest::mouseDClick(b, Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(dbl, 1);
    }

    void AcceleratorClicks() {
        TLumSkinButton* b = NewButton(3);
        b->SetCaption("&Save");
        // The key is sent to the form, not to the button, and Qt matches shortcuts only in the
        // active window; without the wait Alt+S could go unnoticed.
        FForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
        int clicks = 0;
        b->OnClick = [&](QObject*) { ++clicks; };
        QTest::keyClick(FForm.get(), Qt::Key_S, Qt::AltModifier);
        QCOMPARE(clicks, 1);
        b->setEnabled(false);
        QTest::keyClick(FForm.get(), Qt::Key_S, Qt::AltModifier);
        QCOMPARE(clicks, 1);
    }

    void BlackPixelsOfAlphaStripsAreClickThrough() {
        QImage strip(36, 8, QImage::Format_ARGB32);
        strip.fill(qRgba(0, 120, 200, 255));
        // The black pixel has full alpha, so it is the colour and not transparency that lets the
        // click through.
        strip.setPixel(2, 2, qRgba(0, 0, 0, 255));
        auto* b = new TLumSkinButton(FForm.get());
        b->SetStrip(strip, 3);
        b->move(10, 10);
        b->show();
        int clicks = 0;
        b->OnClick = [&](QObject*) { ++clicks; };
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(2, 2));
        QCOMPARE(clicks, 0);
        // The press sent to the button ended up at the form behind it. The next click, one pixel
        // to the right, stays with the button, so this count does not rise again.
        QCOMPARE(FForm->Presses, 1);
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(3, 2));
        QCOMPARE(clicks, 1);
        QCOMPARE(FForm->Presses, 1);
        // A 24-bit strip has no click-through pixels.
        QImage rgb = Strip(3);
        rgb.setPixel(2, 2, qRgb(0, 0, 0));
        b->SetGlyph(rgb);
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(2, 2));
        QCOMPARE(clicks, 2);
    }

    void EmptyGlyphDrawsPlainLook() {
        auto* b = new TLumSkinButton(FForm.get());
        b->show();
        QCOMPARE(b->size(), QSize(22, 23));
        const QImage shot = b->grab().toImage();
        QCOMPARE(shot.pixel(0, 0) & 0xFFFFFF, 0x0000FFu);
        QCOMPARE(shot.pixel(10, 10) & 0xFFFFFF, 0xA6CAF0u);
    }
};

// The Q_OBJECT class is declared in a .cpp file, so its meta-object code has to come in through
// the .moc include that follows.
CELDOMO_QT_TEST(TButtonTest);
#include "button_test.moc"
