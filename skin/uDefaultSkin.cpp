#include "skin/uDefaultSkin.h"

#include <QDir>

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

}  // namespace celdomo::DefaultSkin
