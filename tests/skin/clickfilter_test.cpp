// Text labels on a skinned window: a press on one drags the window until the release, however
// the release is handled, and a click needs the press and the release inside the label.
#include <QLabel>
#include <QTest>
#include <QWidget>

#include "skin/uLumClickFilter.h"
#include "skin/uLumSkinPlayForm.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;

namespace {

// An owner that keeps every release on its label to itself, as a click handler may.
class TReleaseEater : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* Event) override {
        return Event->type() == QEvent::MouseButtonRelease;
    }
};

struct TLabelWindow {
    std::unique_ptr<QWidget> Form = std::make_unique<QWidget>();
    TLumSkinPlayForm* Skin = new TLumSkinPlayForm(Form.get());
    QLabel* Label = new QLabel(QStringLiteral("wav"), Form.get());
    int Clicks = 0;

    TLabelWindow() {
        QImage glyph(100, 80, QImage::Format_RGB32);
        glyph.fill(qRgb(40, 40, 60));
        Skin->SetGlyph(glyph);
        Skin->SetWorkArea(QRect(0, 0, 1000, 800));
        Skin->SetForbiddenMouseResize(true);
        Form->setGeometry(100, 100, 300, 200);
        Label->setGeometry(50, 50, 40, 16);
    }
    bool Show() {
        Form->show();
        return QTest::qWaitForWindowExposed(Form.get());
    }
};

}  // namespace

class TClickFilterTest : public QObject {
    Q_OBJECT
private slots:
    // The fault: the release never reached the window, so every later move dragged it.
    void DragFromALabelEndsAtTheRelease_data() {
        QTest::addColumn<bool>("eaten");
        QTest::newRow("release passed on") << false;
        QTest::newRow("release kept by the label's owner") << true;
    }
    void DragFromALabelEndsAtTheRelease() {
        QFETCH(bool, eaten);
        TLabelWindow w;
        TReleaseEater eater;
        if (eaten) w.Label->installEventFilter(&eater);
        TLumClickFilter::Attach(w.Label, [&w] { ++w.Clicks; });
        QVERIFY(w.Show());
        const QRect before = w.Form->geometry();
        QTest::mousePress(w.Label, Qt::LeftButton, {}, QPoint(10, 8));
        QVERIFY(w.Skin->Dragging());  // a press on a label moves the window
        QTest::mouseMove(w.Label, QPoint(30, 8));
        const QRect moved = before.translated(20, 0);
        QCOMPARE(w.Form->geometry(), moved);
        // The label went with the window, so the pointer is over the press point again.
        QTest::mouseRelease(w.Label, Qt::LeftButton, {}, QPoint(10, 8));
        QVERIFY(!w.Skin->Dragging());
        QCOMPARE(w.Clicks, 1);
        // No button held: the window stays where it is.
        QTest::mouseMove(w.Form.get(), QPoint(250, 150));
        QTest::mouseMove(w.Label, QPoint(30, 8));
        QTest::mouseMove(w.Form.get(), QPoint(20, 20));
        QCOMPARE(w.Form->geometry(), moved);
    }

    // A release that never arrives (lost outside every window) ends the drag at the next move
    // without the button.
    void MoveWithoutTheButtonEndsALostDrag() {
        TLabelWindow w;
        QVERIFY(w.Show());
        const QRect before = w.Form->geometry();
        w.Skin->DragStart(QPoint(150, 100), w.Form->mapToGlobal(QPoint(150, 100)));
        QVERIFY(w.Skin->Dragging());
        QMouseEvent move(QEvent::MouseMove, QPointF(200, 100),
                         QPointF(w.Form->mapToGlobal(QPoint(200, 100))), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(w.Form.get(), &move);
        QVERIFY(!w.Skin->Dragging());
        QCOMPARE(w.Form->geometry(), before);
    }

    void ClickNeedsPressAndReleaseInside_data() {
        QTest::addColumn<QPoint>("press");    // in label coordinates; (-1, -1): no press
        QTest::addColumn<QPoint>("release");  // in label coordinates
        QTest::addColumn<int>("clicks");
        QTest::newRow("inside") << QPoint(5, 5) << QPoint(35, 12) << 1;
        QTest::newRow("released right of it") << QPoint(5, 5) << QPoint(120, 5) << 0;
        QTest::newRow("released below it") << QPoint(5, 5) << QPoint(5, 16) << 0;
        QTest::newRow("released far away") << QPoint(5, 5) << QPoint(-60, -40) << 0;
        QTest::newRow("release without a press") << QPoint(-1, -1) << QPoint(5, 5) << 0;
    }
    void ClickNeedsPressAndReleaseInside() {
        QFETCH(QPoint, press);
        QFETCH(QPoint, release);
        QFETCH(int, clicks);
        TLabelWindow w;
        TLumClickFilter::Attach(w.Label, [&w] { ++w.Clicks; });
        QVERIFY(w.Show());
        if (press != QPoint(-1, -1)) {
            QTest::mousePress(w.Label, Qt::LeftButton, {}, press);
            QTest::mouseMove(w.Label, release);
        }
        QTest::mouseRelease(w.Label, Qt::LeftButton, {}, release);
        QCOMPARE(w.Clicks, clicks);
        QVERIFY(!w.Skin->Dragging());
        // The next plain click still works.
        QTest::mouseClick(w.Label, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(w.Clicks, clicks + 1);
    }

    void RightButtonDoesNotClick() {
        TLabelWindow w;
        TLumClickFilter::Attach(w.Label, [&w] { ++w.Clicks; });
        QVERIFY(w.Show());
        QTest::mouseClick(w.Label, Qt::RightButton, {}, QPoint(5, 5));
        QCOMPARE(w.Clicks, 0);
    }
};

CELDOMO_QT_TEST(TClickFilterTest);
#include "clickfilter_test.moc"
