#pragma once
#include <QColor>
#include <QComboBox>
#include <QImage>
#include <functional>

namespace celdomo {

// A drop-down list with a flat one-pixel border and a three-state bitmap arrow button
// (18 x 18 frames: 0 normal with magenta transparent, 1 pointer over the box, 2 list open or
// pressed), painted over the standard box after its own painting. With the focus the border is
// drawn in the focus ring colour.
// Threading: user-interface thread only.
class TSkinCustomComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TSkinCustomComboBox(QWidget* Parent = nullptr);

    // An invalid colour means the control's own background colour.
    QColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(const QColor& Value);
    const QImage& ArrowButtonPic() const { return FArrowButtonPic; }
    void SetArrowButtonPic(const QImage& Value);
    // Kept for the owner; not used in drawing.
    QColor FArrowColor = Qt::black;
    QColor FButtonColor;
    QString FCustomProperty;

    // Asked before the custom drawing; setting Continue to false keeps the standard look.
    std::function<void(QObject* Sender, bool& Continue)> OnPaint;

    // The arrow frame the next paint shows: 2 dropped down, else 1 hot, else 0.
    int ArrowFrame() const { return FDroppedDown ? 2 : FHot ? 1 : 0; }
    bool Hot() const { return FHot; }
    bool DroppedDown() const { return FDroppedDown; }
    bool Focused() const { return FFocused; }

    void showPopup() override;
    void hidePopup() override;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void enterEvent(QEnterEvent* Event) override;
    void leaveEvent(QEvent* Event) override;

private:
    void DrawSkinFrame(QPainter& Canvas);

    QColor FBorderColor = Qt::black;
    QImage FArrowButtonPic;
    bool FHot = false;
    bool FDroppedDown = false;
    bool FFocused = false;
};

class TSkinComboBox : public TSkinCustomComboBox {
    Q_OBJECT
public:
    using TSkinCustomComboBox::TSkinCustomComboBox;
};

}  // namespace celdomo
