// The built-in default skin: every picture the windows need is there, at its size, in the
// transparency convention the controls expect.
#include <QPainter>
#include <QTest>

#include "skin/uDefaultSkin.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;

// Checks the pictures that DefaultSkin returns by name against what the controls rely on. Two
// tests run from tables: one looks at size, frame count and frame content, the other scans the
// window glyphs pixel by pixel for the magenta key colour and compares the pixels around their
// split points. The remaining tests paint the groove onto a canvas and read it back, and look up
// an unknown name. They share no state, so they can run in any order.
class TDefaultSkinTest : public QObject {
    Q_OBJECT
private slots:
    void PictureSizes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("frames");  // frames of a strip, 0 for a single picture
        QTest::newRow("main glyph") << "frmMain" << QSize(499, 298) << 0;
        for (const char* large : {"btnOpen", "btnPlay", "btnPause", "btnSaveRing", "btnCutStart",
                                  "btnCutEnd", "btnListenRing", "btnSendToPhone"})
            QTest::newRow(large) << large << QSize(396, 44) << 4;
        // A default QSize is invalid (-1 x -1), which makes PictureSizes skip the size check. Such
        // rows still need a width that divides by the frame count.
        for (const char* small : {"btnMin", "btnExit", "btnStepUp", "btnStepDown", "btnCheck",
                                  "btnUnCheck", "btnRadioOn", "btnRadioOff", "btnShowExConfig",
                                  "btnHideExConfig", "btnSearch", "btnOK", "btnCancel", "btnClose"})
            QTest::newRow(small) << small << QSize() << 3;
        QTest::newRow("progress slider") << "sliderProgress" << QSize(40, 12) << 4;
        QTest::newRow("volume slider") << "sliderVolume" << QSize(40, 17) << 4;
        QTest::newRow("section slider") << "sectionSlider" << QSize(30, 17) << 3;
        QTest::newRow("section fill") << "sectionFill" << QSize(3, 9) << 0;
        QTest::newRow("led") << "ledDigits" << QSize(156, 17) << 12;
        QTest::newRow("progress glyph") << "progress" << QSize(8, 16) << 0;
        QTest::newRow("combo arrow") << "comboArrow" << QSize(54, 18) << 3;
        QTest::newRow("list icon") << "listIcon" << QSize(16, 16) << 0;
        QTest::newRow("scroll buttons") << "scrollButtons" << QSize(51, 34) << 3;
        QTest::newRow("scroll slider") << "scrollSlider" << QSize() << 3;
        QTest::newRow("scroll back") << "scrollBack" << QSize() << 0;
        QTest::newRow("progress window") << "frmProgress" << QSize() << 0;
        QTest::newRow("export title") << "titleExport" << QSize() << 0;
        QTest::newRow("order page window") << "frmMobile" << QSize() << 0;
        QTest::newRow("groove") << "trackGroove" << QSize() << 0;
    }
    void PictureSizes() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(int, frames);
        const QImage img = DefaultSkin::Picture(name);
        QVERIFY2(!img.isNull(), qPrintable(name));
        // An alpha channel would also change the mouse handling: the skinned buttons let clicks
        // through on black pixels of alpha strips.
        QVERIFY2(!img.hasAlphaChannel(), "24-bit pictures, magenta for transparency");
        if (size.isValid()) QCOMPARE(img.size(), size);
        if (frames > 0) {
            // Has to hold before the scan below, as fw would otherwise round down and the frame
            // borders would drift. A 396-pixel strip of 4 gives frames of 99.
            QCOMPARE(img.width() % frames, 0);
            // Every frame has something drawn: not all magenta.
            const int fw = img.width() / frames;
            for (int k = 0; k < frames; ++k) {
                bool drawn = false;
                for (int y = 0; y < img.height() && !drawn; ++y)
                    for (int x = k * fw; x < (k + 1) * fw && !drawn; ++x)
                        drawn = (img.pixel(x, y) & 0xFFFFFF) != 0xFF00FF;
                QVERIFY2(drawn, qPrintable(QString("%1 frame %2 empty").arg(name).arg(k)));
            }
        }
    }

    void WindowGlyphsHaveMagentaCornersOnly_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QPoint>("split");
        QTest::addColumn<QSize>("form");
        QTest::newRow("main") << "frmMain" << DefaultSkin::MainSplit() << QSize(700, 500);
        QTest::newRow("progress") << "frmProgress" << DefaultSkin::ProgressSplit()
                                  << QSize(390, 101);
        QTest::newRow("order page") << "frmMobile" << DefaultSkin::MobileSplit() << QSize(498, 419);
    }
    void WindowGlyphsHaveMagentaCornersOnly() {
        QFETCH(QString, name);
        QFETCH(QPoint, split);
        QFETCH(QSize, form);
        const QImage img = DefaultSkin::Picture(name);
        const int w = img.width(), h = img.height();
        QVERIFY(w <= form.width() && h <= form.height());  // the forms are never enlarged
        // The split point has to lie inside the picture, and at 1 or more both ways, since the
        // last checks also read the pixels left of it and above it.
        QVERIFY(split.x() < w && split.y() < h);
        for (QPoint corner :
             {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
            QCOMPARE(img.pixel(corner) & 0xFFFFFF, 0xFF00FFu);
        // Outside the 5 x 5 corner pieces nothing is magenta (the shape only cuts corners).
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Both conditions must hold, so edges between the corners count as body. In the
                // 499 x 298 main glyph the right pieces start at x = 494 and the lower ones at y =
                // 293.
                const bool inCorner = (x < 5 || x >= w - 5) && (y < 5 || y >= h - 5);
                if (!inCorner) QVERIFY((img.pixel(x, y) & 0xFFFFFF) != 0xFF00FF);
            }
        }
        // The stretched column and row are uniform where they cross the body, so stretching
        // does not smear a feature.
        QCOMPARE(img.pixel(split.x(), split.y()), img.pixel(split.x() - 1, split.y()));
        QCOMPARE(img.pixel(split.x(), split.y()), img.pixel(split.x(), split.y() - 1));
    }

    void GrooveCentredInsideTheBar() {
        const QImage groove = DefaultSkin::Picture("trackGroove");
        QImage canvas(200, 40, QImage::Format_RGB32);
        canvas.fill(qRgb(1, 2, 3));
        {
            QPainter p(&canvas);
            DefaultSkin::PaintTrackGroove(p, QRect(20, 10, 100, 12));
        }
        // Repeats the centring: half the spare height goes above the groove, so one 6 pixels high
        // would start at y = 13.
        const int top = 10 + (12 - groove.height()) / 2;
        const QRgb middle = groove.pixel(groove.width() / 2, 1);
        QCOMPARE(canvas.pixel(70, top + 1), middle);         // the stretched middle
        QCOMPARE(canvas.pixel(70, top - 1), qRgb(1, 2, 3));  // above it: untouched
        // The bar spans x = 20 to 119. Both end checks use the row where the middle was just found
        // painted, so background here means a horizontal inset and not a missed row.
        QCOMPARE(canvas.pixel(20, top + 1), qRgb(1, 2, 3));  // inset from the bar's ends
        QCOMPARE(canvas.pixel(118, top + 1), qRgb(1, 2, 3));
    }

    void MissingPictureIsNull() {
        // An unknown name gives a null image, which is what the isNull() check in PictureSizes
        // relies on to catch a missing picture.
        QVERIFY(DefaultSkin::Picture("noSuchPicture").isNull());
        QVERIFY(DefaultSkin::Names().contains("btnPlay"));
    }
};

CELDOMO_QT_TEST(TDefaultSkinTest);
#include "defaultskin_test.moc"
