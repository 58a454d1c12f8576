// The zoom strip: the peaks of its stretch across it, the mark as a line, peaks of a stretch no
// longer shown ignored.
#include <QTest>

#include "skin/uLumZoomStrip.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;

namespace {

const QRgb kWave = qRgb(200, 0, 0);
const QRgb kMark = qRgb(0, 0, 200);
const QRgb kBack = qRgb(240, 240, 240);
const QRgb kBorder = qRgb(100, 100, 100);

}  // namespace

class TZoomStripTest : public QObject {
    Q_OBJECT
private slots:
    void DrawsPeaksAndMark() {
        TLumZoomStrip strip;
        strip.resize(102, 40);  // 100 columns inside the border
        strip.SetColors(QColor(kWave), QColor(kMark), QColor(kBack), QColor(kBorder));
        strip.SetView(1000, 2000, 1750);
        // Loud in the first half of the stretch, silent in the second.
        std::vector<float> mins(200, 0.0f), maxs(200, 0.0f);
        for (int i = 0; i < 100; ++i) mins[i] = -0.8f, maxs[i] = 0.8f;
        strip.SetPeaks(1000, 2000, mins, maxs);
        QImage img = strip.grab().toImage();
        auto at = [&](int X, int Y) { return img.pixel(X, Y) | 0xFF000000u; };
        QCOMPARE(at(0, 20), kBorder);
        QCOMPARE(at(20, 8), kWave);
        QCOMPARE(at(20, 32), kWave);
        QCOMPARE(at(70, 8), kBack);
        QCOMPARE(at(70, 20), kWave);  // silence: a dot at the middle
        QCOMPARE(strip.ColumnOf(1750), 76);
        QCOMPARE(at(76, 5), kMark);
        QCOMPARE(at(76, 35), kMark);
        // Peaks for another stretch are not shown; a new stretch drops the old peaks.
        strip.SetPeaks(0, 1000, std::vector<float>(200, -1.0f), std::vector<float>(200, 1.0f));
        QCOMPARE(strip.PeakMins(), mins);
        strip.SetView(500, 1500, 1000);
        QVERIFY(strip.PeakMins().empty());
        img = strip.grab().toImage();
        QCOMPARE(at(20, 8), kBack);
        QCOMPARE(at(51, 8), kMark);
    }
};

CELDOMO_QT_TEST(TZoomStripTest);
#include "zoomstrip_test.moc"
