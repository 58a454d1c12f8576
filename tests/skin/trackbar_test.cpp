// The skinned track bar: jump on click, drag arithmetic, refused changes, frames.
#include <QPainter>
#include <QTest>
#include <QWidget>

#include "skin/uLumSkinTrackBar.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;

namespace {

const QRgb kBack = qRgb(20, 30, 40);
// The index is the frame number, so a pixel's colour tells which frame was drawn: 0 is the normal
// look, 1 hot and 2 pressed.
const QRgb kFrame[4] = {qRgb(200, 0, 0), qRgb(0, 200, 0), qRgb(0, 0, 200), qRgb(9, 9, 9)};

// Four 10-pixel frames; the first column of each frame is magenta.
QImage SliderStrip(int H) {
    // A new QImage has undefined pixels. The four fills cover all 40 columns, and the magenta
    // column has to be painted after its frame or it would be covered.
    QImage img(40, H, QImage::Format_RGB32);
    QPainter p(&img);
    for (int k = 0; k < 4; ++k) {
        p.fillRect(k * 10, 0, 10, H, QColor(kFrame[k]));
        p.fillRect(k * 10, 0, 1, H, QColor(255, 0, 255));
    }
    return img;
}

// Paints a known plain colour, so a pixel where the bar draws nothing can be recognised as kBack.
class TForm : public QWidget {
public:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(kBack)); }
};

}  // namespace

class TTrackBarTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TForm> FForm;
    TLumSkinTrackBar* FBar = nullptr;

private slots:
    // Runs before every test and every data row. The bar lies at 10,20 in the form, an offset the
    // pixel checks add to bar coordinates. With a bar 470 wide and a slider 10 wide, the slider
    // can travel 460 pixels for the positions 0 to 1000.
    void init() {
        FForm = std::make_unique<TForm>();
        FForm->resize(520, 60);
        FBar = new TLumSkinTrackBar(FForm.get());
        FBar->move(10, 20);
        FBar->resize(470, 30);
        FBar->SetMax(1000);
        FBar->SetSliderImage(SliderStrip(12));
        FForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        FBar->clearFocus();  // the looks below are without the focus ring
    }
    // Deleting the form deletes the bar as its child; FBar dangles until the next init sets it
    // again.
    void cleanup() { FForm.reset(); }

    void SliderImageSizesTheBar() {
        // The width stays as set, but the height drops from 30 to the 12 of the slider picture.
        QCOMPARE(FBar->size(), QSize(470, 12));
        QCOMPARE(FBar->SliderRect(), QRect(0, 0, 10, 12));
        FBar->SetPosition(1000);
        QCOMPARE(FBar->SliderRect(), QRect(460, 0, 10, 12));
    }

    void ClickBesideSliderJumpsBeforeMouseDown() {
        QStringList order;
        // The handlers append to one list, so the test can check the order of the events and not
        // only that they came.
        FBar->OnChanged = [&](QObject*) { order << QString("changed %1").arg(FBar->Position()); };
        FBar->OnMouseDown = [&](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
            order << "down";
        };
        FBar->OnMouseUp = [&](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
            order << QString("up %1").arg(FBar->Dragging());
        };
        // The slider's middle (5 pixels in) goes under x = 235: (235 - 5) * 1000 / 460 = 500.
        QTest::mousePress(FBar, Qt::LeftButton, {}, QPoint(235, 6));
        QCOMPARE(order, QStringList({"changed 500", "down"}));
        QVERIFY(FBar->Pressed());
        // Frame 2 is the pressed look; the jump has already put the slider under the mouse.
        QCOMPARE(FBar->SliderFrame(), 2);
        QTest::mouseRelease(FBar, Qt::LeftButton, {}, QPoint(235, 6));
        QCOMPARE(order.last(), QString("up 1"));  // OnMouseUp sees the drag still going
        QVERIFY(!FBar->Dragging());
        QVERIFY(!FBar->Pressed());
    }

    void DragArithmetic_data() {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("position");
        QTest::newRow("x 230") << 230 << 500;
        // 229 * 1000 / 460 is 497.8, and the integer division drops the fraction.
        QTest::newRow("x 229 truncates") << 229 << 497;
        QTest::newRow("x 460") << 460 << 1000;
        QTest::newRow("past the end") << 700 << 1000;
        QTest::newRow("before the start") << -50 << 0;
    }
    void DragArithmetic() {
        QFETCH(int, x);
        QFETCH(int, position);
        // The press lands on the slider at its left edge, so there is no jump, and from here on
        // the mouse x equals the slider's left edge.
        QTest::mousePress(FBar, Qt::LeftButton, {}, QPoint(0, 5));  // grab offset 0
        QVERIFY(FBar->Dragging());
        QTest::mouseMove(FBar, QPoint(x, 5));
        QCOMPARE(FBar->Position(), position);
        QTest::mouseRelease(FBar, Qt::LeftButton, {}, QPoint(x, 5));
    }

    void OutsideWritesIgnoredDuringDrag() {
        // x 2 lies on the slider, which covers 0 to 9 at position 0, so the press starts a drag
        // without changing the position.
        QTest::mousePress(FBar, Qt::LeftButton, {}, QPoint(2, 5));
        FBar->SetPosition(800);
        QCOMPARE(FBar->Position(), 0);
        QTest::mouseRelease(FBar, Qt::LeftButton, {}, QPoint(2, 5));
        // The same write succeeds after the release, which shows that the drag was what blocked
        // it.
        FBar->SetPosition(800);
        QCOMPARE(FBar->Position(), 800);
    }

    void PositionClamped_data() {
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("stored");
        QTest::newRow("negative") << -5 << 0;
        QTest::newRow("above max") << 2000 << 1000;
        QTest::newRow("inside") << 321 << 321;
    }
    void PositionClamped() {
        QFETCH(int, written);
        QFETCH(int, stored);
        FBar->SetPosition(written);
        QCOMPARE(FBar->Position(), stored);
        // SelEnd is held to the same range of 0 to 1000 as the position.
        FBar->SetSelEnd(written);
        QCOMPARE(FBar->SelEnd(), stored);
    }

    void RefusedChangeKeepsPositionAndHint() {
        int changed = 0;
        // Asked before the change with the position that is wanted, 500 for a press at x 235.
        // Setting allow to false must leave the position, OnChanged and the hint text untouched.
        FBar->OnChanging = [&](QObject*, int pos, bool& allow) {
            QCOMPARE(pos, 500);
            allow = false;
        };
        FBar->OnChanged = [&](QObject*) { ++changed; };
        FBar->SetShowTrack(true);
        QTest::mousePress(FBar, Qt::LeftButton, {}, QPoint(235, 5));
        QCOMPARE(FBar->Position(), 0);
        QCOMPARE(changed, 0);
        QCOMPARE(FBar->LastTrackText(), QString("0"));
        QTest::mouseRelease(FBar, Qt::LeftButton, {}, QPoint(235, 5));

        FBar->OnChanging = nullptr;
        // The handler receives the text by reference and may rewrite it; here the accepted 500
        // becomes "at 500".
        FBar->OnShowTrack = [](QObject*, QString& text) { text = "at " + text; };
        QTest::mousePress(FBar, Qt::LeftButton, {}, QPoint(235, 5));
        QCOMPARE(FBar->LastTrackText(), QString("at 500"));
        QTest::mouseRelease(FBar, Qt::LeftButton, {}, QPoint(235, 5));
    }

    void FramesOnScreen() {
        FBar->SetPosition(500);  // slider at x 230..239
        FBar->repaint();
        // Samples the middle of the slider: bar x 235 is column 5 of the frame, clear of the
        // magenta column. The mask removes the alpha byte, leaving just the colours to compare.
        const auto shown = [&] {
            const QImage shot = FForm->grab().toImage();
            return shot.pixel(10 + 235, 20 + 6) & 0xFFFFFF;
        };
        QCOMPARE(shown(), kFrame[0] & 0xFFFFFF);
        // Magenta column and the rest of the bar show the window behind.
        const QImage shot = FForm->grab().toImage();
        // x 230 is the slider's first column. Magenta there counts as transparent, so the form's
        // colour shows through.
        QCOMPARE(shot.pixel(10 + 230, 20 + 6) & 0xFFFFFF, kBack & 0xFFFFFF);
        QCOMPARE(shot.pixel(10 + 100, 20 + 6) & 0xFFFFFF, kBack & 0xFFFFFF);

        QTest::mouseMove(FBar, QPoint(235, 6));
        QVERIFY(FBar->Hot());
        QCOMPARE(shown(), kFrame[1] & 0xFFFFFF);
        // The mouse is still over the slider, so this shows that being disabled overrides the hot
        // look.
        FBar->setEnabled(false);
        QCOMPARE(FBar->SliderFrame(), 0);
        QCOMPARE(shown(), kFrame[0] & 0xFFFFFF);
    }

    void ProgressFillUpToSlider() {
        // A tile of 3x4 in a bar 12 high is repeated across and centred, so it covers rows 4 to 7.
        // Row 5 is therefore filled and row 1 is not.
        QImage fill(3, 4, QImage::Format_RGB32);
        fill.fill(qRgb(1, 100, 1));
        FBar->SetProgressFill(fill);
        FBar->SetPosition(500);
        FBar->repaint();
        const QImage shot = FForm->grab().toImage();
        QCOMPARE(shot.pixel(10 + 0, 20 + 5) & 0xFFFFFF, 0x016401u);
        // 229 is the last column before the slider, which starts at 230 for position 500; x 300
        // lies beyond it and stays empty.
        QCOMPARE(shot.pixel(10 + 229, 20 + 5) & 0xFFFFFF, 0x016401u);
        QCOMPARE(shot.pixel(10 + 100, 20 + 1) & 0xFFFFFF, kBack & 0xFFFFFF);  // above the band
        QCOMPARE(shot.pixel(10 + 300, 20 + 5) & 0xFFFFFF, kBack & 0xFFFFFF);
    }
};

CELDOMO_QT_TEST(TTrackBarTest);
#include "trackbar_test.moc"
