#pragma once
#include <QColor>
#include <QImage>
#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "skin/uLayerForm.h"
#include "skin/uLumSkinDef.h"
#include "skin/uLumSkinMgr.h"

class QWidget;

namespace celdomo {

class TLumSkinPlayForm;

// The windows moved together by one drag step. The skinned window and its partner are in it
// when OnDeferFormPos runs; the owner may add windows of its own. Applied after the event, also
// when the event throws.
class TDeferBatch {
public:
    void Add(QWidget* Window, const QRect& Geometry) { FItems.emplace_back(Window, Geometry); }
    const std::vector<std::pair<QWidget*, QRect>>& Items() const { return FItems; }

private:
    std::vector<std::pair<QWidget*, QRect>> FItems;
};

using TOnDeferFormPos = std::function<void(QObject* Sender, int HitTest, TDeferBatch& Batch)>;
using TOnChangeSkinEvent =
    std::function<void(QObject* Sender, bool AMiniMode, QColor AAdjustColor, bool ASetRect)>;
using TBeforeMouseMove = std::function<void(QObject* Sender, bool& CanDrag)>;

// Turns its host form into a bitmap-skinned, frameless window: paints the glyph stretched in
// nine parts around the split point (plus a centred title picture), shapes the window from the
// glyph's corner pieces, moves the window when its bare surface is dragged (snapping to the
// work area's edges) and resizes it by its borders within its size limits. The host's paint,
// resize and mouse events pass through this component first.
// Threading: user-interface thread only.
class TLumSkinPlayForm : public QObject, public TLumSkinManagedControl {
    Q_OBJECT
public:
    // Host must be a top-level widget; it becomes this component's parent and owner.
    explicit TLumSkinPlayForm(QWidget* Host);
    ~TLumSkinPlayForm() override;

    // Reads the kind's element under the skin's root: glyph, title, layer picture and margins,
    // split point and colour. fkSelf keeps its look and reports true.
    bool ApplySkin(bool AMiniMode, uint32_t AAdjustColor, bool ASetRect) override;

    QWidget* HostForm() const { return FHost; }

    bool ForbiddenMouseResize() const { return FForbiddenMouseResize; }
    void SetForbiddenMouseResize(bool Value) { FForbiddenMouseResize = Value; }
    const QImage& Glyph() const { return FGlyph; }
    void SetGlyph(const QImage& Value);
    const QImage& TitleBmp() const { return FTitleBmp; }
    void SetTitleBmp(const QImage& Value);
    QColor TransparentColor() const { return FTransparentColor; }
    void SetTransparentColor(QColor Value);
    int ClientLeft() const { return FMargins.left(); }
    void SetClientLeft(int Value);
    int ClientTop() const { return FMargins.top(); }
    void SetClientTop(int Value);
    int ClientRight() const { return FMargins.right(); }
    void SetClientRight(int Value);
    int ClientBottom() const { return FMargins.bottom(); }
    void SetClientBottom(int Value);
    TSkinFormKind SkinFormKind() const { return FSkinFormKind; }
    void SetSkinFormKind(TSkinFormKind Value);
    bool Maximized() const { return FMaximized; }
    void SetMaximized(bool Value) { FMaximized = Value; }

    QPoint SeparatePoint() const { return FSeparatePoint; }
    void SetSeparatePoint(QPoint P);

    // Whether the glyph is stretched and the window resizable by its borders; skins switch it.
    bool Stretchable() const { return FStretchable; }
    void SetStretchable(bool Value) { FStretchable = Value; }

    // The per-pixel-alpha frame window around the form, present only when a skin supplies one.
    const QImage& LayerBmp() const { return FLayerBmp; }
    void SetLayerBmp(const QImage& Value) { FLayerBmp = Value; }
    QMargins LayerBorder() const { return FLayerBorder; }
    void SetLayerBorder(const QMargins& Value) { FLayerBorder = Value; }
    TLayerForm* LayerForm() const { return FLayerForm; }
    void CreateLayerForm();
    void FreeLayerForm();
    void UpdateLayer();

    // The window of each role, or none (process-wide).
    static TLumSkinPlayForm* SkinForms(TSkinFormKind Kind);
    // The partner window (fkMain <-> fkWeb) when registered and visible, else none.
    TLumSkinPlayForm* Partner() const;

    // Border code of a client point, role adjustments included.
    int HitTest(QPoint ClientPoint) const;
    // Paints the skin for a form of Width x Height pixels (white fill first).
    void DrawSkin(QPainter& Canvas, int Width, int Height) const;
    // The window shape for a form of Width x Height pixels; BuildRegion also applies it.
    QRegion RegionFor(int Width, int Height) const;
    void BuildRegion(int Width, int Height);
    const QRegion& Region() const { return FRegion; }
    // Minimum and maximum size of the host: its constraints, within the work area, never below
    // the glyph.
    void SizeLimits(QSize& Min, QSize& Max) const;
    static int ClampDelta(int Size, int Delta, int Min, int Max);

    // The work area used for snapping and limits; by default the host screen's available area.
    QRect WorkArea() const;
    void SetWorkArea(const std::optional<QRect>& Value) { FWorkArea = Value; }

    // The drag as the mouse handlers run it, in screen coordinates; public for owners that
    // forward presses from their own controls, and for tests.
    void DragStart(QPoint ClientPoint, QPoint ScreenPoint);
    void DragStep(QPoint ScreenPoint);
    // Ends the drag at the left release wherever it is delivered (the component watches the
    // application while a drag lasts), and at the first move without the left button held.
    void DragEnd();
    bool Dragging() const { return FDragging; }
    int HitCode() const { return FHitCode; }

    // Where the window system moves and resizes windows itself (Wayland), drags are handed to
    // it; a request it refuses falls back to moving the window here. The counts say which way
    // each drag went, for the end-to-end checks.
    struct TDragCounts {
        int SystemMoves = 0;
        int SystemResizes = 0;
        int Refused = 0;  // system requests the platform turned down
        int Manual = 0;   // drags run here
    };
    const TDragCounts& DragCounts() const { return FDragCounts; }
    // Hands drags to the window system on every platform (true), on none (false), or on
    // Wayland only (unset, the default); tests force it to reach the refusal path.
    void SetSystemMoves(std::optional<bool> Value) { FSystemMoves = Value; }

    TNotifyEvent OnRegionChanged;
    TOnDeferFormPos OnDeferFormPos;
    TOnChangeSkinEvent OnChangeSkin;
    TBeforeMouseMove BeforeMouseMove;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    struct TBounds {
        int Left = 0, Top = 0, Right = 0, Bottom = 0;
        int Width() const { return Right - Left; }
        int Height() const { return Bottom - Top; }
        QRect ToRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
        static TBounds From(const QRect& R) {
            return {R.x(), R.y(), R.x() + R.width(), R.y() + R.height()};
        }
        bool operator==(const TBounds&) const = default;
    };

    void SizeToGlyph();
    void MarginsChanged();
    void EnforceMinimumSize();
    void BorderFeedback(QPoint ClientPoint);
    void MoveForms(const TBounds& R, const TBounds* Q);
    void WatchDragEnd(QEvent* Event);
    bool UseSystemMoves() const;

    QWidget* FHost = nullptr;
    bool FForbiddenMouseResize = false;
    QImage FGlyph;
    QImage FTitleBmp;
    QColor FTransparentColor{255, 0, 255};
    QMargins FMargins{5, 5, 5, 5};
    TSkinFormKind FSkinFormKind = fkSelf;
    bool FMaximized = false;
    bool FStretchable = true;
    QPoint FSeparatePoint{0, 0};
    QRegion FRegion;

    bool FDragging = false;
    int FHitCode = 1;
    TDragCounts FDragCounts;
    std::optional<bool> FSystemMoves;
    QPoint FPressPoint;
    TBounds FPressBounds;
    std::optional<TBounds> FPartnerBounds;

    QImage FLayerBmp;
    QMargins FLayerBorder{9, 9, 9, 9};
    QPointer<TLayerForm> FLayerForm;

    bool FCursorSet = false;
    std::optional<QRect> FWorkArea;
};

}  // namespace celdomo
