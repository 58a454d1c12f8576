/*
 * Draws a scrolling list of owned items with optional check marks and header columns, and turns
 * mouse, key, wheel and drag-and-drop input into selection, reordering and scrolling. Painting
 * goes through RowRect and CellRect, the pointer through HitTest and RowUnder; both rest on
 * FTopIndex, FItemHeight and the header height, so they must change together. A press, its moves
 * and its release share FPressPoint, FPressSelected and FDragMode until FinishPress ends the
 * sequence. Between BeginUpdate and EndUpdate, repaints and the content callback are held back.
 * The linked scroll bar is kept in step through queued calls in both directions.
 */
#include "skin/uLumListBox.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QToolTip>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>

#include "skin/uLumAccessible.h"
#include "skin/uLumAssert.h"
#include "skin/uLumSkinRead.h"
#include "skin/uLumSkinScrollBar.h"
#include "skin/uLumUtils.h"

namespace celdomo {
namespace {

// Marks a drag as carrying items of one of our list boxes (the source is the drag's source).
const char* const kItemsMime = "application/x-celdomo-listbox-items";

// BeginUpdate/EndUpdate paired on every path, exceptions included.
class TUpdateGuard {
public:
    explicit TUpdateGuard(TLumListBox& List) : FList(List) { FList.BeginUpdate(); }
    ~TUpdateGuard() { FList.EndUpdate(); }
    TUpdateGuard(const TUpdateGuard&) = delete;
    TUpdateGuard& operator=(const TUpdateGuard&) = delete;

private:
    TLumListBox& FList;
};

}  // namespace

TLumListBox::TLumListBox(QWidget* Parent)
    : QWidget(Parent), FColor(palette().color(QPalette::Base)) {
    // Without tracking, Qt sends move events only while a button is down, and hover, hints and the
    // cursor callback would not work.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Tells Qt not to erase the background first, so paintEvent must cover the whole exposed area
    // itself, either with FColor or through OnDrawBack.
    setAttribute(Qt::WA_OpaquePaintEvent);
    InstallSkinAccessibility();
    setAcceptDrops(FAcceptFiles);
    FHeader.OnChange = [this] {
        update();
        RequestScrollBarUpdate();
    };
}

TLumListBox::~TLumListBox() {
    // Our handler on the bar captures this, so the bar has to get its earlier handler back before
    // the list is gone.
    if (FScrollBar) FScrollBar->OnChange = FPreviousBarChange;
}

// Callers of the per-item accessors must pass 0 to Count() - 1; -1 for "no item" is not accepted
// here. SetItemIndex and SetTopIndex differ: they silently ignore an index out of range.
void TLumListBox::CheckIndex(int Index) const { LUM_ASSERT(Index >= 0 && Index < Count()); }

int TLumListBox::AddItem(const QString& Caption, void* Data, bool MakeCurrent, bool Checked,
                         bool Selected) {
    auto item = std::make_unique<TLumListItem>();
    item->Caption = Caption;
    item->Data = Data;
    item->Checked = Checked;
    item->Selected = Selected;
    // Items live on the heap behind unique_ptr, so this raw pointer, like FCurrent, stays valid
    // when the vector grows or is reordered.
    TLumListItem* added = item.get();
    FItems.push_back(std::move(item));
    const int index = Count() - 1;
    // Appending scrolls the list to its end, so the newest row is in view after each call.
    ScrollIntoView(index);
    ContentChanged();
    if (MakeCurrent && OnIndexChange) {
        {
            TUpdateGuard guard(*this);
            if (!FAllowMultiSelected) {
                for (auto& other : FItems) other->Selected = false;
            }
            FCurrent = added;
            added->Selected = true;
        }
        // Called after the guard has closed, so the handler sees the finished selection and its
        // own changes are not caught in our update.
        OnIndexChange(this);
    }
    return index;
}

void TLumListBox::Clear(bool NotifyContent) {
    FItems.clear();
    FCurrent = nullptr;
    FTopIndex = 0;
    // The band base holds raw pointers into the items just destroyed.
    FBandBase.clear();
    if (NotifyContent) {
        // With NotifyContent false the owner gets no OnContentChange from this call, but the
        // screen and the bar still have to follow the empty list.
        ContentChanged();
    } else if (FUpdateCount == 0) {
        update();
        RequestScrollBarUpdate();
    }
}

QString TLumListBox::Caption(int Index) const {
    CheckIndex(Index);
    return FItems[Index]->Caption;
}

void* TLumListBox::Data(int Index) const {
    CheckIndex(Index);
    return FItems[Index]->Data;
}

bool TLumListBox::Selected(int Index) const {
    CheckIndex(Index);
    return FItems[Index]->Selected;
}

bool TLumListBox::Checked(int Index) const {
    CheckIndex(Index);
    return FItems[Index]->Checked;
}

TDrawStatus TLumListBox::ItemState(int Index) const {
    CheckIndex(Index);
    TDrawStatus status = 0;
    if (FItems[Index].get() == FCurrent) status |= dsFocused;
    if (FItems[Index]->Selected) status |= dsSelected;
    return status;
}

// Rows out of view need no repaint, and inside an update the final EndUpdate repaints everything
// anyway. VisibleRows counts a partly shown last row, so that one is refreshed too.
void TLumListBox::InvalidateRow(int Row) {
    if (FUpdateCount > 0) return;
    if (Row >= FTopIndex && Row < FTopIndex + VisibleRows()) update(RowRect(Row));
}

// Changes this one flag and nothing else: the other rows and FCurrent stay as they are, even in
// single-selection mode, and no callback runs.
void TLumListBox::SetSelected(int Index, bool Value) {
    CheckIndex(Index);
    if (FItems[Index]->Selected == Value) return;
    FItems[Index]->Selected = Value;
    InvalidateRow(Index);
}

void TLumListBox::SetChecked(int Index, bool Value) {
    CheckIndex(Index);
    FItems[Index]->Checked = Value;
    InvalidateRow(Index);
    // Fires on each call, also when the value did not change or an update is open, so a handler
    // that calls SetChecked for the same row would recurse.
    if (OnCheckChange) OnCheckChange(this, Index);
}

// The current item is kept as a pointer, which lets it survive reordering; its index is searched
// for each time. The cost grows with the list, so avoid calling this in loops.
int TLumListBox::ItemIndex() const {
    if (FCurrent == nullptr) return -1;
    for (int i = 0; i < Count(); ++i) {
        if (FItems[i].get() == FCurrent) return i;
    }
    return -1;
}

// Makes a row current and selected, scrolls to it and reports the change. Index -1 drops the
// current row and scrolls to the top. The same index or one out of range does nothing, not even
// the callback. With multiple selection the other rows keep their state.
void TLumListBox::SetItemIndex(int Index) {
    if (Index == ItemIndex() || Index < -1 || Index >= Count()) return;
    {
        TUpdateGuard guard(*this);
        if (!FAllowMultiSelected) {
            for (int i = 0; i < Count(); ++i) {
                if (i != Index) FItems[i]->Selected = false;
            }
        }
        if (Index == -1) {
            FCurrent = nullptr;
            FTopIndex = 0;
        } else {
            FCurrent = FItems[Index].get();
            FCurrent->Selected = true;
            ScrollIntoView(Index);
        }
    }
    if (OnIndexChange) OnIndexChange(this);
}

void TLumListBox::SelectAll() {
    if (!FAllowMultiSelected) return;
    for (auto& item : FItems) item->Selected = true;
    if (FUpdateCount == 0) update();
}

// The ends may come in either order and are clamped to the list: with 6 items, A = 7 and B = 3
// select rows 3 to 5. Exclusive clears the rows outside the range; otherwise they keep their
// state. FCurrent is not touched.
void TLumListBox::SelectRange(int A, int B, bool Exclusive) {
    if (Count() == 0) return;
    const int from = std::clamp(std::min(A, B), 0, Count() - 1);
    const int to = std::clamp(std::max(A, B), 0, Count() - 1);
    for (int i = 0; i < Count(); ++i) {
        if (i >= from && i <= to)
            FItems[i]->Selected = true;
        else if (Exclusive)
            FItems[i]->Selected = false;
    }
    if (FUpdateCount == 0) update();
}

// Clears the others but does not select Index itself. Passing -1 matches no row and so clears the
// whole selection, which the mouse code uses for clicks on empty space.
void TLumListBox::KeepOnlySelection(int Index) {
    for (int i = 0; i < Count(); ++i) {
        if (i != Index) FItems[i]->Selected = false;
    }
    if (FUpdateCount == 0) update();
}

// Shifts all selected items by Delta rows and keeps their relative order. Items that reach an end
// pile up there instead of overtaking each other. With rows 1, 2 and 5 selected and Delta -2, they
// land on 0, 1 and 3: row 1 stops at 0, row 2 at the raised limit 1, row 5 moves freely.
void TLumListBox::MoveSelected(int Delta) {
    if (Delta == 0 || Count() == 0) return;
    bool moved = false;
    const auto moveItem = [this, &moved](int from, int to) {
        if (from == to) return;
        auto item = std::move(FItems[from]);
        FItems.erase(FItems.begin() + from);
        // The target counts positions after the erase, so it is the item's final index in both
        // directions.
        FItems.insert(FItems.begin() + to, std::move(item));
        moved = true;
    };
    if (Delta < 0) {
        // Front to back: each item stops at the list's start or right after the one before.
        int limit = 0;
        // Moving an item towards the front shifts only the rows between target and i, so the rows
        // still to be visited keep their indexes. The downward branch walks from the back for the
        // same reason.
        for (int i = 0; i < Count(); ++i) {
            if (!FItems[i]->Selected) continue;
            const int target = std::max(i + Delta, limit);
            moveItem(i, target);
            limit = target + 1;
        }
    } else {
        int limit = Count() - 1;
        for (int i = Count() - 1; i >= 0; --i) {
            if (!FItems[i]->Selected) continue;
            const int target = std::min(i + Delta, limit);
            moveItem(i, target);
            limit = target - 1;
        }
    }
    if (moved) ContentChanged();
}

// Single point for reporting added, removed or moved items. During an update it leaves only the
// flag, and EndUpdate turns any number of changes into one callback.
void TLumListBox::ContentChanged() {
    FContentChanged = true;
    if (FUpdateCount > 0) return;
    // Cleared before the callback, so a change the handler makes inside its own update is recorded
    // anew.
    FContentChanged = false;
    update();
    RequestScrollBarUpdate();
    if (OnContentChange) OnContentChange(this);
}

// Updates nest; only the EndUpdate that brings the counter back to zero repaints and notifies.
void TLumListBox::BeginUpdate() { ++FUpdateCount; }

void TLumListBox::EndUpdate() {
    LUM_ASSERT(FUpdateCount > 0);
    if (--FUpdateCount > 0) return;
    update();
    RequestScrollBarUpdate();
    if (FContentChanged) {
        FContentChanged = false;
        if (OnContentChange) OnContentChange(this);
    }
}

// Rows that fit completely below the header. Height 105, header 20 and item height 20 give 85 / 20
// = 4, while VisibleRows gives 5 because of the 5 pixels left over. Scrolling uses this count and
// repainting uses the other.
int TLumListBox::FullRows() const {
    return std::max(0, (height() - FHeader.Height()) / FItemHeight);
}

int TLumListBox::VisibleRows() const {
    const int area = std::max(0, height() - FHeader.Height());
    return area / FItemHeight + (area % FItemHeight != 0 ? 1 : 0);
}

void TLumListBox::SetTopIndex(int Value) {
    if (Value == FTopIndex || Value < 0 || Value >= Count()) return;
    // Keeps the last page full: with 10 items and 4 full rows, a request for 8 ends at 6. When all
    // items fit, the difference is zero or negative and the top stays 0.
    FTopIndex = std::max(0, std::min(Value, Count() - FullRows()));
    if (FUpdateCount == 0) {
        update();
        RequestScrollBarUpdate();
    }
}

// Scrolls by the least amount that shows the row completely; a half-visible bottom row counts as
// out of view. With top 0 and 4 full rows, index 6 gives 6 + 1 - 4 = 3, so rows 3 to 6 are shown.
void TLumListBox::ScrollIntoView(int Index) {
    // A list lower than one row has no full rows; using 1 makes the wanted row the top one.
    const int full = std::max(1, FullRows());
    if (Index >= FTopIndex && Index <= FTopIndex + full - 1) return;
    FTopIndex = std::max(0, Index < FTopIndex ? Index : Index + 1 - full);
    if (FUpdateCount == 0) {
        update();
        RequestScrollBarUpdate();
    }
}

int TLumListBox::RowTop(int Row) const {
    return FHeader.Height() + (Row - FTopIndex) * FItemHeight;
}

QRect TLumListBox::RowRect(int Row) const { return QRect(0, RowTop(Row), width(), FItemHeight); }

// Width reserved for the check mark: half the picture, since it holds both states side by side,
// plus 2 pixels on each side. A picture 32 wide gives 20.
int TLumListBox::CellsLeft() const { return FShowChecked ? FCheckedBmp.width() / 2 + 4 : 0; }

QRect TLumListBox::HeaderCellRect(int Column) const {
    if (Column < 0) return QRect(0, 0, width(), FHeader.Height());
    return QRect(FHeader.ColumnLeft(Column, width()), 0, FHeader.ColumnWidth(Column, width()),
                 FHeader.Height());
}

// Column -1 means the row's whole area to the right of the check mark; other columns follow the
// header.
QRect TLumListBox::CellRect(int Row, int Column) const {
    const QRect row = RowRect(Row);
    const int left = CellsLeft();
    if (Column < 0) return QRect(left, row.top(), width() - left, row.height());
    QRect cell(FHeader.ColumnLeft(Column, width()), row.top(), FHeader.ColumnWidth(Column, width()),
               row.height());
    // setLeft moves only the left edge, so a column that begins under the check mark is cut, not
    // shifted. One lying entirely under it becomes empty and DrawItemCell skips it.
    if (cell.left() < left) cell.setLeft(left);
    return cell;
}

// Special results: Row -2 is the header and Row -1 is no item. For an item row, Column -3 is the
// check mark, -2 is beside the caption, and -1 is the caption or a place under no header column.
// The painting and mouse code test for these numbers.
TLumHitTest TLumListBox::HitTest(int X, int Y) const {
    if (!rect().contains(X, Y)) return {-2, -1};
    const auto columnUnder = [this](int x) {
        for (int i = 0; i < FHeader.ColumnCount(); ++i) {
            const int left = FHeader.ColumnLeft(i, width());
            if (x >= left && x < left + FHeader.ColumnWidth(i, width())) return i;
        }
        return -1;
    };
    if (Y < FHeader.Height()) return {columnUnder(X), -2};
    const int row = (Y - FHeader.Height()) / FItemHeight + FTopIndex;
    if (row < 0 || row >= Count()) return {-2, -1};
    int column = -2;
    // This handler runs for hover, press and painting alike, so it should be quick and must not
    // change the list. Column stays -1 if it sets nothing.
    if (OnHitTest) {
        column = -1;
        OnHitTest(const_cast<TLumListBox*>(this), X, Y, row, column);
    } else if (OnDrawItem) {
        column = FShowChecked && X < CellsLeft() ? -3 : columnUnder(X);
    } else if (FShowChecked && X < FCheckedBmp.width() / 2 + 4) {
        column = -3;
    } else {
        const int textWidth = QFontMetrics(font()).horizontalAdvance(FItems[row]->Caption);
        // The 3 matches the text offset in DrawItemCell; change both together, or clicks at the
        // end of a caption are judged wrongly.
        column = X < CellsLeft() + textWidth + 3 ? -1 : -2;
    }
    return {column, row};
}

void TLumListBox::SetItemHeight(int Value) {
    // FullRows, VisibleRows and HitTest divide by the item height, so it must stay above zero.
    if (Value <= 0 || Value == FItemHeight) return;
    FItemHeight = Value;
    update();
    RequestScrollBarUpdate();
}

void TLumListBox::SetShowChecked(bool Value) {
    FShowChecked = Value;
    update();
}

// The picture holds two marks of equal width: the left half is drawn for unchecked items and the
// right half for checked ones.
void TLumListBox::SetCheckedBmp(const QImage& Value) {
    FCheckedBmp = Value;
    update();
}

// The flag also decides how items are dragged: when set, mouseMoveEvent starts a system drag; when
// clear, it moves the rows directly under the pointer.
void TLumListBox::SetAcceptFiles(bool Value) {
    FAcceptFiles = Value;
    setAcceptDrops(Value);
}

void TLumListBox::SetColor(const QColor& Value) {
    FColor = Value;
    update();
}

// --- scroll bar link -------------------------------------------------------------------------

void TLumListBox::SetScrollBar(TLumCustomScrollBar* Value) {
    if (Value == FScrollBar) return;
    if (FScrollBar) FScrollBar->OnChange = FPreviousBarChange;
    FScrollBar = Value;
    FPreviousBarChange = nullptr;
    if (FScrollBar) {
        FPreviousBarChange = FScrollBar->OnChange;
        FScrollBar->OnChange = [this](QObject* Sender) {
            // Several changes of the bar make one change of the top row.
            if (!FBarChangePosted) {
                FBarChangePosted = true;
                QMetaObject::invokeMethod(
                    this, [this] { ScrollBarChanged(); }, Qt::QueuedConnection);
            }
            if (FPreviousBarChange) FPreviousBarChange(Sender);
        };
        RequestScrollBarUpdate();
    }
}

// Runs from the event loop after the bar moved. If the bar only reports a position we gave it,
// SetTopIndex sees an equal value and returns, which ends the round trip between the two.
void TLumListBox::ScrollBarChanged() {
    FBarChangePosted = false;
    if (FScrollBar) SetTopIndex(FScrollBar->Position());
}

// Posts at most one pending update, however many changes ask for it. During an update nothing is
// posted, since EndUpdate asks again. The list is the context object, so Qt drops the call if the
// list dies first.
void TLumListBox::RequestScrollBarUpdate() {
    if (FUpdateCount > 0 || FScrollBarUpdatePosted || !FScrollBar) return;
    FScrollBarUpdatePosted = true;
    QMetaObject::invokeMethod(
        this, [this] { UpdateScrollBar(); }, Qt::QueuedConnection);
}

// Also corrects FTopIndex, for instance after the window grew: with 10 items, top 6 and full rows
// going from 4 to 6, the top becomes 4.
void TLumListBox::UpdateScrollBar() {
    FScrollBarUpdatePosted = false;
    // The request may have been posted before an update began; EndUpdate then posts another.
    if (!FScrollBar || FUpdateCount > 0) return;
    const int full = FullRows();
    // No empty rows below the last item.
    FTopIndex = std::max(0, std::min(FTopIndex, Count() - full));
    if (full < Count() - 1) FScrollBar->SetParams(0, Count() - 1, full, FTopIndex);
    FScrollBar->SetSmallChange(1);
    FScrollBar->SetLargeChange(full);
    const bool enabled = full < Count();
    FScrollBar->setEnabled(enabled);
    // The bar is a separate widget, so it must not appear while the list itself is hidden.
    FScrollBar->setVisible(enabled && isVisible());
}

// --- painting --------------------------------------------------------------------------------

void TLumListBox::paintEvent(QPaintEvent* Event) {
    QPainter canvas(this);
    canvas.setClipRegion(Event->region());
    if (OnDrawBack)
        OnDrawBack(this, canvas);
    else
        canvas.fillRect(rect(), FColor);
    // Hover is worked out again from the last pointer position instead of being stored as a row,
    // so it stays right after scrolling. A negative x means the pointer is outside.
    const TLumHitTest hover =
        FLastPoint.x() >= 0 ? HitTest(FLastPoint.x(), FLastPoint.y()) : TLumHitTest{};
    if (FHeader.Height() > 0 && Event->region().intersects(HeaderCellRect(-1))) {
        // -3 stands for no pressed header cell, because -1 is a valid value there: the header
        // beyond its columns.
        if (FHeadDown != -3)
            DrawHeader(canvas, FHeadDown, true);
        else
            DrawHeader(canvas, hover.Row == -2 ? hover.Column : -3, false);
    }
    // The row under a press that is still held is drawn pressed.
    const int pressedRow = FPressPoint.x() >= 0 && FDragMode == TListDragMode::None
                               ? HitTest(FPressPoint.x(), FPressPoint.y()).Row
                               : -1;
    for (int row = FTopIndex; row < Count() && RowTop(row) < height(); ++row) {
        if (!Event->region().intersects(RowRect(row))) continue;
        DrawRow(canvas, row, hover.Row == row, pressedRow == row);
    }
    if (hasFocus()) DrawFocusRing(canvas, rect());
}

void TLumListBox::focusInEvent(QFocusEvent* Event) {
    QWidget::focusInEvent(Event);
    update();
}

void TLumListBox::focusOutEvent(QFocusEvent* Event) {
    QWidget::focusOutEvent(Event);
    update();
}

// Cell -1 covers the full header and is painted first as the ground; the columns go on top. A
// custom OnDrawHead gets the same sequence and must expect column -1.
void TLumListBox::DrawHeader(QPainter& Canvas, int HotColumn, bool MouseDown) {
    const auto cell = [&](int column) {
        const QRect r = HeaderCellRect(column);
        TDrawStatus status = 0;
        if (column == HotColumn) status |= dsMouseOver;
        if (column == HotColumn && MouseDown) status |= dsMouseDown;
        Canvas.save();
        Canvas.setClipRect(r, Qt::IntersectClip);
        if (OnDrawHead) {
            OnDrawHead(this, Canvas, r, column, status);
        } else {
            Canvas.fillRect(r, FColor);
            Canvas.setPen(palette().color(QPalette::Mid));
            // A one-pixel pen draws the right and bottom edges one pixel outside the given size,
            // where the clip would remove them.
            Canvas.drawRect(r.adjusted(0, 0, -1, -1));
            if (column >= 0) {
                Canvas.setPen(palette().color(QPalette::Text));
                const QString name = QFontMetrics(font()).elidedText(FHeader.ColumnName(column),
                                                                     Qt::ElideRight, r.width());
                Canvas.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, name);
            }
        }
        Canvas.restore();
    };
    cell(-1);
    for (int i = 0; i < FHeader.ColumnCount(); ++i) {
        if (FHeader.ColumnLeft(i, width()) >= width()) break;
        cell(i);
    }
}

// Paints the check mark, then cell -1 as the row's ground, then one cell per header column over
// it. ItemState supplies the selected and current flags, the caller the pointer flags.
void TLumListBox::DrawRow(QPainter& Canvas, int Row, bool MouseOver, bool MouseDown) {
    TDrawStatus status = ItemState(Row);
    if (MouseOver) status |= dsMouseOver;
    if (MouseDown) status |= dsMouseDown;
    const QRect row = RowRect(Row);
    if (FShowChecked && !FCheckedBmp.isNull()) {
        const int half = FCheckedBmp.width() / 2;
        const int h = FCheckedBmp.height();
        DrawPiece(Canvas, 2, row.top() + (row.height() - h) / 2, half, h, FCheckedBmp,
                  FItems[Row]->Checked ? half : 0, 0, half, h);
    }
    DrawItemCell(Canvas, CellRect(Row, -1), Row, -1, status);
    for (int i = 0; i < FHeader.ColumnCount(); ++i) {
        if (FHeader.ColumnLeft(i, width()) >= width()) break;
        DrawItemCell(Canvas, CellRect(Row, i), Row, i, status);
    }
}

// Without OnDrawItem only cell -1 is painted, with the caption; header columns then add nothing to
// the row.
void TLumListBox::DrawItemCell(QPainter& Canvas, const QRect& Rect, int Row, int Column,
                               TDrawStatus Status) {
    if (Rect.isEmpty()) return;
    // Saving and restoring keeps a handler's pen, font or clip from leaking into the next cell.
    // Intersecting the clip leaves the limits of the paint event in force.
    Canvas.save();
    Canvas.setClipRect(Rect, Qt::IntersectClip);
    if (OnDrawItem) {
        OnDrawItem(this, Canvas, Rect, Row, Column, Status);
    } else if (Column == -1) {
        const bool selected = (Status & dsSelected) != 0;
        Canvas.fillRect(Rect, selected ? palette().color(QPalette::Highlight) : FColor);
        if (Status & dsFocused) {
            QStyleOptionFocusRect option;
            option.initFrom(this);
            option.rect = Rect.adjusted(1, 1, -1, -1);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &Canvas, this);
        }
        Canvas.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
        Canvas.drawText(Rect.adjusted(3, 0, 0, 0),
                        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                        FItems[Row]->Caption);
    }
    Canvas.restore();
}

// --- pointer ---------------------------------------------------------------------------------

void TLumListBox::UpdateHover(QPoint Point) {
    const TLumHitTest old =
        FLastPoint.x() >= 0 ? HitTest(FLastPoint.x(), FLastPoint.y()) : TLumHitTest{};
    FLastPoint = Point;
    const TLumHitTest now = HitTest(Point.x(), Point.y());
    if (old == now) return;
    const auto invalidate = [this](const TLumHitTest& hit) {
        if (hit.Row == -2)
            update(HeaderCellRect(-1));
        else if (hit.Row >= 0)
            InvalidateRow(hit.Row);
    };
    invalidate(old);
    invalidate(now);
}

void TLumListBox::mouseMoveEvent(QMouseEvent* Event) {
    const QPoint point = Event->position().toPoint();
    // Ctrl at the press counts for the whole drag.
    const bool ctrl = (Event->modifiers() | FPressModifiers) & Qt::ControlModifier;
    if (OnMouseMove) OnMouseMove(this, Event->modifiers(), point.x(), point.y());

    if (!(Event->buttons() & Qt::LeftButton)) {
        if (FDragMode != TListDragMode::None || FPressPoint.x() >= 0) {
            // The button went up where we did not see it: finish the press now.
            FinishPress(point, Qt::LeftButton, Event->modifiers());
        }
        UpdateHover(point);
        QString hint;
        if (OnGetHint) OnGetHint(this, point.x(), point.y(), hint);
        if (hint != FHint) {
            FHint = hint;
            if (hint.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(Event->globalPosition().toPoint(), hint, this);
        }
        Qt::CursorShape shape = Qt::ArrowCursor;
        if (OnSetCursor) {
            OnSetCursor(this, point.x(), point.y(), shape);
            setCursor(shape);
        }
        return;
    }
    // The press did not start here, or a system drag has already ended it, so this movement starts
    // nothing.
    if (FPressPoint.x() < 0) return;

    if (FDragMode == TListDragMode::None) {
        // Small jitters during a click must not start a drag. Once past the distance, the mode is
        // chosen once and kept until the release.
        if ((point - FPressPoint).manhattanLength() < QApplication::startDragDistance()) return;
        const TLumHitTest press = HitTest(FPressPoint.x(), FPressPoint.y());
        // Stays in force when no drag fits, such as from a check mark, so later moves do not
        // decide again.
        FDragMode = TListDragMode::Nothing;
        if (press.Row >= 0 && press.Column != -3) {
            // A row that was already selected before the press is dragged; one that was not begins
            // a band selection. FQuickDrag lets either be dragged at once.
            if (FPressSelected == 1 || FQuickDrag) {
                FDragMode = TListDragMode::Items;
                FDragFrom = press.Row;
            } else if (FAllowMultiSelected) {
                FDragMode = TListDragMode::Band;
                FBandAnchor = press.Row;
                FBandLast = -1;
                FBandBase.clear();
                // Rebuilds the selection as it was before the press by undoing the toggle on the
                // anchor row. With rows 1 and 4 selected, Ctrl and a press on 3 give 1, 3, 4; the
                // base becomes 1, 4 again, and a band down to 5 inverts 3 to 5, leaving 1, 3, 5.
                if (ctrl) {
                    for (auto& item : FItems) {
                        if (item->Selected) FBandBase.push_back(item.get());
                    }
                    TLumListItem* anchor = FItems[press.Row].get();
                    auto found = std::find(FBandBase.begin(), FBandBase.end(), anchor);
                    if (found != FBandBase.end())
                        FBandBase.erase(found);
                    else
                        FBandBase.push_back(anchor);
                }
            }
        }
    }

    if (FDragMode == TListDragMode::Band) {
        AutoScroll(point.y());
        const int row = RowUnder(point.y(), true);
        // Moves within the same row leave the band as it is; FBandLast is -1 at the start, so the
        // first one is applied.
        if (row != FBandLast) BandSelectTo(row, ctrl);
    } else if (FDragMode == TListDragMode::Items) {
        if (FAcceptFiles) {
            StartExternalDrag();
            return;
        }
        AutoScroll(point.y());
        const int row = RowUnder(point.y(), true);
        if (row >= 0 && row != FDragFrom) {
            // The rows move live, so the grab row must follow the pointer, or the next step would
            // add the same distance again.
            MoveSelected(row - FDragFrom);
            FDragFrom = row;
        }
        setCursor(Qt::SizeVerCursor);
    }
}

// Unlike HitTest it ignores x and always yields a row above the list's start: a point over the
// header means the row just above the top one, but at least 0, so a drag can go on upwards. Below
// the last item the result is the last row or -1, as asked.
int TLumListBox::RowUnder(int Y, bool LastWhenBelow) const {
    if (Count() == 0) return -1;
    const int area = Y - FHeader.Height();
    int row = area < 0 ? FTopIndex - 1 : area / FItemHeight + FTopIndex;
    row = std::max(0, row);
    if (row >= Count()) return LastWhenBelow ? Count() - 1 : -1;
    return row;
}

// Scrolls one row per call when the pointer is within half a row of either edge. At the ends
// SetTopIndex ignores or limits the request.
void TLumListBox::AutoScroll(int Y) {
    const int half = FItemHeight / 2;
    if (Y < FHeader.Height() + half)
        SetTopIndex(FTopIndex - 1);
    else if (Y >= height() - half)
        SetTopIndex(FTopIndex + 1);
}

// Builds the selection afresh from the base on each step, so rows the band has left return to
// their earlier state when it shrinks. With Ctrl the band inverts the base; without it only the
// band is selected.
void TLumListBox::BandSelectTo(int Row, bool Ctrl) {
    if (Row < 0 || FBandAnchor < 0) return;
    FBandLast = Row;
    for (auto& item : FItems) item->Selected = false;
    if (Ctrl) {
        for (TLumListItem* item : FBandBase) item->Selected = true;
    }
    const int from = std::min(FBandAnchor, Row);
    const int to = std::max(FBandAnchor, Row);
    for (int i = from; i <= to && i < Count(); ++i) {
        FItems[i]->Selected = Ctrl ? !FItems[i]->Selected : true;
    }
    if (FUpdateCount == 0) update();
}

void TLumListBox::StartExternalDrag() {
    QStringList files;
    QStringList urls;
    if (OnDragToBrowser) OnDragToBrowser(this, this, files, urls);
    auto* mime = new QMimeData;
    QList<QUrl> list;
    for (const QString& file : files) list.append(QUrl::fromLocalFile(file));
    for (const QString& url : urls) list.append(QUrl(url));
    if (!list.isEmpty()) mime->setUrls(list);
    if (!urls.isEmpty()) mime->setText(urls.join("\r\n").trimmed());
    // The data is empty because only the format's presence counts: dropEvent finds the items
    // through the drag's source.
    mime->setData(kItemsMime, QByteArray());
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    // Blocks in its own event loop until the drop. A drop on this same list runs dropEvent in the
    // meantime, which still needs FDragFrom.
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    // The system drag takes the mouse release, so the press is ended here by hand; otherwise the
    // next move would be treated as part of it.
    FDragMode = TListDragMode::None;
    FPressPoint = QPoint(-1, -1);
    FBandAnchor = -1;
}

void TLumListBox::mousePressEvent(QMouseEvent* Event) {
    setFocus(Qt::MouseFocusReason);
    const QPoint point = Event->position().toPoint();
    const Qt::MouseButton button = Event->button();
    const Qt::KeyboardModifiers mods =
        Event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    FPressPoint = point;
    FPressModifiers = mods;
    FLastPoint = point;
    FDragMode = TListDragMode::None;
    if (OnMouseDown) OnMouseDown(this, button, Event->modifiers(), point.x(), point.y());
    // Tested after OnMouseDown, since the handler may have changed the items.
    const TLumHitTest hit = HitTest(point.x(), point.y());

    if (hit.Row == -2) {
        FHeadDown = hit.Column;
        update(HeaderCellRect(-1));
        return;
    }
    if (button == Qt::LeftButton && hit.Column == -3 && hit.Row >= 0) {
        SetChecked(hit.Row, !FItems[hit.Row]->Checked);
        // A click on the mark leaves the selection and the current row alone.
        return;
    }
    const int old = ItemIndex();
    if ((button == Qt::LeftButton && (mods == Qt::NoModifier || !FAllowMultiSelected)) ||
        (button == Qt::RightButton && mods == Qt::NoModifier)) {
        {
            TUpdateGuard guard(*this);
            // Pressing a row that is already selected keeps the others, so several can be dragged
            // together or share a right click. If it turns out to be a plain left click,
            // FinishPress reduces the selection to this row.
            if (!(hit.Row >= 0 && FItems[hit.Row]->Selected && FAllowMultiSelected))
                KeepOnlySelection(hit.Row);
            if (hit.Row >= 0) {
                TLumListItem* item = FItems[hit.Row].get();
                // Must be read before the row is selected below, because mouseMoveEvent uses the
                // earlier state to choose between dragging and a band.
                FPressSelected = item->Selected ? 1 : 0;
                FCurrent = item;
                item->Selected = true;
            } else {
                FPressSelected = -1;
                if (Count() == 0) FCurrent = nullptr;
            }
        }
        if (ItemIndex() != old && OnIndexChange) OnIndexChange(this);
    } else if (button == Qt::LeftButton && (mods & Qt::ControlModifier)) {
        if (hit.Row < 0) return;
        TLumListItem* item = FItems[hit.Row].get();
        FPressSelected = item->Selected ? 1 : 0;
        item->Selected = !item->Selected;
        FCurrent = item;
        if (OnIndexChange) OnIndexChange(this);
        InvalidateRow(hit.Row);
    } else if (button == Qt::LeftButton && (mods & Qt::ShiftModifier) && FCurrent != nullptr) {
        if (hit.Row < 0) return;
        // The anchor is the row that was current when Shift went down, or else the current one.
        // With anchor 2, a click on 6 selects 2 to 6 and a further click on 4 gives 2 to 4,
        // because the current row stays at the anchor.
        const int anchor = FShiftAnchor >= 0 && FShiftAnchor < Count() ? FShiftAnchor : old;
        FPressSelected = FItems[hit.Row]->Selected ? 1 : 0;
        SelectRange(anchor, hit.Row, true);
        SetItemIndex(anchor);
    }
}

// Common end of a press, reached from the release or from a move event that finds the button
// already up. Click callbacks run first, while the press state still stands; then all of it is
// reset.
void TLumListBox::FinishPress(QPoint Point, Qt::MouseButton Button,
                              Qt::KeyboardModifiers Modifiers) {
    UpdateHover(Point);
    // Only a release at exactly the pressed point counts as a click.
    if (Point == FPressPoint) {
        const TLumHitTest hit = HitTest(Point.x(), Point.y());
        const bool plain =
            (Modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) ==
            Qt::NoModifier;
        if (Button == Qt::LeftButton && plain && hit.Column != -3 && hit.Row != -2)
            KeepOnlySelection(hit.Row);
        if (hit.Row == -2) {
            if (OnHeadClick) OnHeadClick(this, hit.Column);
        } else if (OnItemColumnClick) {
            OnItemColumnClick(this, hit.Row, hit.Column);
        }
    }
    if (FDragMode == TListDragMode::Items) unsetCursor();
    FDragMode = TListDragMode::None;
    FDragFrom = -1;
    FPressPoint = QPoint(-1, -1);
    FPressModifiers = Qt::NoModifier;
    FBandAnchor = -1;
    FBandLast = -1;
    FBandBase.clear();
    if (FHeadDown != -3) {
        FHeadDown = -3;
        update(HeaderCellRect(-1));
    }
}

void TLumListBox::mouseReleaseEvent(QMouseEvent* Event) {
    const QPoint point = Event->position().toPoint();
    if (FPressPoint.x() >= 0) {
        const TLumHitTest pressed = HitTest(FPressPoint.x(), FPressPoint.y());
        // The pressed look is derived from FPressPoint, so the row is looked up before FinishPress
        // clears it.
        if (pressed.Row >= 0) InvalidateRow(pressed.Row);
        FinishPress(point, Event->button(), Event->modifiers());
    }
    if (OnMouseUp) OnMouseUp(this, Event->button(), Event->modifiers(), point.x(), point.y());
}

void TLumListBox::mouseDoubleClickEvent(QMouseEvent* Event) {
    const QPoint point = Event->position().toPoint();
    // Marks a press, so the release that follows goes through FinishPress and is reported as a
    // click as well.
    FPressPoint = point;
    if (HitTest(point.x(), point.y()).Row >= 0 && OnDblClick) OnDblClick(this);
}

void TLumListBox::leaveEvent(QEvent* Event) {
    QWidget::leaveEvent(Event);
    FLastPoint = QPoint(-1, -1);
    update();
    if (OnMouseLeave) OnMouseLeave(this);
}

// --- keys and wheel --------------------------------------------------------------------------

void TLumListBox::MoveCurrentTo(int Target, Qt::KeyboardModifiers Modifiers) {
    const int current = ItemIndex();
    if (Count() == 0 || current < 0) return;
    const int target = std::clamp(Target, 0, Count() - 1);
    if (target == current) return;
    {
        TUpdateGuard guard(*this);
        if ((Modifiers & Qt::ShiftModifier) && FAllowMultiSelected) {
            // Not exclusive, so rows selected earlier stay selected when the range is extended or
            // shortened by key.
            SelectRange(FShiftAnchor >= 0 && FShiftAnchor < Count() ? FShiftAnchor : current,
                        target, false);
        } else if ((Modifiers & Qt::AltModifier) && FAllowMoveItem) {
            // The pending content callback goes out when the guard closes, ahead of OnIndexChange,
            // unless an outer update is open.
            MoveSelected(target - current);
        } else {
            for (auto& item : FItems) item->Selected = false;
        }
        FCurrent = FItems[target].get();
        FCurrent->Selected = true;
        ScrollIntoView(target);
    }
    if (OnIndexChange) OnIndexChange(this);
}

void TLumListBox::keyPressEvent(QKeyEvent* Event) {
    const Qt::KeyboardModifiers mods = Event->modifiers();
    const int current = ItemIndex();
    switch (Event->key()) {
        case Qt::Key_Shift:
            // Remembers where a Shift range starts; later Shift moves and clicks measure from
            // here.
            FShiftAnchor = current;
            break;
        // Toggles the current row's selection without reporting an index change, since the current
        // row stays the same.
        case Qt::Key_Space:
            if (FCurrent != nullptr) {
                FCurrent->Selected = !FCurrent->Selected;
                InvalidateRow(current);
            }
            break;
        case Qt::Key_PageUp:
            MoveCurrentTo(current - FullRows(), mods);
            break;
        case Qt::Key_PageDown:
            MoveCurrentTo(current + FullRows(), mods);
            break;
        case Qt::Key_Home:
            MoveCurrentTo(0, mods);
            break;
        case Qt::Key_End:
            MoveCurrentTo(Count() - 1, mods);
            break;
        case Qt::Key_Up:
            MoveCurrentTo(current - 1, mods);
            break;
        case Qt::Key_Down:
            MoveCurrentTo(current + 1, mods);
            break;
        case Qt::Key_A:
            if (mods & Qt::ControlModifier) {
                SelectAll();
                break;
            }
            [[fallthrough]];
        default:
            // The base class leaves an unused key unaccepted, so it can reach the parent;
            // returning here skips the accept below.
            QWidget::keyPressEvent(Event);
            return;
    }
    Event->accept();
}

void TLumListBox::wheelEvent(QWheelEvent* Event) {
    // One wheel notch is 120 units, positive when turned away from the user, hence the
    // subtraction. Smaller steps divide to 0 and do not scroll.
    const int notches = Event->angleDelta().y() / 120;
    if (notches != 0) SetTopIndex(FTopIndex - notches);
    Event->accept();
}

void TLumListBox::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    RequestScrollBarUpdate();
}

void TLumListBox::moveEvent(QMoveEvent* Event) {
    QWidget::moveEvent(Event);
    RequestScrollBarUpdate();
}

void TLumListBox::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    RequestScrollBarUpdate();
}

void TLumListBox::hideEvent(QHideEvent* Event) {
    QWidget::hideEvent(Event);
    // The bar would otherwise stay on screen alone; showEvent requests the update that brings it
    // back.
    if (FScrollBar) FScrollBar->setVisible(false);
}

// --- drag and drop from other programs -------------------------------------------------------

void TLumListBox::dragEnterEvent(QDragEnterEvent* Event) {
    // Qt delivers the later move and drop events only if the drag is accepted on entry.
    const QMimeData* mime = Event->mimeData();
    if (FAcceptFiles && (mime->hasUrls() || mime->hasText() || mime->hasFormat(kItemsMime)))
        Event->acceptProposedAction();
}

void TLumListBox::dragMoveEvent(QDragMoveEvent* Event) {
    if (!FAcceptFiles) return;
    AutoScroll(Event->position().toPoint().y());
    Event->acceptProposedAction();
}

void TLumListBox::dropEvent(QDropEvent* Event) {
    if (!FAcceptFiles) return;
    const QMimeData* mime = Event->mimeData();
    // Null when the drag comes from another program or from a widget that is not a list box;
    // OnDropFiles gets it in that state.
    auto* source = qobject_cast<TLumListBox*>(Event->source());
    if (source == this && mime->hasFormat(kItemsMime)) {
        // Our own items dropped back: move them as a drag inside the list does.
        const int row = RowUnder(Event->position().toPoint().y(), true);
        if (row >= 0 && FDragFrom >= 0) MoveSelected(row - FDragFrom);
        Event->acceptProposedAction();
        return;
    }
    QStringList files;
    QStringList urls;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile())
            files.append(url.toLocalFile());
        else
            urls.append(url.toString());
    }
    // Plain text is used only if no address was found. Each line counts as one entry, and trimming
    // removes the carriage return of CRLF text, so "a\r\n\r\nb" gives just a and b.
    if (urls.isEmpty() && files.isEmpty() && mime->hasText()) {
        for (const QString& line : mime->text().split('\n', Qt::SkipEmptyParts)) {
            const QString trimmed = line.trimmed();
            if (!trimmed.isEmpty()) urls.append(trimmed);
        }
    }
    if (OnDropFiles) OnDropFiles(this, source, files, urls);
    Event->acceptProposedAction();
}

// --- skinned list box ------------------------------------------------------------------------

TLumSkinListBox::TLumSkinListBox(QWidget* Parent) : TLumListBox(Parent) {
    const QPalette& colours = palette();
    SetColor(colours.color(QPalette::Base));
    BackgroundColor1 = BackgroundColor2 = Color();
    FontColor = HeadColor = colours.color(QPalette::Text);
    SelectedColor1 = SelectedColor2 = colours.color(QPalette::Highlight);
    SelectedFontColor = colours.color(QPalette::HighlightedText);
}

// Reads colours and pictures from the section that belongs to SkinListBoxKind, or from the common
// list box if the skin has no such section. A list of kind lbkSelf keeps its own look and counts
// as success.
bool TLumSkinListBox::ApplySkin(bool, uint32_t AAdjustColor, bool) {
    if (SkinListBoxKind == lbkSelf) return true;
    if (FSkinManager == nullptr) return false;
    std::string section = "Common";
    std::string element = "ListBox";
    switch (SkinListBoxKind) {
        case lbkPlayList:
            section = "PlayerForm", element = "PlayList";
            break;
        case lbkPlayListManager:
            section = "PlayerForm", element = "PlayListMgr";
            break;
        case lbkSearchResult:
            section = "WebForm", element = "SearchResult";
            break;
        case lbkMp3List:
            section = "WebForm", element = "Mp3List";
            break;
        default:
            break;
    }
    TSkinElementReader reader(*FSkinManager, section, element, AAdjustColor);
    if (!reader.Exists()) {
        reader = TSkinElementReader(*FSkinManager, "Common", "ListBox", AAdjustColor);
        if (!reader.Exists()) return false;
    }
    BackgroundColor1 = reader.Color("BkGndColor1");
    BackgroundColor2 = reader.Color("BkGndColor2");
    FontColor = reader.Color("FontColor");
    SelectedColor1 = reader.Color("SelectedColor1");
    SelectedColor2 = reader.Color("SelectedColor2");
    SelectedFontColor = reader.Color("SelectedFontColor");
    HeadColor = reader.Color("HeaderColor");
    HeadBmp = reader.Picture("ColumnImage");
    SortBmp = reader.Picture("SortImage");
    // Called once all fields are filled, so the handler can derive its own values from the
    // complete set.
    if (OnSkinChanged) OnSkinChanged(this);
    update();
    return true;
}

}  // namespace celdomo
