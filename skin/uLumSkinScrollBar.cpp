/*
 * Draws and runs a scroll bar for both directions. Part rectangles are computed on demand from the
 * widget size, range, page size and position, so painting and hit testing share the same geometry.
 * A mouse press is resolved to a part, which scrolls by a step or page and repeats on a timer, or
 * starts a thumb drag. Those actions go through DoScroll, which calls OnScroll first and then
 * SetParams, where the position is stored and OnChange raised. The skinned subclass only supplies
 * the artwork.
 */
#include "skin/uLumSkinScrollBar.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "skin/uLumAccessible.h"
#include "skin/uLumSkinRead.h"
#include "skin/uLumUtils.h"

namespace celdomo {
namespace {

// Serves both as the shortest thumb and as the shortest track that shows one, so the thumb never
// outgrows its track.
constexpr int kMinThumb = 8;
// A held button or page area acts at once on the press, again after 400 ms, then every 60 ms.
constexpr int kFirstRepeatMs = 400;
constexpr int kRepeatMs = 60;
// How far the pointer may stray from a dragged thumb before the position snaps back.
constexpr int kTrackAcross = 136;
constexpr int kTrackAlong = 34;

// Column in the three-column artwork: 0 normal, 1 hot, 2 pressed. Pressed wins over hot.
int StateColumn(bool Hot, bool Pressed) { return Pressed ? 2 : Hot ? 1 : 0; }

}  // namespace

TLumCustomScrollBar::TLumCustomScrollBar(QWidget* Parent)
    : QWidget(Parent),
      FScrollBarSize(QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent)) {
    // Without tracking, Qt sends moves only while a button is held, and the hot part would not
    // follow the pointer.
    setMouseTracking(true);
    InstallSkinAccessibility();
    FRepeatTimer.setSingleShot(false);
    connect(&FRepeatTimer, &QTimer::timeout, this, [this] { RepeatAction(); });
    resize(FScrollBarSize, 100);
}

void TLumCustomScrollBar::SetKind(TScrollBarKind Value) {
    if (Value == FKind) return;
    FKind = Value;
    update();
}

// Sets the button length and the length of a thumb without a page size; the widget itself is not
// resized. Zero and negative values are ignored.
void TLumCustomScrollBar::SetScrollBarSize(int Value) {
    if (Value == FScrollBarSize || Value <= 0) return;
    FScrollBarSize = Value;
    update();
}

// Height of the middle piece of the thumb artwork that is drawn unscaled; 0 means there is none.
void TLumCustomScrollBar::SetCenterSliderSize(int Value) {
    if (Value < 0) return;
    FCenterSliderSize = Value;
    update();
}

void TLumCustomScrollBar::SetBackBmp(const QImage& Value) {
    FBackBmp = Value;
    update();
}

void TLumCustomScrollBar::SetBtnBmp(const QImage& Value) {
    FBtnBmp = Value;
    update();
}

void TLumCustomScrollBar::SetSliderBmp(const QImage& Value) {
    FSliderBmp = Value;
    update();
}

// The single place where range and position change. A bad range throws before a field is touched,
// while a position outside the range is clamped silently. OnChange fires only when the position
// differs, which includes a shrunken range pushing it inward, and it runs after the fields are
// stored, so a handler reads the new state.
void TLumCustomScrollBar::SetParams(int AMin, int AMax, int APageSize, int APosition) {
    if (AMax < AMin || AMax < APageSize) throw EScrollBarError("Scrollbar property out of range");
    const int position = std::clamp(APosition, AMin, AMax);
    const bool geometryChanged = AMin != FMin || AMax != FMax || APageSize != FPageSize;
    FMin = AMin;
    FMax = AMax;
    FPageSize = std::max(0, APageSize);
    if (position != FPosition) {
        FPosition = position;
        // A position change also enables a bar that was disabled.
        setEnabled(true);
        update();
        if (OnChange) OnChange(this);
    } else if (geometryChanged) {
        update();
    }
}

int TLumCustomScrollBar::Length() const { return FKind == sbVertical ? height() : width(); }
int TLumCustomScrollBar::Breadth() const { return FKind == sbVertical ? width() : height(); }

int TLumCustomScrollBar::ButtonLength() const {
    // On a short bar the two buttons share the length: with a size of 17 and a length of 20, each
    // gets 10 and no track is left.
    return std::max(0, std::min(FScrollBarSize, Length() / 2));
}

int TLumCustomScrollBar::TrackLength() const { return std::max(0, Length() - 2 * ButtonLength()); }

// The thumb takes the page's share of the range: for 0 to 99, a page of 10 and a track of 200, it
// is 10 * 200 / 100 = 20 long. A result of 0 means no thumb, as when the range holds a single
// value. The 64-bit arithmetic keeps large ranges from overflowing.
int TLumCustomScrollBar::ThumbLength() const {
    const int track = TrackLength();
    if (track < kMinThumb || FMax == FMin) return 0;
    if (FPageSize > 0) {
        const int64_t span = static_cast<int64_t>(FMax) - FMin + 1;
        const int thumb = static_cast<int>(
            std::min<int64_t>(track, static_cast<int64_t>(FPageSize) * track / span));
        return std::max(kMinThumb, thumb);
    }
    return std::min(FScrollBarSize, track);
}

int TLumCustomScrollBar::ThumbOffset() const {
    const int thumb = ThumbLength();
    if (thumb == 0) return 0;
    const int64_t room = TrackLength() - thumb;
    if (FPageSize > 0) {
        // Number of steps the thumb can travel, as the last page starts at Max - Page + 1. In the
        // example above d is 90 and the room 180, so position 45 gives offset 90. Positions from
        // 91 to 99 are legal and leave the thumb at the end.
        const int64_t d = static_cast<int64_t>(FMax) - FMin - FPageSize + 1;
        if (d <= 0) return 0;
        return static_cast<int>(room * std::min<int64_t>(FPosition - FMin, d) / d);
    }
    // The divisor cannot be zero here, because equal limits already gave a thumb length of 0.
    return static_cast<int>(room * (static_cast<int64_t>(FPosition) - FMin) /
                            (static_cast<int64_t>(FMax) - FMin));
}

// Inverse of ThumbOffset, rounded to the nearest position: with 90 steps over 180 pixels, offset
// 90 gives 45 and offset 100 gives 50. A thumb that fills its track has no room to move and yields
// the minimum, which also avoids a division by zero.
int TLumCustomScrollBar::PositionFromThumbOffset(int Offset) const {
    const int room = TrackLength() - ThumbLength();
    if (room <= 0) return FMin;
    const int64_t n = FPageSize > 0 ? static_cast<int64_t>(FMax) - FMin - FPageSize + 1
                                    : static_cast<int64_t>(FMax) - FMin;
    return FMin + static_cast<int>(std::lround(static_cast<double>(n) * Offset / room));
}

QRect TLumCustomScrollBar::AlongRect(int Start, int Size) const {
    if (Size <= 0) return {};
    return FKind == sbVertical ? QRect(0, Start, width(), Size) : QRect(Start, 0, Size, height());
}

// Without a thumb the page areas are empty too, so a press on the bare track hits no part and does
// nothing.
QRect TLumCustomScrollBar::PartRect(TScrollPart Part) const {
    const int button = ButtonLength();
    const int thumb = ThumbLength();
    const int thumbStart = TrackStart() + ThumbOffset();
    switch (Part) {
        case TScrollPart::UpButton:
            return AlongRect(0, button);
        case TScrollPart::DownButton:
            return AlongRect(Length() - button, button);
        case TScrollPart::Thumb:
            return thumb > 0 ? AlongRect(thumbStart, thumb) : QRect();
        case TScrollPart::PageUp:
            return thumb > 0 ? AlongRect(TrackStart(), ThumbOffset()) : QRect();
        case TScrollPart::PageDown:
            return thumb > 0 ? AlongRect(thumbStart + thumb, Length() - button - thumbStart - thumb)
                             : QRect();
        case TScrollPart::None:
            break;
    }
    return {};
}

TScrollPart TLumCustomScrollBar::PartAt(QPoint Point) const {
    if (!rect().contains(Point)) return TScrollPart::None;
    for (TScrollPart part : {TScrollPart::UpButton, TScrollPart::DownButton, TScrollPart::Thumb,
                             TScrollPart::PageUp, TScrollPart::PageDown}) {
        if (PartRect(part).contains(Point)) return part;
    }
    return TScrollPart::None;
}

// OnScroll runs before the position is stored. The second clamp reads the limits again, so the
// result still fits if the handler has changed the range.
void TLumCustomScrollBar::DoScroll(TScrollCode Code, int NewPosition) {
    int position = std::clamp(NewPosition, FMin, FMax);
    if (OnScroll) OnScroll(this, Code, position);
    SetParams(FMin, FMax, FPageSize, std::clamp(position, FMin, FMax));
}

// Steps may run past the range, since DoScroll clamps them. The thumb and None have no action of
// their own.
void TLumCustomScrollBar::ActOnPart(TScrollPart Part) {
    switch (Part) {
        case TScrollPart::UpButton:
            DoScroll(scLineUp, FPosition - FSmallChange);
            break;
        case TScrollPart::DownButton:
            DoScroll(scLineDown, FPosition + FSmallChange);
            break;
        case TScrollPart::PageUp:
            DoScroll(scPageUp, FPosition - FLargeChange);
            break;
        case TScrollPart::PageDown:
            DoScroll(scPageDown, FPosition + FLargeChange);
            break;
        default:
            break;
    }
}

void TLumCustomScrollBar::RepeatAction() {
    // Replaces the longer first delay; the timer keeps running until the button is released.
    FRepeatTimer.setInterval(kRepeatMs);
    // Repetition pauses while the pointer is off the pressed part.
    if (PartAt(FLastPoint) == FPressedPart) ActOnPart(FPressedPart);
}

// The margins follow the bar's direction: a vertical bar 17 by 200 tracks x from -136 to 152 and y
// from -34 to 233.
bool TLumCustomScrollBar::InTrackingArea(QPoint Point) const {
    const QRect area =
        FKind == sbVertical
            ? rect().adjusted(-kTrackAcross, -kTrackAlong, kTrackAcross, kTrackAlong)
            : rect().adjusted(-kTrackAlong, -kTrackAcross, kTrackAlong, kTrackAcross);
    return area.contains(Point);
}

void TLumCustomScrollBar::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton || !isEnabled()) return;
    FLastPoint = Event->position().toPoint();
    FPressedPart = PartAt(FLastPoint);
    FPositionAtPress = FPosition;
    if (FPressedPart == TScrollPart::Thumb) {
        const int along = FKind == sbVertical ? FLastPoint.y() : FLastPoint.x();
        // Distance from the thumb's start to the pointer. The drag subtracts it, so a thumb
        // grabbed 5 pixels in stays 5 pixels under the pointer and does not jump on the first
        // move.
        FGrabOffset = along - TrackStart() - ThumbOffset();
    } else if (FPressedPart != TScrollPart::None) {
        ActOnPart(FPressedPart);
        FRepeatTimer.start(kFirstRepeatMs);
    }
    update();
}

void TLumCustomScrollBar::mouseMoveEvent(QMouseEvent* Event) {
    // Stored on each move because RepeatAction compares this point with the pressed part when the
    // timer fires.
    FLastPoint = Event->position().toPoint();
    if (FPressedPart == TScrollPart::Thumb && (Event->buttons() & Qt::LeftButton)) {
        if (!FUnlimitedTracking && !InTrackingArea(FLastPoint)) {
            // The press stays active, so returning to the area picks the drag up again at the
            // pointer.
            DoScroll(scTrack, FPositionAtPress);
            return;
        }
        const int along = FKind == sbVertical ? FLastPoint.y() : FLastPoint.x();
        const int offset =
            std::clamp(along - FGrabOffset - TrackStart(), 0, TrackLength() - ThumbLength());
        DoScroll(scTrack, PositionFromThumbOffset(offset));
        return;
    }
    const TScrollPart hot = PartAt(FLastPoint);
    if (hot != FHotPart) {
        FHotPart = hot;
        update();
    }
}

void TLumCustomScrollBar::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton || FPressedPart == TScrollPart::None) return;
    FRepeatTimer.stop();
    const TScrollPart part = FPressedPart;
    // Cleared before the handlers run, so a repaint or callback from them no longer sees a pressed
    // part. A released thumb reports scPosition, then scEndScroll follows for whichever part was
    // pressed.
    FPressedPart = TScrollPart::None;
    if (part == TScrollPart::Thumb) DoScroll(scPosition, FPosition);
    int position = FPosition;
    if (OnScroll) OnScroll(this, scEndScroll, position);
    update();
}

void TLumCustomScrollBar::leaveEvent(QEvent* Event) {
    QWidget::leaveEvent(Event);
    if (FHotPart != TScrollPart::None) {
        FHotPart = TScrollPart::None;
        update();
    }
}

void TLumCustomScrollBar::changeEvent(QEvent* Event) {
    QWidget::changeEvent(Event);
    // A disabled bar is drawn without its thumb and with normal buttons, so the look depends on
    // this state.
    if (Event->type() == QEvent::EnabledChange) update();
}

void TLumCustomScrollBar::paintEvent(QPaintEvent*) {
    if (width() <= 0 || height() <= 0) return;
    QPainter painter(this);
    if (FKind == sbVertical) {
        PaintVertical(painter);
        return;
    }
    // The horizontal bar is the vertical drawing turned a quarter turn counter-clockwise, so the
    // up button becomes the left one.
    QImage vertical(height(), width(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels; clearing it keeps them from showing through where the
    // artwork is transparent.
    vertical.fill(Qt::transparent);
    {
        QPainter v(&vertical);
        PaintVertical(v);
    }
    QImage turned;
    RotateBitmap90(turned, vertical, vertical.rect());
    painter.drawImage(0, 0, turned);
}

// Draws in upright coordinates whatever the kind is: breadth runs along x and length along y. For
// a horizontal bar the caller passes a canvas with width and height swapped.
void TLumCustomScrollBar::PaintVertical(QPainter& Canvas) {
    const int breadth = Breadth();
    const int length = Length();
    const int button = ButtonLength();
    const bool enabled = isEnabled();
    const int thumb = enabled ? ThumbLength() : 0;
    const int thumbStart = TrackStart() + ThumbOffset();

    // Page areas, or the whole track when there is no thumb.
    const auto back = [&](int start, int size) {
        // A thumb resting against a button leaves no page area on that side.
        if (size <= 0) return;
        if (!FBackBmp.isNull())
            DrawPiece(Canvas, 0, start, breadth, size, FBackBmp, 0, 0, FBackBmp.width(), 1);
        else
            Canvas.fillRect(0, start, breadth, size, QColor(0xE8, 0xEE, 0xF5));
    };
    if (thumb > 0) {
        back(TrackStart(), thumbStart - TrackStart());
        back(thumbStart + thumb, length - button - thumbStart - thumb);
    } else {
        // Covers the full length, as the buttons are painted over its ends afterwards.
        back(0, length);
    }

    const auto buttonState = [&](TScrollPart part) {
        if (!enabled) return 0;
        return StateColumn(FHotPart == part, FPressedPart == part);
    };
    for (int row = 0; row < 2; ++row) {
        const TScrollPart part = row == 0 ? TScrollPart::UpButton : TScrollPart::DownButton;
        const int start = row == 0 ? 0 : length - button;
        if (button <= 0) continue;
        if (!FBtnBmp.isNull()) {
            // The button artwork is a grid of three state columns and two rows, up above down. In
            // a picture of 51 by 34 the cells are 17 by 17, and the pressed down button starts at
            // (34, 17).
            const int cw = FBtnBmp.width() / 3;
            const int ch = FBtnBmp.height() / 2;
            DrawPiece(Canvas, 0, start, breadth, button, FBtnBmp, buttonState(part) * cw, row * ch,
                      cw, ch);
        } else {
            const int state = buttonState(part);
            Canvas.fillRect(0, start, breadth, button,
                            state == 2   ? QColor(0x9F, 0xB4, 0xCC)
                            : state == 1 ? QColor(0xC6, 0xD4, 0xE4)
                                         : QColor(0xD6, 0xE0, 0xEC));
        }
    }

    if (thumb <= 0) return;
    const int state =
        StateColumn(FHotPart == TScrollPart::Thumb || FPressedPart == TScrollPart::Thumb,
                    FPressedPart == TScrollPart::Thumb);
    if (FSliderBmp.isNull()) {
        Canvas.fillRect(1, thumbStart, std::max(1, breadth - 2), thumb,
                        state == 2 ? QColor(0x6F, 0x8C, 0xB0) : QColor(0x8F, 0xA8, 0xC6));
        return;
    }
    // One frame of the thumb artwork, widened to the bar's breadth when they differ, then drawn
    // as a top cap stretched at its last row, an unscaled centre and a bottom cap stretched at
    // its first row.
    const int fw = FSliderBmp.width() / 3;
    const int fh = FSliderBmp.height();
    if (fw <= 0 || fh <= 0) return;
    QImage frame = FSliderBmp.copy(state * fw, 0, fw, fh);
    // Only the width is scaled; the height stays fh, so the cap and centre rows computed below
    // still match the frame.
    if (fw != breadth && breadth > 0) frame = frame.scaled(breadth, fh);
    const int centre =
        FCenterSliderSize > 0 && FCenterSliderSize <= fh && thumb >= FCenterSliderSize
            ? FCenterSliderSize
            : 0;
    // With a frame 31 high, a centre of 10 and a thumb of 50, the caps are 10 and 11 rows and are
    // stretched to 20 pixels each. The centre is dropped when it is taller than the frame or the
    // thumb.
    const int topCap = std::max(1, (fh - centre) / 2);
    const int bottomCap = std::max(1, fh - centre - topCap);
    const int topPart = (thumb - centre) / 2;
    // Taken as the remainder, so an odd pixel goes to the lower part and the three parts add up to
    // exactly the thumb length.
    const int bottomPart = thumb - centre - topPart;
    const QRect frameRect(0, 0, frame.width(), fh);
    if (topPart > 0) {
        const QRect src(0, 0, frame.width(), std::min(topCap, fh));
        DrawNinePartFrom(Canvas, QRect(0, thumbStart, breadth, topPart), frame,
                         QPoint(0, src.height() - 1), src & frameRect);
    }
    if (centre > 0) {
        DrawPiece(Canvas, 0, thumbStart + topPart, breadth, centre, frame, 0, topCap, frame.width(),
                  centre);
    }
    if (bottomPart > 0) {
        const QRect src(0, fh - bottomCap, frame.width(), bottomCap);
        DrawNinePartFrom(Canvas, QRect(0, thumbStart + topPart + centre, breadth, bottomPart),
                         frame, QPoint(0, src.top()), src & frameRect);
    }
}

// ---------------------------------------------------------------------------------------------

TLumSkinScrollBar::TLumSkinScrollBar(QWidget* Parent) : TLumCustomScrollBar(Parent) {}

// Without a manager or the element it reports false and keeps the current look. If the element
// exists but a picture is missing or unreadable, that picture becomes null and painting falls back
// to flat colours.
bool TLumSkinScrollBar::ApplySkin(bool, uint32_t AAdjustColor, bool) {
    if (FSkinManager == nullptr) return false;
    const TSkinElementReader element(*FSkinManager, "Common", "scrollbar", AAdjustColor);
    if (!element.Exists()) return false;
    SetSliderBmp(element.Picture("ScrollbarSlider"));
    SetBtnBmp(element.Picture("ScrollbarButton"));
    SetBackBmp(element.Picture("ScrollbarBG"));
    SetCenterSliderSize(element.Integer("CenterSliderSize", 0));
    return true;
}

}  // namespace celdomo
