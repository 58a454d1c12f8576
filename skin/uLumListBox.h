#pragma once
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "skin/uLumHead.h"
#include "skin/uLumSkinDef.h"
#include "skin/uLumSkinMgr.h"
#include "skin/uLumSkinScrollBar.h"  // ScrollBar() hands out the QPointer's bar

class QPainter;

namespace celdomo {

// One item of a list box. Data is the caller's and is never freed by the list.
struct TLumListItem {
    QString Caption;
    void* Data = nullptr;
    bool Selected = false;
    bool Checked = false;
};

// Drawing state of a cell, as bits.
enum TDrawStatusBit : uint8_t {
    dsSelected = 1 << 0,
    dsFocused = 1 << 1,
    dsMouseOver = 1 << 2,
    dsMouseDown = 1 << 3,
};
using TDrawStatus = uint8_t;

// Where a point lies: Row -2 header, -1 no item; Column -1 whole row / right of the columns,
// -2 outside or off the caption, -3 the check box.
struct TLumHitTest {
    int Column = -2;
    int Row = -1;
    bool operator==(const TLumHitTest&) const = default;
};

// What a press that moved is doing: nothing yet, selecting a band of rows, moving (or dragging
// out) the selected items, or nothing at all (it started where there is nothing to drag).
enum class TListDragMode { None, Band, Items, Nothing };

using TDrawBackEvent = std::function<void(QObject* Sender, QPainter& ACanvas)>;
using TDrawItemEvent = std::function<void(QObject* Sender, QPainter& ACanvas, const QRect& ARect,
                                          int AItemIndex, int AColumn, TDrawStatus Status)>;
using TDrawHeadEvent = std::function<void(QObject* Sender, QPainter& ACanvas, const QRect& ARect,
                                          int AColumn, TDrawStatus Status)>;
using THitTestEvent =
    std::function<void(QObject* Sender, int X, int Y, int ItemIndex, int& ColumnIndex)>;
using TIndexEvent = std::function<void(QObject* Sender, int AIndex)>;
using THeadClickEvent = std::function<void(QObject* Sender, int AColumn)>;
using TItemColumnClickEvent = std::function<void(QObject* Sender, int AItemIndex, int AColumn)>;
using TSetCursorEvent =
    std::function<void(QObject* Sender, int X, int Y, Qt::CursorShape& ACursor)>;
using TGetHintEvent = std::function<void(QObject* Sender, int X, int Y, QString& HintStr)>;
// Files are local paths, Urls everything else. Source is the list box the items came from
// (nullptr for other programs).
using TDropFilesEvent =
    std::function<void(QObject* Sender, QObject* Source, QStringList& Files, QStringList& Urls)>;

// The owner-drawn list of the skin library: rows of equal height under an optional column
// header, single or multiple selection, band selection, moving items by dragging or
// Alt + arrow keys, check boxes, drag and drop of files and URLs. Programming errors (an index
// out of range, EndUpdate without BeginUpdate) raise EAssertionFailed.
// Threading: user-interface thread only.
class TLumListBox : public QWidget {
    Q_OBJECT
public:
    explicit TLumListBox(QWidget* Parent = nullptr);
    ~TLumListBox() override;

    // Items.
    int AddItem(const QString& Caption, void* Data = nullptr, bool MakeCurrent = false,
                bool Checked = false, bool Selected = false);
    void Clear(bool NotifyContent = true);
    int Count() const { return static_cast<int>(FItems.size()); }
    QString Caption(int Index) const;
    void* Data(int Index) const;
    bool Selected(int Index) const;
    bool Checked(int Index) const;
    TDrawStatus ItemState(int Index) const;
    void SetSelected(int Index, bool Value);
    void SetChecked(int Index, bool Value);
    int ItemIndex() const;
    void SetItemIndex(int Index);
    void SelectAll();
    void SelectRange(int A, int B, bool Exclusive);
    void KeepOnlySelection(int Index);
    // Moves every selected item by Delta rows in order; they stop at the ends and each other.
    void MoveSelected(int Delta);

    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

    int TopIndex() const { return FTopIndex; }
    void SetTopIndex(int Value);
    void ScrollIntoView(int Index);
    int FullRows() const;
    int VisibleRows() const;

    TLumHitTest HitTest(int X, int Y) const;
    // The rectangle of a row (relative to the control), whether visible or not.
    QRect RowRect(int Row) const;

    // Properties.
    TLumHeader& Header() { return FHeader; }
    const TLumHeader& Header() const { return FHeader; }
    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int Value);
    bool ShowChecked() const { return FShowChecked; }
    void SetShowChecked(bool Value);
    const QImage& CheckedBmp() const { return FCheckedBmp; }
    void SetCheckedBmp(const QImage& Value);
    bool AllowMultiSelected() const { return FAllowMultiSelected; }
    void SetAllowMultiSelected(bool Value) { FAllowMultiSelected = Value; }
    bool AllowMoveItem() const { return FAllowMoveItem; }
    void SetAllowMoveItem(bool Value) { FAllowMoveItem = Value; }
    bool AcceptFiles() const { return FAcceptFiles; }
    void SetAcceptFiles(bool Value);
    bool QuickDrag() const { return FQuickDrag; }
    void SetQuickDrag(bool Value) { FQuickDrag = Value; }
    bool AlwaysValidItemIndex() const { return FAlwaysValidItemIndex; }
    void SetAlwaysValidItemIndex(bool Value) { FAlwaysValidItemIndex = Value; }
    // The list colour (background of the default drawing).
    QColor Color() const { return FColor; }
    void SetColor(const QColor& Value);
    TLumCustomScrollBar* ScrollBar() const { return FScrollBar; }
    // Takes over the bar's OnChange; the previous handler still runs after the list's own.
    void SetScrollBar(TLumCustomScrollBar* Value);
    // Brings the bar in line with the rows now (normally posted after changes).
    void UpdateScrollBar();

    // What the held left button is doing, for tests.
    TListDragMode DragMode() const { return FDragMode; }

    TDrawBackEvent OnDrawBack;
    TDrawItemEvent OnDrawItem;
    TDrawHeadEvent OnDrawHead;
    THitTestEvent OnHitTest;
    TNotifyEvent OnIndexChange;
    TNotifyEvent OnContentChange;
    TIndexEvent OnCheckChange;
    THeadClickEvent OnHeadClick;
    TItemColumnClickEvent OnItemColumnClick;
    TSetCursorEvent OnSetCursor;
    TGetHintEvent OnGetHint;
    TDropFilesEvent OnDropFiles;
    TDropFilesEvent OnDragToBrowser;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TNotifyEvent OnDblClick;
    // The pointer left the list (its hover look is gone by then); owners that mark rows under
    // the pointer themselves clear them here.
    TNotifyEvent OnMouseLeave;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void moveEvent(QMoveEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dragMoveEvent(QDragMoveEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

private:
    void CheckIndex(int Index) const;
    void ContentChanged();
    void InvalidateRow(int Row);
    void RequestScrollBarUpdate();
    void ScrollBarChanged();
    int RowTop(int Row) const;
    int CellsLeft() const;
    QRect HeaderCellRect(int Column) const;
    QRect CellRect(int Row, int Column) const;
    void DrawRow(QPainter& Canvas, int Row, bool MouseOver, bool MouseDown);
    void DrawHeader(QPainter& Canvas, int HotColumn, bool MouseDown);
    void DrawItemCell(QPainter& Canvas, const QRect& Rect, int Row, int Column, TDrawStatus Status);
    void MoveCurrentTo(int Target, Qt::KeyboardModifiers Modifiers);
    void AutoScroll(int Y);
    int RowUnder(int Y, bool LastWhenBelow) const;
    void BandSelectTo(int Row, bool Ctrl);
    void StartExternalDrag();
    void FinishPress(QPoint Point, Qt::MouseButton Button, Qt::KeyboardModifiers Modifiers);
    void UpdateHover(QPoint Point);

    std::vector<std::unique_ptr<TLumListItem>> FItems;
    TLumListItem* FCurrent = nullptr;
    int FTopIndex = 0;
    int FUpdateCount = 0;
    bool FContentChanged = false;
    QPoint FPressPoint{-1, -1};
    Qt::KeyboardModifiers FPressModifiers;
    QPoint FLastPoint{-1, -1};
    TListDragMode FDragMode = TListDragMode::None;
    int FDragFrom = -1;
    int FBandAnchor = -1;
    int FBandLast = -1;
    int FShiftAnchor = -1;
    int FHeadDown = -3;  // header column held down, -3 when none
    int FPressSelected = -1;
    std::vector<TLumListItem*> FBandBase;
    QString FHint;

    TLumHeader FHeader;
    int FItemHeight = 18;
    bool FShowChecked = false;
    QImage FCheckedBmp;
    bool FAllowMultiSelected = true;
    bool FAllowMoveItem = true;
    bool FAcceptFiles = true;
    bool FQuickDrag = false;
    bool FAlwaysValidItemIndex = false;
    QColor FColor;
    QPointer<TLumCustomScrollBar> FScrollBar;
    TNotifyEvent FPreviousBarChange;
    bool FScrollBarUpdatePosted = false;
    bool FBarChangePosted = false;
};

enum TSkinListBoxKind {
    lbkSelf,
    lbkPlayList,
    lbkPlayListManager,
    lbkSearchResult,
    lbkMp3List,
    lbkCommon
};

// The list box with the colour set its owner's drawing handler uses, and a skin to take them
// from. The list box itself never reads these colours.
class TLumSkinListBox : public TLumListBox, public TLumSkinManagedControl {
    Q_OBJECT
public:
    explicit TLumSkinListBox(QWidget* Parent = nullptr);

    QColor BackgroundColor1;
    QColor BackgroundColor2;
    QColor FontColor;
    QColor HeadColor;
    QColor SelectedColor1;
    QColor SelectedColor2;
    QColor SelectedFontColor;
    QImage HeadBmp;
    QImage SortBmp;
    TSkinListBoxKind SkinListBoxKind = lbkSelf;
    TNotifyEvent OnSkinChanged;

    // Reads the kind's element (PlayerForm/PlayList, PlayerForm/PlayListMgr,
    // WebForm/SearchResult, WebForm/Mp3List), falling back to Common/ListBox.
    bool ApplySkin(bool AMiniMode, uint32_t AAdjustColor, bool ASetRect) override;
};

}  // namespace celdomo
