// The list box, its header and its scroll bar: rows, selection by pointer and keys, band
// selection, moving items, the scroll bar link and geometry, drops from outside.
#include <QMimeData>
#include <QPainter>
#include <QSet>
#include <QTest>
#include <QToolTip>
#include <QUrl>
#include <QWidget>

#include "skin/uLumAssert.h"
#include "skin/uLumListBox.h"
#include "skin/uLumSkinScrollBar.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;

namespace {

// Gives one character per item, 'x' for selected and '.' for not, so a single comparison checks
// the whole selection. ".x.x.." means that rows 1 and 3 of six are marked.
QString Marks(const TLumListBox& List) {
    QString marks;
    for (int i = 0; i < List.Count(); ++i) marks += List.Selected(i) ? 'x' : '.';
    return marks;
}

// Joins the captions from top to bottom. Fill gives items one-letter captions, so the result reads
// as the order itself: "acdebf" says that b has gone from index 1 to index 4.
QString Order(const TLumListBox& List) {
    QString order;
    for (int i = 0; i < List.Count(); ++i) order += List.Caption(i);
    return order;
}

// The point is in the list's own coordinates, which is what the QTest mouse calls expect. It comes
// from RowRect at the time of the call, so take it again after changing the header height or
// scrolling.
QPoint RowPoint(const TLumListBox& List, int Row) {
    return List.RowRect(Row).center() + QPoint(0, 0);
}

// Returns true only when the action throws EAssertionFailed. An action that ends normally gives
// false, and another kind of exception passes through to the test, so a wrong error type can't
// count as the expected assertion.
template <typename F>
bool Asserts(F&& Action) {
    try {
        Action();
    } catch (const EAssertionFailed&) {
        return true;
    }
    return false;
}

}  // namespace

// Qt Test calls init before and cleanup after each test function and each of its data rows, so no
// selection, handler or scroll position carries over from one case to the next.
class TListBoxTest : public QObject {
    Q_OBJECT
private:
    // The form owns the list and the bar as its child widgets. The two raw pointers below are
    // valid only between init and cleanup and must not be deleted here.
    std::unique_ptr<QWidget> FForm;
    TLumSkinListBox* FList = nullptr;
    TLumSkinScrollBar* FBar = nullptr;
    // Raised by the OnIndexChange handler that init installs. A test that checks it counts from
    // the end of init, so index changes made by its own setup calls are included.
    int FIndexChanges = 0;

    // Replaces the content with N items captioned a, b, c and so on. The letters start again after
    // z, so captions are unique only up to 26 items. The whole refill runs inside one update
    // batch.
    void Fill(int N) {
        FList->BeginUpdate();
        FList->Clear();
        for (int i = 0; i < N; ++i) FList->AddItem(QString(QChar('a' + i % 26)));
        FList->EndUpdate();
    }

private slots:
    // The sizes set here are the base for the row numbers in the tests: rows are 18 high, so a
    // height of 240 shows 240 / 18 = 13 full rows with a few pixels left over.
    void init() {
        FForm = std::make_unique<QWidget>();
        FForm->resize(240, 240);
        FList = new TLumSkinListBox(FForm.get());
        FList->setGeometry(0, 0, 200, 240);
        // Without a header, row r starts at y = 18 * r. Tests that turn the header on again have
        // to add its height to their y values.
        FList->Header().SetHeight(0);
        FBar = new TLumSkinScrollBar(FForm.get());
        FBar->setGeometry(200, 0, 17, 240);
        FList->SetScrollBar(FBar);
        FIndexChanges = 0;
        FList->OnIndexChange = [this](QObject*) { ++FIndexChanges; };
        FForm->show();
        // Mouse input and paint requests need a window that is really on screen. If the wait
        // fails, Qt Test skips the test body, so it doesn't run against a hidden form.
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
    }
    // Deleting the form deletes the list and the bar with it. Their pointers stay stale until the
    // next init assigns them again.
    void cleanup() { FForm.reset(); }

    // With 30 items the bar runs over item indexes 0 to 29 and its page is the 13 full rows. The
    // highest useful position is therefore 30 - 13 = 17, which the drag below must reach and not
    // pass.
    void ScrollBarFollowsTheRows() {
        Fill(30);
        QCoreApplication::processEvents();
        QCOMPARE(FList->FullRows(), 13);
        QCOMPARE(FBar->Min(), 0);
        QCOMPARE(FBar->Max(), 29);
        QCOMPARE(FBar->PageSize(), 13);
        QCOMPARE(FBar->LargeChange(), 13);
        QVERIFY(FBar->isEnabled());
        QVERIFY(FBar->isVisible());
        // Dragging the thumb to the end of the track shows the last full page.
        const QRect thumb = FBar->PartRect(TScrollPart::Thumb);
        QTest::mousePress(FBar, Qt::LeftButton, {}, thumb.center());
        // 200 pixels is more than the thumb can travel, so the position has to be held at the end.
        // The move keeps to the bar's own column, because going 200 pixels sideways would restore
        // the old position, as LeavingTheTrackingAreaRestores shows.
        QTest::mouseMove(FBar, thumb.center() + QPoint(0, 200));
        QTest::mouseRelease(FBar, Qt::LeftButton, {}, thumb.center() + QPoint(0, 200));
        QCoreApplication::processEvents();
        QCOMPARE(FBar->Position(), 17);
        QCOMPARE(FList->TopIndex(), 17);

        // Twelve items fit into 13 rows. The bar must switch itself off and hide, and the top
        // index must fall back from 17 to 0, or the rows would stay scrolled out of sight.
        Fill(12);
        QCoreApplication::processEvents();
        QVERIFY(!FBar->isEnabled());
        QVERIFY(!FBar->isVisible());
        QCOMPARE(FList->TopIndex(), 0);
    }

    // With 30 items and 13 rows, a wanted top of 25 is cut to 17. The value 30 is one past the
    // last index, so it is ignored and not cut. With 10 items there is no second page and the top
    // stays at 0.
    void TopIndexIsHeldToFullPages_data() {
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("wanted");
        QTest::addColumn<int>("top");
        QTest::newRow("inside") << 30 << 5 << 5;
        QTest::newRow("past the last page") << 30 << 25 << 17;
        QTest::newRow("out of range ignored") << 30 << 30 << 0;
        QTest::newRow("negative ignored") << 30 << -1 << 0;
        QTest::newRow("fewer items than rows") << 10 << 3 << 0;
    }
    void TopIndexIsHeldToFullPages() {
        QFETCH(int, items);
        QFETCH(int, wanted);
        QFETCH(int, top);
        Fill(items);
        // Adding scrolls each new item into view.
        QCOMPARE(FList->TopIndex(), std::max(0, items - FList->FullRows()));
        // Filling leaves the top at 17 for 30 items. Going to 0 first gives the ignored values a
        // known result: had they been cut to the last page, 17 would show up in place of 0.
        FList->SetTopIndex(0);
        FList->SetTopIndex(wanted);
        QCOMPARE(FList->TopIndex(), top);
    }

    // 13 items fill the 13 full rows exactly, so the wheel must do nothing. One item more leaves a
    // single step, as the highest top index is then 14 - 13 = 1.
    void WheelScrollsOnlyWhenRowsOverflow() {
        Fill(13);
        QTest::qWait(0);
        // An angle delta of -120 is one wheel notch towards the user, which scrolls down.
        // sendEvent doesn't take ownership, so the same event on the stack can be sent again after
        // the second fill.
        QWheelEvent down(QPointF(10, 10), FList->mapToGlobal(QPointF(10, 10)), QPoint(),
                         QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(FList, &down);
        QCOMPARE(FList->TopIndex(), 0);
        Fill(14);
        QCoreApplication::sendEvent(FList, &down);
        QCOMPARE(FList->TopIndex(), 1);
    }

    // Follows one selection through a series of presses, where each step starts from the marks and
    // the current item left by the step before. The order of the clicks therefore matters.
    void PressesSelect() {
        Fill(6);
        QTest::mouseClick(FList, Qt::LeftButton, {}, RowPoint(*FList, 1));
        QCOMPARE(FList->ItemIndex(), 1);
        QCOMPARE(Marks(*FList), QString(".x...."));
        QCOMPARE(FIndexChanges, 1);
        // With Ctrl the pressed row is toggled and the other marks stay. The current item moves to
        // the pressed row too, also when the press takes its mark away, as the next click on row 1
        // does.
        QTest::mouseClick(FList, Qt::LeftButton, Qt::ControlModifier, RowPoint(*FList, 3));
        QCOMPARE(Marks(*FList), QString(".x.x.."));
        QCOMPARE(FList->ItemIndex(), 3);
        QTest::mouseClick(FList, Qt::LeftButton, Qt::ControlModifier, RowPoint(*FList, 1));
        QCOMPARE(Marks(*FList), QString("...x.."));
        // Shift: the range from the anchor becomes the only selection.
        QTest::keyPress(FList, Qt::Key_Shift);
        // A mouse click with the Shift modifier sends no key event, so the key is pressed and
        // released on its own to record the anchor. The last Ctrl click made row 1 current, hence
        // the range 1 to 5 below, which takes in row 3.
        QTest::keyRelease(FList, Qt::Key_Shift);
        QTest::mouseClick(FList, Qt::LeftButton, Qt::ShiftModifier, RowPoint(*FList, 5));
        QCOMPARE(Marks(*FList), QString(".xxxxx"));
        // A press below the last item keeps the current item.
        const int current = FList->ItemIndex();
        // Six rows end at y = 6 * 18 = 108, so y = 200 hits no item. The press clears the marks
        // but leaves ItemIndex alone: the current item and the selection are separate states.
        QTest::mouseClick(FList, Qt::LeftButton, {}, QPoint(10, 200));
        QCOMPARE(FList->ItemIndex(), current);
        QCOMPARE(Marks(*FList), QString("......"));
    }

    // With multiple selection off, the Ctrl click replaces the mark and doesn't toggle a second
    // one, and SelectAll has no effect.
    void SingleSelectionKeepsOneMark() {
        Fill(4);
        FList->SetAllowMultiSelected(false);
        FList->SetItemIndex(0);
        QTest::mouseClick(FList, Qt::LeftButton, Qt::ControlModifier, RowPoint(*FList, 2));
        QCOMPARE(Marks(*FList), QString("..x."));
        // Marks row 0 by code and then moves the current item. Whatever SetSelected did, only row
        // 3 may be marked afterwards.
        FList->SetSelected(0, true);
        FList->SetItemIndex(3);
        QCOMPARE(Marks(*FList), QString("...x"));
        FList->SelectAll();
        QCOMPARE(Marks(*FList), QString("...x"));
    }

    // A press on a row that isn't selected starts a band, while a press on a selected row drags
    // the items, as in DraggingSelectedItemsMovesThem. Row 1 must therefore be unmarked when the
    // button goes down.
    void BandSelection() {
        Fill(8);
        QTest::mousePress(FList, Qt::LeftButton, {}, RowPoint(*FList, 1));
        QTest::mouseMove(FList, RowPoint(*FList, 2));
        QTest::mouseMove(FList, RowPoint(*FList, 4));
        QCOMPARE(FList->DragMode(), TListDragMode::Band);
        QCOMPARE(Marks(*FList), QString(".xxxx..."));
        // The band is worked out again from the pressed row to the pointer on every move. Going
        // back from row 4 to row 2 must free rows 3 and 4, so marks can't simply be added up
        // during the drag.
        QTest::mouseMove(FList, RowPoint(*FList, 2));
        QCOMPARE(Marks(*FList), QString(".xx....."));
        QTest::mouseRelease(FList, Qt::LeftButton, {}, RowPoint(*FList, 2));
        QCOMPARE(FList->DragMode(), TListDragMode::None);
        QCOMPARE(Marks(*FList), QString(".xx....."));
        // With Ctrl the earlier marks stay and the band toggles.
        FList->SetSelected(6, true);
        // The marks before this press are rows 1, 2 and 6. The band over rows 5 to 7 flips each
        // row against that state: 5 goes on, 6 goes off and 7 goes on, which gives ".xx..x.x".
        QTest::mousePress(FList, Qt::LeftButton, Qt::ControlModifier, RowPoint(*FList, 5));
        QTest::mouseMove(FList, RowPoint(*FList, 6));
        QTest::mouseMove(FList, RowPoint(*FList, 7));
        QCOMPARE(Marks(*FList), QString(".xx..x.x"));
        QTest::mouseRelease(FList, Qt::LeftButton, Qt::ControlModifier, RowPoint(*FList, 7));
    }

    // The items move while the button is still down, so the order is checked during the drag and
    // not only after the release.
    void DraggingSelectedItemsMovesThem() {
        Fill(6);
        FList->SetAcceptFiles(false);
        int contentChanges = 0;
        FList->OnContentChange = [&](QObject*) { ++contentChanges; };
        // The mark has to be there before the press, because it is what makes the list choose the
        // Items mode over a band.
        FList->SetSelected(1, true);
        QTest::mousePress(FList, Qt::LeftButton, {}, RowPoint(*FList, 1));
        QTest::mouseMove(FList, RowPoint(*FList, 2));
        // Taking b out leaves a, c, d, e, f. Putting it back at index 4, the row under the
        // pointer, gives "acdebf".
        QTest::mouseMove(FList, RowPoint(*FList, 4));
        QCOMPARE(FList->DragMode(), TListDragMode::Items);
        QCOMPARE(Order(*FList), QString("acdebf"));
        QTest::mouseMove(FList, QPoint(10, 235));  // below the list: the last row
        QCOMPARE(Order(*FList), QString("acdefb"));
        QTest::mouseRelease(FList, Qt::LeftButton, {}, QPoint(10, 235));
        // At least one notice for each of the two orders checked above. The number isn't fixed,
        // since the pointer also passes over row 2 on its way.
        QVERIFY(contentChanges >= 2);
        QCOMPARE(FList->DragMode(), TListDragMode::None);
    }

    // Selected items move by delta but keep their order and stop at the ends. For "...x.x" and 3,
    // f is already last and stays, so d can only go up to f and lands at index 4. For "x.x.x." and
    // -5, the items a, c and e pack into indexes 0 to 2.
    void MoveSelected_data() {
        QTest::addColumn<QString>("marks");
        QTest::addColumn<int>("delta");
        QTest::addColumn<QString>("order");
        QTest::newRow("one up") << "..x..." << -1 << "acbdef";
        QTest::newRow("two down, stop at the end") << "...x.x" << 3 << "abcedf";
        QTest::newRow("pack at the start") << "x.x.x." << -5 << "acebdf";
        QTest::newRow("block down") << ".xx..." << 2 << "adebcf";
        QTest::newRow("nothing selected") << "......" << 2 << "abcdef";
    }
    void MoveSelected() {
        QFETCH(QString, marks);
        QFETCH(int, delta);
        QFETCH(QString, order);
        Fill(6);
        // The marks are set by index while the captions are still in alphabetical order, so
        // marks[i] belongs to the i-th letter. The check after the move relies on this.
        for (int i = 0; i < 6; ++i) FList->SetSelected(i, marks[i] == 'x');
        FList->MoveSelected(delta);
        QCOMPARE(Order(*FList), order);
        // The marks travel with their items.
        for (int i = 0; i < 6; ++i) {
            // Six captions are all different, so the letter gives back the index before the move.
            // In "one up", position 1 holds c, whose old index is 2, and marks[2] is 'x'.
            const int original = FList->Caption(i)[0].unicode() - 'a';
            QCOMPARE(FList->Selected(i), marks[original] == 'x');
        }
    }

    // Page Down moves by the number of full rows: from 1 it goes to 1 + 13 = 14. End and Home go
    // to the last and the first item, 19 and 0.
    void KeysMoveTheCurrentItem() {
        Fill(20);
        FList->SetItemIndex(0);
        QTest::keyClick(FList, Qt::Key_Down);
        QCOMPARE(FList->ItemIndex(), 1);
        QTest::keyClick(FList, Qt::Key_PageDown);
        QCOMPARE(FList->ItemIndex(), 14);
        // The list must scroll along with the keys, so that the new current item lies within the
        // full rows and not in the cut-off row at the bottom.
        QVERIFY(FList->TopIndex() <= 14 && 14 < FList->TopIndex() + FList->FullRows());
        QTest::keyClick(FList, Qt::Key_End);
        QCOMPARE(FList->ItemIndex(), 19);
        QTest::keyClick(FList, Qt::Key_Home);
        QCOMPARE(FList->ItemIndex(), 0);
        QCOMPARE(FList->TopIndex(), 0);
        // Keys without Shift carry the selection along, so after all these moves a single mark is
        // left.
        QCOMPARE(Marks(*FList).count('x'), 1);
        // Shift extends from the anchor recorded when Shift went down.
        QTest::keyPress(FList, Qt::Key_Shift);
        // The anchor is row 0, where Home left the current item. Two steps down extend the range
        // to rows 0 to 2.
        QTest::keyClick(FList, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(FList, Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(Marks(*FList).left(4), QString("xxx."));
        QTest::keyClick(FList, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(Marks(*FList).count('x'), 20);
    }

    // SetItemIndex also marks the item, so b is what Alt with an arrow moves. The current index
    // follows it from 1 to 2.
    void AltArrowMovesSelectedItems() {
        Fill(5);
        FList->SetItemIndex(1);
        QTest::keyClick(FList, Qt::Key_Down, Qt::AltModifier);
        QCOMPARE(Order(*FList), QString("acbde"));
        QCOMPARE(FList->ItemIndex(), 2);
        QCOMPARE(FList->Caption(FList->ItemIndex()), QString("b"));
        // When moving is not allowed, Alt with Up acts as a plain Up: the order stays and only the
        // current item goes from 2 to 1.
        FList->SetAllowMoveItem(false);
        QTest::keyClick(FList, Qt::Key_Up, Qt::AltModifier);
        QCOMPARE(Order(*FList), QString("acbde"));
        QCOMPARE(FList->ItemIndex(), 1);
    }

    // Negative results are codes. Row -2 is the header and row -1 is no item, while column -2 goes
    // with a point that hits no column. The four rows end at 20 + 4 * 18 = 92, so y = 200 is below
    // them, and x = 210 lies outside the 200 wide list.
    void HitTest_data() {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("row");
        // Header 20 high, columns 50 and -1 (the rest of 200), rows 18 high.
        QTest::newRow("header first column") << 10 << 5 << 0 << -2;
        QTest::newRow("header stretched column") << 150 << 5 << 1 << -2;
        QTest::newRow("first row, first column") << 10 << 21 << 0 << 0;
        QTest::newRow("third row, second column") << 60 << 20 + 2 * 18 + 1 << 1 << 2;
        QTest::newRow("below the items") << 10 << 200 << -2 << -1;
        QTest::newRow("outside") << 210 << 5 << -2 << -1;
    }
    void HitTest() {
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(int, column);
        QFETCH(int, row);
        Fill(4);
        FList->Header().SetHeight(20);
        FList->Header().SetColumns({"Name=50", "Rest=-1"});
        // The handler draws nothing, but its presence makes HitTest report column numbers for the
        // rows. Without it, the column tells only whether the caption was hit.
        FList->OnDrawItem = [](QObject*, QPainter&, const QRect&, int, int, TDrawStatus) {};
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(FList->HitTest(x, y), (TLumHitTest{column, row}));
    }

    // A hit on the check box is told apart by column -3. It changes the check and must leave the
    // selection alone, so the current item is still -1 at the end.
    void CheckBoxToggles() {
        Fill(3);
        QImage check(20, 10, QImage::Format_RGB32);
        check.fill(Qt::gray);
        FList->SetCheckedBmp(check);
        FList->SetShowChecked(true);
        int changed = -1;
        FList->OnCheckChange = [&](QObject*, int Index) { changed = Index; };
        QCOMPARE(FList->HitTest(5, 19).Column, -3);
        // The y value of 24 lies in row 1, which runs from 18 to 35, and x = 5 is within the box
        // at its left.
        QTest::mouseClick(FList, Qt::LeftButton, {}, QPoint(5, 19 + 5));
        QCOMPARE(changed, 1);
        QVERIFY(FList->Checked(1));
        QCOMPARE(FList->ItemIndex(), -1);
    }

    // Moving the pointer from row 1 to row 5 changes the look of just these two: one loses the
    // hover and the other gains it. A repaint of the whole list would put other rows into the set.
    void HoverRedrawsOnlyTheRowsThatChanged() {
        Fill(10);
        QSet<int> drawn;
        FList->OnDrawItem = [&](QObject*, QPainter&, const QRect&, int Row, int, TDrawStatus) {
            drawn.insert(Row);
        };
        QTest::mouseMove(FList, RowPoint(*FList, 1));
        // The paint for the first move must be over before the set is cleared, or its rows would
        // be counted with those of the second move.
        QTest::qWait(20);
        drawn.clear();
        QTest::mouseMove(FList, RowPoint(*FList, 5));
        QTRY_VERIFY(!drawn.isEmpty());
        // The line above returns at the first drawn row. This further wait gives other paints time
        // to arrive, so that an unwanted row is seen as well.
        QTest::qWait(20);
        QCOMPARE(drawn, (QSet<int>{1, 5}));
    }

    // SetItemIndex marks row 1 and makes it current, so it has both flags. SetSelected on row 2
    // adds a mark without moving the current item, so the focus flag must be missing there.
    void DrawItemGetsTheStatus() {
        Fill(3);
        FList->SetItemIndex(1);
        FList->SetSelected(2, true);
        QMap<int, TDrawStatus> status;
        FList->OnDrawItem = [&](QObject*, QPainter&, const QRect&, int Row, int Column,
                                TDrawStatus Status) {
            // The handler can be called more than once for a row, with different columns. Keeping
            // only column -1 stops a later call from overwriting the recorded status.
            if (Column == -1) status[Row] = Status;
        };
        QImage target(FList->size(), QImage::Format_RGB32);
        // render paints into the image before it returns, so the map can be read on the next line
        // without waiting for a paint event.
        FList->render(&target);
        QCOMPARE(int(status[0]), 0);
        QCOMPARE(int(status[1]), dsSelected | dsFocused);
        QCOMPARE(int(status[2]), int(dsSelected));
    }

    // Wrong indexes and an unmatched EndUpdate must raise an assertion and not be quietly ignored.
    // Index 2 is the first one past the two items.
    void ProgrammingErrorsAssert() {
        Fill(2);
        QVERIFY(Asserts([&] { (void)FList->Caption(2); }));
        QVERIFY(Asserts([&] { (void)FList->Data(-1); }));
        QVERIFY(Asserts([&] { (void)FList->ItemState(5); }));
        QVERIFY(Asserts([&] { FList->EndUpdate(); }));
        // Batches nest by counting: two BeginUpdate calls and one EndUpdate leave 1, the next
        // EndUpdate leaves 0, and one more has nothing to close.
        FList->BeginUpdate();
        FList->BeginUpdate();
        FList->EndUpdate();
        QCOMPARE(FList->UpdateCount(), 1);
        FList->EndUpdate();
        QVERIFY(Asserts([&] { FList->EndUpdate(); }));
    }

    // Content notices are held back while a batch is open, and the outermost EndUpdate sends a
    // single one, however many items were added.
    void UpdatesBatchContentChanges() {
        int changes = 0;
        FList->OnContentChange = [&](QObject*) { ++changes; };
        FList->BeginUpdate();
        for (int i = 0; i < 5; ++i) FList->AddItem("x");
        QCOMPARE(changes, 0);
        FList->EndUpdate();
        QCOMPARE(changes, 1);
        int data = 7;
        // The third argument makes the new item current, which fires the one index change counted
        // below. The list hands back the very address it was given, so the variable must outlive
        // the item's use.
        const int index = FList->AddItem("y", &data, true);
        QCOMPARE(index, 5);
        QCOMPARE(FList->Data(5), static_cast<void*>(&data));
        QCOMPARE(FList->ItemIndex(), 5);
        QCOMPARE(FIndexChanges, 1);
        FList->Clear(false);
        QCOMPARE(FList->Count(), 0);
        QCOMPARE(FList->ItemIndex(), -1);
    }

    // Runs with a 20 high header and columns of 50 and 150 pixels. Row r therefore starts at y =
    // 20 + 18 * r, and x decides between column 0 and column 1.
    void ClicksHintsAndCursorsByEvent() {
        Fill(4);
        FList->Header().SetHeight(20);
        FList->Header().SetColumns({"Name=50", "Rest=-1"});
        QList<QPair<int, int>> clicks;
        // -9 is not a column number, so the first check can't pass by chance if the handler is not
        // called.
        int headClicked = -9, doubleClicks = 0;
        FList->OnItemColumnClick = [&](QObject*, int Row, int Column) {
            clicks.append({Row, Column});
        };
        FList->OnHeadClick = [&](QObject*, int Column) { headClicked = Column; };
        FList->OnDblClick = [&](QObject*) { ++doubleClicks; };
        FList->OnGetHint = [](QObject*, int, int Y, QString& Hint) {
            Hint = Y < 20 ? QString() : QString("row hint");
        };
        // The handler writes the shape only to the right of x = 100. For other points the value it
        // was given stands, which the later check finds to be the arrow.
        FList->OnSetCursor = [](QObject*, int X, int, Qt::CursorShape& Cursor) {
            if (X > 100) Cursor = Qt::PointingHandCursor;
        };
        QMap<int, TDrawStatus> status;
        FList->OnDrawHead = [&](QObject*, QPainter&, const QRect&, int Column, TDrawStatus S) {
            status[Column] = S;
        };
        QTest::mouseClick(FList, Qt::LeftButton, {}, QPoint(120, 5));
        QCOMPARE(headClicked, 1);
        // The button is held down while the list is rendered, so that the pressed look of column 0
        // can be seen. The click itself is reported on release, when headClicked turns from 1 to
        // 0.
        QTest::mousePress(FList, Qt::LeftButton, {}, QPoint(10, 5));
        QImage target(FList->size(), QImage::Format_RGB32);
        FList->render(&target);
        QCOMPARE(int(status[0]), dsMouseOver | dsMouseDown);
        QTest::mouseRelease(FList, Qt::LeftButton, {}, QPoint(10, 5));
        QCOMPARE(headClicked, 0);
        // Without OnDrawItem the column says whether the caption was hit.
        QTest::mouseClick(FList, Qt::LeftButton, {}, QPoint(2, 20 + 18 + 5));
        QCOMPARE(clicks.last(), (QPair<int, int>{1, -1}));
        // Row 1 is the same in both clicks. At x = 2 the caption "b" is hit and the column is -1;
        // at x = 150 the point is far past that one letter and the column is -2.
        QTest::mouseClick(FList, Qt::LeftButton, {}, QPoint(150, 20 + 18 + 5));
        QCOMPARE(clicks.last(), (QPair<int, int>{1, -2}));
        QTest::mouseMove(FList, QPoint(120, 30));
        QCOMPARE(FList->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseMove(FList, QPoint(20, 30));
        QCOMPARE(FList->cursor().shape(), Qt::ArrowCursor);
        // The tip is not there at once after the move, so its text is polled until it appears or
        // the time runs out.
        QTRY_COMPARE(QToolTip::text(), QString("row hint"));
        QTest::mouseDClick(FList, Qt::LeftButton, {}, QPoint(10, 20 + 5));
        QCOMPARE(doubleClicks, 1);
        // The four rows end at y = 92, so this double click is below them and must not be
        // reported.
        QTest::mouseDClick(FList, Qt::LeftButton, {}, QPoint(10, 200));
        QCOMPARE(doubleClicks, 1);  // not over an item
    }

    // Dropped addresses are split: local files arrive as plain paths and the rest as address
    // strings, in two separate lists.
    void DroppedFilesReachTheOwner() {
        QStringList files;
        QStringList urls;
        // Starts as something other than null, so the null check below proves that the handler
        // wrote it. The source is null because the drop doesn't come from a widget of this
        // program.
        QObject* source = this;
        FList->OnDropFiles = [&](QObject*, QObject* Source, QStringList& F, QStringList& U) {
            files = F;
            urls = U;
            source = Source;
        };
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile("/tmp/a song.mp3"), QUrl("http://example.org/r")});
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // event is protected in the widget classes but public in QObject. The call is virtual, so
        // the cast still reaches the list's own handling.
        static_cast<QObject*>(FList)->event(&drop);
        QCOMPARE(files, QStringList{"/tmp/a song.mp3"});
        QCOMPARE(urls, QStringList{"http://example.org/r"});
        QCOMPARE(source, static_cast<QObject*>(nullptr));
        // Switched off, the list takes no drops.
        FList->SetAcceptFiles(false);
        QVERIFY(!FList->acceptDrops());
        files.clear();
        // Sending the event directly goes around Qt's own check of acceptDrops, so the list itself
        // has to turn the drop down. The files were cleared first, so old content can't hide a
        // failure.
        static_cast<QObject*>(FList)->event(&drop);
        QVERIFY(files.isEmpty());
    }
};
CELDOMO_QT_TEST(TListBoxTest);

// The header works out its columns from "name=width" strings and a total width passed with each
// question. It needs no window, so these tests use it on its own.
class THeaderTest : public QObject {
    Q_OBJECT
private slots:
    // A width of -1 takes what the others leave of 200: 200 - 10 = 190, or 200 - 10 - 30 = 160
    // between two fixed columns. A width that is no number, or is missing, counts as 0.
    void Widths_data() {
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QList<int>>("widths");
        QTest::newRow("fixed") << QStringList{"a=10", "b=20"} << QList<int>{10, 20};
        QTest::newRow("stretch last") << QStringList{"a=10", "b=-1"} << QList<int>{10, 190};
        QTest::newRow("stretch middle")
            << QStringList{"a=10", "b=-1", "c=30"} << QList<int>{10, 160, 30};
        QTest::newRow("unreadable width") << QStringList{"a=x", "b"} << QList<int>{0, 0};
    }
    void Widths() {
        QFETCH(QStringList, columns);
        QFETCH(QList<int>, widths);
        TLumHeader header;
        header.SetColumns(columns);
        // A column starts where the widths before it end. For 10, -1 and 30 the left edges are 0,
        // 10 and 170.
        int left = 0;
        for (int i = 0; i < header.ColumnCount(); ++i) {
            QCOMPARE(header.ColumnWidth(i, 200), widths[i]);
            QCOMPARE(header.ColumnLeft(i, 200), left);
            left += widths[i];
        }
    }
    // The rest can be shared out only if one column is stretched and the others have real widths.
    // SetColumns accepts the bad lists, and the assertion comes when the stretched width is asked
    // for.
    void NegativeWidthBesideStretchAsserts() {
        TLumHeader header;
        header.SetColumns({"a=-1", "b=-5"});
        QVERIFY(Asserts([&] { (void)header.ColumnWidth(0, 200); }));
        header.SetColumns({"a=-1", "b=-1"});
        QVERIFY(Asserts([&] { (void)header.ColumnWidth(1, 200); }));
    }
    // A negative height leaves the old value of 18 in place. Zero is allowed and removes the
    // header, which the list tests depend on.
    void HeightRefusesNegative() {
        TLumHeader header;
        QCOMPARE(header.Height(), 18);
        header.SetHeight(-2);
        QCOMPARE(header.Height(), 18);
        header.SetHeight(0);
        QCOMPARE(header.Height(), 0);
        header.SetColumns({"Title=5"});
        QCOMPARE(header.ColumnName(0), QString("Title"));
    }
};
CELDOMO_QT_TEST(THeaderTest);

class TScrollBarTest : public QObject {
    Q_OBJECT
private slots:
    // The thumb is track * page / (max + 1), rounded down: 200 * 13 / 30 = 86. It can travel 200 -
    // 86 = 114 pixels over 17 positions, so position 8 lies at 114 * 8 / 17 = 53. Without a page
    // the thumb is as long as a button, and at position 50 of 100 it lies at (100 - 17) / 2 = 41.
    void Geometry_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("thumb");
        QTest::addColumn<int>("offset");
        // 17 wide bars: buttons 17 long, the track is length - 34.
        QTest::newRow("page, top") << 234 << 29 << 13 << 0 << 86 << 0;
        QTest::newRow("page, end") << 234 << 29 << 13 << 17 << 86 << 114;
        QTest::newRow("page, middle") << 234 << 29 << 13 << 8 << 86 << 53;
        QTest::newRow("small page keeps 8 pixels") << 234 << 9999 << 1 << 0 << 8 << 0;
        QTest::newRow("no page, middle") << 134 << 100 << 0 << 50 << 17 << 41;
        // A length of 40 leaves a track of 40 - 34 = 6 pixels. That is less than the smallest
        // thumb of 8, so no thumb is shown and both values are 0.
        QTest::newRow("track too short") << 40 << 100 << 0 << 50 << 0 << 0;
        QTest::newRow("empty range") << 234 << 0 << 0 << 0 << 0 << 0;
    }
    void Geometry() {
        QFETCH(int, length);
        QFETCH(int, max);
        QFETCH(int, page);
        QFETCH(int, position);
        QFETCH(int, thumb);
        QFETCH(int, offset);
        TLumCustomScrollBar bar;
        bar.SetScrollBarSize(17);
        bar.resize(17, length);
        bar.SetParams(0, max, page, position);
        QCOMPARE(bar.ButtonLength(), 17);
        QCOMPARE(bar.ThumbLength(), thumb);
        QCOMPARE(bar.ThumbOffset(), offset);
        // Turning an offset back into a position is checked only with a page. In the row without
        // one, 41 of 83 pixels stands for 49.4 of 100, so the rounding down has already lost the
        // exact 50.
        if (page > 0) QCOMPARE(bar.PositionFromThumbOffset(offset), position);
        if (thumb > 0) {
            QCOMPARE(bar.PartRect(TScrollPart::Thumb), QRect(0, 17 + offset, 17, thumb));
        }
    }

    // A maximum below the minimum, or a page too large for the range, raises an error. A position
    // out of range is cut to the nearest end instead: 50 becomes 10.
    void ParamsOutOfRangeRaise() {
        TLumCustomScrollBar bar;
        QVERIFY_THROWS_EXCEPTION(EScrollBarError, bar.SetParams(10, 5, 0, 0));
        QVERIFY_THROWS_EXCEPTION(EScrollBarError, bar.SetParams(0, 5, 6, 0));
        int changes = 0;
        bar.OnChange = [&](QObject*) { ++changes; };
        bar.SetParams(0, 10, 0, 50);
        QCOMPARE(bar.Position(), 10);
        QCOMPARE(changes, 1);
        // The range grows but the position stays at 10, so OnChange must keep quiet: it reports a
        // new position and not new limits.
        bar.SetParams(0, 20, 0, 10);
        QCOMPARE(changes, 1);
    }

    // The buttons take y 0 to 16 and 217 to 233. At position 5 the thumb ends near y = 135, so a
    // click at 200 falls on the track below it and moves a page: 5 + 13 = 18. That is past the
    // last full page at 17, since the bar itself stops only at its maximum of 29.
    void ButtonsAndPagesStep() {
        QWidget form;
        auto* bar = new TLumCustomScrollBar(&form);
        bar->SetScrollBarSize(17);
        bar->setGeometry(0, 0, 17, 234);
        bar->SetParams(0, 29, 13, 5);
        bar->SetLargeChange(13);
        QList<int> codes;
        // Codes are noted as they arrive. Each click gives two of them, first the step and then
        // scEndScroll.
        bar->OnScroll = [&](QObject*, TScrollCode Code, int&) { codes.append(Code); };
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(8, 5));
        QCOMPARE(bar->Position(), 4);
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(8, 230));
        QCOMPARE(bar->Position(), 5);
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(8, 200));
        QCOMPARE(bar->Position(), 18);
        QCOMPARE(codes, (QList<int>{scLineUp, scEndScroll, scLineDown, scEndScroll, scPageDown,
                                    scEndScroll}));
        // OnScroll may change the position; the bar still holds it in range.
        bar->OnScroll = [](QObject*, TScrollCode, int& Pos) { Pos = 1000; };
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(8, 5));
        QCOMPARE(bar->Position(), 29);
    }

    // 60 pixels along the bar are about 60 * 17 / 114 = 9 positions. Moving the pointer 200 pixels
    // to the side while the button is still down must bring back the position from the moment of
    // the press, here 0.
    void LeavingTheTrackingAreaRestores() {
        QWidget form;
        auto* bar = new TLumCustomScrollBar(&form);
        bar->SetScrollBarSize(17);
        bar->setGeometry(0, 0, 17, 234);
        bar->SetParams(0, 29, 13, 0);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QPoint grab = bar->PartRect(TScrollPart::Thumb).center();
        QTest::mousePress(bar, Qt::LeftButton, {}, grab);
        QTest::mouseMove(bar, grab + QPoint(0, 60));
        QVERIFY(bar->Position() > 0);
        QTest::mouseMove(bar, grab + QPoint(200, 60));
        QCOMPARE(bar->Position(), 0);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, grab + QPoint(200, 60));
    }

    void HorizontalBarIsTheVerticalTurned() {
        // Distinct artwork: buttons red (up) and blue (down), page area grey, thumb green.
        QImage buttons(3 * 10, 2 * 10, QImage::Format_RGB32);
        buttons.fill(Qt::red);
        // The painter is a temporary that ends with this statement, so it has let go of the image
        // before the image is used. The upper half stays red and the lower half turns blue.
        QPainter(&buttons).fillRect(0, 10, 30, 10, Qt::blue);
        QImage back(10, 1, QImage::Format_RGB32);
        back.fill(Qt::gray);
        QImage slider(30, 12, QImage::Format_RGB32);
        slider.fill(Qt::green);
        // Builds a new bar for each kind, with the same artwork and range, so that the direction
        // is the only difference between the two pictures.
        const auto render = [&](TScrollBarKind kind, QSize size) {
            TLumCustomScrollBar bar;
            bar.SetKind(kind);
            bar.SetScrollBarSize(10);
            bar.resize(size);
            bar.SetBtnBmp(buttons);
            bar.SetBackBmp(back);
            bar.SetSliderBmp(slider);
            bar.SetParams(0, 100, 0, 0);
            QImage out(size, QImage::Format_RGB32);
            // Black is not one of the artwork's colours, so a spot the bar leaves unpainted can't
            // pass for a painted one.
            out.fill(Qt::black);
            bar.render(&out);
            return out;
        };
        const QImage vertical = render(sbVertical, QSize(10, 80));
        const QImage horizontal = render(sbHorizontal, QSize(80, 10));
        QCOMPARE(QColor(vertical.pixel(5, 2)), QColor(Qt::red));
        QCOMPARE(QColor(vertical.pixel(5, 77)), QColor(Qt::blue));
        // With a button 10 long and the position at 0, the thumb starts at y = 10. Without a page
        // it is 10 long, so y = 12 is on it and y = 50 is well past it.
        QCOMPARE(QColor(vertical.pixel(5, 12)), QColor(Qt::green));
        QCOMPARE(QColor(vertical.pixel(5, 50)), QColor(Qt::gray));
        // Compares the middle line pixel by pixel. The left end of the lying bar must match the
        // top end of the standing one.
        for (int along = 0; along < 80; ++along) {
            QCOMPARE(QColor(horizontal.pixel(along, 5)), QColor(vertical.pixel(5, along)));
        }
        // Disabled: no thumb.
        TLumCustomScrollBar bar;
        bar.resize(10, 80);
        bar.SetScrollBarSize(10);
        bar.SetBackBmp(back);
        bar.SetParams(0, 100, 0, 0);
        // The same range showed a green thumb at this height before, so grey here means that the
        // thumb is gone and the page area is drawn through.
        bar.setEnabled(false);
        QImage out(bar.size(), QImage::Format_RGB32);
        bar.render(&out);
        QCOMPARE(QColor(out.pixel(5, 12)), QColor(Qt::gray));
    }
};
CELDOMO_QT_TEST(TScrollBarTest);

#include "listbox_test.moc"
