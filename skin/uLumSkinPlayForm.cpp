/*
 * Gives a host window a skinned frame by filtering its events: it paints the glyph and title,
 * masks the shape, and turns presses on the borders into moves and resizes. A press fixes the
 * border code and the starting bounds, each pointer move derives new bounds from them, and
 * MoveForms applies the result to the host, its layer window and its partner together. Windows
 * find each other through a table with one slot per kind, which lets the fkMain and fkWeb windows
 * move and resize as a pair. ApplySkin replaces the pictures and decides whether the window
 * stretches, which painting, hit feedback and resizing all depend on.
 */
#include "skin/uLumSkinPlayForm.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cstdlib>

#include "skin/uLayerForm.h"
#include "skin/uLumSkinRead.h"
#include "skin/uLumUtils.h"

namespace celdomo {

namespace {

constexpr int kSnapDistance = 10;
constexpr int kMinMargin = 5;

// One slot per kind, all null at the start. The local static makes sure the table exists at its
// first use, whichever window comes first.
std::array<TLumSkinPlayForm*, kSkinFormKindCount>& SkinFormSlots() {
    static std::array<TLumSkinPlayForm*, kSkinFormKindCount> table{};
    return table;
}

bool IsLeftCode(int c) { return c == htLeft || c == htTopLeft || c == htBottomLeft; }
bool IsTopCode(int c) { return c == htTop || c == htTopLeft || c == htTopRight; }
bool IsRightCode(int c) { return c == htRight || c == htTopRight || c == htBottomRight; }
bool IsBottomCode(int c) { return c == htBottom || c == htBottomLeft || c == htBottomRight; }

// Left <= x < right, top <= y < bottom.
bool InBand(int l, int t, int r, int b, QPoint p) {
    return p.x() >= l && p.x() < r && p.y() >= t && p.y() < b;
}

}  // namespace

TLumSkinPlayForm::TLumSkinPlayForm(QWidget* Host) : QObject(Host), FHost(Host) {
    if (!FHost) return;
    QPalette pal = FHost->palette();
    pal.setColor(QPalette::Window, Qt::black);
    FHost->setPalette(pal);
    // The skin paints every pixel: no erasing before the paint.
    FHost->setAttribute(Qt::WA_OpaquePaintEvent);
    FHost->setAttribute(Qt::WA_NoSystemBackground);
    FHost->setMouseTracking(true);
    FHost->setContentsMargins(FMargins);
    if (FHost->isWindow() && !(FHost->windowFlags() & Qt::FramelessWindowHint)) {
        const bool wasVisible = FHost->isVisible();
        // Changing the window flags hides a visible window in Qt, hence the show afterwards.
        FHost->setWindowFlags(FHost->windowFlags() | Qt::FramelessWindowHint);
        if (wasVisible) FHost->show();
    }
    FHost->installEventFilter(this);
    BuildRegion(FHost->width(), FHost->height());
}

TLumSkinPlayForm::~TLumSkinPlayForm() {
    // Every slot that still names this window is cleared, also those of earlier kinds: a slot
    // left pointing at a destroyed window would hand it out as a partner.
    for (TLumSkinPlayForm*& slot : SkinFormSlots()) {
        if (slot == this) slot = nullptr;
    }
    delete FLayerForm.data();
}

TLumSkinPlayForm* TLumSkinPlayForm::SkinForms(TSkinFormKind Kind) { return SkinFormSlots()[Kind]; }

void TLumSkinPlayForm::SetSkinFormKind(TSkinFormKind Value) {
    if (Value == FSkinFormKind) return;
    // The latest window to take a kind replaces the earlier one in its slot. The slot of this
    // window's former kind is not cleared here, so it may still name this window until another
    // takes it or the destructor runs.
    SkinFormSlots()[Value] = this;
    FSkinFormKind = Value;
}

TLumSkinPlayForm* TLumSkinPlayForm::Partner() const {
    TLumSkinPlayForm* p = nullptr;
    if (FSkinFormKind == fkMain) p = SkinForms(fkWeb);
    if (FSkinFormKind == fkWeb) p = SkinForms(fkMain);
    // A hidden partner counts as none, so the remaining window moves and resizes on its own.
    if (p == this || !p || !p->HostForm() || !p->HostForm()->isVisible()) return nullptr;
    return p;
}

void TLumSkinPlayForm::SetGlyph(const QImage& Value) {
    FGlyph = Value;
    // A fixed window takes the size of its picture; a stretchable one keeps its size and spreads
    // the new picture over it when painted.
    if (!FStretchable) SizeToGlyph();
    if (FHost) FHost->update();
}

void TLumSkinPlayForm::SetTitleBmp(const QImage& Value) {
    FTitleBmp = Value;
    if (FHost) FHost->update();
}

void TLumSkinPlayForm::SetTransparentColor(QColor Value) {
    FTransparentColor = Value;
    if (FStretchable && !FGlyph.isNull()) {
        if (FHost) FHost->resize(FGlyph.size());
    } else {
        SizeToGlyph();
    }
    if (FHost) FHost->update();
}

void TLumSkinPlayForm::SizeToGlyph() {
    if (FGlyph.isNull() || !FHost) return;
    if (FGlyph.width() != 0 && FGlyph.height() != 0) FHost->resize(FGlyph.size());
    if (OnRegionChanged) OnRegionChanged(this);
}

void TLumSkinPlayForm::SetClientLeft(int Value) {
    // At least 5 pixels, so SetClientLeft(2) stores 5. A zero margin would make RegionFor and
    // BuildRegion give up the shape and leave no band to grab.
    FMargins.setLeft(std::max(Value, kMinMargin));
    MarginsChanged();
}
void TLumSkinPlayForm::SetClientTop(int Value) {
    FMargins.setTop(std::max(Value, kMinMargin));
    MarginsChanged();
}
void TLumSkinPlayForm::SetClientRight(int Value) {
    FMargins.setRight(std::max(Value, kMinMargin));
    MarginsChanged();
}
void TLumSkinPlayForm::SetClientBottom(int Value) {
    FMargins.setBottom(std::max(Value, kMinMargin));
    MarginsChanged();
}

void TLumSkinPlayForm::MarginsChanged() {
    if (!FHost) return;
    // The borders are the resize bands: layouts of the form keep out of them.
    FHost->setContentsMargins(FMargins);
    FHost->update();
}

void TLumSkinPlayForm::SetSeparatePoint(QPoint P) { FSeparatePoint = P; }

// --- painting and shape ---

void TLumSkinPlayForm::DrawSkin(QPainter& Canvas, int Width, int Height) const {
    // The stretched layout covers the corners and edges only; the area in the middle keeps this
    // white.
    Canvas.fillRect(0, 0, Width, Height, Qt::white);
    if (!FGlyph.isNull()) {
        const int w = FGlyph.width();
        const int h = FGlyph.height();
        if (FStretchable) {
            // Kept within the glyph so that the right and lower pieces are at least one pixel wide
            // and high, and the one-pixel source column and row exist.
            const int sx = std::clamp(FSeparatePoint.x(), 0, w - 1);
            const int sy = std::clamp(FSeparatePoint.y(), 0, h - 1);
            const int rw = w - sx;  // width of the right-hand pieces
            const int bh = h - sy;  // height of the lower pieces
            auto copy = [&](const QRect& dst, const QRect& src) {
                // At exactly the glyph's size the gaps are zero, and below it negative; such
                // pieces are skipped.
                if (dst.width() > 0 && dst.height() > 0 && src.width() > 0 && src.height() > 0)
                    DrawPicturePart(Canvas, dst, FGlyph, src);
            };
            copy(QRect(0, 0, sx, sy), QRect(0, 0, sx, sy));
            copy(QRect(Width - rw, 0, rw, sy), QRect(sx, 0, rw, sy));
            copy(QRect(0, Height - bh, sx, bh), QRect(0, sy, sx, bh));
            copy(QRect(Width - rw, Height - bh, rw, bh), QRect(sx, sy, rw, bh));
            copy(QRect(sx, 0, Width - w, sy), QRect(sx, 0, 1, sy));
            copy(QRect(sx, Height - bh, Width - w, bh), QRect(sx, sy, 1, bh));
            copy(QRect(0, sy, sx, Height - h), QRect(0, sy, sx, 1));
            copy(QRect(Width - rw, sy, rw, Height - h), QRect(sx, sy, rw, 1));
        } else {
            DrawPicturePart(Canvas, FGlyph.rect(), FGlyph, FGlyph.rect());
        }
    }
    if (!FTitleBmp.isNull()) {
        // Centred at the top edge and drawn over the glyph: a title 120 wide in a window of 300
        // starts at x 90.
        DrawPicturePart(Canvas, FTitleBmp.rect().translated((Width - FTitleBmp.width()) / 2, 0),
                        FTitleBmp, FTitleBmp.rect());
    }
}

// Builds the shape from two overlapping bars and four corners. With margins of 5 and a 300x200
// window the bars are 290x200 and 300x190, which leaves just the 5x5 corners; those take their
// outline from the matching corners of the glyph. Without a glyph the corners are left out of the
// shape.
QRegion TLumSkinPlayForm::RegionFor(int Width, int Height) const {
    const int l = FMargins.left(), t = FMargins.top(), r = FMargins.right(), b = FMargins.bottom();
    if (l == 0 || t == 0 || r == 0 || b == 0) return QRegion();
    const int w = FGlyph.width();
    const int h = FGlyph.height();
    auto piece = [&](int x, int y, int pw, int ph, QPoint at) {
        if (FGlyph.isNull()) return QRegion();
        return RegionFromBitmap(FGlyph.copy(QRect(x, y, pw, ph)), at, FTransparentColor);
    };
    QRegion region;
    region += piece(w - r, 0, r, t, QPoint(Width - r, 0));
    region += piece(0, 0, l, t, QPoint(0, 0));
    region += QRect(l, 0, Width - r - l, Height);
    region += QRect(0, t, Width, Height - b - t);
    region += piece(0, h - b, l, b, QPoint(0, Height - b));
    region += piece(w - r, h - b, r, b, QPoint(Width - r, Height - b));
    return region;
}

void TLumSkinPlayForm::BuildRegion(int Width, int Height) {
    if (!FHost) return;
    // With a zero margin the present mask stays as it is; RegionFor would return an empty region.
    if (FMargins.left() == 0 || FMargins.top() == 0 || FMargins.right() == 0 ||
        FMargins.bottom() == 0)
        return;
    FRegion = RegionFor(Width, Height);
    FHost->setMask(FRegion);
    FHost->repaint();
}

// --- border codes and feedback ---

int TLumSkinPlayForm::HitTest(QPoint p) const {
    if (!FHost) return htNowhere;
    const QRect c = FHost->rect();
    // Right and bottom are one past the last pixel, to suit InBand; QRect::right() would be one
    // less. In a window 300 wide with a right margin of 5, x from 295 to 299 is the right band.
    const int cl = c.left(), ct = c.top(), cr = c.left() + c.width(), cb = c.top() + c.height();
    // With resizing forbidden the whole window counts as client area, so a press anywhere in it
    // moves the window.
    if (FForbiddenMouseResize) return InBand(cl, ct, cr, cb, p) ? htClient : htNowhere;
    const int L = FMargins.left(), T = FMargins.top(), R = FMargins.right(), Bm = FMargins.bottom();
    int code = htNowhere;
    // The edges leave out the corner squares, so the bands do not overlap as long as the window is
    // larger than its margins together.
    if (InBand(cr - R, ct + T, cr, cb - Bm, p)) {
        code = htRight;
    } else if (InBand(cl, ct + T, cl + L, cb - Bm, p)) {
        code = htLeft;
    } else if (InBand(cl + L, ct, cr - R, ct + T, p)) {
        code = htTop;
    } else if (InBand(cl + L, cb - Bm, cr - R, cb, p)) {
        code = htBottom;
    } else if (InBand(cl, ct, cl + L, ct + T, p)) {
        code = htTopLeft;
    } else if (InBand(cr - R, cb - Bm, cr, cb, p)) {
        code = htBottomRight;
    } else if (InBand(cl, cb - Bm, cl + L, cb, p)) {
        code = htBottomLeft;
    } else if (InBand(cr - R, ct, cr, ct + T, p)) {
        code = htTopRight;
    } else {
        // What the bands leave over is client area, except within 5 pixels of the edge. Points
        // outside the window end here too and give htNowhere.
        code = InBand(5, 5, cr - 5, cb - 5, p) ? htClient : htNowhere;
    }
    // The edge shared with the partner window has no corners.
    if (FSkinFormKind == fkMain) {
        if (code == htTopRight) code = htTop;
        if (code == htBottomRight) code = htBottom;
    } else if (FSkinFormKind == fkWeb) {
        if (code == htTopLeft) code = htTop;
        if (code == htBottomLeft) code = htBottom;
    }
    return code;
}

void TLumSkinPlayForm::BorderFeedback(QPoint ClientPoint) {
    if (!FHost || !FStretchable) return;
    const int code = HitTest(ClientPoint);
    std::optional<Qt::CursorShape> shape;
    if (code == htLeft) {
        // When maximized, only the edge shared by the pair can still be dragged: the left one of
        // fkWeb and the right one of fkMain. DragStart and DragStep apply the same rule, so the
        // cursor must not promise more.
        if (!(FMaximized && FSkinFormKind != fkWeb)) shape = Qt::SizeHorCursor;
    } else if (code == htRight) {
        if (!(FMaximized && FSkinFormKind != fkMain)) shape = Qt::SizeHorCursor;
    } else if (!FMaximized) {
        if (code == htTop || code == htBottom) shape = Qt::SizeVerCursor;
        if (code == htTopLeft || code == htBottomRight) shape = Qt::SizeFDiagCursor;
        if (code == htTopRight || code == htBottomLeft) shape = Qt::SizeBDiagCursor;
    }
    if (shape) {
        FHost->setCursor(*shape);
        FCursorSet = true;
    } else if (FCursorSet) {
        FHost->unsetCursor();
        FCursorSet = false;
    }
}

// --- sizes ---

QRect TLumSkinPlayForm::WorkArea() const {
    if (FWorkArea) return *FWorkArea;
    QScreen* screen = FHost ? FHost->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// Limits a change of size so the result stays within Min and Max: size 300, change -250 and
// minimum 100 give -200. Max is applied last, so it must not be below Min; SizeLimits sees to
// that.
int TLumSkinPlayForm::ClampDelta(int Size, int Delta, int Min, int Max) {
    if (Size + Delta < Min) Delta = Min - Size;
    if (Size + Delta > Max) Delta = Max - Size;
    return Delta;
}

void TLumSkinPlayForm::SizeLimits(QSize& Min, QSize& Max) const {
    const QRect wa = WorkArea();
    const QSize lo = FHost ? FHost->minimumSize() : QSize(0, 0);
    const QSize hi = FHost ? FHost->maximumSize() : wa.size();
    Min = lo;
    // The maximum is the smaller of the host's own limit and the work area, but never less than
    // the minimum, even on a small screen.
    Max = QSize(std::max(lo.width(), std::min(hi.width(), wa.width())),
                std::max(lo.height(), std::min(hi.height(), wa.height())));
    if (!FGlyph.isNull()) {
        Min = Min.expandedTo(FGlyph.size());
        Max = Max.expandedTo(FGlyph.size());
    }
}

void TLumSkinPlayForm::EnforceMinimumSize() {
    if (!FHost || FGlyph.isNull()) return;
    // The resize brings another Resize event to the filter; by then the size fits and the chain
    // ends.
    const QSize want = FHost->size().expandedTo(FGlyph.size());
    if (want != FHost->size()) FHost->resize(want);
}

// --- layer window ---

void TLumSkinPlayForm::CreateLayerForm() {
    if (FLayerForm || !FHost) return;
    FLayerForm = new TLayerForm(FHost);
    // Geometry and picture are set before the window is shown, so it does not first appear in the
    // wrong place.
    UpdateLayer();
    if (FHost->isVisible()) FLayerForm->show();
}

void TLumSkinPlayForm::FreeLayerForm() {
    delete FLayerForm.data();
    FLayerForm = nullptr;
}

void TLumSkinPlayForm::UpdateLayer() {
    if (!FLayerForm || !FHost) return;
    FLayerForm->UpdateLayer(FHost->geometry(), FLayerBorder, FLayerBmp);
}

// --- dragging ---

bool TLumSkinPlayForm::UseSystemMoves() const {
    if (FSystemMoves) return *FSystemMoves;
    // Wayland refuses windows that place themselves; the compositor moves them instead.
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// Begins a move or resize from a left press. The platform is asked first where system moves apply;
// if it takes the drag, FDragging stays false and DragStep has nothing to do. Otherwise the
// starting state is recorded for the manual drag.
void TLumSkinPlayForm::DragStart(QPoint ClientPoint, QPoint ScreenPoint) {
    if (!FHost) return;
    const int code = HitTest(ClientPoint);
    if (FMaximized && !((code == htRight && FSkinFormKind == fkMain) ||
                        (code == htLeft && FSkinFormKind == fkWeb)))
        return;
    // A window that does not stretch is moved by a press on any part, its borders included.
    const int hit = FStretchable ? code : htClient;
    if (UseSystemMoves() && FHost->windowHandle()) {
        QWindow* w = FHost->windowHandle();
        if (hit == htClient) {
            if (w->startSystemMove()) {
                ++FDragCounts.SystemMoves;
                return;
            }
            ++FDragCounts.Refused;
        } else if (hit >= htLeft && hit <= htBottomRight) {
            Qt::Edges edges;
            if (IsLeftCode(hit)) edges |= Qt::LeftEdge;
            if (IsRightCode(hit)) edges |= Qt::RightEdge;
            if (IsTopCode(hit)) edges |= Qt::TopEdge;
            if (IsBottomCode(hit)) edges |= Qt::BottomEdge;
            if (w->startSystemResize(edges)) {
                ++FDragCounts.SystemResizes;
                return;
            }
            ++FDragCounts.Refused;
        } else {
            // A press on no band starts nothing. On the manual path the same code is recorded, but
            // DragStep ignores it.
            return;
        }
        // Refused (no pointer press the compositor knows of, or no support): the drag runs
        // here, so a resize still works and a move does what the platform lets it do.
    }
    ++FDragCounts.Manual;
    FDragging = true;
    // The release may go to a control that keeps it to itself: watch the whole application
    // for it while the drag lasts, so the window never stays glued to the pointer.
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
    FPressPoint = ScreenPoint;
    // Each step starts again from these bounds and the press point rather than from the last
    // position, so snapping and size limits do not add up: pulling back past a limit returns the
    // window to the pointer.
    FPressBounds = TBounds::From(FHost->geometry());
    FPartnerBounds.reset();
    if (FSkinFormKind == fkMain || FSkinFormKind == fkWeb) {
        TLumSkinPlayForm* p = FSkinFormKind == fkMain ? SkinForms(fkWeb) : SkinForms(fkMain);
        // The partner's bounds are taken even while it is hidden. DragStep also asks Partner(),
        // which requires it to be visible, before it uses them.
        if (p && p != this && p->HostForm())
            FPartnerBounds = TBounds::From(p->HostForm()->geometry());
    }
    // Fixed for the whole drag; the pointer may cross into other bands without changing what is
    // being resized.
    FHitCode = hit;
}

void TLumSkinPlayForm::DragEnd() {
    // One release can reach this twice, through the application's filter and through the host's
    // own, so the filter is removed only while a drag is running.
    if (FDragging) {
        if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
    }
    FDragging = false;
}

void TLumSkinPlayForm::WatchDragEnd(QEvent* Event) {
    switch (Event->type()) {
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) DragEnd();
            break;
        case QEvent::MouseMove:
            // A move without the left button means its release was lost on the way.
            if (!(static_cast<QMouseEvent*>(Event)->buttons() & Qt::LeftButton)) DragEnd();
            break;
        default:
            break;
    }
}

void TLumSkinPlayForm::DragStep(QPoint P) {
    if (!FDragging || !FHost) return;
    int code = FHitCode;
    if (FMaximized && !((code == htRight && FSkinFormKind == fkMain) ||
                        (code == htLeft && FSkinFormKind == fkWeb)))
        code = htNowhere;
    TLumSkinPlayForm* partner = Partner();
    // Both are needed: a partner that is visible now, and its bounds from the time of the press.
    // If it is hidden during the drag, the host carries on alone.
    const bool withPartner = partner && FPartnerBounds.has_value();
    // The owner can veto a move, and is asked again at each step; resizes are not put to it.
    if (code == htClient && BeforeMouseMove) {
        bool canDrag = true;
        BeforeMouseMove(this, canDrag);
        if (!canDrag) code = htNowhere;
    }
    const QRect waRect = WorkArea();
    const TBounds wa = TBounds::From(waRect);
    TBounds R = FPressBounds;
    TBounds Q = withPartner ? *FPartnerBounds : TBounds{};

    if (code == htClient) {
        int dx = P.x() - FPressPoint.x();
        int dy = P.y() - FPressPoint.y();
        // The pair snaps by its outer edges: fkMain lies on the left and fkWeb on the right, so
        // the far edge is taken from the partner.
        const int left = (FSkinFormKind == fkWeb && withPartner) ? Q.Left : R.Left;
        const int right = (FSkinFormKind == fkMain && withPartner) ? Q.Right : R.Right;
        // With the left edge at 300, the work area at 0 and the pointer moved by -295, the edge
        // would land at 5; that is under 10, so dx becomes -300. The right edge is tested
        // afterwards with the adjusted dx and wins if both are near.
        if (std::abs(left + dx - wa.Left) < kSnapDistance) dx = wa.Left - left;
        if (std::abs(right + dx - wa.Right) < kSnapDistance) dx = wa.Right - right;
        if (std::abs(R.Top + dy - wa.Top) < kSnapDistance) dy = wa.Top - R.Top;
        if (std::abs(R.Bottom + dy - wa.Bottom) < kSnapDistance) dy = wa.Bottom - R.Bottom;
        auto shift = [&](TBounds& b) {
            b.Left += dx;
            b.Right += dx;
            b.Top += dy;
            b.Bottom += dy;
        };
        shift(R);
        shift(Q);
        MoveForms(R, withPartner ? &Q : nullptr);
        return;
    }
    if (code < htLeft || code > htBottomRight) return;

    QSize minSize, maxSize;
    SizeLimits(minSize, maxSize);
    QSize pMin, pMax;
    if (withPartner) partner->SizeLimits(pMin, pMax);
    int px = P.x();
    int py = P.y();
    if (IsLeftCode(code)) {
        if (std::abs(px - wa.Left) <= kSnapDistance) px = wa.Left;
        // A positive c widens the window to the left. The limited change, not the pointer, moves
        // the edge, so the right side stays put when a limit is reached.
        int c = ClampDelta(R.Width(), FPressPoint.x() - px, minSize.width(), maxSize.width());
        if (FSkinFormKind == fkWeb && withPartner) {
            // The left edge of fkWeb is the right edge of fkMain, so what one gains the other
            // gives up. If fkWeb wants 40 and fkMain can shrink by only 25, cp is -25 and c
            // becomes 25, and the two edges stay together.
            const int cp = ClampDelta(Q.Width(), -c, pMin.width(), pMax.width());
            Q.Right += cp;
            c = -cp;
        }
        R.Left -= c;
    }
    if (IsTopCode(code)) {
        if (std::abs(py - wa.Top) < kSnapDistance) py = wa.Top;
        int c = ClampDelta(R.Height(), FPressPoint.y() - py, minSize.height(), maxSize.height());
        // The pair keeps a common top, so the change must also suit the partner's height limits.
        if (withPartner) c = ClampDelta(Q.Height(), c, pMin.height(), pMax.height());
        R.Top -= c;
        Q.Top = R.Top;
    }
    if (IsRightCode(code)) {
        if (std::abs(px - wa.Right) < kSnapDistance) px = wa.Right;
        int c = ClampDelta(R.Width(), px - FPressPoint.x(), minSize.width(), maxSize.width());
        if (FSkinFormKind == fkMain && withPartner) {
            // The mirror case: fkMain grows by what fkWeb can give. Pulling 40 against an fkWeb
            // 210 wide with a minimum of 200 gives c = 10, and its left edge follows by 10.
            c = -ClampDelta(Q.Width(), -c, pMin.width(), pMax.width());
            Q.Left += c;
        }
        R.Right += c;
    }
    if (IsBottomCode(code)) {
        if (std::abs(py - wa.Bottom) < kSnapDistance) py = wa.Bottom;
        int c = ClampDelta(R.Height(), py - FPressPoint.y(), minSize.height(), maxSize.height());
        if (withPartner) c = ClampDelta(Q.Height(), c, pMin.height(), pMax.height());
        R.Bottom += c;
        Q.Bottom = R.Bottom;
    }
    // At a limit or while snapped the bounds often stay the same; skipping these steps avoids
    // needless repaints.
    if (R == TBounds::From(FHost->geometry())) return;
    MoveForms(R, withPartner ? &Q : nullptr);
    FHost->repaint();
    if (withPartner) partner->HostForm()->repaint();
}

// Gathers the new geometries of all windows first and applies them together, so that the host, its
// layer and its partner do not drift apart during a drag. Q is null when there is no partner to
// move.
void TLumSkinPlayForm::MoveForms(const TBounds& R, const TBounds* Q) {
    TDeferBatch batch;
    batch.Add(FHost, R.ToRect());
    if (FLayerForm && FLayerForm->isVisible()) {
        // The layer window is larger than the host by the border on each side.
        batch.Add(FLayerForm, R.ToRect().marginsAdded(FLayerBorder));
    }
    if (Q) {
        if (TLumSkinPlayForm* p = Partner()) batch.Add(p->HostForm(), Q->ToRect());
    }
    auto apply = [&batch] {
        for (const auto& [window, geometry] : batch.Items()) {
            if (window && window->geometry() != geometry) window->setGeometry(geometry);
        }
    };
    try {
        // Called before any window of the batch is moved, with the batch at hand. If the handler
        // throws, the moves collected so far are still made before the exception goes on.
        if (OnDeferFormPos) OnDeferFormPos(this, FHitCode, batch);
    } catch (...) {
        apply();
        throw;
    }
    apply();
}

// --- the host's events ---

bool TLumSkinPlayForm::eventFilter(QObject* Watched, QEvent* Event) {
    // Other objects arrive here only through the filter on the application, which is installed for
    // the length of a manual drag. They are merely watched for its end and their events go on as
    // usual.
    if (Watched != FHost) {
        if (FDragging) WatchDragEnd(Event);
        return QObject::eventFilter(Watched, Event);
    }
    switch (Event->type()) {
        case QEvent::Paint: {
            {
                // The inner block ends this painter before the form's own paint handler opens one;
                // Qt does not allow two active painters on one widget.
                QPainter canvas(FHost);
                DrawSkin(canvas, FHost->width(), FHost->height());
            }
            return false;  // the form's own painting follows
        }
        case QEvent::Resize:
            // Comes first because it may resize the host again; the layer and region below then
            // read the final size.
            EnforceMinimumSize();
            if (FStretchable) {
                UpdateLayer();
                BuildRegion(FHost->width(), FHost->height());
            }
            return false;
        case QEvent::Move:
            if (FLayerForm) UpdateLayer();
            return false;
        case QEvent::ScreenChangeInternal:
            UpdateLayer();
            return false;
        case QEvent::MouseMove: {
            auto* me = static_cast<QMouseEvent*>(Event);
            if (FDragging) WatchDragEnd(Event);
            // Tested again because WatchDragEnd may just have ended the drag; the same move then
            // only updates the cursor.
            if (FDragging) {
                DragStep(me->globalPosition().toPoint());
            } else {
                BorderFeedback(me->position().toPoint());
            }
            return false;
        }
        case QEvent::MouseButtonPress: {
            auto* me = static_cast<QMouseEvent*>(Event);
            if (me->button() == Qt::LeftButton) {
                DragStart(me->position().toPoint(), me->globalPosition().toPoint());
            }
            return false;
        }
        case QEvent::MouseButtonRelease: {
            auto* me = static_cast<QMouseEvent*>(Event);
            if (me->button() == Qt::LeftButton) DragEnd();
            return false;
        }
        case QEvent::Show:
            if (FLayerForm) FLayerForm->show();
            return false;
        case QEvent::Hide:
            if (FLayerForm) FLayerForm->hide();
            return false;
        default:
            return false;
    }
}

}  // namespace celdomo

namespace celdomo {

bool TLumSkinPlayForm::ApplySkin(bool AMiniMode, uint32_t AAdjustColor, bool ASetRect) {
    // Set ahead of the early returns, so a window of kind fkSelf, or one whose skin has no element
    // for it, is left stretchable.
    FStretchable = true;
    // A window of its own kind keeps the look its form gave it.
    if (FSkinFormKind == fkSelf) return true;
    if (FSkinManager == nullptr) return false;
    // Indexed by TSkinFormKind, so the names must keep the order of the enum. Only fkMain has a
    // compact variant, chosen below.
    static const char* const kElements[kSkinFormKindCount] = {
        "",        "playerForm", "lyricForm",  "equalizerForm",
        "webForm", "MsgForm",    "DialogForm", "PopupForm"};
    const std::string element =
        FSkinFormKind == fkMain && AMiniMode ? "miniForm" : kElements[FSkinFormKind];
    const TSkinElementReader reader(*FSkinManager, "", element, AAdjustColor);
    if (!reader.Exists()) return false;

    // The old layer window goes before the new skin is read, and a new one is made further down
    // only if this skin has a layer picture. Without ASetRect the present one is kept.
    if (ASetRect) FreeLayerForm();
    // Pictures missing from the skin leave the window without them; the title and glyph take
    // the adjust hue (the reader recolours every picture, magenta left alone).
    FGlyph = reader.Picture("Image");
    FTitleBmp = reader.Picture("Title");
    FLayerBmp = reader.Picture("LayerForm", false);
    if (!FLayerBmp.isNull()) {
        const QRect border = reader.Rect("LayerBorder");
        FLayerBorder =
            QMargins(border.left(), border.top(), border.right() + 1, border.bottom() + 1);
    }
    switch (FSkinFormKind) {
        case fkMain:
            FStretchable = !AMiniMode;
            break;
        case fkLRC:
        case fkWeb:
        case fkMsg:
        case fkDialog:
            FStretchable = true;
            // Read for these kinds only; fkMain stretches around the point given through
            // SetSeparatePoint.
            FSeparatePoint = QPoint(reader.Integer("SeperateX", 0), reader.Integer("SeperateY", 0));
            break;
        default:
            FStretchable = false;
            break;
    }
    if (ASetRect && FHost != nullptr && !FGlyph.isNull()) {
        FHost->resize(FGlyph.size());
        // Called directly because the Resize handler rebuilds the shape only for stretchable
        // windows, and no event comes at all when the size is unchanged.
        BuildRegion(FGlyph.width(), FGlyph.height());
        if (!FLayerBmp.isNull()) CreateLayerForm();
    }
    // Runs with the new pictures and size in place, but before the skin's window colour is set, so
    // that colour overrides one the handler puts in the host's palette.
    if (OnChangeSkin) OnChangeSkin(this, AMiniMode, SkinColor(AAdjustColor), ASetRect);
    if (FHost != nullptr) {
        // The skin's colour is a window-system colour number: red in the low byte.
        const int colour = reader.Integer("color", 0);
        QPalette colours = FHost->palette();
        // For example 33023 is 0x0080FF: red 255, green 128, blue 0.
        colours.setColor(QPalette::Window,
                         QColor(colour & 0xFF, colour >> 8 & 0xFF, colour >> 16 & 0xFF));
        FHost->setPalette(colours);
        FHost->update();
    }
    return true;
}

}  // namespace celdomo
