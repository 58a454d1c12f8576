// Pixel checks of the drawing routines every skinned control builds on.
#include <QPainter>
#include <QTest>
#include <QWidget>

#include "skin/uLumAssert.h"
#include "skin/uLumUtils.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;

namespace {

// qRgb sets alpha to 255, and so does pixel() on an RGB32 image, so these constants compare equal
// to pixels read back.
const QRgb kMagenta = qRgb(255, 0, 255);
const QRgb kWhite = qRgb(255, 255, 255);

// A picture whose column x has colour Columns[x] (24-bit, no alpha).
QImage ColumnPicture(const QList<QRgb>& Columns, int Height) {
    QImage img(static_cast<int>(Columns.size()), Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, Columns[x]);
    return img;
}

// A new QImage has undefined contents, so the fill is needed. It also gives the tests a known
// colour by which to recognise pixels that were not painted.
QImage Canvas(int W, int H, QRgb Fill = kWhite) {
    QImage img(W, H, QImage::Format_RGB32);
    img.fill(Fill);
    return img;
}

// A parent that paints a pattern depending on the position, so a copy at the wrong offset shows.
class TPatternParent : public QWidget {
public:
    // The red channel gives the parent's column and the green band, painted last over the columns,
    // marks rows 0 to 7. A copy shifted sideways changes red, and one shifted vertically moves the
    // edge of the band.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (int x = 0; x < width(); ++x) p.fillRect(x, 0, 1, height(), QColor(x % 256, 40, 90));
        p.fillRect(0, 0, width(), 8, QColor(0, 200, 0));
    }
};

}  // namespace

// Qt Test runs the private slots as test functions, while a slot ending in _data fills the table
// for the slot it is named after. Since the Q_OBJECT class is defined in a .cpp file, its moc
// output has to be included at the end.
class TUtilsTest : public QObject {
    Q_OBJECT
private slots:
    // Split column 1 leaves one column on either side. In a width of 100 these keep columns 0 and
    // 99, and the split column fills the 98 between them.
    void NinePartStretchesMiddleColumn() {
        const QImage pic = ColumnPicture({qRgb(10, 0, 0), qRgb(0, 20, 0), qRgb(0, 0, 30)}, 9);
        QImage target = Canvas(100, 9);
        {
            // The inner block destroys the painter, which ends painting on the image before its
            // pixels are read back.
            QPainter p(&target);
            DrawNinePart(p, QRect(0, 0, 100, 9), pic, QPoint(1, 0));
        }
        for (int y = 0; y < 9; ++y) {
            QCOMPARE(target.pixel(0, y), qRgb(10, 0, 0));
            for (int x = 1; x <= 98; ++x) QCOMPARE(target.pixel(x, y), qRgb(0, 20, 0));
            QCOMPARE(target.pixel(99, y), qRgb(0, 0, 30));
        }
    }

    // Of the 10 target rows, the first and last come from picture rows 0 and 2, leaving rows 1 to
    // 8 for the split row. The width equals the picture's, so only the vertical stretch is tested.
    void NinePartStretchesSplitRowDownwards() {
        // 2 x 3 picture, split (0, 1): row 1 repeats down the extra height.
        QImage pic(2, 3, QImage::Format_RGB32);
        for (int x = 0; x < 2; ++x) {
            pic.setPixel(x, 0, qRgb(1, 1, 1));
            pic.setPixel(x, 1, qRgb(2, 2, 2));
            pic.setPixel(x, 2, qRgb(3, 3, 3));
        }
        QImage target = Canvas(2, 10);
        {
            QPainter p(&target);
            DrawNinePart(p, QRect(0, 0, 2, 10), pic, QPoint(0, 1));
        }
        QCOMPARE(target.pixel(0, 0), qRgb(1, 1, 1));
        for (int y = 1; y <= 8; ++y) QCOMPARE(target.pixel(1, y), qRgb(2, 2, 2));
        QCOMPARE(target.pixel(1, 9), qRgb(3, 3, 3));
    }

    // With split column 2 the left piece is columns 0 and 1 and the right piece columns 3 and 4.
    // In a width of 3 they land on 0 to 1 and 1 to 2, so both claim column 1, where the right
    // piece's red value 4 must win over 2.
    void NinePartIntoSmallerRectOverlapsCorners() {
        // Destination narrower than the picture: the stretched pieces are skipped, the edge
        // pieces overlap and the right one lies on top.
        const QImage pic = ColumnPicture(
            {qRgb(1, 0, 0), qRgb(2, 0, 0), qRgb(3, 0, 0), qRgb(4, 0, 0), qRgb(5, 0, 0)}, 1);
        QImage target = Canvas(3, 1);
        {
            QPainter p(&target);
            DrawNinePart(p, QRect(0, 0, 3, 1), pic, QPoint(2, 0));
        }
        QCOMPARE(target.pixel(0, 0), qRgb(1, 0, 0));
        QCOMPARE(target.pixel(1, 0), qRgb(4, 0, 0));
        QCOMPARE(target.pixel(2, 0), qRgb(5, 0, 0));
    }

    // The magenta edge columns land on target columns 0 and 19, where the canvas colour has to
    // show through. Column 10 lies in the stretched middle and must be painted as usual.
    void NinePartKeepsMagentaTransparent() {
        const QImage pic = ColumnPicture({kMagenta, qRgb(0, 20, 0), kMagenta}, 4);
        QImage target = Canvas(20, 4, qRgb(7, 7, 7));
        {
            QPainter p(&target);
            DrawNinePart(p, QRect(0, 0, 20, 4), pic, QPoint(1, 0));
        }
        QCOMPARE(target.pixel(0, 2), qRgb(7, 7, 7));
        QCOMPARE(target.pixel(19, 2), qRgb(7, 7, 7));
        QCOMPARE(target.pixel(10, 2), qRgb(0, 20, 0));
    }

    // The picture is 3 by 9, so valid splits run from 0 to 2 across and 0 to 8 down. The first two
    // rows take the first value past each range, the third the last one before it.
    void NinePartRejectsSplitOutsidePicture_data() {
        QTest::addColumn<QPoint>("split");
        QTest::newRow("x = width") << QPoint(3, 0);
        QTest::newRow("y = height") << QPoint(0, 9);
        QTest::newRow("negative x") << QPoint(-1, 0);
    }
    void NinePartRejectsSplitOutsidePicture() {
        QFETCH(QPoint, split);
        const QImage pic = ColumnPicture({1, 2, 3}, 9);
        QImage target = Canvas(10, 9);
        // Declared after the target, so it is destroyed before the image it paints on. It stays
        // active during the refused call, since the exception is caught inside the macro.
        QPainter p(&target);
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, DrawNinePart(p, QRect(0, 0, 10, 9), pic, split));
    }

    // The split point is given in strip coordinates, (20, 0), and not relative to the frame. The
    // target has the frame's size, so nothing stretches and each pixel must arrive unchanged,
    // apart from the magenta column, which leaves the canvas visible.
    void NinePartFromReproducesOneFrame() {
        // 30 x 17 strip of three frames; frame 2 (x 20..29) has a magenta border column.
        QImage strip(30, 17, QImage::Format_RGB32);
        // Red grows with the column and green with the row, so every strip pixel is unique and an
        // error of one pixel shows. The largest values are 232, 160 and 200, so no channel
        // overflows.
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 30; ++x) strip.setPixel(x, y, qRgb(x * 8, y * 10, (x / 10) * 100));
        for (int y = 0; y < 17; ++y) strip.setPixel(20, y, kMagenta);
        QImage target = Canvas(10, 17, qRgb(3, 4, 5));
        {
            QPainter p(&target);
            DrawNinePartFrom(p, QRect(0, 0, 10, 17), strip, QPoint(20, 0), QRect(20, 0, 10, 17));
        }
        for (int y = 0; y < 17; ++y) {
            QCOMPARE(target.pixel(0, y), qRgb(3, 4, 5));
            for (int x = 1; x < 10; ++x) QCOMPARE(target.pixel(x, y), strip.pixel(20 + x, y));
        }
    }

    // Doubling both directions turns each source pixel into a 2 by 2 block. Target pixel (1, 1)
    // borders the transparent block yet must be pure red, so scaling that mixes neighbouring
    // pixels would fail here. The pixel with alpha 0 must leave the canvas green, although it
    // carries blue.
    void PieceBlendsAlphaAndStretches() {
        QImage pic(2, 1, QImage::Format_ARGB32);
        pic.setPixel(0, 0, qRgba(255, 0, 0, 255));
        pic.setPixel(1, 0, qRgba(0, 0, 255, 0));
        QImage target = Canvas(4, 2, qRgb(0, 100, 0));
        {
            QPainter p(&target);
            DrawPiece(p, 0, 0, 4, 2, pic, 0, 0, 2, 1);
        }
        QCOMPARE(target.pixel(0, 0), qRgb(255, 0, 0));
        QCOMPARE(target.pixel(1, 1), qRgb(255, 0, 0));
        QCOMPARE(target.pixel(3, 1), qRgb(0, 100, 0));
    }

    // A source size of 0 by 0 is replaced by the destination's 2 by 2. Source columns 1 and 2
    // therefore land unscaled on target columns 1 and 2, and the white columns on either side show
    // that nothing more was drawn.
    void PieceZeroSourceSizeMeansDestinationSize() {
        const QImage pic = ColumnPicture({qRgb(9, 0, 0), qRgb(0, 9, 0), qRgb(0, 0, 9)}, 2);
        QImage target = Canvas(5, 2);
        {
            QPainter p(&target);
            DrawPiece(p, 1, 0, 2, 2, pic, 1, 0, 0, 0);
        }
        QCOMPARE(target.pixel(0, 0), kWhite);
        QCOMPARE(target.pixel(1, 0), qRgb(0, 9, 0));
        QCOMPARE(target.pixel(2, 1), qRgb(0, 0, 9));
        QCOMPARE(target.pixel(3, 0), kWhite);
    }

    void HueChangeSparesMagentaAndAlphaZero() {
        QImage rgb(3, 1, QImage::Format_RGB32);
        rgb.setPixel(0, 0, kMagenta);
        rgb.setPixel(1, 0, qRgb(200, 40, 40));
        rgb.setPixel(2, 0, qRgb(128, 128, 128));
        // ChangeHue works in place, so the comparison needs this copy. QImage shares pixels only
        // until one side is written to, so the copy keeps the old values.
        const QImage before = rgb;
        ChangeHue(rgb, QColor(0, 0, 0));
        QCOMPARE(rgb, before);  // black: nothing happens

        ChangeHue(rgb, QColor(0, 0, 255));
        QCOMPARE(rgb.pixel(0, 0), kMagenta);
        const THsl was = RgbToHsl(qRgb(200, 40, 40));
        const THsl now = RgbToHsl(rgb.pixel(1, 0));
        QCOMPARE(now.H, RgbToHsl(qRgb(0, 0, 255)).H);
        // Saturation and lightness may move by one, because the changed colour is rounded to 8-bit
        // channels before it is converted back.
        QVERIFY(qAbs(now.S - was.S) <= 1);
        QVERIFY(qAbs(now.L - was.L) <= 1);
        QCOMPARE(rgb.pixel(2, 0), qRgb(128, 128, 128));  // grey has no hue to change

        // In a picture with alpha, transparency decides what is spared: a pixel with alpha 0 keeps
        // even its hidden colour channels, while a half transparent one gets the new hue and keeps
        // its alpha of 128.
        QImage argb(2, 1, QImage::Format_ARGB32);
        argb.setPixel(0, 0, qRgba(200, 40, 40, 0));
        argb.setPixel(1, 0, qRgba(200, 40, 40, 128));
        ChangeHue(argb, QColor(0, 255, 0));
        QCOMPARE(argb.pixel(0, 0), qRgba(200, 40, 40, 0));
        QCOMPARE(qAlpha(argb.pixel(1, 0)), 128);
        QCOMPARE(RgbToHsl(argb.pixel(1, 0)).H, RgbToHsl(qRgb(0, 255, 0)).H);
    }

    // The single-colour version follows the same rule as ChangeHue: black as the new colour
    // changes nothing. For blue the test asks only that blue becomes the strongest channel, not
    // for exact values.
    void ColorHueChange() {
        QCOMPARE(ChangeColorHue(QColor(200, 40, 40), QColor(0, 0, 0)), QColor(200, 40, 40));
        const QColor c = ChangeColorHue(QColor(200, 40, 40), QColor(0, 0, 255));
        QVERIFY(c.blue() > c.red());
        QVERIFY(c.blue() > c.green());
    }

    void HslRoundTrip_data() {
        QTest::addColumn<QRgb>("rgb");
        QTest::newRow("red") << qRgb(255, 0, 0);
        QTest::newRow("teal") << qRgb(0, 128, 128);
        QTest::newRow("dark blue") << qRgb(20, 30, 90);
        QTest::newRow("white") << qRgb(255, 255, 255);
    }
    void HslRoundTrip() {
        QFETCH(QRgb, rgb);
        const QRgb back = HslToRgb(RgbToHsl(rgb));
        // The conversion to HSL and back need not be exact, so each channel may be off by 3. For
        // dark blue with red 20, any red from 17 to 23 passes. On failure the message shows the
        // result in hex.
        QVERIFY2(qAbs(qRed(back) - qRed(rgb)) <= 3 && qAbs(qGreen(back) - qGreen(rgb)) <= 3 &&
                     qAbs(qBlue(back) - qBlue(rgb)) <= 3,
                 qPrintable(QString::number(back, 16)));
    }

    // Two equal end colours must give a flat area without rounding steps. With the flag set to
    // true the colours run from left to right: column 0 and column 9 must be exactly the end
    // colours, with red falling in between.
    void GradientEnds() {
        QImage target = Canvas(10, 6);
        {
            QPainter p(&target);
            GradientFillRect(p, QRect(0, 0, 10, 6), QColor(10, 20, 30), false, QColor(10, 20, 30));
        }
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 10; ++x) QCOMPARE(target.pixel(x, y), qRgb(10, 20, 30));
        {
            QPainter p(&target);
            GradientFillRect(p, QRect(0, 0, 10, 6), QColor(255, 0, 0), true, QColor(0, 0, 255));
        }
        QCOMPARE(target.pixel(0, 3), qRgb(255, 0, 0));
        QCOMPARE(target.pixel(9, 3), qRgb(0, 0, 255));
        QVERIFY(qRed(target.pixel(3, 0)) > qRed(target.pixel(6, 0)));
    }

    // The colour of each source pixel holds its own x and y, so the check can tell where it came
    // from: (0, 0) must end at (0, 2) and (2, 1) at (1, 0). The magenta frame around the source
    // rectangle would show up in the result if the offset were ignored. The target starts as a
    // null image and has to be given its size by the call.
    void RotateCounterClockwise() {
        // 3 x 2 source; (x, y) goes to (y, 2 - x) of a 2 x 3 target.
        QImage src(5, 3, QImage::Format_RGB32);
        src.fill(kMagenta);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) src.setPixel(1 + x, 1 + y, qRgb(x, y, 7));
        QImage out;
        RotateBitmap90(out, src, QRect(1, 1, 3, 2));
        QCOMPARE(out.size(), QSize(2, 3));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) QCOMPARE(out.pixel(y, 2 - x), qRgb(x, y, 7));
    }

    // Each glyph pixel is shifted by the offset, so the hole at (3, 2) is looked up at (13, 22).
    // The bounding rectangle stays 6 by 4 because every outer row and column still has some opaque
    // pixel.
    void RegionCutsMagentaCorners() {
        QImage glyph(6, 4, QImage::Format_RGB32);
        glyph.fill(qRgb(30, 30, 30));
        glyph.setPixel(0, 0, kMagenta);
        glyph.setPixel(1, 0, kMagenta);
        glyph.setPixel(5, 0, kMagenta);
        glyph.setPixel(0, 3, kMagenta);
        glyph.setPixel(3, 2, kMagenta);
        const QRegion r = RegionFromBitmap(glyph, QPoint(10, 20));
        QVERIFY(!r.contains(QPoint(10, 20)));
        QVERIFY(!r.contains(QPoint(11, 20)));
        QVERIFY(r.contains(QPoint(12, 20)));
        QVERIFY(!r.contains(QPoint(15, 20)));
        QVERIFY(!r.contains(QPoint(13, 22)));
        QVERIFY(r.contains(QPoint(14, 22)));
        QVERIFY(r.contains(QPoint(11, 23)));
        QVERIFY(!r.contains(QPoint(10, 23)));
        QCOMPARE(r.boundingRect(), QRect(10, 20, 6, 4));
        int area = 0;
        // The rectangles of a QRegion do not overlap, so their areas add up to the number of
        // opaque pixels, here 24 less 5 magenta ones, or 19.
        for (const QRect& rc : r) area += rc.width() * rc.height();
        QCOMPARE(area, 6 * 4 - 5);
        QVERIFY(RegionFromBitmap(QImage(), QPoint()).isEmpty());
    }

    // The first rectangle covers pixels 0 to 9 both ways, so a neighbour starting at 10 touches
    // it, and one starting at 11 leaves a gap. Meeting at a corner is enough. Sharing an edge line
    // is not enough when the rows are far apart, as 0 to 9 and 30 to 34 are. The last pair
    // overlaps and counts because both start at x = 0.
    void Adjacency_data() {
        QTest::addColumn<QRect>("a");
        QTest::addColumn<QRect>("b");
        QTest::addColumn<bool>("adjacent");
        QTest::newRow("side by side") << QRect(0, 0, 10, 10) << QRect(10, 5, 10, 10) << true;
        QTest::newRow("stacked") << QRect(0, 0, 10, 10) << QRect(3, 10, 10, 10) << true;
        QTest::newRow("corner touch") << QRect(0, 0, 10, 10) << QRect(10, 10, 5, 5) << true;
        QTest::newRow("gap") << QRect(0, 0, 10, 10) << QRect(11, 0, 10, 10) << false;
        QTest::newRow("side but apart") << QRect(0, 0, 10, 10) << QRect(10, 30, 5, 5) << false;
        QTest::newRow("left edges shared") << QRect(0, 0, 10, 10) << QRect(0, 5, 4, 4) << true;
    }
    // Both argument orders are tried, since the answer must not depend on which control comes
    // first. A null second control gives false.
    void Adjacency() {
        QFETCH(QRect, a);
        QFETCH(QRect, b);
        QFETCH(bool, adjacent);
        QWidget wa, wb;
        wa.setGeometry(a);
        wb.setGeometry(b);
        QCOMPARE(ControlsAdjacent(&wa, &wb), adjacent);
        QCOMPARE(ControlsAdjacent(&wb, &wa), adjacent);
        QVERIFY(!ControlsAdjacent(&wa, nullptr));
    }

    // Child pixel (x, y) must show parent pixel (30 + x, 5 + y), so (19, 9) shows (49, 14) and its
    // red value is 49. Neither widget is shown, so the background has to come from painting the
    // parent on request and not from the screen.
    void ParentBackgroundAtControlPlace() {
        TPatternParent parent;
        parent.resize(120, 40);
        QWidget child(&parent);
        child.setGeometry(30, 5, 20, 10);
        QImage target = Canvas(20, 10, qRgb(1, 2, 3));
        {
            QPainter p(&target);
            PaintParentBackground(p, &child);
        }
        // Parent rows 5..7 are green, below that the column pattern starting at x = 30.
        QCOMPARE(target.pixel(0, 0), qRgb(0, 200, 0));
        QCOMPARE(target.pixel(0, 5), qRgb(30, 40, 90));
        QCOMPARE(target.pixel(19, 9), qRgb(49, 40, 90));
    }
};

CELDOMO_QT_TEST(TUtilsTest);
#include "utils_test.moc"
