// The skin on a screen of one and a half device pixels per pixel: the finer copy of each picture
// is the one drawn, and the pieces of a stretched picture meet with no device pixel left
// between them, wherever they fall on the half pixels.
#include <QPainter>
#include <QTest>
#include <algorithm>
#include <cmath>

#include "skin/uDefaultSkin.h"
#include "skin/uLumSkinPlayForm.h"
#include "skin/uLumUtils.h"
#include "skin/uSkinCombobox.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;

namespace {

// Never a colour of the skin: whatever shows it was not painted.
const QRgb kUnpainted = qRgb(0, 255, 1);

QImage Canvas(QSize Logical, double Ratio) {
    QImage c((QSizeF(Logical) * Ratio).toSize(), QImage::Format_RGB32);
    c.setDevicePixelRatio(Ratio);
    c.fill(kUnpainted);
    return c;
}

// Device pixels inside the device rectangle of Dest (its edge pixels left out) still unpainted,
// but for those of Hole (grown by a device pixel): the middle a nine-part drawing leaves to the
// window's contents.
int Unpainted(const QImage& C, const QRect& Dest, const QRect& Hole = QRect()) {
    const double r = C.devicePixelRatio();
    const int x0 = static_cast<int>(std::ceil(Dest.left() * r)) + 1;
    const int y0 = static_cast<int>(std::ceil(Dest.top() * r)) + 1;
    const int x1 = static_cast<int>(std::floor((Dest.left() + Dest.width()) * r)) - 1;
    const int y1 = static_cast<int>(std::floor((Dest.top() + Dest.height()) * r)) - 1;
    const QRectF hole = Hole.isEmpty() ? QRectF()
                                       : QRectF(QRectF(Hole).topLeft() * r - QPointF(1, 1),
                                                QRectF(Hole).size() * r + QSizeF(2, 2));
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if ((C.pixel(x, y) & 0xFFFFFF) == (kUnpainted & 0xFFFFFF) &&
                !hole.contains(QPointF(x + 0.5, y + 0.5)))
                ++n;
    return n;
}

// A picture with no key colour, its finer copy of another colour: which one a canvas shows
// says which was drawn; there are no key pixels, so every pixel must be painted.
struct TPair {
    QImage One;
    QImage Two;
};
TPair Pair(QSize Size) {
    TPair p{QImage(Size, QImage::Format_RGB32), QImage(Size * 2, QImage::Format_RGB32)};
    p.One.fill(qRgb(200, 0, 0));
    p.Two.fill(qRgb(0, 0, 200));
    SetHiResPicture(p.One, p.Two);
    return p;
}

}  // namespace

class TScaleTest : public QObject {
    Q_OBJECT
private slots:
    // Pieces and stretched nine-part pictures at whole and half device pixels.
    void FinerCopyCoversEveryDevicePixel_data() {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QRect>("dest");
        QTest::addColumn<bool>("nine");
        for (double ratio : {1.0, 1.5, 2.0}) {
            const QByteArray r = QByteArray::number(ratio) + "x ";
            QTest::newRow(r + "piece even") << ratio << QRect(2, 2, 40, 20) << false;
            QTest::newRow(r + "piece odd") << ratio << QRect(3, 5, 41, 21) << false;
            QTest::newRow(r + "nine even") << ratio << QRect(2, 4, 120, 60) << true;
            QTest::newRow(r + "nine odd") << ratio << QRect(3, 1, 121, 63) << true;
            QTest::newRow(r + "nine narrow") << ratio << QRect(1, 1, 17, 11) << true;
        }
    }
    void FinerCopyCoversEveryDevicePixel() {
        QFETCH(double, ratio);
        QFETCH(QRect, dest);
        QFETCH(bool, nine);
        const TPair pair = Pair(QSize(16, 10));
        const QPoint split(7, 4);
        // The middle a nine-part drawing leaves open: right of the split column, below the row.
        const QRect hole = nine ? QRect(dest.left() + split.x() + 1, dest.top() + split.y() + 1,
                                        dest.width() - 16, dest.height() - 10)
                                : QRect();
        QImage c = Canvas(QSize(130, 70), ratio);
        {
            QPainter p(&c);
            if (nine)
                DrawNinePart(p, dest, pair.One, split);
            else
                DrawPiece(p, dest.x(), dest.y(), dest.width(), dest.height(), pair.One, 0, 0, 16,
                          10);
        }
        QCOMPARE(Unpainted(c, dest, hole), 0);
        // Which copy: the finer one on any canvas finer than one device pixel per pixel.
        const QPoint middle = (QPointF(dest.topLeft() + QPoint(3, 2)) * ratio).toPoint();
        const QRgb want = ratio > 1.0 ? pair.Two.pixel(0, 0) : pair.One.pixel(0, 0);
        QCOMPARE(c.pixel(middle) & 0xFFFFFF, want & 0xFFFFFF);
    }

    // The real window pictures, stretched as the windows stretch them: at 1.5 and 2 no more of
    // the canvas is left unpainted than at 1 (only the key colour's share), so no seam opened.
    void WindowPicturesLeaveNoSeams_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QPoint>("split");
        QTest::addColumn<QSize>("size");
        QTest::newRow("frmMain") << "frmMain" << DefaultSkin::MainSplit() << QSize(733, 521);
        QTest::newRow("frmProgress")
            << "frmProgress" << DefaultSkin::ProgressSplit() << QSize(391, 101);
        QTest::newRow("frmMobile") << "frmMobile" << DefaultSkin::MobileSplit() << QSize(517, 455);
    }
    void WindowPicturesLeaveNoSeams() {
        QFETCH(QString, name);
        QFETCH(QPoint, split);
        QFETCH(QSize, size);
        const QImage picture = DefaultSkin::Picture(name);
        QVERIFY(!picture.isNull());
        const QSize drawn = size.expandedTo(picture.size());
        auto share = [&](double Ratio) {
            QImage c = Canvas(drawn, Ratio);
            {
                QPainter p(&c);
                DrawNinePart(p, QRect(QPoint(0, 0), drawn), picture, split);
            }
            return double(Unpainted(c, QRect(QPoint(0, 0), drawn))) / (c.width() * c.height());
        };
        const double one = share(1.0), half = share(1.5), two = share(2.0);
        const double tolerance = 0.002;  // the rounding of the key pixels' edges
        // The 1x drawing uses the pictures as they are: the finer copies must match its share.
        QVERIFY2(
            half <= one + tolerance && two <= one + tolerance,
            qPrintable(
                QStringLiteral("unpainted 1x %1, 1.5x %2, 2x %3").arg(one).arg(half).arg(two)));
    }

    // The drop-down list's border is a whole device pixel or more on the screen's ratio (the
    // test list runs this class once more at 1.5), so the style's own frame line under it never
    // shows as a dark stripe.
    void ComboBorderHidesTheStyleFrame_data() {
        QTest::addColumn<int>("height");
        QTest::newRow("22 high") << 22;
        QTest::newRow("23 high") << 23;
    }
    void ComboBorderHidesTheStyleFrame() {
        QFETCH(int, height);
        // On a skinned form, whose black window colour the style's frame lines derive from.
        QWidget form;
        new TLumSkinPlayForm(&form);
        TSkinCustomComboBox combo(&form);
        const QColor border(201, 214, 230);
        combo.SetBorderColor(border);
        combo.resize(120, height);
        const QImage c = combo.grab().toImage();
        const QByteArray expect = qgetenv("CELDOMO_EXPECT_RATIO");
        if (!expect.isEmpty()) QCOMPARE(c.devicePixelRatio(), expect.toDouble());
        // Down the middle of the text part: nothing darker than the border.
        const int x = static_cast<int>(50 * c.devicePixelRatio());
        for (int y = 0; y < c.height(); ++y) {
            const QColor got = QColor::fromRgb(c.pixel(x, y));
            QVERIFY2(got.lightness() >= border.lightness() - 30,
                     qPrintable(QStringLiteral("device row %1 of %2: %3")
                                    .arg(y)
                                    .arg(c.height())
                                    .arg(got.name())));
        }
    }
};

CELDOMO_QT_TEST(TScaleTest);
#include "scale_test.moc"
