/*
 * Paints skin pictures, gradients and focus rings through QPainter, recolours pictures, and
 * answers small geometry questions about controls and picture shapes. Picture drawing funnels into
 * Blit: DrawPiece and the nine-part routines first clear the key pixels of a picture without
 * alpha, and Blit then chooses between the picture and its finer copy by the canvas's ratio. Two
 * pieces of state outlive a call, the store of finer copies and the focus ring colour. Pair a
 * picture with SetHiResPicture after its last change and before drawing it, since changed image
 * data no longer finds its entry.
 */
#include "skin/uLumUtils.h"

#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <vector>

#include "skin/uDefaultSkin.h"
#include "skin/uLumAssert.h"

namespace celdomo {

namespace {

constexpr int kMaxRegionRects = 10000;

// Device pixels per pixel of what the canvas paints on, its own scaling included.
double CanvasRatio(const QPainter& Canvas) {
    // Screen ratio and painter scale multiply: a ratio of 2 under a world scale of 0.5 gives 1.0,
    // and the ordinary picture is drawn. The absolute value keeps a mirrored canvas, whose m11 is
    // negative, from looking like a small one.
    const QPaintDevice* device = Canvas.device();
    const double ratio = device != nullptr ? device->devicePixelRatio() : 1.0;
    return ratio * std::abs(Canvas.worldTransform().m11());
}

// Compares colour only. The top byte must stay out of it, because QColor::rgb() reports opaque
// alpha while a pixel's own top byte may differ.
bool SameRgb(QRgb a, QRgb b) { return (a & 0xFFFFFFu) == (b & 0xFFFFFFu); }

// The part Src of a picture without alpha, with its key pixels made transparent, ready for
// alpha compositing.
QImage KeyedCopy(const QImage& Picture, const QRect& Src, QColor AKey) {
    QImage out = Picture.copy(Src).convertToFormat(QImage::Format_ARGB32);
    const QRgb key = AKey.rgb();
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            // Zero clears the alpha along with the colour, so source-over compositing leaves the
            // canvas untouched here.
            if (SameRgb(line[x], key)) line[x] = 0;
        }
    }
    return out;
}

// Draws Src of an already composable picture into Dest, unscaled or stretched by nearest pixel.
// On a canvas of more than one device pixel per pixel the picture's finer copy is drawn when it
// has one (HiRes: the same picture, Factor times the size, already composable).
void Blit(QPainter& Canvas, const QRect& Dest, const QImage& Picture, const QRect& Src,
          const QImage* HiRes = nullptr) {
    if (Dest.width() <= 0 || Dest.height() <= 0 || Src.width() <= 0 || Src.height() <= 0) return;
    if (HiRes != nullptr && CanvasRatio(Canvas) > 1.0) {
        // Src is given in Picture's pixels, so it is scaled to the finer copy: with a copy twice
        // as wide, Src (3, 0, 10, 5) reads (6, 0, 20, 10). Dest stays as it is, which keeps the
        // layout the same on every screen.
        const double f = static_cast<double>(HiRes->width()) / Picture.width();
        Canvas.drawImage(QRectF(Dest), *HiRes,
                         QRectF(Src.x() * f, Src.y() * f, Src.width() * f, Src.height() * f));
        return;
    }
    Canvas.drawImage(Dest, Picture, Src);
}

// The finer copies by the picture data they belong to: ready for compositing (keyed when the
// picture has no alpha), and as drawn.
struct THiRes {
    QImage Composable;
    QImage Raw;
};

// The key is QImage::cacheKey(), which plain copies share and which changes once the pixels are
// modified. Inserting may move the entries, so don't keep a pointer into the store across
// SetHiResPicture.
QHash<qint64, THiRes>& HiResStore() {
    static QHash<qint64, THiRes> store;
    return store;
}

// One colour channel at position t on the hue circle, where p is the lowest and q the highest
// value: it rises during the first sixth, holds q up to a half, falls until two thirds and then
// stays at p. Callers pass h and h ± 1/3 with h in 0..1, so a single wrap by 1 is enough.
double HueToRgb(double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 1.0 / 2) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

// Alpha is carried over from Pixel. A grey has saturation 0, for which HslToRgb ignores the hue,
// so greys keep their colour.
QRgb ReplaceHue(QRgb Pixel, int Hue) {
    THsl hsl = RgbToHsl(Pixel);
    hsl.H = Hue;
    return (Pixel & 0xFF000000u) | (HslToRgb(hsl) & 0xFFFFFFu);
}

bool IsBlack(QColor c) { return (c.rgb() & 0xFFFFFFu) == 0; }

}  // namespace

bool Is32Bit(const QImage& Picture) { return Picture.hasAlphaChannel(); }

void DrawPiece(QPainter& Canvas, int X, int Y, int W, int H, const QImage& Picture, int SrcX,
               int SrcY, int SrcW, int SrcH, QColor AKey) {
    if (Picture.isNull()) return;
    // The zero sizes are filled in before the emptiness test, which would otherwise reject them.
    if (SrcW == 0) SrcW = W;
    if (SrcH == 0) SrcH = H;
    if (W <= 0 || H <= 0 || SrcW <= 0 || SrcH <= 0) return;
    const QRect src(SrcX, SrcY, SrcW, SrcH);
    Canvas.save();
    Canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
    Canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The stored copy was keyed with KeyColor(), so it can't stand in when the caller asks for
    // another key.
    const QImage* hi = AKey == KeyColor() ? HiResPicture(Picture) : nullptr;
    if (hi != nullptr && CanvasRatio(Canvas) > 1.0) {
        Blit(Canvas, QRect(X, Y, W, H), Picture, src, hi);
    } else if (Is32Bit(Picture)) {
        Blit(Canvas, QRect(X, Y, W, H), Picture, src);
    } else {
        // Only the needed part is copied and keyed, so the source from here on is the copy's own
        // rectangle and no longer src.
        const QImage keyed = KeyedCopy(Picture, src, AKey);
        Blit(Canvas, QRect(X, Y, W, H), keyed, keyed.rect());
    }
    Canvas.restore();
}

namespace {

// Expects Split in Picture's own coordinates and HiRes, if given, to show exactly the same part as
// Picture, because Blit derives the factor from the two widths.
void NinePart(QPainter& Canvas, const QRect& Dest, const QImage& Picture, QPoint Split,
              const QImage* HiRes) {
    if (Picture.isNull()) return;
    const int w = Picture.width();
    const int h = Picture.height();
    const int px = Split.x();
    const int py = Split.y();
    LUM_ASSERT(px >= 0 && px < w && py >= 0 && py < h);

    // One composable picture for all eight pieces: the 32-bit picture itself, or a copy of the
    // 24-bit one with its key pixels cleared.
    const QImage pic = Is32Bit(Picture) ? Picture : KeyedCopy(Picture, Picture.rect(), KeyColor());
    const int dl = Dest.left();
    const int dt = Dest.top();
    // Right and bottom are exclusive here, one past the last pixel, unlike QRect::right() and
    // bottom(). The pieces on those sides are placed by subtracting their size.
    const int dr = Dest.left() + Dest.width();
    const int db = Dest.top() + Dest.height();
    const int dw = Dest.width();
    const int dh = Dest.height();
    // Columns right of the split column and rows below the split row. With w = 10 and px = 4, a is
    // 5; a Dest 30 wide then gets 4 + 21 + 5 columns, the 21 being dw - w + 1.
    const int a = w - px - 1;
    const int b = h - py - 1;

    struct TPiece {
        QRect Src;
        QRect Dst;
    };
    const TPiece pieces[8] = {
        {QRect(0, 0, px, py), QRect(dl, dt, px, py)},
        {QRect(px + 1, 0, a, py), QRect(dr - a, dt, a, py)},
        {QRect(px, 0, 1, py + 1), QRect(dl + px, dt, dw - w + 1, py + 1)},
        {QRect(0, py + 1, px, b), QRect(dl, db - b, px, b)},
        {QRect(0, py, px + 1, 1), QRect(dl, dt + py, px + 1, dh - h + 1)},
        {QRect(px + 1, py + 1, a, b), QRect(dr - a, db - b, a, b)},
        {QRect(px + 1, py, a, 1), QRect(dr - a, dt + py, a, dh - h + 1)},
        {QRect(px, py + 1, 1, b), QRect(dl + px, db - b, dw - w + 1, b)},
    };
    Canvas.save();
    Canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
    Canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (const TPiece& p : pieces) {
        // The stretched pieces reach zero or negative size once Dest is smaller than the picture,
        // and a split on column or row 0 leaves empty edge pieces. Both are skipped.
        if (p.Dst.width() > 0 && p.Dst.height() > 0) Blit(Canvas, p.Dst, pic, p.Src, HiRes);
    }
    Canvas.restore();
}

}  // namespace

void DrawNinePart(QPainter& Canvas, const QRect& Dest, const QImage& Picture, QPoint Split) {
    NinePart(Canvas, Dest, Picture, Split, HiResPicture(Picture));
}

void DrawNinePartFrom(QPainter& Canvas, const QRect& Dest, const QImage& Picture, QPoint Split,
                      const QRect& SrcRect) {
    if (Picture.isNull() || SrcRect.isEmpty()) return;
    // The cut-out is a new image with its own cache key, so it has no finer copy in the store. The
    // matching part of the finer picture is therefore cut below and handed over directly.
    const QImage scratch = Picture.copy(SrcRect);
    const QImage* hi = HiResPicture(Picture);
    if (hi != nullptr) {
        // Exact, because SetHiResPicture accepts whole multiples only.
        const int f = hi->width() / Picture.width();
        const QImage hiScratch = hi->copy(
            QRect(SrcRect.x() * f, SrcRect.y() * f, SrcRect.width() * f, SrcRect.height() * f));
        NinePart(Canvas, Dest, scratch, Split - SrcRect.topLeft(), &hiScratch);
    } else {
        NinePart(Canvas, Dest, scratch, Split - SrcRect.topLeft(), nullptr);
    }
}

void DrawPicturePart(QPainter& Canvas, const QRect& Dest, const QImage& Picture, const QRect& Src) {
    if (Picture.isNull()) return;
    // HiResPicture would return the keyed version. Key pixels are to be drawn here, so the copy is
    // looked up directly and Raw is used.
    const auto found = HiResStore().constFind(Picture.cacheKey());
    Blit(Canvas, Dest, Picture, Src, found != HiResStore().constEnd() ? &found->Raw : nullptr);
}

void SetHiResPicture(const QImage& Picture, const QImage& HiRes) {
    // For a 16 x 16 picture, 32 x 32 passes, 40 x 40 fails on the remainder 8, and 32 x 30 fails
    // because the height isn't doubled too. A refused pair is ignored silently and an earlier
    // pairing stays in force.
    if (Picture.isNull() || HiRes.isNull() || HiRes.width() < Picture.width() ||
        HiRes.width() % Picture.width() != 0 ||
        HiRes.height() != HiRes.width() / Picture.width() * Picture.height()) {
        return;
    }
    THiRes entry;
    entry.Raw = HiRes;
    // Keying is done once here so that each later draw can composite the finer copy directly.
    entry.Composable = Is32Bit(Picture) ? HiRes : KeyedCopy(HiRes, HiRes.rect(), KeyColor());
    HiResStore().insert(Picture.cacheKey(), entry);
}

const QImage* HiResPicture(const QImage& Picture) {
    if (Picture.isNull()) return nullptr;
    const auto& store = HiResStore();
    const auto found = store.constFind(Picture.cacheKey());
    return found != store.constEnd() ? &found->Composable : nullptr;
}

void PaintParentBackground(QPainter& Canvas, const QWidget* Control) {
    if (!Control) return;
    QWidget* parent = Control->parentWidget();
    if (!parent) return;
    // The parent's own painting only: its other children (and this control) stay out, so a
    // control painting itself cannot recurse.
    Canvas.save();
    // geometry() is in the parent's coordinates, as the source region has to be. Leaving
    // DrawChildren out of the flags is what keeps the child widgets from being painted.
    parent->render(&Canvas, QPoint(0, 0), QRegion(Control->geometry()),
                   QWidget::DrawWindowBackground);
    Canvas.restore();
}

void RotateBitmap90(QImage& Target, const QImage& Source, const QRect& SrcRect) {
    // Parts of SrcRect outside the picture are cut off first, so the result can be smaller than
    // SrcRect asked for.
    const QRect src = SrcRect & Source.rect();
    if (src.isEmpty()) {
        Target = QImage();
        return;
    }
    const int sw = src.width();
    const int sh = src.height();
    QImage out(sh, sw,
               Source.format() == QImage::Format_Invalid ? QImage::Format_RGB32 : Source.format());
    if (out.format() == QImage::Format_Indexed8) out.setColorTable(Source.colorTable());
    for (int y = 0; y < sh; ++y) {
        for (int x = 0; x < sw; ++x) {
            // In a part 3 wide and 2 high, the top right pixel (2, 0) lands at (0, 0) of a result
            // 2 wide and 3 high.
            out.setPixel(y, sw - 1 - x, Source.pixel(src.left() + x, src.top() + y));
        }
    }
    // Assigned only after the last read, so Target and Source may be the same image.
    Target = out;
}

void GradientFillRect(QPainter& Canvas, const QRect& Rect, QColor StartColor, bool Horizontal,
                      QColor EndColor) {
    if (Rect.isEmpty()) return;
    if (StartColor == EndColor) {
        Canvas.fillRect(Rect, StartColor);
        return;
    }
    // One colour per line, interpolated in integers, so the ends are exactly the given colours.
    const int n = Horizontal ? Rect.width() : Rect.height();
    for (int i = 0; i < n; ++i) {
        // With n - 1 steps the last line reaches EndColor: 0 to 255 over three lines gives 0, 127,
        // 255. A single line would divide by zero without the max, and it takes StartColor.
        const int den = std::max(1, n - 1);
        auto mix = [&](int s, int e) { return s + (e - s) * i / den; };
        const QColor c(mix(StartColor.red(), EndColor.red()),
                       mix(StartColor.green(), EndColor.green()),
                       mix(StartColor.blue(), EndColor.blue()));
        if (Horizontal) {
            Canvas.fillRect(QRect(Rect.left() + i, Rect.top(), 1, Rect.height()), c);
        } else {
            Canvas.fillRect(QRect(Rect.left(), Rect.top() + i, Rect.width(), 1), c);
        }
    }
}

namespace {
QColor& FocusRingColorStore() {
    // Set up on first use, so the default skin's accent is read then and not during program start.
    static QColor colour = DefaultSkin::Accent();
    return colour;
}
}  // namespace

QColor FocusRingColor() { return FocusRingColorStore(); }

void SetFocusRingColor(const QColor& Value) {
    // An invalid colour is the way back to the default accent.
    FocusRingColorStore() = Value.isValid() ? Value : DefaultSkin::Accent();
}

void DrawFocusRing(QPainter& Canvas, const QRect& Rect) {
    // Below two pixels the opposite edges would fall on the same line.
    if (Rect.width() < 2 || Rect.height() < 2) return;
    const QColor c = FocusRingColor();
    Canvas.fillRect(QRect(Rect.left(), Rect.top(), Rect.width(), 1), c);
    Canvas.fillRect(QRect(Rect.left(), Rect.bottom(), Rect.width(), 1), c);
    // The sides leave out the top and bottom rows, so no corner is painted twice, which would show
    // with a translucent colour.
    Canvas.fillRect(QRect(Rect.left(), Rect.top() + 1, 1, Rect.height() - 2), c);
    Canvas.fillRect(QRect(Rect.right(), Rect.top() + 1, 1, Rect.height() - 2), c);
}

// Pure green gives d = 1 and h = 2, then 2 / 6 * 358 rounded to 119, with S = 255 and L = 128
// (127.5 rounded up). Greys skip the block, which would divide by zero, and report hue and
// saturation 0.
THsl RgbToHsl(QRgb Rgb) {
    const double r = qRed(Rgb) / 255.0;
    const double g = qGreen(Rgb) / 255.0;
    const double b = qBlue(Rgb) / 255.0;
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    const double l = (mx + mn) / 2;
    double h = 0;
    double s = 0;
    if (mx != mn) {
        const double d = mx - mn;
        s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
        if (mx == r) {
            // Adding 6 keeps the hue positive for reds that lean towards blue.
            h = (g - b) / d + (g < b ? 6 : 0);
        } else if (mx == g) {
            h = (b - r) / d + 2;
        } else {
            h = (r - g) / d + 4;
        }
        h /= 6;
    }
    return THsl{static_cast<int>(std::lround(h * 358)), static_cast<int>(std::lround(s * 255)),
                static_cast<int>(std::lround(l * 255))};
}

QRgb HslToRgb(const THsl& Hsl) {
    // Out-of-range fields are clamped, not wrapped, so a hue of 400 counts as 358.
    const double h = std::clamp(Hsl.H, 0, 358) / 358.0;
    const double s = std::clamp(Hsl.S, 0, 255) / 255.0;
    const double l = std::clamp(Hsl.L, 0, 255) / 255.0;
    double r = l;
    double g = l;
    double b = l;
    if (s > 0) {
        const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
        const double p = 2 * l - q;
        r = HueToRgb(p, q, h + 1.0 / 3);
        g = HueToRgb(p, q, h);
        b = HueToRgb(p, q, h - 1.0 / 3);
    }
    auto to8 = [](double v) { return std::clamp(static_cast<int>(std::lround(v * 255)), 0, 255); };
    return qRgb(to8(r), to8(g), to8(b));
}

void ChangeHue(QImage& Bitmap, QColor HueColor, QColor SkipColor) {
    if (IsBlack(HueColor) || Bitmap.isNull()) return;
    const int hue = RgbToHsl(HueColor.rgb()).H;
    if (Is32Bit(Bitmap)) {
        const QImage::Format original = Bitmap.format();
        // The hue arithmetic needs colours that aren't premultiplied by alpha, hence ARGB32 while
        // working and the original format again afterwards.
        QImage work = Bitmap.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < work.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(work.scanLine(y));
            for (int x = 0; x < work.width(); ++x) {
                if (qAlpha(line[x]) != 0) line[x] = ReplaceHue(line[x], hue);
            }
        }
        Bitmap = work.convertToFormat(original);
        return;
    }
    // Every format without alpha is worked on as 24-bit colour.
    QImage work = Bitmap.convertToFormat(QImage::Format_RGB32);
    const QRgb skip = SkipColor.rgb();
    for (int y = 0; y < work.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(work.scanLine(y));
        for (int x = 0; x < work.width(); ++x) {
            if (!SameRgb(line[x], skip)) line[x] = ReplaceHue(line[x], hue) | 0xFF000000u;
        }
    }
    // The bitmap leaves this branch as RGB32 whatever it was before. As its data is new, a finer
    // copy has to be recoloured separately and paired again.
    Bitmap = work;
}

QColor ChangeColorHue(QColor Color, QColor HueColor) {
    if (IsBlack(HueColor)) return Color;
    return QColor(ReplaceHue(Color.rgb(), RgbToHsl(HueColor.rgb()).H));
}

// Both geometries are relative to their parents, so the answer means something only for controls
// with the same parent.
bool ControlsAdjacent(const QWidget* A, const QWidget* B) {
    if (!A || !B) return false;
    const QRect a = A->geometry();
    const QRect b = B->geometry();
    // Exclusive right and bottom edges make touching neighbours compare equal: a control at 0 with
    // width 50 ends at 50, where the next one starts.
    const int aL = a.left(), aT = a.top(), aR = a.left() + a.width(), aB = a.top() + a.height();
    const int bL = b.left(), bT = b.top(), bR = b.left() + b.width(), bB = b.top() + b.height();
    // Two extents overlap or touch when their lengths together are at least as long as the span
    // covering both. Heights 20 at tops 0 and 20 give 40 >= 40; with the second at 21 it is 40 >=
    // 41 and fails.
    const bool verticalTouch = a.height() + b.height() >= std::max(aB, bB) - std::min(aT, bT);
    const bool horizontalTouch = a.width() + b.width() >= std::max(aR, bR) - std::min(aL, bL);
    const bool sideShared = aL == bL || aL == bR || aR == bL || aR == bR;
    const bool lidShared = aT == bT || aT == bB || aB == bT || aB == bB;
    return (verticalTouch && sideShared) || (horizontalTouch && lidShared);
}

QRegion RegionFromBitmap(const QImage& Bitmap, QPoint Offset, QColor AKey) {
    if (Bitmap.isNull()) return QRegion();
    const QImage img = Bitmap.convertToFormat(QImage::Format_RGB32);
    const QRgb key = AKey.rgb();
    std::vector<QRect> rects;
    // The limit is tested per row and per run. Once it is reached, the remaining pixels are left
    // out of the region.
    for (int y = 0; y < img.height() && static_cast<int>(rects.size()) < kMaxRegionRects; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        int x = 0;
        while (x < img.width() && static_cast<int>(rects.size()) < kMaxRegionRects) {
            while (x < img.width() && SameRgb(line[x], key)) ++x;
            const int start = x;
            while (x < img.width() && !SameRgb(line[x], key)) ++x;
            // A row ending in key pixels leaves an empty run, which is dropped. With two key
            // pixels, three others and an Offset of (10, 0), row 0 yields (12, 0, 3, 1).
            if (x > start) rects.emplace_back(start + Offset.x(), y + Offset.y(), x - start, 1);
        }
    }
    QRegion region;
    // setRects requires rectangles sorted by row, then column, that neither overlap nor abut
    // within a row. The scan order and the key pixel between two runs provide that, so keep both
    // if the loops change.
    region.setRects(rects.data(), static_cast<int>(rects.size()));
    return region;
}

}  // namespace celdomo
