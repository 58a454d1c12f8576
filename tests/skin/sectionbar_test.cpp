// The section bar: press, drag, release and click rules, crossed sliders, section drags against
// the ends, and what it paints. Geometry as in the main window: 470 wide, 10-pixel sliders, so
// 460 pixels carry 1000 positions.
#include <QPainter>
#include <QTest>
#include <QWidget>

#include "skin/uDefaultSkin.h"
#include "skin/uLumSkinTrackBar.h"
#include "skin/uSectionTrackBar.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;

// Drives a section bar with simulated mouse events and checks its positions, its tracking state,
// the callbacks it fires and the pixels it paints. Before each test and each data row, init builds
// a new form with one bar on it, and the bar's callbacks append to FChanging, FChanged and
// FClicks, which the tests compare with the expected reports. Most tests set a section, press,
// move and release through the helpers, then read the bar back. Colours are read from a grab of
// the whole form, so spots the bar leaves unpainted show the form's own background. The geometry
// test at the main window's widths makes its own bars instead.
Q_DECLARE_METATYPE(celdomo::TTrackKind)

namespace {

const QRgb kBack = qRgb(20, 30, 40);
// Indexed by slider frame: 0 at rest, 1 under the mouse, 2 pressed. Each frame is one flat colour,
// so a single pixel tells which frame was drawn.
const QRgb kSlider[3] = {qRgb(200, 0, 0), qRgb(0, 200, 0), qRgb(0, 0, 200)};
const QRgb kFill[3] = {qRgb(1, 1, 100), qRgb(2, 100, 2), qRgb(100, 3, 3)};

// Three frames of 10 by 17 side by side; the bar takes a third of the picture's width as its
// slider width, 30 / 3 = 10.
QImage SliderPic() {
    QImage img(30, 17, QImage::Format_RGB32);
    QPainter p(&img);
    for (int k = 0; k < 3; ++k) p.fillRect(k * 10, 0, 10, 17, QColor(kSlider[k]));
    return img;
}

// Each column has its own colour, so a test can tell the left border, the stretched middle and the
// right border apart by one pixel.
QImage FillPic() {
    QImage img(3, 9, QImage::Format_RGB32);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 3; ++x) img.setPixel(x, y, kFill[x]);
    return img;
}

class TForm : public QWidget {
public:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(kBack)); }
};

// Slider band row and fill band row.
constexpr int kSliderY = 15;
// The fill takes rows 0 to 8 and the sliders rows 9 to 25, so 4 and 15 lie well inside their
// bands.
constexpr int kFillY = 4;

}  // namespace

class TSectionBarTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TForm> FForm;
    // Owned by the form as its Qt child. It dangles from cleanup until the next init, so nothing
    // may use it between tests.
    TSectionTrackBar* FBar = nullptr;
    QList<TTrackKind> FChanging;
    QList<TTrackKind> FChanged;
    QList<double> FClicks;

    // Uses repaint, not update, so the painting is done when the call returns and no event loop
    // has to run first.
    void Sync() { FBar->repaint(); }
    // Repaints first, so that positions written just before are on screen when the press arrives.
    void Press(int x, int y) {
        Sync();
        QTest::mousePress(FBar, Qt::LeftButton, {}, QPoint(x, y));
    }
    void Move(int x, int y) { QTest::mouseMove(FBar, QPoint(x, y)); }
    void Release(int x, int y) {
        QTest::mouseRelease(FBar, Qt::LeftButton, {}, QPoint(x, y));
        Sync();
    }
    // Left edge of a slider standing at the position. The positions used for drags fall on whole
    // pixels (200 at 92, 300 at 138, 400 at 184, 600 at 276), so moving to Xof(v) plus the grab
    // offset gives exactly v.
    int Xof(int v) const { return FBar->SliderRectAt(v).left(); }
    // Takes bar coordinates; 10 and 20 are the bar's place on the form from init. The alpha byte
    // is forced to opaque, as qRgb has it, so the comparison depends on colour alone.
    QRgb At(int x, int y) { return FForm->grab().toImage().pixel(10 + x, 20 + y) | 0xFF000000u; }

private slots:
    // Qt Test calls this before each test function and each data row, on the same test object. The
    // lists therefore have to be cleared here, or reports from one row would count in the next.
    void init() {
        FForm = std::make_unique<TForm>();
        FForm->resize(500, 60);
        FBar = new TSectionTrackBar(FForm.get());
        FBar->move(10, 20);
        // Asks for a height of 40 on purpose: the bar ends up 26 high, the 9 rows of the fill
        // picture plus the 17 of the slider picture.
        FBar->resize(470, 40);
        FBar->SetSliderPic(SliderPic());
        FBar->SetSectionFillPic(FillPic());
        FChanging.clear();
        FChanged.clear();
        FClicks.clear();
        FBar->OnChanging = [this](QObject*, TTrackKind k) { FChanging << k; };
        FBar->OnChanged = [this](QObject*, TTrackKind k) { FChanged << k; };
        FBar->OnClick = [this](QObject*, double p) { FClicks << p; };
        FForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        FBar->clearFocus();  // the looks below are without the focus ring
        Sync();
    }
    void cleanup() { FForm.reset(); }

    void NewBarCoversWholeRange() {
        QCOMPARE(FBar->size(), QSize(470, 26));
        QCOMPARE(FBar->SliderWidth(), 10);
        QCOMPARE(FBar->SelStart(), 0);
        QCOMPARE(FBar->SelEnd(), 1000);
        QCOMPARE(FBar->EndRect(), QRect(460, 9, 10, 17));
        // From the middle of the start slider, 0 + 5, to just before the middle of the end slider,
        // 460 + 5. The last filled column is therefore 464.
        QCOMPARE(FBar->SectionRect(), QRect(5, 0, 460, 9));
        // The fill: border column, stretched middle, border column, between slider middles.
        QCOMPARE(At(4, kFillY), kBack);
        QCOMPARE(At(5, kFillY), kFill[0]);
        QCOMPARE(At(6, kFillY), kFill[1]);
        QCOMPARE(At(463, kFillY), kFill[1]);
        QCOMPARE(At(464, kFillY), kFill[2]);
        QCOMPARE(At(465, kFillY), kBack);
        QCOMPARE(At(0, kSliderY), kSlider[0]);
        QCOMPARE(At(469, kSliderY), kSlider[0]);
        QCOMPARE(At(200, kSliderY), kBack);
    }

    void SliderPlaces_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("x");
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("1000") << 1000 << 460;
        QTest::newRow("500") << 500 << 230;
        QTest::newRow("1 rounds to 0") << 1 << 0;
        QTest::newRow("3 gives 1.38") << 3 << 1;
        // A half goes to the even neighbour: 25 * 0.46 = 11.5 becomes 12, while 75 * 0.46 = 34.5
        // becomes 34. Rounding halves up would fail the second of these rows.
        QTest::newRow("25 gives 11.5, even") << 25 << 12;
        QTest::newRow("75 gives 34.5, even") << 75 << 34;
    }
    void SliderPlaces() {
        QFETCH(int, position);
        QFETCH(int, x);
        QCOMPARE(Xof(position), x);
    }

    void WritesReorder_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<bool>("writeStart");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("selStart");
        QTest::addColumn<int>("selEnd");
        // The pair is sorted, not clamped against each other: writing 700 as the start of 100..500
        // replaces the 100, and 500 and 700 then swap roles.
        QTest::newRow("start above end") << 100 << 500 << true << 700 << 500 << 700;
        QTest::newRow("end below start") << 300 << 500 << false << 100 << 100 << 300;
        QTest::newRow("end above max") << 0 << 500 << false << 1200 << 0 << 1000;
        QTest::newRow("start negative") << 200 << 500 << true << -4 << 0 << 500;
    }
    void WritesReorder() {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(bool, writeStart);
        QFETCH(int, value);
        QFETCH(int, selStart);
        QFETCH(int, selEnd);
        FBar->SetSelStart(start);
        FBar->SetSelEnd(end);
        if (writeStart) {
            FBar->SetSelStart(value);
        } else {
            FBar->SetSelEnd(value);
        }
        QCOMPARE(FBar->SelStart(), selStart);
        QCOMPARE(FBar->SelEnd(), selEnd);
        // Writes from code stay silent; the callbacks report what the user does with the mouse.
        QVERIFY(FChanged.isEmpty() && FChanging.isEmpty());
    }

    void ClicksOnTrackAndFill_data() {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        // A fraction from 0 to 1, counted from the middle of the start slider's leftmost place: x
        // = 235 gives (235 - 5) / 460 = 0.5.
        QTest::addColumn<double>("percent");  // -1: nothing fires
        QTest::newRow("empty track middle") << 235 << kSliderY << 0.5;
        QTest::newRow("fill middle") << 235 << kFillY << 0.5;
        QTest::newRow("fill near left") << 5 << kFillY << 0.0;
        QTest::newRow("within H of the left end") << 3 << kFillY << -1.0;
        QTest::newRow("within H of the right end") << 467 << kFillY << -1.0;
        // One pixel past the last filled column, yet still a click, since (465 - 5) / 460 is
        // exactly 1.
        QTest::newRow("right end exactly") << 465 << kFillY << 1.0;
    }
    void ClicksOnTrackAndFill() {
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(double, percent);
        Press(x, y);
        Release(x, y);
        if (percent < 0) {
            QVERIFY(FClicks.isEmpty());
        } else {
            QCOMPARE(FClicks.size(), 1);
            QCOMPARE(FClicks[0], percent);
        }
        QVERIFY(FChanged.isEmpty());
    }

    // A press on a slider ends in a changed report even when nothing moved, and never counts as a
    // click. Code listening to OnChanged must cope with an unchanged value.
    void SliderPressedWithoutMoveReportsChanged() {
        Press(463, kSliderY);
        QVERIFY(FBar->EndDown());
        QCOMPARE(At(463, kSliderY), kSlider[2]);
        Release(463, kSliderY);
        QCOMPARE(FChanged, QList<TTrackKind>({tkSliderEnd}));
        QVERIFY(FClicks.isEmpty());
        QCOMPARE(FBar->Tracking(), tkNone);
        QVERIFY(!FBar->EndDown());
    }

    // The move is what makes the difference: the same press and release without it is a click and
    // reports no change. Here no slider or section was taken, so the report carries tkNone.
    void EmptySpotThenMoveReportsNone() {
        Press(200, kSliderY);
        QCOMPARE(FBar->Tracking(), tkNone);
        Move(210, kSliderY);
        Release(210, kSliderY);
        QVERIFY(FChanging.isEmpty());
        QCOMPARE(FChanged, QList<TTrackKind>({tkNone}));
        QVERIFY(FClicks.isEmpty());
    }

    void HoverFrames() {
        Move(2, kSliderY);
        QVERIFY(FBar->StartHot());
        QCOMPARE(At(2, kSliderY), kSlider[1]);
        QCOMPARE(At(465, kSliderY), kSlider[0]);
        Move(200, kSliderY);
        QVERIFY(!FBar->StartHot());
        QCOMPARE(At(2, kSliderY), kSlider[0]);
    }

    // With both sliders on one spot both look pressed, but the end slider is the one that moves,
    // so the section can be opened to the right.
    void CoincidingSlidersMoveB() {
        FBar->SetSelStart(400);
        FBar->SetSelEnd(400);
        FBar->SetSelStart(400);
        QCOMPARE(FBar->PosA(), FBar->PosB());
        Sync();
        QCOMPARE(At(Xof(400) + 5, kFillY), kBack);  // no fill
        Press(Xof(400) + 3, kSliderY);
        QVERIFY(FBar->StartDown() && FBar->EndDown());
        QCOMPARE(FBar->Tracking(), tkSliderEnd);
        // The press was 3 pixels into the slider and the move keeps that offset, so the slider's
        // left edge lands on Xof(600) and the position is exactly 600.
        Move(Xof(600) + 3, kSliderY);
        QCOMPARE(FBar->PosA(), 400);
        QCOMPARE(FBar->PosB(), 600);
        Release(Xof(600) + 3, kSliderY);
        QCOMPARE(FChanged, QList<TTrackKind>({tkSliderEnd}));
    }

    void StartDraggedPastEnd() {
        FBar->SetSelStart(200);
        FBar->SetSelEnd(400);
        Press(Xof(200) + 2, kSliderY);
        QCOMPARE(FBar->Tracking(), tkSliderStart);
        Move(Xof(300) + 2, kSliderY);
        Move(Xof(600) + 2, kSliderY);
        // While dragging, the report names the slider that was taken, even after it has passed the
        // other one.
        QCOMPARE(FChanging, QList<TTrackKind>({tkSliderStart, tkSliderStart}));
        // The raw positions stay crossed, A = 600 and B = 400; SelStart and SelEnd give them in
        // order.
        QCOMPARE(FBar->PosA(), 600);
        QCOMPARE(FBar->SelStart(), 400);
        QCOMPARE(FBar->SelEnd(), 600);
        Release(Xof(600) + 2, kSliderY);
        // On release the report names the side the slider ended on: it was taken as the start and
        // now stands at SelEnd.
        QCOMPARE(FChanged, QList<TTrackKind>({tkSliderEnd}));
    }

    void CrossedStartSliderMovesB() {
        // Cross them first: A = 600, B = 400.
        FBar->SetSelStart(200);
        FBar->SetSelEnd(400);
        Press(Xof(200) + 2, kSliderY);
        Move(Xof(600) + 2, kSliderY);
        Release(Xof(600) + 2, kSliderY);
        QCOMPARE(FBar->PosA(), 600);
        QCOMPARE(FBar->PosB(), 400);
        // The crossing drag above filled both lists; they are emptied so that the checks below see
        // the second drag alone.
        FChanged.clear();
        FChanging.clear();
        // The slider at SelStart (400) is B.
        Press(Xof(400) + 2, kSliderY);
        QCOMPARE(FBar->Tracking(), tkSliderEnd);
        Move(Xof(300) + 2, kSliderY);
        QCOMPARE(FChanging, QList<TTrackKind>({tkSliderEnd}));
        QCOMPARE(FBar->PosB(), 300);
        Release(Xof(300) + 2, kSliderY);
        QCOMPARE(FChanged, QList<TTrackKind>({tkSliderStart}));
    }

    void SectionAgainstTheEnds_data() {
        QTest::addColumn<int>("dx");
        QTest::addColumn<int>("selStart");
        QTest::addColumn<int>("selEnd");
        QTest::newRow("plain move") << 46 << 400 << 600;  // 46 px = 100 positions
        // 400 pixels are about 870 positions, which would carry 300..500 far past 1000. The
        // section stops at the end and keeps its length of 200 instead of shrinking.
        QTest::newRow("against the right end") << 400 << 800 << 1000;
        QTest::newRow("against the left end") << -300 << 0 << 200;
        QTest::newRow("fast left by more than its length") << -250 << 0 << 200;
    }
    void SectionAgainstTheEnds() {
        QFETCH(int, dx);
        QFETCH(int, selStart);
        QFETCH(int, selEnd);
        FBar->SetSelStart(300);
        FBar->SetSelEnd(500);
        Sync();
        const int grabX = FBar->SectionRect().left() + 20;
        Press(grabX, kFillY);
        QCOMPARE(FBar->Tracking(), tkSection);
        Move(grabX + dx, kFillY);
        QCOMPARE(FBar->SelStart(), selStart);
        QCOMPARE(FBar->SelEnd(), selEnd);
        QCOMPARE(FChanging, QList<TTrackKind>({tkSection}));
        Release(grabX + dx, kFillY);
        QCOMPARE(FChanged, QList<TTrackKind>({tkSection}));
        QVERIFY(FClicks.isEmpty());
    }

    // A section drag shifts both raw positions by the same amount, 46 pixels or 100 positions, and
    // leaves them crossed rather than sorting them.
    void SectionDragOnCrossedPositions() {
        FBar->SetSelStart(200);
        FBar->SetSelEnd(400);
        Press(Xof(200) + 2, kSliderY);
        Move(Xof(600) + 2, kSliderY);
        Release(Xof(600) + 2, kSliderY);  // A = 600, B = 400
        const int grabX = FBar->SectionRect().left() + 10;
        Press(grabX, kFillY);
        Move(grabX + 46, kFillY);
        QCOMPARE(FBar->PosB(), 500);
        QCOMPARE(FBar->PosA(), 700);
        Release(grabX + 46, kFillY);
    }

    // With the default skin's sliders and equal places and sizes, a value sits at the same x
    // on the position bar (thumb middle) and on the section bar (slider middle, where the
    // fill starts and ends).
    void SameGeometryPlacesValuesLikeThePositionBar_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("main window") << 660;
        QTest::newRow("designed") << 470;
        QTest::newRow("odd") << 333;
    }
    void SameGeometryPlacesValuesLikeThePositionBar() {
        QFETCH(int, width);
        TLumSkinTrackBar position;
        position.SetSliderImage(DefaultSkin::Picture(QStringLiteral("sliderProgress")));
        position.setGeometry(20, 148, width, 12);
        position.SetMax(1000);
        TSectionTrackBar section;
        section.SetSliderPic(DefaultSkin::Picture(QStringLiteral("sectionSlider")));
        section.SetSectionFillPic(DefaultSkin::Picture(QStringLiteral("sectionFill")));
        section.setGeometry(20, 168, width, 26);
        section.SetMax(1000);
        for (int v : {0, 250, 500, 1000}) {
            position.SetPosition(v);
            const QRect thumb = position.SliderRect();
            const int thumbX = thumb.left() + thumb.width() / 2;
            section.SetSelStart(0);
            section.SetSelEnd(v);
            // These bars are never shown, so the rects are brought up to date by hand after the
            // writes and before they are read.
            section.UpdateRects();
            const QRect end = section.EndRect();
            // Each bar rounds to whole pixels on its own, so the two may differ by one.
            QVERIFY2(std::abs(end.left() + end.width() / 2 - thumbX) <= 1,
                     qPrintable(QString::number(v)));
            section.SetSelEnd(1000);
            section.SetSelStart(v);
            section.UpdateRects();
            QVERIFY2(std::abs(section.SectionRect().left() - thumbX) <= 1,
                     qPrintable(QString::number(v)));
        }
    }

    // The wave: loud slices reach the band's edges, silent ones a dot at the middle, slices not
    // scanned yet nothing; the selected part in its own colour, the play line across.
    void WaveformShowsSelectionAndPlayPosition() {
        const QRgb selected = qRgb(250, 10, 10), dimmed = qRgb(10, 250, 10),
                   line = qRgb(10, 10, 250);
        FBar->SetWaveColors(QColor(selected), QColor(dimmed), QColor(line));
        std::vector<float> mins(1000, 0.0f), maxs(1000, 0.0f);
        for (int i = 0; i < 500; ++i) mins[i] = -0.9f, maxs[i] = 0.9f;
        // A minimum above its maximum cannot come from real samples, so the inverted pair can
        // stand for a slice without data, distinct from silence at 0 and 0.
        for (int i = 900; i < 1000; ++i) mins[i] = 1.0f, maxs[i] = -1.0f;  // not scanned yet
        FBar->SetPeaks(mins, maxs);
        FBar->SetSelStart(0);
        FBar->SetSelEnd(250);
        FBar->SetPlayPosition(700);
        Sync();
        // One slice per position, so slice and position share this mapping: 100 gives column 51
        // and 400 gives 189. The columns checked stay clear of the sliders, which cover 0 to 9 and
        // 115 to 124 here.
        auto x = [](int Position) { return 5 + Position * 460 / 1000; };
        const int mid = 13;  // the middle row of the 26-pixel bar
        QCOMPARE(At(x(100), 3), selected);
        QCOMPARE(At(x(400), 3), dimmed);
        QCOMPARE(At(x(400), 22), dimmed);
        QCOMPARE(At(x(800), 3), kBack);
        QCOMPARE(At(x(800), mid), dimmed);
        QCOMPARE(At(x(950), mid), kBack);
        QCOMPARE(At(x(700), 3), line);
        QCOMPARE(At(x(700), 22), line);
        // A negative position takes the line away; the silent slice under it is blank again at row
        // 3.
        FBar->SetPlayPosition(-1);
        Sync();
        QCOMPARE(At(x(700), 3), kBack);
    }

    // Candidate flags: a press on one takes it (the better where two overlap) and is neither a
    // click on the bar nor a drag; the taken one is drawn filled; a press beside it is a click.
    void CandidateFlagsTakeTheirCandidate() {
        QList<int> taken;
        // Holds a reference to the local list, so it must not fire after this function returns;
        // cleanup destroys the bar right after.
        FBar->OnCandidateClick = [&](int Index) { taken << Index; };
        FBar->SetSelStart(100);
        FBar->SetSelEnd(200);
        // Indexes follow the list as given, not the order of the starts. Starts 500 and 505 are
        // only about 2 pixels apart, which makes flags 0 and 2 overlap.
        FBar->SetCandidates({{500, 600, {}}, {300, 400, {}}, {505, 520, {}}});
        Sync();
        const QRect second = FBar->CandidateFlagRect(1);
        QVERIFY(!second.isEmpty());
        Press(second.center().x(), second.center().y());
        Release(second.center().x(), second.center().y());
        QCOMPARE(taken, QList<int>{1});
        QVERIFY(FClicks.isEmpty() && FChanged.isEmpty() && FChanging.isEmpty());
        QCOMPARE(FBar->SelStart(), 100);  // the window moves the section, not the bar
        // The third flag lies under the first: the first is hit.
        QVERIFY(FBar->CandidateFlagRect(0).intersects(FBar->CandidateFlagRect(2)));
        const QPoint both =
            FBar->CandidateFlagRect(0).intersected(FBar->CandidateFlagRect(2)).center();
        Press(both.x(), both.y());
        Release(both.x(), both.y());
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(taken, (QList<int>{1, 0}));
        // Taken, a flag is filled with the line colour.
        const QPoint inside = second.topLeft() + QPoint(1, 1);
        const QRgb before = At(inside.x(), inside.y());
        FBar->SetCurrentCandidate(1);
        Sync();
        QVERIFY(At(inside.x(), inside.y()) != before);
        // Off the flags, a press and release is a click on the bar again.
        Press(second.center().x(), second.bottom() + 4);
        Release(second.center().x(), second.bottom() + 4);
        QCOMPARE(taken.size(), 2);
        QCOMPARE(FClicks.size(), 1);
        // No candidates, no flags.
        FBar->SetCandidates({});
        QVERIFY(FBar->CandidateFlagRect(0).isEmpty());
        // Replacing the list also drops the taken candidate, which was 1 until now, so no index
        // points into the old list.
        QCOMPARE(FBar->CurrentCandidate(), -1);
    }
};

CELDOMO_QT_TEST(TSectionBarTest);
#include "sectionbar_test.moc"
