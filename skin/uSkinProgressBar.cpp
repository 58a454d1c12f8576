/*
 * Composes a progress bar off-screen from stretched slices of one glyph image, then cuts one
 * colour out of the result before it reaches the widget. The setters store state and request a
 * redraw; paintEvent has RenderBar build the bar from that state and does the cut-out itself.
 * Without a glyph nothing is painted.
 */
#include "skin/uSkinProgressBar.h"

#include <QPainter>
#include <cstdint>

#include "skin/uLumAccessible.h"
#include "skin/uLumUtils.h"

namespace celdomo {
namespace {
constexpr int kPieceRows = 17;

// An opaque stretching copy: the pieces keep every pixel, the transparent colour is cut out
// of the finished bar as a whole.
void CopyPiece(QPainter& Canvas, const QRect& Dest, const QImage& Glyph, const QRect& Src) {
    if (Dest.width() <= 0 || Dest.height() <= 0) return;
    DrawPicturePart(Canvas, Dest, Glyph, Src);
}
}  // namespace

TSkinProgressBar::TSkinProgressBar(QWidget* Parent) : QWidget(Parent) {
    QFont font({QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei"),
                QStringLiteral("Noto Sans CJK SC")});
    font.setPointSize(9);
    font.setBold(true);
    setFont(font);
    // RenderBar reads the percentage's colour back from this palette entry, so a later palette
    // change recolours the text.
    QPalette p = palette();
    p.setColor(QPalette::WindowText, QColor(104, 145, 163));
    setPalette(p);
    InstallSkinAccessibility();
}

void TSkinProgressBar::SetMax(int Value) {
    // Refusing values below 2 keeps FMax usable as the divisor in Text and RenderBar.
    if (Value == FMax || Value <= 1) return;
    FMax = Value;
    update();
}

void TSkinProgressBar::SetPosition(int Value) {
    if (Value == FPosition) return;
    FPosition = Value < 0 ? 0 : Value > FMax ? FMax : Value;
    // Unlike update(), repaint() paints before returning, so progress shows even while the
    // caller's loop keeps the event loop waiting.
    repaint();
}

void TSkinProgressBar::SetShowText(bool Value) {
    FShowText = Value;
    update();
}

void TSkinProgressBar::SetGlyph(const QImage& Value) {
    FGlyph = Value;
    update();
}

QString TSkinProgressBar::Text() const {
    // In 64 bits: a bar counting bytes passes 2^31 / 100 long before its end.
    return QStringLiteral("%1%").arg((static_cast<int64_t>(FPosition) * 100 + 50) / FMax);
}

QImage TSkinProgressBar::RenderBar() const {
    const int w = width();
    const int h = height();
    const qreal ratio = devicePixelRatioF();
    QImage bar(QSize(w, h) * ratio, QImage::Format_ARGB32);
    bar.setDevicePixelRatio(ratio);
    bar.fill(Qt::black);
    if (FGlyph.isNull() || w <= 0 || h <= 0) return bar;
    // The glyph may be shorter than the pieces' 17 rows; its own rows then fill the height.
    const int rows = std::min(kPieceRows, FGlyph.height());
    // First column after the fill: width 102 at 50 of 100 gives 100 * 50 / 100 + 1 = 51, so
    // columns 1 to 50 are filled and 51 to 100 empty. The product is 64-bit because width times a
    // large position can exceed an int.
    const int filledRight = static_cast<int>(static_cast<int64_t>(w - 2) * FPosition / FMax) + 1;
    QPainter canvas(&bar);
    canvas.setCompositionMode(QPainter::CompositionMode_Source);
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
    CopyPiece(canvas, QRect(0, 0, 3, h), FGlyph, QRect(0, 0, 3, rows));
    CopyPiece(canvas, QRect(w - 3, 0, 3, h), FGlyph, QRect(4, 0, 3, rows));
    // Drawn after the caps, the two runs cover columns 1 to w - 2. At position 0 or Max one run
    // has zero width and CopyPiece skips it.
    CopyPiece(canvas, QRect(1, 0, filledRight - 1, h), FGlyph, QRect(7, 0, 1, rows));
    CopyPiece(canvas, QRect(filledRight, 0, w - 1 - filledRight, h), FGlyph, QRect(3, 0, 1, rows));
    canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (FShowText) {
        canvas.setFont(font());
        canvas.setPen(palette().color(QPalette::WindowText));
        canvas.drawText(QRect(0, 0, w, h), Qt::AlignCenter | Qt::TextSingleLine, Text());
    }
    return bar;
}

void TSkinProgressBar::paintEvent(QPaintEvent*) {
    if (FGlyph.isNull()) return;
    QImage bar = RenderBar();
    // Matching is exact and covers the whole bar, text included. The loops count device pixels,
    // which outnumber the widget's on a scaled display.
    const QRgb transparent = bar.pixel(0, bar.height() - 1);
    for (int y = 0; y < bar.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(bar.scanLine(y));
        for (int x = 0; x < bar.width(); ++x) {
            if (line[x] == transparent) line[x] = 0;
        }
    }
    QPainter(this).drawImage(0, 0, bar);
}

}  // namespace celdomo
