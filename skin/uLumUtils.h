#pragma once
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>

class QPainter;
class QWidget;

namespace celdomo {

// Drawing routines shared by every skinned control. Stateless; user-interface thread only.
//
// Transparency convention of all skin pictures: a picture with an alpha channel ("32-bit") is
// composited with its per-pixel alpha; a picture without one ("24-bit") treats the key colour
// magenta (255, 0, 255) as transparent.

// The key colour of every 24-bit skin picture.
inline QColor KeyColor() { return QColor(255, 0, 255); }

// True when the picture carries per-pixel alpha.
bool Is32Bit(const QImage& Picture);

// Copies the source rectangle of Picture to the destination rectangle, stretching when the sizes
// differ (nearest pixel, so key pixels never bleed). A source width or height of 0 means the
// destination's. Pixels of AKey are not drawn for pictures without alpha.
void DrawPiece(QPainter& Canvas, int X, int Y, int W, int H, const QImage& Picture, int SrcX,
               int SrcY, int SrcW, int SrcH, QColor AKey = KeyColor());

// Draws Picture into Dest keeping its edges: picture column Split.x() is stretched over the extra
// width and row Split.y() over the extra height; the corners keep their size. The area right of
// the split column and below the split row inside both stretched bands is left alone. Split must
// lie inside the picture (EAssertionFailed otherwise).
void DrawNinePart(QPainter& Canvas, const QRect& Dest, const QImage& Picture, QPoint Split);

// DrawNinePart of the SrcRect part of Picture; Split is in picture coordinates.
void DrawNinePartFrom(QPainter& Canvas, const QRect& Dest, const QImage& Picture, QPoint Split,
                      const QRect& SrcRect);

// Copies Src of Picture into Dest as it is (no colour key), stretching by nearest pixel.
void DrawPicturePart(QPainter& Canvas, const QRect& Dest, const QImage& Picture, const QRect& Src);

// Sharp pictures on screens with more than one device pixel per pixel: HiRes is Picture drawn
// at a whole multiple of its size (the "@2x" file). The drawing routines above use it, with the
// same geometry in pixels, whenever the canvas has more device pixels than pixels; elsewhere
// they draw Picture itself. The pairing follows the image data: copies share it, a changed copy
// (recoloured, converted) has none. User-interface thread only.
void SetHiResPicture(const QImage& Picture, const QImage& HiRes);
// Picture's finer copy, ready for compositing, or nullptr.
const QImage* HiResPicture(const QImage& Picture);

// Paints Control's parent (its background and its own painting, not its other children) into
// Canvas so that (0, 0) of Canvas is Control's top-left: controls call this on their off-screen
// picture first, which makes them look transparent over the window's skin.
void PaintParentBackground(QPainter& Canvas, const QWidget* Control);

// Target := SrcRect of Source turned 90 degrees counter-clockwise: (x, y) -> (y, width - 1 - x).
void RotateBitmap90(QImage& Target, const QImage& Source, const QRect& SrcRect);

// Two-colour linear gradient: left to right when Horizontal, else top to bottom.
void GradientFillRect(QPainter& Canvas, const QRect& Rect, QColor StartColor, bool Horizontal,
                      QColor EndColor);

// Gives every visible pixel of Bitmap the hue of HueColor, keeping its own saturation and
// lightness. Pixels with alpha 0 (32-bit) or of SkipColor (24-bit) stay. Black does nothing.
void ChangeHue(QImage& Bitmap, QColor HueColor, QColor SkipColor = KeyColor());
// The same replacement for one colour.
QColor ChangeColorHue(QColor Color, QColor HueColor);

// True when two controls touch along an edge: their extents along one axis overlap or touch and
// an edge across that axis is shared. False when either is missing.
bool ControlsAdjacent(const QWidget* A, const QWidget* B);

// Union of one-pixel-high rectangles, one per maximal run of pixels whose colour differs from
// AKey, shifted by Offset. At most 10000 rectangles are collected.
QRegion RegionFromBitmap(const QImage& Bitmap, QPoint Offset, QColor AKey = KeyColor());

// The colour keyboard focus rings are drawn in. A skin sets it; until then it is the default
// skin's accent.
QColor FocusRingColor();
void SetFocusRingColor(const QColor& Value);
// A one-pixel ring just inside Rect, in FocusRingColor, without antialiasing so it stays sharp
// at any pixel ratio.
void DrawFocusRing(QPainter& Canvas, const QRect& Rect);

// Integer HSL as the hue routines use it: hue 0..358, saturation and lightness 0..255.
struct THsl {
    int H = 0;
    int S = 0;
    int L = 0;
};
THsl RgbToHsl(QRgb Rgb);
QRgb HslToRgb(const THsl& Hsl);

}  // namespace celdomo
