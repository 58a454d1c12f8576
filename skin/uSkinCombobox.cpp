#include "skin/uSkinCombobox.h"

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
    Canvas.fillRect(0, 0, w, 1, border);
    Canvas.fillRect(0, h - 1, w, 1, border);
    Canvas.fillRect(0, 0, 1, h, border);
    Canvas.fillRect(w - 1, 0, 1, h, border);
    Canvas.fillRect(QRect(QPoint(w - 20, 1), QPoint(w - 2, h - 2)), Qt::white);
    if (FArrowButtonPic.isNull()) return;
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
