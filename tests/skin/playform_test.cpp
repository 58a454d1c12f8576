// The skinned window: nine-part painting around the split point, the shape from the corner
// pieces, border codes, dragging with edge snapping, resizing within limits, partners.
#include <QPainter>
#include <QTest>
#include <QWidget>

#include "skin/uLayerForm.h"
#include "skin/uLumSkinButton.h"
#include "skin/uLumSkinPlayForm.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;

namespace {

// The key colour that cuts holes into the window's shape. It equals the skin's default
// TransparentColor, so tests needn't set one.
const QRgb kMagenta = qRgb(255, 0, 255);

// Every pixel encodes its own coordinates, so a copy from the wrong place shows.
QRgb Code(int x, int y) { return qRgb(x % 256, y % 256, (x / 256) * 16 + y / 256); }

// The blue part tells apart columns and rows that are 256 away from each other: (400, 160) becomes
// red 144, green 160, blue 16, while (144, 160) has blue 0. At the sizes used here blue stays far
// below 255, so no pixel can turn into the key colour.
QImage CodedGlyph(int W, int H) {
    QImage img(W, H, QImage::Format_RGB32);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) img.setPixel(x, y, Code(x, y));
    return img;
}

// For tests in which only the glyph's size matters. It has no key-coloured pixel, so the window's
// shape is a full rectangle.
QImage PlainGlyph(int W, int H) {
    QImage img(W, H, QImage::Format_RGB32);
    img.fill(qRgb(40, 40, 60));
    return img;
}

// The form owns the skin as its child, so Skin is valid as long as Form is. Returning the struct
// by value moves the pointers and leaves both objects where they are.
struct TWindow {
    std::unique_ptr<QWidget> Form;
    TLumSkinPlayForm* Skin = nullptr;
};

// Default windows get a glyph of 100 x 80, which is also the smallest size the form may take. The
// geometry in the resize and partner tests counts on that.
TWindow NewWindow(QRect Geometry, QImage Glyph = PlainGlyph(100, 80)) {
    TWindow w;
    w.Form = std::make_unique<QWidget>();
    w.Skin = new TLumSkinPlayForm(w.Form.get());
    // A fixed work area makes the snapping results independent of the screen on which the tests
    // run.
    w.Skin->SetWorkArea(QRect(0, 0, 1000, 800));
    w.Skin->SetGlyph(Glyph);
    w.Form->setGeometry(Geometry);
    return w;
}

}  // namespace

// The drag tests mostly call DragStart, DragStep and DragEnd directly, with a point in the form
// and a point on the screen. This way the rules can be checked without real pointer input, and
// many windows are never shown.
class TPlayFormTest : public QObject {
    Q_OBJECT
private slots:
    // Attaching the skin is enough to change its parent: the flags and the palette are read from
    // the form, not from the skin.
    void CreationMakesFramelessBlackForm() {
        TWindow w = NewWindow(QRect(10, 10, 200, 100));
        QVERIFY(w.Form->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(w.Form->palette().color(QPalette::Window), QColor(Qt::black));
        QCOMPARE(w.Skin->TransparentColor(), QColor(255, 0, 255));
        QCOMPARE(w.Skin->ClientLeft(), 5);
        QCOMPARE(w.Skin->SkinFormKind(), fkSelf);
    }

    // Margins have a floor of 5, so the resize bands can't become too thin to grab. Values of 5
    // and more are kept.
    void MarginsBelowFiveRaised_data() {
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("stored");
        QTest::newRow("2") << 2 << 5;
        QTest::newRow("0") << 0 << 5;
        QTest::newRow("8") << 8 << 8;
    }
    void MarginsBelowFiveRaised() {
        QFETCH(int, written);
        QFETCH(int, stored);
        TWindow w = NewWindow(QRect(10, 10, 200, 100));
        w.Skin->SetClientTop(written);
        w.Skin->SetClientRight(written);
        QCOMPARE(w.Skin->ClientTop(), stored);
        QCOMPARE(w.Skin->ClientRight(), stored);
        // The margin is passed on to the form's contents margins as well, so a layout inside stays
        // clear of the border.
        QCOMPARE(w.Form->contentsMargins().top(), stored);
    }

    // The split at (400, 160) leaves right-hand pieces 499 - 400 = 99 wide and lower pieces 298 -
    // 160 = 138 high. The corner pieces are drawn at their own size and the space between them is
    // filled by repeating.
    void MainWindowPainting() {
        // Glyph 499 x 298, split (400, 160), form 700 x 500.
        TWindow w = NewWindow(QRect(0, 0, 700, 500), CodedGlyph(499, 298));
        w.Skin->SetSeparatePoint(QPoint(400, 160));
        QImage shot(700, 500, QImage::Format_RGB32);
        {
            // The painter lives in its own block, so it has finished with the image before the
            // pixels are read.
            QPainter p(&shot);
            w.Skin->DrawSkin(p, 700, 500);
        }
        const int rx = 700 - 99;   // right-hand pieces start here
        const int by = 500 - 138;  // lower pieces start here
        // The first and last pixels of the four corner pieces are checked, so a shift by one in
        // the position or in the source shows.
        QCOMPARE(shot.pixel(0, 0), Code(0, 0));
        QCOMPARE(shot.pixel(399, 159), Code(399, 159));
        QCOMPARE(shot.pixel(rx, 0), Code(400, 0));
        QCOMPARE(shot.pixel(699, 159), Code(498, 159));
        QCOMPARE(shot.pixel(0, by), Code(0, 160));
        QCOMPARE(shot.pixel(399, 499), Code(399, 297));
        QCOMPARE(shot.pixel(rx, by), Code(400, 160));
        QCOMPARE(shot.pixel(699, 499), Code(498, 297));
        // Extra columns repeat glyph column 400, extra rows glyph row 160.
        QCOMPARE(shot.pixel(450, 20), Code(400, 20));
        // Here rx is 601 and by is 362. Column 600 is the last one of the gap and repeats glyph
        // column 400, while row 400 is still copied one to one from glyph row 400 - 362 + 160 =
        // 198.
        QCOMPARE(shot.pixel(600, 400), Code(400, 400 - by + 160));
        QCOMPARE(shot.pixel(30, 300), Code(30, 160));
        // Row 200 lies between the upper and lower pieces, so it repeats glyph row 160. Its column
        // is copied one to one: 650 - 601 + 400 = 449.
        QCOMPARE(shot.pixel(650, 200), Code(650 - rx + 400, 160));
        // The middle area keeps the white fill.
        QCOMPARE(shot.pixel(450, 300), qRgb(255, 255, 255));
    }

    // No split point is set, so it is at (0, 0) and the whole glyph is one lower right piece. It
    // lands at (150 - 100, 120 - 80) = (50, 40), and its first column and row fill the space to
    // the left and above.
    void SplitAtOriginPutsGlyphBottomRight() {
        TWindow w = NewWindow(QRect(0, 0, 150, 120), CodedGlyph(100, 80));
        QImage shot(150, 120, QImage::Format_RGB32);
        {
            QPainter p(&shot);
            w.Skin->DrawSkin(p, 150, 120);
        }
        QCOMPARE(shot.pixel(50, 40), Code(0, 0));
        QCOMPARE(shot.pixel(149, 119), Code(99, 79));
        QCOMPARE(shot.pixel(10, 60), Code(0, 20));  // first column stretched leftwards
        QCOMPARE(shot.pixel(70, 10), Code(20, 0));  // first row stretched upwards
    }

    // The title is centred across and sits at the top: (200 - 20) / 2 = 90, so it covers columns
    // 90 to 109 and rows 0 to 5. Column 89 is just outside.
    void TitleDrawnCentred() {
        TWindow w = NewWindow(QRect(0, 0, 200, 100));
        QImage title(20, 6, QImage::Format_RGB32);
        title.fill(qRgb(1, 2, 3));
        w.Skin->SetTitleBmp(title);
        QImage shot(200, 100, QImage::Format_RGB32);
        {
            QPainter p(&shot);
            w.Skin->DrawSkin(p, 200, 100);
        }
        QCOMPARE(shot.pixel(90, 0), qRgb(1, 2, 3));
        QCOMPARE(shot.pixel(109, 5), qRgb(1, 2, 3));
        QVERIFY(shot.pixel(89, 0) != qRgb(1, 2, 3));
    }

    // The glyph is 40 x 30 and the form 60 x 50, so holes at the right and bottom edges move by 20
    // along with their corners: glyph pixel (38, 29) is cut at (58, 49).
    void ShapeCutsOnlyCornerKeyPixels() {
        QImage glyph = PlainGlyph(40, 30);
        const QList<QPoint> corners = {{0, 0},  {1, 0},   {0, 1},  {39, 0},
                                       {0, 29}, {39, 29}, {38, 29}};
        for (QPoint p : corners) glyph.setPixel(p, kMagenta);
        glyph.setPixel(20, 0, kMagenta);  // not in a corner piece: stays opaque
        TWindow w = NewWindow(QRect(0, 0, 60, 50), glyph);
        const QRegion r = w.Skin->RegionFor(60, 50);
        QVERIFY(!r.contains(QPoint(0, 0)));
        QVERIFY(!r.contains(QPoint(1, 0)));
        QVERIFY(!r.contains(QPoint(0, 1)));
        QVERIFY(r.contains(QPoint(1, 1)));
        QVERIFY(!r.contains(QPoint(59, 0)));
        QVERIFY(!r.contains(QPoint(0, 49)));
        QVERIFY(!r.contains(QPoint(59, 49)));
        QVERIFY(!r.contains(QPoint(58, 49)));
        QVERIFY(r.contains(QPoint(57, 49)));
        QVERIFY(r.contains(QPoint(20, 0)));
        QVERIFY(r.contains(QPoint(30, 25)));
        int area = 0;
        // The rectangles of a region don't overlap, so their areas add up to the number of pixels.
        // Seven missing pixels prove that nothing was cut apart from the seven corner points.
        for (const QRect& rc : r) area += rc.width() * rc.height();
        QCOMPARE(area, 60 * 50 - 7);
        // Resizing rebuilds the shape on the form itself.
        w.Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.Form.get()));
        w.Form->resize(80, 70);
        // After the resize the hole from glyph pixel (39, 29) has to be at the new corner. The
        // form's own mask is read here, which shows that the resize applied the new shape.
        QVERIFY(!w.Form->mask().contains(QPoint(79, 69)));
        QVERIFY(w.Form->mask().contains(QPoint(78, 68)));
    }

    // With margins of 5 the bands are x 0 to 4 and 195 to 199, y 0 to 4 and 95 to 99. Where two
    // bands meet, the corner code wins. A code of 1 is the client area and 0 is outside the
    // window.
    void BorderCodes_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("forbidden");
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<int>("code");
        const int self = fkSelf, main = fkMain, web = fkWeb;
        QTest::newRow("right") << self << false << QPoint(199, 50) << 11;
        QTest::newRow("left") << self << false << QPoint(0, 50) << 10;
        QTest::newRow("top") << self << false << QPoint(100, 0) << 12;
        QTest::newRow("bottom") << self << false << QPoint(100, 99) << 15;
        QTest::newRow("top-left") << self << false << QPoint(4, 4) << 13;
        QTest::newRow("bottom-right") << self << false << QPoint(199, 99) << 17;
        QTest::newRow("bottom-left") << self << false << QPoint(0, 95) << 16;
        QTest::newRow("top-right") << self << false << QPoint(195, 0) << 14;
        QTest::newRow("client") << self << false << QPoint(100, 50) << 1;
        QTest::newRow("outside") << self << false << QPoint(200, 50) << 0;
        // When resizing is forbidden, the bands count as client area, so a press there moves the
        // window. Points outside still give 0.
        QTest::newRow("forbidden inside band") << self << true << QPoint(0, 50) << 1;
        QTest::newRow("forbidden outside") << self << true << QPoint(-1, 50) << 0;
        // The main window has no corner codes on its right and the web window none on its left,
        // the sides where the two meet. Such corners fall back to plain top or bottom, and the far
        // corners keep their codes.
        QTest::newRow("main top-right") << main << false << QPoint(195, 0) << 12;
        QTest::newRow("main bottom-right") << main << false << QPoint(199, 99) << 15;
        QTest::newRow("main top-left kept") << main << false << QPoint(4, 4) << 13;
        QTest::newRow("web top-left") << web << false << QPoint(4, 4) << 12;
        QTest::newRow("web bottom-left") << web << false << QPoint(0, 95) << 15;
        QTest::newRow("web top-right kept") << web << false << QPoint(195, 0) << 14;
    }
    void BorderCodes() {
        QFETCH(int, kind);
        QFETCH(bool, forbidden);
        QFETCH(QPoint, point);
        QFETCH(int, code);
        TWindow w = NewWindow(QRect(0, 0, 200, 100));
        w.Skin->SetSkinFormKind(static_cast<TSkinFormKind>(kind));
        w.Skin->SetForbiddenMouseResize(forbidden);
        QCOMPARE(w.Skin->HitTest(point), code);
    }

    // A margin of 12 makes the left band x 0 to 11. The point at 8 would be client area with the
    // default 5, and 12 is the first client column.
    void WideMarginsWidenBands() {
        TWindow w = NewWindow(QRect(0, 0, 200, 100));
        w.Skin->SetClientLeft(12);
        QCOMPARE(w.Skin->HitTest(QPoint(8, 50)), 10);
        QCOMPARE(w.Skin->HitTest(QPoint(12, 50)), 1);
    }

    // The slots are shared by all windows of the program, one for each kind. The first check needs
    // an empty slot, so windows of earlier tests must have cleared theirs on destruction.
    void SkinFormsSlots() {
        QCOMPARE(TLumSkinPlayForm::SkinForms(fkMain), nullptr);
        {
            TWindow w = NewWindow(QRect(0, 0, 200, 100));
            w.Skin->SetSkinFormKind(fkMain);
            QCOMPARE(TLumSkinPlayForm::SkinForms(fkMain), w.Skin);
            w.Skin->SetSkinFormKind(fkDialog);
            QCOMPARE(TLumSkinPlayForm::SkinForms(fkDialog), w.Skin);
            QCOMPARE(TLumSkinPlayForm::SkinForms(fkMain), w.Skin);  // old slot left as it is
        }
        // The window was still in two slots when its block ended. Both must be cleared, not only
        // that of its last kind, or SkinForms would hand out a dead pointer.
        QCOMPARE(TLumSkinPlayForm::SkinForms(fkDialog), nullptr);
        QCOMPARE(TLumSkinPlayForm::SkinForms(fkMain), nullptr);
    }

    // The pieces can't be drawn smaller than the glyph, so a resize to 50 x 50 ends at the glyph's
    // 100 x 80.
    void FormNeverSmallerThanGlyph() {
        TWindow w = NewWindow(QRect(0, 0, 200, 100));
        w.Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.Form.get()));
        w.Form->resize(50, 50);
        QCOMPARE(w.Form->size(), QSize(100, 80));
    }

    // An edge snaps at a distance of up to 9 pixels: 100 - 91 = 9 goes to 0, but 10 stays. On the
    // right, 100 + 695 + 200 = 995 is 5 short of 1000, so the window ends at 800. A window pushed
    // far past the edge, to -50, is left there.
    void MoveSnapsToWorkArea_data() {
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<QPoint>("topLeft");
        QTest::newRow("free") << QPoint(50, 40) << QPoint(150, 140);
        QTest::newRow("left within 9") << QPoint(-91, 0) << QPoint(0, 100);
        QTest::newRow("left at 10 stays") << QPoint(-90, 0) << QPoint(10, 100);
        QTest::newRow("right within 9") << QPoint(695, 0) << QPoint(800, 100);
        QTest::newRow("top within 9") << QPoint(0, -95) << QPoint(100, 0);
        QTest::newRow("bottom within 9") << QPoint(0, 545) << QPoint(100, 650);
        QTest::newRow("past the left edge") << QPoint(-150, 0) << QPoint(-50, 100);
    }
    void MoveSnapsToWorkArea() {
        QFETCH(QPoint, delta);
        QFETCH(QPoint, topLeft);
        TWindow w = NewWindow(QRect(100, 100, 200, 150));
        w.Skin->SetForbiddenMouseResize(true);
        // The screen point is the client point plus the form's position, (50, 50) + (100, 100).
        // Later steps are measured from this press.
        w.Skin->DragStart(QPoint(50, 50), QPoint(150, 150));
        QVERIFY(w.Skin->Dragging());
        QCOMPARE(w.Skin->HitCode(), 1);
        w.Skin->DragStep(QPoint(150, 150) + delta);
        QCOMPARE(w.Form->geometry().topLeft(), topLeft);
        QCOMPARE(w.Form->size(), QSize(200, 150));
        w.Skin->DragEnd();
        QVERIFY(!w.Skin->Dragging());
    }

    // The width is held between the glyph's 100 and the maximum of 300. Pulling the left or top
    // edge keeps the opposite edge still: 20 to the left gives x = 80 and width 220. At the bottom
    // the pointer goes to 249 + 543 = 792 and snaps to 800, so the height grows by 551.
    void ResizeWithinLimits_data() {
        QTest::addColumn<QPoint>("press");  // client point
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("right wider")
            << QPoint(199, 70) << QPoint(30, 0) << QRect(100, 100, 230, 150);
        QTest::newRow("right down to the glyph")
            << QPoint(199, 70) << QPoint(-150, 0) << QRect(100, 100, 100, 150);
        QTest::newRow("right up to the maximum")
            << QPoint(199, 70) << QPoint(500, 0) << QRect(100, 100, 300, 150);
        QTest::newRow("left moves the left edge")
            << QPoint(0, 70) << QPoint(-20, 0) << QRect(80, 100, 220, 150);
        QTest::newRow("left snaps to the work area")
            << QPoint(0, 70) << QPoint(-92, 0) << QRect(0, 100, 300, 150);
        QTest::newRow("bottom-right")
            << QPoint(199, 149) << QPoint(10, 20) << QRect(100, 100, 210, 170);
        QTest::newRow("top shorter")
            << QPoint(100, 0) << QPoint(0, 30) << QRect(100, 130, 200, 120);
        // The pointer (on the last row) snaps to the work area's bottom, so the window ends one
        // row past it.
        QTest::newRow("bottom snaps")
            << QPoint(100, 149) << QPoint(0, 543) << QRect(100, 100, 200, 701);
    }
    void ResizeWithinLimits() {
        QFETCH(QPoint, press);
        QFETCH(QPoint, delta);
        QFETCH(QRect, geometry);
        TWindow w = NewWindow(QRect(100, 100, 200, 150));
        // Sets only the width limit within reach. A maximum height of 2000 is out of the way of
        // the rows that pull the bottom edge.
        w.Form->setMaximumSize(300, 2000);
        const QPoint screen = QPoint(100, 100) + press;
        w.Skin->DragStart(press, screen);
        w.Skin->DragStep(screen + delta);
        QCOMPARE(w.Form->geometry(), geometry);
    }

    // The offscreen platform turns system moves and resizes down, as a Wayland compositor does
    // without a pointer press: the drag must still run here, for a move and for a resize.
    void RefusedSystemDragFallsBackToManual_data() {
        // The three cases must end in the same way as a manual drag, whether the system was asked
        // and refused or was not asked at all.
        QTest::addColumn<bool>("system");
        QTest::addColumn<QPoint>("press");  // client point
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("move refused") << true << QPoint(50, 50) << QRect(120, 110, 200, 150);
        QTest::newRow("resize refused") << true << QPoint(199, 70) << QRect(100, 100, 220, 150);
        QTest::newRow("move, not asked") << false << QPoint(50, 50) << QRect(120, 110, 200, 150);
    }
    void RefusedSystemDragFallsBackToManual() {
        QFETCH(bool, system);
        QFETCH(QPoint, press);
        QFETCH(QRect, geometry);
        TWindow w = NewWindow(QRect(100, 100, 200, 150));
        w.Form->winId();  // a window handle to ask
        w.Skin->SetSystemMoves(system);
        const QPoint screen = QPoint(100, 100) + press;
        w.Skin->DragStart(press, screen);
        QVERIFY(w.Skin->Dragging());
        // The same step of (20, 10) serves both kinds of drag. A move uses both parts, while a
        // drag of the right edge uses only x, so the height stays at 150.
        w.Skin->DragStep(screen + QPoint(20, 10));
        QCOMPARE(w.Form->geometry(), geometry);
        // A refusal is counted only if the system was asked. The drag then counts as manual once,
        // and none is booked as a system move or resize.
        QCOMPARE(w.Skin->DragCounts().Refused, system ? 1 : 0);
        QCOMPARE(w.Skin->DragCounts().Manual, 1);
        QCOMPARE(w.Skin->DragCounts().SystemMoves + w.Skin->DragCounts().SystemResizes, 0);
    }

    // A maximized window can't be moved or resized, with one exception: the right edge of the main
    // window, which it shares with the web window. The same press is therefore refused first and
    // accepted once the kind is fkMain.
    void MaximizedOnlyMainRightEdge() {
        TWindow w = NewWindow(QRect(100, 100, 200, 150));
        w.Skin->SetMaximized(true);
        w.Skin->DragStart(QPoint(100, 70), QPoint(200, 170));
        QVERIFY(!w.Skin->Dragging());
        w.Skin->DragStart(QPoint(199, 70), QPoint(299, 170));
        QVERIFY(!w.Skin->Dragging());
        w.Skin->SetSkinFormKind(fkMain);
        w.Skin->DragStart(QPoint(199, 70), QPoint(299, 170));
        QVERIFY(w.Skin->Dragging());
        w.Skin->DragStep(QPoint(319, 170));
        QCOMPARE(w.Form->geometry(), QRect(100, 100, 220, 150));
    }

    void BeforeMouseMoveCanVeto() {
        TWindow w = NewWindow(QRect(100, 100, 200, 150));
        w.Skin->SetForbiddenMouseResize(true);
        bool allow = false;
        // The handler is asked on each step and reads allow through a reference, so changing the
        // variable later changes its answer.
        w.Skin->BeforeMouseMove = [&](QObject*, bool& canDrag) { canDrag = allow; };
        w.Skin->DragStart(QPoint(50, 50), QPoint(150, 150));
        w.Skin->DragStep(QPoint(170, 150));
        QCOMPARE(w.Form->pos(), QPoint(100, 100));
        allow = true;
        // The veto skipped one step but didn't end the drag. The same pointer position now moves
        // the form by the full 20 pixels, since steps count from the press.
        w.Skin->DragStep(QPoint(170, 150));
        QCOMPARE(w.Form->pos(), QPoint(120, 100));
    }

    // The owner can add windows of its own to the batch, so that they move together with the form.
    // If its handler throws, the windows collected so far must still be placed before the
    // exception goes on.
    void DeferBatchCarriesOwnersWindows() {
        TWindow w = NewWindow(QRect(100, 100, 200, 150));
        w.Skin->SetForbiddenMouseResize(true);
        QWidget extra;
        extra.setGeometry(400, 400, 50, 50);
        int hits = -1;
        w.Skin->OnDeferFormPos = [&](QObject*, int hitTest, TDeferBatch& batch) {
            hits = hitTest;
            // The form's own entry is already in the batch when the owner is called, so anything
            // it adds comes after it.
            QCOMPARE(batch.Items().size(), size_t(1));
            batch.Add(&extra, QRect(410, 400, 50, 50));
            throw std::runtime_error("owner failed");
        };
        w.Skin->DragStart(QPoint(50, 50), QPoint(150, 150));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, w.Skin->DragStep(QPoint(160, 150)));
        QCOMPARE(hits, 1);
        QCOMPARE(w.Form->pos(), QPoint(110, 100));  // the batch closed all the same
        QCOMPARE(extra.pos(), QPoint(410, 400));
    }

    // The main and the web window become partners through their kinds, and only once both are
    // visible. From then on a drag of one carries the other along.
    void PartnersMoveTogether() {
        TWindow main = NewWindow(QRect(100, 100, 200, 150));
        TWindow web = NewWindow(QRect(300, 100, 150, 150));
        main.Skin->SetSkinFormKind(fkMain);
        web.Skin->SetSkinFormKind(fkWeb);
        main.Skin->SetForbiddenMouseResize(true);
        QCOMPARE(main.Skin->Partner(), nullptr);  // not visible yet
        main.Form->show();
        web.Form->show();
        QCOMPARE(main.Skin->Partner(), web.Skin);
        main.Skin->DragStart(QPoint(50, 50), QPoint(150, 150));
        main.Skin->DragStep(QPoint(170, 160));
        QCOMPARE(main.Form->pos(), QPoint(120, 110));
        QCOMPARE(web.Form->pos(), QPoint(320, 110));
        // The pair's right edge (the web window's) snaps to the work area's.
        main.Skin->DragStep(QPoint(150 + 545, 150));
        QCOMPARE(web.Form->geometry().right() + 1, 1000);
        QCOMPARE(main.Form->pos(), QPoint(650, 100));
    }

    // The two windows touch at x = 300 and have to stay together while that edge is dragged, so
    // the total width of 350 doesn't change.
    void PartnerShareTheEdgeOnResize() {
        TWindow main = NewWindow(QRect(100, 100, 200, 150));
        TWindow web = NewWindow(QRect(300, 100, 150, 150));
        main.Skin->SetSkinFormKind(fkMain);
        web.Skin->SetSkinFormKind(fkWeb);
        main.Form->show();
        web.Form->show();
        // Main's right edge: the web window gives up what main gains, down to its glyph width.
        main.Skin->DragStart(QPoint(199, 70), QPoint(299, 170));
        main.Skin->DragStep(QPoint(329, 170));
        QCOMPARE(main.Form->geometry(), QRect(100, 100, 230, 150));
        QCOMPARE(web.Form->geometry(), QRect(330, 100, 120, 150));
        // The pointer asks for 100 pixels more, but the web window can only give 50 before it
        // reaches its glyph's 100. The main window therefore stops at 250, and no overlap or gap
        // appears.
        main.Skin->DragStep(QPoint(399, 170));
        QCOMPARE(web.Form->geometry(), QRect(350, 100, 100, 150));
        QCOMPARE(main.Form->geometry(), QRect(100, 100, 250, 150));
        main.Skin->DragEnd();
    }

    void PressOnBareSurfaceDragsPressOnButtonDoesNot() {
        TWindow w = NewWindow(QRect(100, 100, 200, 150));
        w.Skin->SetForbiddenMouseResize(true);
        auto* button = new TLumSkinButton(w.Form.get());
        // Three pictures side by side in 36 pixels make a button 12 x 10. Its pixel (1, 1) differs
        // in colour from the rest and is the one that lets presses through.
        QImage strip(36, 10, QImage::Format_ARGB32);
        strip.fill(qRgba(0, 100, 200, 255));
        strip.setPixel(1, 1, qRgba(0, 0, 0, 255));
        button->SetStrip(strip, 3);
        button->move(20, 20);
        w.Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.Form.get()));
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!w.Skin->Dragging());
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(5, 5));
        // A click-through pixel of the button passes the press to the window: a drag starts.
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(1, 1));
        QVERIFY(w.Skin->Dragging());
        // The release goes to the form, which holds the drag now. The point is the same one in
        // form coordinates: (20, 20) + (1, 1).
        QTest::mouseRelease(w.Form.get(), Qt::LeftButton, {}, QPoint(21, 21));
        QVERIFY(!w.Skin->Dragging());
        QTest::mousePress(w.Form.get(), Qt::LeftButton, {}, QPoint(150, 100));
        QVERIFY(w.Skin->Dragging());
        QTest::mouseRelease(w.Form.get(), Qt::LeftButton, {}, QPoint(150, 100));
    }

    // The cursor follows the border codes as the pointer moves, without a button pressed: a side
    // gives the horizontal arrows, the top-left corner the diagonal ones, and the client area the
    // plain arrow.
    void BorderCursors() {
        TWindow w = NewWindow(QRect(100, 100, 200, 150));
        w.Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.Form.get()));
        QTest::mouseMove(w.Form.get(), QPoint(199, 70));
        QCOMPARE(w.Form->cursor().shape(), Qt::SizeHorCursor);
        QTest::mouseMove(w.Form.get(), QPoint(2, 2));
        QCOMPARE(w.Form->cursor().shape(), Qt::SizeFDiagCursor);
        QTest::mouseMove(w.Form.get(), QPoint(100, 70));
        QCOMPARE(w.Form->cursor().shape(), Qt::ArrowCursor);
        w.Skin->SetMaximized(true);
        // Row 149 is the last one and would show a resize cursor normally. A maximized window
        // can't be resized there, so the arrow must stay.
        QTest::mouseMove(w.Form.get(), QPoint(100, 149));
        QCOMPARE(w.Form->cursor().shape(), Qt::ArrowCursor);
    }

    // The layer window reaches 9 pixels past the form on each side: 100 - 9 = 91, and 200 + 18 =
    // 218 wide. It has to follow when the form is resized, so a form of 300 gives 318.
    void LayerWindowSurroundsForm() {
        TWindow w = NewWindow(QRect(100, 100, 200, 150));
        QImage layer(20, 20, QImage::Format_ARGB32);
        layer.fill(qRgba(0, 0, 0, 100));
        w.Skin->SetLayerBmp(layer);
        w.Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.Form.get()));
        w.Skin->CreateLayerForm();
        TLayerForm* lf = w.Skin->LayerForm();
        QVERIFY(lf);
        QCOMPARE(lf->geometry(), QRect(91, 91, 218, 168));
        QCOMPARE(qAlpha(lf->Picture().pixel(0, 0)), 100);
        w.Form->resize(300, 150);
        QCOMPARE(lf->geometry(), QRect(91, 91, 318, 168));
        // The pointer taken earlier must not be used after this call. The skin reports null from
        // here on.
        w.Skin->FreeLayerForm();
        QVERIFY(!w.Skin->LayerForm());
    }

    void ClampDeltaRule_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("result");
        QTest::newRow("inside") << 200 << 30 << 30;
        QTest::newRow("below min") << 200 << -150 << -100;
        QTest::newRow("above max") << 200 << 500 << 100;
    }
    // Limits the change and not the size. With bounds of 100 and 300, a size of 200 may shrink by
    // 100 at most and grow by 100 at most, so -150 becomes -100 and 500 becomes 100. The function
    // is static and needs no window.
    void ClampDeltaRule() {
        QFETCH(int, size);
        QFETCH(int, delta);
        QFETCH(int, result);
        QCOMPARE(TLumSkinPlayForm::ClampDelta(size, delta, 100, 300), result);
    }
};

CELDOMO_QT_TEST(TPlayFormTest);
#include "playform_test.moc"
