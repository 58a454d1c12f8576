// The LED time display: digits chosen, wrap-around above one hour, repaint counting, sizing.
#include <QPainter>
#include <QTest>
#include <QWidget>

#include "skin/uLumSkinLEDDigtal.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;

namespace {

// qRgb sets the alpha byte to 255, so comparisons mask both sides with 0xFFFFFF.
const QRgb kBack = qRgb(20, 30, 40);

// Twelve 13 x 17 cells, cell k filled with a colour that encodes k; column 0 of each is magenta.
QImage LedStrip() {
    // 156 is 12 cells of 13 pixels. Cells 0 to 9 stand for the digits, 10 for the colon and 11 for
    // the minus sign.
    QImage img(156, 17, QImage::Format_RGB32);
    QPainter p(&img);
    for (int k = 0; k < 12; ++k) {
        p.fillRect(k * 13, 0, 13, 17, QColor(10 * k + 5, 100, 200));
        // Drawn after the cell's fill, which would otherwise cover it.
        p.fillRect(k * 13, 0, 1, 17, QColor(255, 0, 255));
    }
    return img;
}

class TForm : public QWidget {
public:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(kBack)); }
};

// Reads the cells from position 6 on the left to position 1 on the right. A negative cell is a
// blank, so 75 seconds gives " 01:15" with its leading space.
QString Shown(const TLumSkinLEDDigtal& Led) {
    QString s;
    for (int i = 6; i >= 1; --i) {
        const int c = Led.CellAt(i);
        s += c < 0     ? QString(" ")
             : c == 10 ? QString(":")
             : c == 11 ? QString("-")
                       : QString::number(c);
    }
    return s;
}

}  // namespace

class TLedTest : public QObject {
    Q_OBJECT
private slots:
    // Times wrap only above 3600: 3600 itself shows "60:00", 3601 shows "00:01", and 7300 leaves
    // 100 seconds, "01:40". Negative times show zero.
    void Digits_data() {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("shown");
        QTest::newRow("0") << 0 << " 00:00";
        QTest::newRow("59") << 59 << " 00:59";
        QTest::newRow("75") << 75 << " 01:15";
        QTest::newRow("3599") << 3599 << " 59:59";
        QTest::newRow("3600 stays") << 3600 << " 60:00";
        QTest::newRow("3601 wraps") << 3601 << " 00:01";
        QTest::newRow("7300 wraps") << 7300 << " 01:40";
        QTest::newRow("negative") << -30 << " 00:00";
    }
    void Digits() {
        QFETCH(int, seconds);
        QFETCH(QString, shown);
        TLumSkinLEDDigtal led;
        led.SetDisplayTime(seconds);
        QCOMPARE(Shown(led), shown);
        led.SetTimeType(ttLeave);
        // ttLeave changes position 6 alone, from blank to minus, so the other five characters must
        // stay the same.
        QCOMPARE(Shown(led), "-" + shown.mid(1));
    }

    void StripSizesControl() {
        TLumSkinLEDDigtal led;
        QCOMPARE(led.size(), QSize(65, 17));
        led.SetDigtalBmp(LedStrip());
        // Six positions of 13 pixels make 78, where the cell width is the strip's 156 divided by
        // 12.
        QCOMPARE(led.size(), QSize(78, 17));
        QCOMPARE(led.CellWidth(), 13);
    }

    void PaintsCellsOverParent() {
        TForm form;
        form.resize(120, 40);
        auto* led = new TLumSkinLEDDigtal(&form);
        led->move(10, 10);
        led->SetDigtalBmp(LedStrip());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        led->SetDisplayTime(75);
        const QImage shot = form.grab().toImage();
        auto cellAt = [&](int position) {  // colour in the middle of a position's cell
            // Positions count from the right edge at 10 + 78 = 88. Position 1 starts at x = 75,
            // and 6 more gives 81, the middle of its cell. Row 18 lies within the LED's rows 10 to
            // 26.
            return shot.pixel(10 + 78 - position * 13 + 6, 18) & 0xFFFFFF;
        };
        auto cellColour = [](int k) { return QColor(10 * k + 5, 100, 200).rgb() & 0xFFFFFF; };
        QCOMPARE(cellAt(1), cellColour(5));
        QCOMPARE(cellAt(2), cellColour(1));
        QCOMPARE(cellAt(3), cellColour(10));
        QCOMPARE(cellAt(4), cellColour(1));
        QCOMPARE(cellAt(5), cellColour(0));
        QCOMPARE(cellAt(6), kBack & 0xFFFFFF);  // ttPass: the parent shows through
        // Magenta columns show the parent too.
        QCOMPARE(shot.pixel(10 + 78 - 13, 18) & 0xFFFFFF, kBack & 0xFFFFFF);
        led->SetTimeType(ttLeave);
        // A new picture is needed, as shot was taken before the change.
        QCOMPARE(form.grab().toImage().pixel(10 + 6, 18) & 0xFFFFFF, cellColour(11));
    }

    void SameTimeRepaintsOnce() {
        TForm form;
        auto* led = new TLumSkinLEDDigtal(&form);
        led->SetDigtalBmp(LedStrip());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Read after the window is exposed, so the first paints are not counted. No events are
        // processed between the calls, so the count rises only if SetDisplayTime paints at once.
        const int before = led->PaintCount();
        led->SetDisplayTime(42);
        led->SetDisplayTime(42);
        QCOMPARE(led->PaintCount(), before + 1);
        led->SetDisplayTime(3600 + 42);  // wraps to the same value: no repaint
        QCOMPARE(led->PaintCount(), before + 1);
    }
};

CELDOMO_QT_TEST(TLedTest);
#include "led_test.moc"
