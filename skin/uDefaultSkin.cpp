#include "skin/uDefaultSkin.h"

#include <QDir>
#include <QPainter>

#include "skin/uLumUtils.h"

// The resources live in this static library; naming them here keeps the linker from dropping
// them.
static void InitDefaultSkinResources() { Q_INIT_RESOURCE(celdomo_default_skin); }

namespace celdomo::DefaultSkin {

namespace {
void EnsureResources() {
    static const bool done = [] {
        InitDefaultSkinResources();
        return true;
    }();
    (void)done;
}
}  // namespace

QImage Picture(const QString& Name) {
    EnsureResources();
    QImage img(QStringLiteral(":/skin/") + Name + QStringLiteral(".png"));
    return img;
}

QStringList Names() {
    EnsureResources();
    QStringList names;
    const QStringList files = QDir(QStringLiteral(":/skin"))
                                  .entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    for (const QString& f : files) names << f.chopped(4);
    return names;
}

void PaintTrackGroove(QPainter& Canvas, const QRect& BarGeometry) {
    static const QImage groove = Picture(QStringLiteral("trackGroove"));
    if (groove.isNull() || BarGeometry.width() < 6) return;
    const QRect r(BarGeometry.left() + 3,
                  BarGeometry.top() + (BarGeometry.height() - groove.height()) / 2,
                  BarGeometry.width() - 6, groove.height());
    DrawNinePart(Canvas, r, groove, QPoint(groove.width() / 2, 0));
}

}  // namespace celdomo::DefaultSkin
