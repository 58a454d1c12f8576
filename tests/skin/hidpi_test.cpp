// The default skin on screens of two device pixels per pixel, and its captions per language:
// every picture has its 2x copy, the drawing routines and the controls put the 2x pixels on a
// 2x canvas one for one (no blurred edge) and leave the 1x drawing as it was, and every caption
// fits its picture in every language.
//
// The control checks compare with the pictures at the screen's own ratio; the test list runs
// this class once more with QT_SCALE_FACTOR=2 (skin_hidpi_test), where CELDOMO_EXPECT_RATIO
// makes sure the ratio really is 2.
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include "skin/uDefaultSkin.h"
#include "skin/uDefaultSkinCaptions.h"
#include "skin/uLumSkinButton.h"
#include "skin/uLumSkinTrackBar.h"
#include "skin/uLumUtils.h"
#include "skin/uSectionTrackBar.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;

namespace {

const QColor kBack(20, 30, 40);

class TForm : public QWidget {
public:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kBack); }
};

QImage Resource(const QString& Path) { return QImage(Path).convertToFormat(QImage::Format_RGB32); }

bool IsKey(QRgb P) { return (P & 0xFFFFFF) == 0xFF00FF; }

// Compares Shot (device pixels, Origin in pixels of the 1x picture) with the part Src (in 1x
// pixels) of the picture at Ratio; key pixels of the picture must show Back. Returns the first
// difference, or an empty text.
QString Compare(const QImage& Shot, QPoint Origin, const QImage& Picture, const QRect& Src,
                int Ratio, QColor Back) {
    const QRect src(Src.topLeft() * Ratio, Src.size() * Ratio);
    for (int y = 0; y < src.height(); ++y) {
        for (int x = 0; x < src.width(); ++x) {
            const QRgb want = Picture.pixel(src.x() + x, src.y() + y);
            const QRgb got = Shot.pixel(Origin.x() * Ratio + x, Origin.y() * Ratio + y);
            const QRgb expected = IsKey(want) ? Back.rgb() : want;
            if ((got & 0xFFFFFF) != (expected & 0xFFFFFF)) {
                return QStringLiteral("device pixel (%1, %2): %3 instead of %4")
                    .arg(x)
                    .arg(y)
                    .arg(got & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                    .arg(expected & 0xFFFFFF, 6, 16, QLatin1Char('0'));
            }
        }
    }
    return QString();
}

}  // namespace

class THiDpiTest : public QObject {
    Q_OBJECT
private:
    int FRatio = 1;

    // The picture file at the ratio the controls draw at.
    QImage File(const QString& Name) const {
        return Resource(QStringLiteral(":/skin/") + Name +
                        (FRatio == 2 ? QStringLiteral("@2x.png") : QStringLiteral(".png")));
    }

private slots:
    void initTestCase() {
        TForm probe;
        probe.show();
        QVERIFY(QTest::qWaitForWindowExposed(&probe));
        FRatio = qRound(probe.devicePixelRatioF());
        const QByteArray expect = qgetenv("CELDOMO_EXPECT_RATIO");
        if (!expect.isEmpty()) QCOMPARE(FRatio, expect.toInt());
        QVERIFY(FRatio == 1 || FRatio == 2);
    }

    void EveryPictureHasItsTwiceSizeCopy() {
        const QStringList names = DefaultSkin::Names();
        QVERIFY(names.size() > 30);
        for (const QString& name : names) {
            QVERIFY2(!name.contains(QLatin1Char('@')), qPrintable(name));
            const QImage one(QStringLiteral(":/skin/") + name + QStringLiteral(".png"));
            const QImage two(QStringLiteral(":/skin/") + name + QStringLiteral("@2x.png"));
            QVERIFY2(!two.isNull(), qPrintable(name));
            QCOMPARE(two.size(), one.size() * 2);
            QVERIFY2(DefaultSkin::Picture(name).cacheKey() == DefaultSkin::Picture(name).cacheKey(),
                     qPrintable(name));
            QVERIFY2(HiResPicture(DefaultSkin::Picture(name)) != nullptr, qPrintable(name));
        }
    }

    // The routines on an image canvas: at ratio 2 the 2x file one for one, at ratio 1 the 1x
    // file as before.
    void RoutinesDrawTheFileOfTheCanvasRatio_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("ratio");
        QTest::addColumn<int>("routine");  // 0 DrawPiece, 1 DrawNinePart, 2 DrawPicturePart
        for (int ratio : {1, 2}) {
            const QByteArray r = QByteArray::number(ratio) + "x ";
            QTest::newRow(r + "piece btnOpen") << "btnOpen" << ratio << 0;
            QTest::newRow(r + "piece ledDigits") << "ledDigits" << ratio << 0;
            QTest::newRow(r + "nine sliderProgress") << "sliderProgress" << ratio << 1;
            QTest::newRow(r + "nine sectionFill") << "sectionFill" << ratio << 1;
            QTest::newRow(r + "part frmMain") << "frmMain" << ratio << 2;
            QTest::newRow(r + "part btnCheck") << "btnCheck" << ratio << 2;
        }
    }
    void RoutinesDrawTheFileOfTheCanvasRatio() {
        QFETCH(QString, name);
        QFETCH(int, ratio);
        QFETCH(int, routine);
        const QImage picture = DefaultSkin::Picture(name);
        QImage canvas(picture.size() * ratio, QImage::Format_RGB32);
        canvas.setDevicePixelRatio(ratio);
        canvas.fill(kBack);
        {
            QPainter p(&canvas);
            const QRect all = picture.rect();
            if (routine == 0) {
                DrawPiece(p, 0, 0, all.width(), all.height(), picture, 0, 0, all.width(),
                          all.height());
            } else if (routine == 1) {
                DrawNinePart(p, all, picture, QPoint(all.width() / 2, all.height() / 2));
            } else {
                DrawPicturePart(p, all, picture, all);
            }
        }
        const QImage file =
            Resource(QStringLiteral(":/skin/") + name +
                     (ratio == 2 ? QStringLiteral("@2x.png") : QStringLiteral(".png")));
        // The opaque copy keeps the key colour itself.
        const QColor back = routine == 2 ? QColor(255, 0, 255) : kBack;
        const QString diff = Compare(canvas, QPoint(0, 0), file, picture.rect(), ratio, back);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // A one-device-pixel line of a 2x picture stays one device pixel wide, with no grey beside
    // it; a copy that was changed has no 2x copy and is drawn from its own pixels.
    void AHairlineStaysOneDevicePixel() {
        QImage one(4, 4, QImage::Format_RGB32);
        one.fill(Qt::white);
        QImage two(8, 8, QImage::Format_RGB32);
        two.fill(Qt::white);
        for (int y = 0; y < 8; ++y) two.setPixel(3, y, qRgb(0, 0, 0));
        SetHiResPicture(one, two);
        QImage canvas(16, 16, QImage::Format_RGB32);
        canvas.setDevicePixelRatio(2);
        canvas.fill(Qt::red);
        {
            QPainter p(&canvas);
            DrawPiece(p, 2, 2, 4, 4, one, 0, 0, 4, 4);
        }
        for (int x = 4; x < 12; ++x) {
            QCOMPARE(canvas.pixel(x, 8) & 0xFFFFFF, x == 7 ? 0u : 0xFFFFFFu);
        }
        QImage changed = one;
        changed.setPixel(0, 0, qRgb(1, 1, 1));
        QVERIFY(HiResPicture(changed) == nullptr);
        canvas.fill(Qt::red);
        {
            QPainter p(&canvas);
            DrawPiece(p, 2, 2, 4, 4, changed, 0, 0, 4, 4);
        }
        QCOMPARE(canvas.pixel(7, 8) & 0xFFFFFF, 0xFFFFFFu);
        QCOMPARE(canvas.pixel(4, 4) & 0xFFFFFF, 0x010101u);
        QCOMPARE(canvas.pixel(5, 5) & 0xFFFFFF, 0x010101u);  // one pixel, two device pixels
    }

    void ControlsDrawTheFileOfTheScreenRatio() {
        TForm form;
        form.resize(300, 120);
        auto* button = new TLumSkinButton(&form);
        button->setFocusPolicy(Qt::NoFocus);
        button->SetStrip(DefaultSkin::Picture(QStringLiteral("btnOpen")), 4);
        button->move(10, 10);
        auto* bar = new TLumSkinTrackBar(&form);
        bar->setFocusPolicy(Qt::NoFocus);
        bar->setGeometry(10, 60, 200, 12);
        bar->SetSliderImage(DefaultSkin::Picture(QStringLiteral("sliderProgress")));
        auto* section = new TSectionTrackBar(&form);
        section->setFocusPolicy(Qt::NoFocus);
        section->setGeometry(10, 80, 200, 26);
        section->SetSliderPic(DefaultSkin::Picture(QStringLiteral("sectionSlider")));
        section->SetSectionFillPic(DefaultSkin::Picture(QStringLiteral("sectionFill")));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        button->SetPreviewState(false, false);
        const QImage shot = form.grab().toImage();
        QCOMPARE(qRound(shot.devicePixelRatio()), FRatio);
        QString diff = Compare(shot, QPoint(10, 10), File(QStringLiteral("btnOpen")),
                               QRect(0, 0, 99, 44), FRatio, kBack);
        QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("button: ") + diff));
        diff = Compare(shot, QPoint(10, 60), File(QStringLiteral("sliderProgress")),
                       QRect(0, 0, 10, 12), FRatio, kBack);
        QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("track bar: ") + diff));
        diff = Compare(shot, QPoint(10, 80 + 9), File(QStringLiteral("sectionSlider")),
                       QRect(0, 0, 10, 17), FRatio, kBack);
        QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("section bar: ") + diff));
    }

    void EveryCaptionFitsInEveryLanguage() {
        const QString family = QStringLiteral("WenQuanYi Micro Hei");
        QVERIFY2(QFontDatabase::families().contains(family),
                 "the caption font (fonts-wqy-microhei) is not installed");
        for (const auto& c : DefaultSkin::kPictureCaptions) {
            QVERIFY2(!DefaultSkin::Picture(QString::fromLatin1(c.Picture)).isNull(), c.Picture);
            for (const char* lang : DefaultSkin::kCaptionLanguages) {
                QFont font(family);
                font.setPixelSize(c.PixelSize);
                font.setBold(c.Bold);
                const QString text = QString::fromUtf8(DefaultSkin::CaptionText(c, lang));
                QVERIFY2(!text.isEmpty(), c.Picture);
                const double width = QFontMetricsF(font).horizontalAdvance(text);
                QVERIFY2(width <= c.TextRoom,
                         qPrintable(QStringLiteral("%1 (%2): \"%3\" is %4 pixels, room %5")
                                        .arg(QString::fromLatin1(c.Picture),
                                             QString::fromLatin1(lang), text)
                                        .arg(width)
                                        .arg(c.TextRoom)));
            }
        }
    }

    void EnglishPicturesReplaceOnlyTheCaptionedOnes() {
        QCOMPARE(DefaultSkin::Language(), QStringLiteral("zh"));
        const QImage zhOpen = DefaultSkin::Picture(QStringLiteral("btnOpen"));
        const QImage zhPlay = DefaultSkin::Picture(QStringLiteral("btnStepUp"));
        DefaultSkin::SetLanguage(QStringLiteral("en"));
        const QImage enOpen = DefaultSkin::Picture(QStringLiteral("btnOpen"));
        const QImage enPlay = DefaultSkin::Picture(QStringLiteral("btnStepUp"));
        DefaultSkin::SetLanguage(QString());
        QCOMPARE(DefaultSkin::Language(), QStringLiteral("zh"));
        // Same size, so no layout moves; other texts.
        QCOMPARE(enOpen.size(), zhOpen.size());
        QVERIFY(enOpen != zhOpen);
        QVERIFY(HiResPicture(enOpen) != nullptr);
        QCOMPARE(HiResPicture(enOpen)->size(), enOpen.size() * 2);
        QVERIFY(*HiResPicture(enOpen) != *HiResPicture(zhOpen));
        // A picture without a caption is shared.
        QCOMPARE(enPlay, zhPlay);
        QCOMPARE(DefaultSkin::Picture(QStringLiteral("btnOpen")).cacheKey(), zhOpen.cacheKey());
        for (const auto& c : DefaultSkin::kPictureCaptions) {
            for (const char* suffix : {".png", "@2x.png"}) {
                const QString path = QStringLiteral(":/skin/en/") + QString::fromLatin1(c.Picture) +
                                     QString::fromLatin1(suffix);
                QVERIFY2(!QImage(path).isNull(), qPrintable(path));
            }
        }
    }
};
CELDOMO_QT_TEST(THiDpiTest);
#include "hidpi_test.moc"
