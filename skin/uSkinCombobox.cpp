/*
 * Paints a flat border and a picture arrow over a standard Qt combo box. Qt draws the box first,
 * then DrawSkinFrame covers the style's frame line and arrow area. The popup, focus, mouse and
 * hover handlers call the base class, record the state in flags and mostly ask for a repaint.
 */
#include "skin/uSkinCombobox.h"

#include <cmath>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "skin/uLumUtils.h"

namespace celdomo {
namespace {
constexpr int kArrowFrame = 18;
}

TSkinCustomComboBox::TSkinCustomComboBox(QWidget* Parent) : QComboBox(Parent) {
    setEditable(false);
    setFrame(false);
    // DrawSkinFrame puts the arrow at the right edge, so the layout must not follow a
    // right-to-left application.
    setLayoutDirection(Qt::LeftToRight);
    setMaxVisibleItems(8);
    FButtonColor = QApplication::palette().color(QPalette::Button);
}

void TSkinCustomComboBox::SetBorderColor(const QColor& Value) {
    FBorderColor = Value;
    update();
}

void TSkinCustomComboBox::SetArrowButtonPic(const QImage& Value) {
    FArrowButtonPic = Value;
    update();
}

void TSkinCustomComboBox::showPopup() {
    // Raised before the list opens and dropped after it closes, so the flag covers the whole time
    // in between.
    FDroppedDown = true;
    update();
    QComboBox::showPopup();
}

void TSkinCustomComboBox::hidePopup() {
    QComboBox::hidePopup();
    FDroppedDown = false;
    update();
}

void TSkinCustomComboBox::paintEvent(QPaintEvent* Event) {
    // Has to run first, as the skin frame is meant to lie on top of it.
    QComboBox::paintEvent(Event);
    QPainter canvas(this);
    DrawSkinFrame(canvas);
}

void TSkinCustomComboBox::focusInEvent(QFocusEvent* Event) {
    QComboBox::focusInEvent(Event);
    FFocused = true;
    update();
}

void TSkinCustomComboBox::focusOutEvent(QFocusEvent* Event) {
    QComboBox::focusOutEvent(Event);
    FFocused = false;
    update();
}

void TSkinCustomComboBox::mousePressEvent(QMouseEvent* Event) {
    QComboBox::mousePressEvent(Event);
    if (Event->button() == Qt::LeftButton) FDroppedDown = true;
    update();
}

void TSkinCustomComboBox::enterEvent(QEnterEvent* Event) {
    QComboBox::enterEvent(Event);
    FHot = true;
    update();
}

void TSkinCustomComboBox::leaveEvent(QEvent* Event) {
    QComboBox::leaveEvent(Event);
    FHot = false;  // the arrow keeps its look until the next paint
}

void TSkinCustomComboBox::DrawSkinFrame(QPainter& Canvas) {
    bool proceed = true;
    if (OnPaint) OnPaint(this, proceed);
    if (!proceed) return;
    const int w = width();
    const int h = height();
    // With the focus the border is the focus ring.
    const QColor border = hasFocus()               ? FocusRingColor()
                          : FBorderColor.isValid() ? FBorderColor
                                                   : palette().color(QPalette::Base);
    Canvas.setPen(Qt::NoPen);
    // One pixel wide, its inner edge taken outward to a whole device pixel: on a screen of 1.5
    // device pixels per pixel a plain one-pixel strip leaves the style's frame line beside it.
    const double scale = std::abs(Canvas.deviceTransform().m11());
    // The transform's scale is 0 when the painter is turned by a quarter, so the widget's own
    // ratio stands in and the divisions below stay valid.
    const double ratio = scale > 0 ? scale : devicePixelRatioF();
    // At ratio 1.5 this is 2 / 1.5, exactly two device pixels. The far edges are floored to match:
    // for w = 100, 148.5 becomes 148, leaving device pixels 148 and 149.
    const double t = std::ceil(ratio) / ratio;
    const double right = std::floor((w - 1) * ratio) / ratio;
    const double bottom = std::floor((h - 1) * ratio) / ratio;
    Canvas.fillRect(QRectF(0, 0, w, t), border);
    Canvas.fillRect(QRectF(0, bottom, w, h - bottom), border);
    Canvas.fillRect(QRectF(0, 0, t, h), border);
    Canvas.fillRect(QRectF(right, 0, w - right, h), border);
    // Both corners are inclusive: for w = 100 this whitens columns 80 to 98, inside the border. It
    // runs before the picture test, so the style's arrow is hidden even when no picture is set.
    Canvas.fillRect(QRect(QPoint(w - 20, 1), QPoint(w - 2, h - 2)), Qt::white);
    if (FArrowButtonPic.isNull()) return;
    // Frames lie side by side in the picture, so frame 2 is read from x = 36.
    const int frame = ArrowFrame();
    if (frame == 0) {
        DrawPiece(Canvas, w - 19, 1, kArrowFrame, kArrowFrame, FArrowButtonPic, 0, 0, kArrowFrame,
                  kArrowFrame);
    } else {
        DrawPicturePart(Canvas, QRect(w - 19, 1, kArrowFrame, kArrowFrame), FArrowButtonPic,
                        QRect(frame * kArrowFrame, 0, kArrowFrame, kArrowFrame));
    }
}

}  // namespace celdomo
