/*
 * Composes the frame picture in memory when the owner reports its geometry; paint events then only
 * copy that stored picture onto the translucent window.
 */
#include "skin/uLayerForm.h"

#include <QPainter>

#include "skin/uLumUtils.h"

namespace celdomo {

TLayerForm::TLayerForm(QWidget* Owner)
    : QWidget(Owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                         Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setEnabled(false);
}

void TLayerForm::UpdateLayer(const QRect& OwnerGeometry, const QMargins& Border,
                             const QImage& Layer) {
    // An owner of 100 x 50 at (10, 10) with borders of 5 gives a window of 110 x 60 at (5, 5).
    const QRect place = OwnerGeometry.marginsAdded(Border);
    setGeometry(place);
    QImage picture(place.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    if (!Layer.isNull() && !place.isEmpty()) {
        QPainter canvas(&picture);
        DrawNinePart(canvas, picture.rect(), Layer, QPoint(Layer.width() / 2, Layer.height() / 2));
    }
    FPicture = picture;
    update();
}

void TLayerForm::paintEvent(QPaintEvent*) {
    QPainter canvas(this);
    // Source mode replaces the window's pixels, alpha included, instead of blending over them.
    canvas.setCompositionMode(QPainter::CompositionMode_Source);
    canvas.drawImage(0, 0, FPicture);
}

}  // namespace celdomo
