/*
 * Draws a picture-based slider and turns pointer drags and key steps into a position between 0 and
 * Max. Pointer events meet in MoveTo and accepted keys in MoveByUser; both clamp the wanted
 * position, let DoChanging veto it, store it and then raise OnChanged. SliderRect maps the
 * position back to pixels and serves both painting and hit testing, so the two agree. Setters
 * store a value and request a repaint without raising change events. ApplySkin fills the same
 * fields from a skin element and has to set the orientation before the slider picture.
 */
#include "skin/uLumSkinTrackBar.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cstdint>

#include "skin/uLumAccessible.h"
#include "skin/uLumSkinRead.h"
#include "skin/uLumUtils.h"

namespace celdomo {

namespace {

// a × b ÷ c rounded to the nearest integer, halves away from zero; 0 for c = 0.
int MulDiv(int a, int b, int c) {
    if (c == 0) return 0;
    // The product is formed in 64 bits because two large int values can overflow 32.
    const int64_t num = static_cast<int64_t>(a) * b;
    const int64_t half = (c > 0 ? c : -c) / 2;
    // Division truncates toward zero, so half the divisor is added on the side of the sign: 5 ×
    // 183 ÷ 100 gives (915 + 50) / 100 = 9, and -5 gives -9.
    const int64_t q = num >= 0 ? (num + half) / c : (num - half) / c;
    return static_cast<int>(q);
}

}  // namespace

TLumSkinTrackBar::TLumSkinTrackBar(QWidget* Parent) : QWidget(Parent) {
    resize(183, 9);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt does not erase the background for this attribute, so paintEvent has to cover the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    InstallSkinAccessibility();
}

// The inner max keeps the upper bound from falling below 0, which std::clamp does not permit; with
// a negative Max every value becomes 0.
int TLumSkinTrackBar::Clamp(int Value) const { return std::clamp(Value, 0, std::max(0, FMax)); }

void TLumSkinTrackBar::SetSliderImage(const QImage& Value) {
    FSliderImage = Value;
    if (!Value.isNull()) {
        // There is no separate loading step here, so the frame size is taken at once.
        FSliderWidth = Value.width() / 4;
        FSliderHeight = Value.height();
        // Only the size across the bar follows the picture; the length stays as it was. The
        // current orientation picks the axis, so it must be set beforehand. A null picture leaves
        // the sizes alone.
        if (FOrientation == trHorizontal) {
            resize(width(), Value.height());
        } else {
            resize(Value.width() / 4, height());
        }
    }
    update();
}

void TLumSkinTrackBar::SetProgressFill(const QImage& Value) {
    FProgressFill = Value;
    update();
}

void TLumSkinTrackBar::SetFulFill(const QImage& Value) {
    FFulFill = Value;
    update();
}

void TLumSkinTrackBar::SetOrientation(TTrackBarOrientation Value) {
    if (FOrientation == Value) return;
    FOrientation = Value;
    update();
}

void TLumSkinTrackBar::SetMax(int Value) {
    FMax = Value;
    update();
}

void TLumSkinTrackBar::SetPosition(int Value) {
    Value = Clamp(Value);
    // Compared after clamping, so an out-of-range value that lands on the current position causes
    // no repaint.
    if (FDragging || Value == FPosition) return;
    FPosition = Value;
    update();
}

void TLumSkinTrackBar::SetSelStart(int Value) {
    Value = Clamp(Value);
    if (Value == FSelStart) return;
    FSelStart = Value;
    update();
}

void TLumSkinTrackBar::SetSelEnd(int Value) {
    Value = Clamp(Value);
    if (Value == FSelEnd) return;
    FSelEnd = Value;
    update();
}

QRect TLumSkinTrackBar::SliderRect() const {
    // Guards the divisions below; an empty range parks the slider at the origin.
    if (FMax <= 0) return QRect(0, 0, FSliderWidth, height());
    if (FOrientation == trHorizontal) {
        // The slider's left edge travels over the width minus one frame, so the slider ends flush
        // at Max. With width 183, frame 30, Max 100 and position 50 it is 153 × 50 / 100 = 76,
        // rounded down.
        const int x =
            static_cast<int>(static_cast<int64_t>(width() - FSliderWidth) * FPosition / FMax);
        return QRect(x, 0, FSliderWidth, height());
    }
    const int y =
        static_cast<int>(static_cast<int64_t>(height() - FSliderHeight) * FPosition / FMax);
    return QRect(0, y, width(), FSliderHeight);
}

int TLumSkinTrackBar::SliderFrame() const {
    // Pressed wins over hovered. A disabled bar shows frame 0 even while the flags are still set.
    if (isEnabled() && FPressed) return 2;
    if (isEnabled() && FHot) return 1;
    return 0;
}

void TLumSkinTrackBar::DoChanging(int NewPos, bool& Allow) {
    if (OnChanging) OnChanging(this, NewPos, Allow);
}

void TLumSkinTrackBar::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    // The buffer is sized in device pixels but carries the ratio, so all drawing below uses widget
    // coordinates and stays sharp on scaled displays. The inner scope ends its painter before the
    // buffer is copied to the widget.
    QImage buffer(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    buffer.setDevicePixelRatio(ratio);
    buffer.fill(Qt::transparent);
    {
        QPainter canvas(&buffer);
        PaintParentBackground(canvas, this);
        const QRect slider = SliderRect();
        const int right = slider.left() + slider.width();
        if (FOrientation == trHorizontal) {
            if (FPosition < FSelEnd && !FFulFill.isNull()) {
                // Scales SelEnd to a pixel column: 80 of 100 on a bar 183 wide gives 146. A full
                // SelEnd would give 183 and is pulled back by one to 182.
                int end = MulDiv(FSelEnd, width(), FMax);
                if (end == width()) --end;
                const int h = FFulFill.height();
                DrawNinePart(canvas, QRect(right, (height() - h) / 2, end - right, h), FFulFill,
                             QPoint(0, 0));
            }
            if (!FProgressFill.isNull()) {
                const int h = FProgressFill.height();
                DrawNinePart(canvas, QRect(0, (height() - h) / 2, right, h), FProgressFill,
                             QPoint(FProgressFill.width() / 2, 0));
            }
        } else if (!FProgressFill.isNull()) {
            // An upright bar is filled from the slider's top down to the bottom edge, and FFulFill
            // is not drawn.
            const int w = FProgressFill.width();
            DrawNinePart(canvas, QRect((width() - w) / 2, slider.top(), w, height() - slider.top()),
                         FProgressFill, QPoint(0, FProgressFill.height() / 2));
        }
        if (!FSliderImage.isNull()) {
            const int fw = FSliderImage.width() / 4;
            const int fh = FSliderImage.height();
            const int frame = SliderFrame();
            if (FOrientation == trHorizontal) {
                DrawPiece(canvas, slider.left(), (height() - fh) / 2, fw, fh, FSliderImage,
                          frame * fw, 0, fw, fh);
            } else {
                DrawPiece(canvas, (width() - fw) / 2, slider.top(), fw, fh, FSliderImage,
                          frame * fw, 0, fw, fh);
            }
        }
        if (hasFocus()) DrawFocusRing(canvas, slider);
    }
    QPainter(this).drawImage(0, 0, buffer);
}

void TLumSkinTrackBar::mousePressEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    if (Event->button() == Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
        const QRect slider = SliderRect();
        if (slider.contains(p)) {
            // Remembering where the slider was gripped keeps it from jumping under the pointer on
            // the first move.
            FGrabPoint = p - slider.topLeft();
            FDragging = true;
        } else {
            // A press beside the slider puts the slider's middle under the pointer at once.
            FGrabPoint = QPoint(FSliderWidth / 2, FSliderHeight / 2);
            // Must be set before MoveTo, which otherwise returns before changing the position.
            FDragging = true;
            MoveTo(p, Event->modifiers());
        }
        FPressed = true;
        repaint();
    }
    // Raised last, so after a press beside the slider the handler already sees the position that
    // MoveTo accepted.
    if (OnMouseDown) OnMouseDown(this, Event->button(), Event->modifiers(), p.x(), p.y());
    Event->accept();
}

// Qt sends the second press of a double click here instead of to mousePressEvent. It is reported
// as OnMouseDown but starts no drag.
void TLumSkinTrackBar::mouseDoubleClickEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    if (OnMouseDown) OnMouseDown(this, Event->button(), Event->modifiers(), p.x(), p.y());
    Event->accept();
}

void TLumSkinTrackBar::mouseMoveEvent(QMouseEvent* Event) {
    MoveTo(Event->position().toPoint(), Event->modifiers());
}

void TLumSkinTrackBar::MoveTo(QPoint Point, Qt::KeyboardModifiers Shift) {
    if (OnMouseMove) OnMouseMove(this, Shift, Point.x(), Point.y());
    // Hover is judged against the slider's place before this move and is updated even when nothing
    // is being dragged.
    const bool hot = SliderRect().contains(Point);
    if (hot != FHot) {
        FHot = hot;
        repaint();
    }
    if (!FDragging || FMax <= 0) return;
    int p = 0;
    if (FOrientation == trHorizontal) {
        const int track = width() - FSliderWidth;
        // Inverse of SliderRect. Pressing at x = 100 with a grip of 15 on a track of 153 and Max
        // 100 gives 85 × 100 / 153 = 55. Points beyond the ends give values outside the range,
        // which Clamp then corrects.
        p = track == 0
                ? 0
                : static_cast<int>(static_cast<int64_t>(Point.x() - FGrabPoint.x()) * FMax / track);
    } else {
        const int track = height() - FSliderHeight;
        p = track == 0
                ? 0
                : static_cast<int>(static_cast<int64_t>(Point.y() - FGrabPoint.y()) * FMax / track);
    }
    p = Clamp(p);
    // Moves too small to change the position raise no change events and leave the hint as it is.
    if (p == FPosition) return;
    bool allow = true;
    DoChanging(p, allow);
    if (allow) {
        // Stored before OnChanged, so a handler reading Position() gets the new value.
        FPosition = p;
        if (OnChanged) OnChanged(this);
        update();
    }
    if (FShowTrack) {
        // After a veto this is still the old position. The handler receives the text by reference
        // and may replace it.
        QString text = QString::number(FPosition);
        if (OnShowTrack) OnShowTrack(this, text);
        FLastTrackText = text;
        QToolTip::showText(mapToGlobal(Point), text, this);
    }
}

void TLumSkinTrackBar::mouseReleaseEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    // FDragging is still set while this handler runs, so a SetPosition call made from it is
    // ignored.
    if (OnMouseUp) OnMouseUp(this, Event->button(), Event->modifiers(), p.x(), p.y());
    if (FDragging) {
        FDragging = false;
        update();
    }
    FPressed = false;
    repaint();
}

void TLumSkinTrackBar::leaveEvent(QEvent*) {
    FHot = false;
    repaint();
}

void TLumSkinTrackBar::changeEvent(QEvent* Event) {
    if (Event->type() == QEvent::EnabledChange) update();
    QWidget::changeEvent(Event);
}

void TLumSkinTrackBar::focusInEvent(QFocusEvent*) { update(); }
void TLumSkinTrackBar::focusOutEvent(QFocusEvent*) { update(); }

// The down and up events are raised even when the position does not change. FDragging stays false
// throughout, so unlike in a real drag, SetPosition works from the handlers.
void TLumSkinTrackBar::MoveByUser(int NewPosition) {
    const QPoint middle = SliderRect().center();
    if (OnMouseDown) OnMouseDown(this, Qt::NoButton, Qt::NoModifier, middle.x(), middle.y());
    const int p = Clamp(NewPosition);
    if (p != FPosition) {
        bool allow = true;
        DoChanging(p, allow);
        if (allow) {
            FPosition = p;
            if (OnChanged) OnChanged(this);
            update();
            // Tells screen readers the new value; it is sent only after an accepted move.
            QAccessibleValueChangeEvent changed(this, FPosition);
            QAccessible::updateAccessibility(&changed);
        }
    }
    const QPoint after = SliderRect().center();
    if (OnMouseUp) OnMouseUp(this, Qt::NoButton, Qt::NoModifier, after.x(), after.y());
}

void TLumSkinTrackBar::keyPressEvent(QKeyEvent* Event) {
    // Keys do not move the slider during a drag, so they cannot compete with the pointer.
    if (FDragging || !isEnabled()) {
        QWidget::keyPressEvent(Event);
        return;
    }
    // Upright bars have 0 at the top, so Up moves the slider up; lying bars grow to the right
    // and with Up, as sliders usually do.
    const std::optional<int> target =
        Keys.Target(Event->key(), FPosition, FMax, FOrientation == trVertical ? -1 : 1);
    if (!target) {
        // The base class ignores the key, which lets the parent widget handle it.
        QWidget::keyPressEvent(Event);
        return;
    }
    Event->accept();
    MoveByUser(*target);
}

}  // namespace celdomo

namespace celdomo {

// Returns false, leaving the bar untouched, when there is no manager or the element does not
// exist.
bool TLumSkinTrackBar::ApplySkin(bool AMiniMode, uint32_t AAdjustColor, bool ASetRect) {
    if (FSkinManager == nullptr) return false;
    std::string section = "equalizerForm";
    std::string element = "EQGain";
    switch (FSkinTrackBarKind) {
        case tkVolume:
            section = AMiniMode ? "miniForm" : "playerForm";
            element = "volume";
            break;
        case tkProgress:
            section = AMiniMode ? "miniForm" : "playerForm";
            element = "progress";
            break;
        case tkBalance:
            element = "Balance";
            break;
        case tkSurround:
            element = "Surround";
            break;
        case tkPreamp:
            element = "Preamp";
            break;
        default:
            break;
    }
    const TSkinElementReader reader(*FSkinManager, section, element, AAdjustColor);
    if (!reader.Exists()) return false;
    // The preamp and the equaliser bands always stand upright.
    const bool vertical =
        FSkinTrackBarKind >= tkPreamp || SkinTextToBool(reader.String("vertical", "false"));
    SetOrientation(vertical ? trVertical : trHorizontal);
    SetSliderImage(reader.Picture("thumbimage"));
    SetProgressFill(reader.Picture("fillimage"));
    SetFulFill(reader.Picture("FulFill"));
    // Placed after the pictures so that the skin's rectangle overrides the resize done by
    // SetSliderImage.
    if (ASetRect) {
        QRect place = reader.Rect("position");
        if (FSkinTrackBarKind >= tkEQGain2) {
            // The bands share one rectangle, each shifted right by its distance from the first. A
            // kind three above tkEQGain1 is band 4 and, with an Interval of 20, moves by 60.
            const int band = FSkinTrackBarKind - tkEQGain1 + 1;
            place.translate(reader.Integer("Interval", 0) * (band - 1), 0);
        }
        // A rectangle without width or height is skipped, and the bar keeps its present geometry.
        if (place.isValid()) setGeometry(place);
    }
    SetSkinAnchors(this, reader.Integer("AnchorLeft", 1) != 0,
                   reader.Integer("AnchorRight", 1) != 0);
    update();
    return true;
}

}  // namespace celdomo
