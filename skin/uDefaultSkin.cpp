#include "skin/uDefaultSkin.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPainter>

#include "skin/uLumUtils.h"

// The resources live in this static library; naming them here keeps the linker from dropping
// them.
static void InitDefaultSkinResources() {
    Q_INIT_RESOURCE(celdomo_default_skin);
    Q_INIT_RESOURCE(celdomo_default_skin_en);
}

namespace celdomo::DefaultSkin {

namespace {
void EnsureResources() {
    static const bool done = [] {
        InitDefaultSkinResources();
        return true;
    }();
    (void)done;
}

QString& LanguageStore() {
    static QString language = QStringLiteral("zh");
    return language;
}

// The resource path of a picture without ".png": the language's own when it has one.
QString PicturePath(const QString& Name, const QString& Language) {
    if (Language != QLatin1String("zh")) {
        const QString own = QStringLiteral(":/skin/") + Language + QLatin1Char('/') + Name;
        if (QFile::exists(own + QStringLiteral(".png"))) return own;
    }
    return QStringLiteral(":/skin/") + Name;
}
}  // namespace

QString Language() { return LanguageStore(); }

void SetLanguage(const QString& Value) {
    LanguageStore() = Value.isEmpty() ? QStringLiteral("zh") : Value;
}

QImage Picture(const QString& Name) {
    EnsureResources();
    // One image per picture and language, so its finer copy stays paired with it.
    static QHash<QString, QImage> cache;
    const QString key = LanguageStore() + QLatin1Char('/') + Name;
    const auto found = cache.constFind(key);
    if (found != cache.constEnd()) return found.value();
    const QString path = PicturePath(Name, LanguageStore());
    const QImage img(path + QStringLiteral(".png"));
    if (!img.isNull()) SetHiResPicture(img, QImage(path + QStringLiteral("@2x.png")));
    cache.insert(key, img);
    return img;
}

QStringList Names() {
    EnsureResources();
    QStringList names;
    const QStringList files = QDir(QStringLiteral(":/skin"))
                                  .entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    for (const QString& f : files) {
        if (!f.endsWith(QLatin1String("@2x.png"))) names << f.chopped(4);
    }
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
