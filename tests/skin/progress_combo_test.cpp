// The progress bar's pieces and text, and the combo box's arrow frames.
#include <QPainter>
#include <QTest>

#include "skin/uSkinCombobox.h"
#include "skin/uSkinProgressBar.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;

namespace {

// Glyph columns painted in colours that name them: cap columns 0-2 and 4-6, empty column 3,
// fill column 7; 16 rows as the default skin's.
QImage ProgressGlyph() {
    // Apart from the magenta pixel set below, all 16 rows of a column share one colour, so a pixel
    // of the drawn bar tells which glyph column it came from: (200, 60, 0) is column 6.
    QImage g(8, 16, QImage::Format_RGB32);
    for (int x = 0; x < 8; ++x) {
        QColor c = x == 3 ? QColor(0, 0, 200) : x == 7 ? QColor(0, 200, 0) : QColor(200, 10 * x, 0);
        for (int y = 0; y < 16; ++y) g.setPixel(x, y, c.rgb());
    }
    g.setPixel(0, 15, qRgb(255, 0, 255));  // a rounded corner: magenta at the bottom left
    return g;
}

// Three 18x18 frames side by side, in the order the test expects of ArrowFrame(): 0 at rest, 1
// hovered, 2 with the list open. The first is a dark 10x10 square on magenta, the others are one
// flat colour, so a single pixel tells them apart.
QImage ArrowStrip() {
    QImage g(54, 18, QImage::Format_RGB32);
    g.fill(qRgb(255, 0, 255));
    QPainter p(&g);
    p.fillRect(4, 4, 10, 10, QColor(10, 10, 10));
    p.fillRect(18, 0, 18, 18, QColor(0, 100, 0));
    p.fillRect(36, 0, 18, 18, QColor(0, 0, 100));
    return g;
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the test
// it is named after. The class has no fields and the tests build their own widgets, so none
// depends on another having run.
class TProgressComboTest : public QObject {
    Q_OBJECT
private slots:
    void FillAndCaps() {
        TSkinProgressBar bar;
        bar.resize(318, 17);
        bar.SetGlyph(ProgressGlyph());
        const QRgb fill = qRgb(0, 200, 0), empty = qRgb(0, 0, 200);
        QImage img = bar.RenderBar();
        QCOMPARE(img.pixel(0, 5), qRgb(200, 0, 0));  // outermost left cap column
        // Columns 1 and 316 are the first and last between the two outermost cap columns. That
        // leaves 318 - 2 = 316 columns to carry the progress.
        for (int x : {1, 150, 316}) QCOMPARE(img.pixel(x, 5), empty);
        QCOMPARE(img.pixel(317, 5), qRgb(200, 60, 0));  // outermost right cap column (glyph 6)
        bar.SetPosition(100);
        img = bar.RenderBar();
        for (int x : {1, 150, 316}) QCOMPARE(img.pixel(x, 5), fill);
        QCOMPARE(img.pixel(0, 5), qRgb(200, 0, 0));
        QCOMPARE(img.pixel(317, 5), qRgb(200, 60, 0));
        bar.SetPosition(50);  // (316 * 50) div 100 + 1 = 159: fill over x 1..158
        img = bar.RenderBar();
        QCOMPARE(img.pixel(158, 5), fill);
        QCOMPARE(img.pixel(159, 5), empty);
        // The pieces fill the whole height although the glyph has 16 rows.
        QCOMPARE(img.pixel(100, 16), fill);
    }
    void PositionTextAndMax_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << 0 << "0%";
        QTest::newRow("37") << 37 << 37 << "37%";
        QTest::newRow("50") << 50 << 50 << "50%";
        QTest::newRow("100") << 100 << 100 << "100%";
        // Positions outside the range are clamped to 0 or to the maximum, 100 on a new bar, and
        // the text follows the stored value.
        QTest::newRow("-3") << -3 << 0 << "0%";
        QTest::newRow("150") << 150 << 100 << "100%";
    }
    void PositionTextAndMax() {
        QFETCH(int, position);
        QFETCH(int, stored);
        QFETCH(QString, text);
        TSkinProgressBar bar;
        bar.SetPosition(position);
        QCOMPARE(bar.Position(), stored);
        QCOMPARE(bar.Text(), text);
    }
    void MaxBelowTwoIsRefused() {
        TSkinProgressBar bar;
        // A refused maximum leaves the earlier one in force, here the 100 a new bar starts with.
        bar.SetMax(1);
        QCOMPARE(bar.Max(), 100);
        bar.SetMax(0);
        QCOMPARE(bar.Max(), 100);
        bar.SetMax(3);
        bar.SetPosition(1);
        QCOMPARE(bar.Text(), QString("50%"));  // (100 + 50) div 3
    }
    void LargeRangesDoNotOverflow() {
        TSkinProgressBar bar;
        bar.resize(318, 17);
        bar.SetGlyph(ProgressGlyph());
        // Both products exceed 32 bits: 1e9 * 100 for the text and 316 * 1e9 for the fill. The
        // results must equal those of position 50 out of 100.
        bar.SetMax(2000000000);
        bar.SetPosition(1000000000);
        QCOMPARE(bar.Text(), QString("50%"));
        const QImage img = bar.RenderBar();
        QCOMPARE(img.pixel(158, 5), qRgb(0, 200, 0));  // (316 * 1e9) div 2e9 + 1 = 159
        QCOMPARE(img.pixel(159, 5), qRgb(0, 0, 200));
    }
    void BottomLeftColourIsTransparent() {
        QWidget form;
        form.resize(400, 40);
        form.setAutoFillBackground(true);
        QPalette p = form.palette();
        p.setColor(QPalette::Window, QColor(1, 2, 3));
        form.setPalette(p);
        TSkinProgressBar bar(&form);
        bar.setGeometry(10, 10, 318, 17);
        bar.SetGlyph(ProgressGlyph());
        // The grab paints the form and then the bar over it, so a pixel the bar leaves out shows
        // the window colour. The bar's 17 rows start at y 10, which puts its bottom row at 26.
        const QImage shot = form.grab().toImage();
        QCOMPARE(QColor(shot.pixel(10, 26)).rgb(), qRgb(1, 2, 3));  // the magenta corner
        QCOMPARE(QColor(shot.pixel(10, 20)).rgb(), qRgb(200, 0, 0));
    }
    void EmptyGlyphDrawsNothing() {
        QWidget form;
        form.resize(100, 30);
        TSkinProgressBar bar(&form);
        bar.resize(80, 17);
        QImage before = form.grab().toImage();
        bar.SetPosition(40);
        QCOMPARE(form.grab().toImage(), before);
    }
    void ComboArrowFrames() {
        TSkinComboBox box;
        box.resize(120, 20);
        // A combo box without items ignores showPopup(), so the list needs entries for frame 2 to
        // be reached.
        box.addItems({"单声道", "双声道"});
        box.SetArrowButtonPic(ArrowStrip());
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        box.clearFocus();             // the border below is the unfocused one
        QEvent leave(QEvent::Leave);  // wherever the pointer was when the box appeared
        QApplication::sendEvent(&box, &leave);
        QCOMPARE(box.ArrowFrame(), 0);
        QImage img = box.grab().toImage();
        // The frame starts at x = 120 - 19 = 101 and y = 1. This reads frame pixel (1, 1), magenta
        // in the strip; the next check reads (5, 5), within the dark square that spans 4 to 13.
        QCOMPARE(QColor(img.pixel(120 - 19 + 1, 2)).rgb(),
                 qRgb(255, 255, 255));  // around the arrow
        QCOMPARE(QColor(img.pixel(120 - 19 + 5, 6)).rgb(), qRgb(10, 10, 10));
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(&box, &enter);
        QCOMPARE(box.ArrowFrame(), 1);
        img = box.grab().toImage();
        QCOMPARE(QColor(img.pixel(120 - 19 + 1, 2)).rgb(), qRgb(0, 100, 0));
        // No leave event has been sent since the enter event, so the open list has to win over
        // hovering.
        box.showPopup();
        QCOMPARE(box.ArrowFrame(), 2);
        img = box.grab().toImage();
        QCOMPARE(QColor(img.pixel(120 - 19 + 1, 2)).rgb(), qRgb(0, 0, 100));
        box.hidePopup();
        QApplication::sendEvent(&box, &leave);
        QCOMPARE(box.ArrowFrame(), 0);
        // The border in its colour, and a veto keeps the standard look.
        box.SetBorderColor(QColor(76, 97, 143));
        img = box.grab().toImage();
        QCOMPARE(QColor(img.pixel(50, 0)).rgb(), qRgb(76, 97, 143));
        // The handler gets proceed by reference; setting it to false keeps the border colour off
        // the top row.
        box.OnPaint = [](QObject*, bool& proceed) { proceed = false; };
        img = box.grab().toImage();
        QVERIFY(QColor(img.pixel(50, 0)).rgb() != qRgb(76, 97, 143));
    }
};
CELDOMO_QT_TEST(TProgressComboTest);
#include "progress_combo_test.moc"
