#pragma once
#include <QImage>
#include <QMargins>
#include <QWidget>

namespace celdomo {

// A companion window that surrounds a skinned window with a per-pixel-alpha frame. Borderless,
// disabled, never activated and never hit by the pointer; its owner places and paints it.
// Threading: user-interface thread only.
class TLayerForm : public QWidget {
    Q_OBJECT
public:
    explicit TLayerForm(QWidget* Owner);

    // Places the window around Owner's geometry, widened by Border on each side, and builds its
    // picture: transparent, with Layer drawn nine-part (split at its middle) over the whole size.
    void UpdateLayer(const QRect& OwnerGeometry, const QMargins& Border, const QImage& Layer);
    const QImage& Picture() const { return FPicture; }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    QImage FPicture;
};

}  // namespace celdomo
