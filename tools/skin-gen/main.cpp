// Draws the default skin: every picture the program's windows use, as 24-bit PNGs with magenta
// where the window behind should show, each at 1x (name.png) and 2x (name@2x.png, the same
// drawing with two device pixels per pixel, for screens scaled by 2). Pictures with a caption
// come once per language: Chinese in the folder itself, English in its en/ subfolder (texts in
// skin/uDefaultSkinCaptions.h). The pictures are committed under assets/skin/, so a
// normal build needs neither this program nor its CJK font; run it after changing the look:
//
//     skin-gen assets/skin
//     skin-gen --icon assets/icon      the program's icon: celdomo.svg, celdomo-N.png
//
// Pictures are drawn with antialiasing on a transparent canvas and then flattened onto the
// colour of the surface they will sit on; pixels that stay (almost) transparent become magenta.
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QSvgGenerator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "skin/uDefaultSkinCaptions.h"

namespace {

// One accent colour and its shades; neutral greys with a blue cast.
const QColor kAccent(0x1B, 0x9C, 0xF5);
// Where a control is filled with the accent at rest, this shade is its hover fill and kAccentDark
// its pressed fill. Controls that are white at rest mostly go to kAccentTint on hover and to
// kAccent when pressed.
const QColor kAccentLight(0x4D, 0xB4, 0xFA);
const QColor kAccentDark(0x13, 0x7B, 0xC8);
const QColor kAccentTint(0xEA, 0xF5, 0xFE);
// The two ends of the title gradient that TitleAt interpolates. A darkened kTitleBottom is also
// the window outline, so changing it moves the rim along with the band.
const QColor kTitleTop(0x2A, 0xA9, 0xF7);
const QColor kTitleBottom(0x17, 0x8C, 0xE6);
const QColor kBody(0xFF, 0xFF, 0xFF);
const QColor kBand(0xF2, 0xF7, 0xFE);
const QColor kBorder(0xC5, 0xD3, 0xE3);
const QColor kLine(0xE1, 0xE9, 0xF3);
const QColor kText(0x34, 0x48, 0x5E);
const QColor kMuted(0xA9, 0xB4, 0xC2);
const QColor kControl(0xEE, 0xF3, 0xF9);
const QColor kControlBorder(0xB4, 0xC4, 0xD6);
const QColor kDanger(0xE8, 0x45, 0x3C);
// The key colour for see-through pixels. Flatten writes it as an exact value and does not blend
// it, so no drawing colour may come out as this same magenta.
const QColor kMagenta(255, 0, 255);

// Chosen by main before CaptionsFit and DrawSet run; Font builds its fonts from it, so measuring
// and drawing use the same family.
QString gFontFamily;
QString gOutDir;
// Counts the files Save really wrote; pictures it skips for a language are not in the number.
int gWritten = 0;
// Canvas, TitlePicture and Save read this, so it has to be set before a set is drawn. The icon run
// leaves it at 1, which is why Canvas gives icons of exactly the asked size there.
int gScale = 1;            // device pixels per pixel of the set being drawn
const char* gLang = "zh";  // caption language of the set being drawn

// The caption of a picture in the language being drawn.
QString Label(const char* Picture) {
    // The lookup key is the picture's name, the same string later given to Save. An unknown name
    // ends the program at once, so a mistyped name cannot yield a picture with an empty caption.
    const celdomo::DefaultSkin::TPictureCaption* c = celdomo::DefaultSkin::PictureCaption(Picture);
    if (c == nullptr) {
        std::fprintf(stderr, "skin-gen: no caption for %s\n", Picture);
        std::exit(1);
    }
    return QString::fromUtf8(celdomo::DefaultSkin::CaptionText(*c, gLang));
}

QFont Font(int PixelSize, bool Bold = false) {
    // The size is in pixels of the 1x picture. The device pixel ratio set on the canvas doubles
    // the glyphs at 2x, so callers pass the same size for both scales.
    QFont f(gFontFamily);
    f.setPixelSize(PixelSize);
    f.setBold(Bold);
    f.setHintingPreference(QFont::PreferVerticalHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// A transparent W x H picture at the scale being drawn: painters draw on it in pixels of the
// 1x picture.
QImage Canvas(int W, int H) {
    // The image is allocated in device pixels, but the ratio set below lets painters keep 1x
    // coordinates. At gScale 2, Canvas(396, 44) holds 792 x 88 pixels and a line to x = 396 still
    // ends at the right edge.
    QImage img(W * gScale, H * gScale, QImage::Format_ARGB32);
    img.setDevicePixelRatio(gScale);
    // A new QImage has undefined contents. Flatten decides by alpha which pixels are see-through,
    // so the untouched ones must start at alpha 0.
    img.fill(Qt::transparent);
    return img;
}

// Flattens a drawing onto the surface colour it will be shown on; nearly transparent pixels
// become the key colour.
QImage Flatten(const QImage& Argb, const std::function<QColor(int x, int y)>& Surface) {
    // Works on device pixels and gives an image of the same size and ratio, without alpha. The
    // ratio has to be carried over because Save uses it to tell whether a picture was already
    // drawn at the current scale.
    QImage out(Argb.size(), QImage::Format_RGB888);
    out.setDevicePixelRatio(Argb.devicePixelRatio());
    const int scale = static_cast<int>(Argb.devicePixelRatio());
    for (int y = 0; y < Argb.height(); ++y) {
        for (int x = 0; x < Argb.width(); ++x) {
            const QRgb p = Argb.pixel(x, y);
            const int a = qAlpha(p);
            // The cutoff is hard because a key colour cannot be partly transparent: alpha 39 turns
            // magenta, alpha 40 is blended and becomes solid. A translucent fill meant to stay
            // visible therefore needs an alpha of 40 or more.
            if (a < 40) {
                out.setPixelColor(x, y, kMagenta);
                continue;
            }
            // Surface is asked in 1x coordinates. At scale 2, device rows 0 and 1 both ask for y =
            // 0, which matches a title band painted in rows one 1x pixel high.
            const QColor s = Surface(x / scale, y / scale);
            // Ordinary source-over blending in integers, with 127 added to round to nearest. Alpha
            // 255 returns fg unchanged; alpha 128 with fg 0 on bg 255 gives (32385 + 127) / 255 =
            // 127.
            auto mix = [a](int fg, int bg) { return (fg * a + bg * (255 - a) + 127) / 255; };
            out.setPixelColor(
                x, y,
                QColor(mix(qRed(p), s.red()), mix(qGreen(p), s.green()), mix(qBlue(p), s.blue())));
        }
    }
    return out;
}

// For pictures that sit on one plain colour; the position is ignored.
QImage FlattenOn(const QImage& Argb, QColor Surface) {
    return Flatten(Argb, [Surface](int, int) { return Surface; });
}

// Opaque pictures keep every pixel.
QImage Opaque(const QImage& Argb, QColor Under) {
    // Draws over a filled ground instead of testing alpha, so faint pixels blend into Under and
    // none turns into the key colour. Both images have the same ratio, so the drawing lands pixel
    // on pixel.
    QImage out(Argb.size(), QImage::Format_RGB888);
    out.setDevicePixelRatio(Argb.devicePixelRatio());
    out.fill(Under);
    QPainter p(&out);
    p.drawImage(0, 0, Argb);
    return out;
}

// Writes the picture of the set being drawn. Pictures made pixel by pixel (at 1x) are enlarged
// by whole pixels, which keeps them exact; the other languages' sets hold only the captioned
// pictures.
void Save(const QString& Name, const QImage& Img) {
    // Whether a picture depends on the language is decided by its name alone. In a run for another
    // language the uncaptioned pictures are still drawn by DrawSet and then dropped here, so only
    // the base folder holds them.
    const bool captioned = celdomo::DefaultSkin::PictureCaption(qPrintable(Name)) != nullptr;
    if (std::strcmp(gLang, "zh") != 0 && !captioned) return;
    QImage picture = Img;
    // A ratio of 1 while a 2x set is drawn marks a picture that was filled pixel by pixel and not
    // through Canvas. The 3 x 9 section fill becomes 6 x 18 here, while a picture from Canvas has
    // ratio 2 and passes untouched.
    if (gScale > 1 && picture.devicePixelRatio() == 1) {
        // Fast transformation repeats the nearest pixel. Smooth scaling would mix neighbouring
        // columns, and the border and stretch columns of these pictures must keep their exact
        // colours.
        picture =
            picture.scaled(picture.size() * gScale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
    picture.setDevicePixelRatio(1);
    QString folder = gOutDir;
    if (std::strcmp(gLang, "zh") != 0) {
        folder += "/" + QString::fromLatin1(gLang);
        // This also succeeds when the folder is already there. If it cannot be made, the save
        // below fails and ends the program with the path in the message.
        QDir().mkpath(folder);
    }
    const QString path = folder + "/" + Name +
                         (gScale > 1 ? QStringLiteral("@%1x").arg(gScale) : QString()) + ".png";
    if (!picture.convertToFormat(QImage::Format_RGB888).save(path, "PNG")) {
        std::fprintf(stderr, "skin-gen: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    ++gWritten;
}

// Colour of row y in a title band of BandHeight rows: row 0 is kTitleTop and the last row is
// kTitleBottom. The test for a single row avoids dividing by zero. Row 7 of 36 has t = 0.2 and
// gives (38, 163, 244). WindowGlyph, TitlePicture and TitleButton share this function so that
// their rows agree.
QColor TitleAt(int y, int BandHeight) {
    const double t = BandHeight <= 1 ? 0 : static_cast<double>(y) / (BandHeight - 1);
    auto lerp = [t](int a, int b) { return static_cast<int>(a + (b - a) * t + 0.5); };
    return QColor(lerp(kTitleTop.red(), kTitleBottom.red()),
                  lerp(kTitleTop.green(), kTitleBottom.green()),
                  lerp(kTitleTop.blue(), kTitleBottom.blue()));
}

// --- icons, drawn in a 16 x 16 box at (x, y) ---

void IconPlay(QPainter& p, QPointF o, QColor c) {
    // Like the other icons it takes o as the top left corner of its box and may change the
    // painter's pen and brush, so callers set both again afterwards. This one fills a path and so
    // needs no pen.
    QPainterPath path;
    path.moveTo(o + QPointF(4, 2));
    path.lineTo(o + QPointF(14, 8));
    path.lineTo(o + QPointF(4, 14));
    path.closeSubpath();
    p.fillPath(path, c);
}

void IconPause(QPainter& p, QPointF o, QColor c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // The bars cover x 3.5 to 7 and 9 to 12.5, which puts the pair evenly around the middle of the
    // box at x = 8.
    p.drawRoundedRect(QRectF(o + QPointF(3.5, 2), QSizeF(3.5, 12)), 1, 1);
    p.drawRoundedRect(QRectF(o + QPointF(9, 2), QSizeF(3.5, 12)), 1, 1);
}

void IconFolder(QPainter& p, QPointF o, QColor c) {
    QPainterPath path;
    path.moveTo(o + QPointF(1.5, 4));
    path.lineTo(o + QPointF(6, 4));
    path.lineTo(o + QPointF(7.5, 5.5));
    path.lineTo(o + QPointF(14.5, 5.5));
    path.lineTo(o + QPointF(14.5, 13.5));
    path.lineTo(o + QPointF(1.5, 13.5));
    path.closeSubpath();
    p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The caller's brush is still the button's fill, and drawPath would paint the folder's inside
    // with it; clearing it leaves a pure outline.
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.drawLine(o + QPointF(1.5, 8), o + QPointF(14.5, 8));
}

void IconSave(QPainter& p, QPointF o, QColor c) {
    p.setPen(QPen(c, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // The three arrow strokes meet at (8, 10), one pixel above the ends of the tray's sides, so
    // the arrow points into the open tray.
    p.drawLine(o + QPointF(8, 2), o + QPointF(8, 10));
    p.drawLine(o + QPointF(4.5, 6.5), o + QPointF(8, 10));
    p.drawLine(o + QPointF(11.5, 6.5), o + QPointF(8, 10));
    p.drawLine(o + QPointF(2.5, 11), o + QPointF(2.5, 14));
    p.drawLine(o + QPointF(2.5, 14), o + QPointF(13.5, 14));
    p.drawLine(o + QPointF(13.5, 14), o + QPointF(13.5, 11));
}

// A section mark: a bracket facing right (start) or left (end) with a flag.
void IconMark(QPainter& p, QPointF o, QColor c, bool Start) {
    p.setPen(QPen(c, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // The end mark is the start mark mirrored about x = 8: the upright moves from 4 to 12 and the
    // arms of the bracket run the other way. The flag's straight side stays on the axis at x = 8
    // and its tip goes to 13 or 3.
    const double x = Start ? 4 : 12;
    const double d = Start ? 3 : -3;
    p.drawLine(o + QPointF(x + d, 2), o + QPointF(x, 2));
    p.drawLine(o + QPointF(x, 2), o + QPointF(x, 14));
    p.drawLine(o + QPointF(x, 14), o + QPointF(x + d, 14));
    QPainterPath flag;
    const double fx = Start ? 8 : 8;
    flag.moveTo(o + QPointF(fx, 5));
    flag.lineTo(o + QPointF(fx + (Start ? 5 : -5), 8));
    flag.lineTo(o + QPointF(fx, 11));
    flag.closeSubpath();
    p.fillPath(flag, c);
}

void IconHeadphones(QPainter& p, QPointF o, QColor c) {
    p.setPen(QPen(c, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath arc;
    arc.moveTo(o + QPointF(2.5, 10));
    // Both control points lie at y = 1, but the curve itself reaches only y = 3.25 at its top, (10
    // + 3 + 3 + 10) / 8, so the thick pen stays inside the box.
    arc.cubicTo(o + QPointF(2.5, 1), o + QPointF(13.5, 1), o + QPointF(13.5, 10));
    p.drawPath(arc);
    // The pen goes off for the ear cups, or its width would make the filled shapes larger than
    // their rectangles.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(o + QPointF(1.5, 9), QSizeF(3.5, 5.5)), 1.2, 1.2);
    p.drawRoundedRect(QRectF(o + QPointF(11, 9), QSizeF(3.5, 5.5)), 1.2, 1.2);
}

void IconPhone(QPainter& p, QPointF o, QColor c) {
    p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(o + QPointF(4, 1.5), QSizeF(8, 13)), 1.8, 1.8);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(o + QPointF(8, 12.2), 0.9, 0.9);
    p.drawRect(QRectF(o + QPointF(6.5, 3.2), QSizeF(3, 0.9)));
}

void IconSearch(QPainter& p, QPointF o, QColor c) {
    p.setPen(QPen(c, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(o + QPointF(7, 7), 4.5, 4.5);
    // The handle begins about 4.95 from the lens centre, inside the ring's outer edge at 4.5 +
    // 0.9, so the two strokes join without a gap.
    p.drawLine(o + QPointF(10.5, 10.5), o + QPointF(14, 14));
}

void IconBell(QPainter& p, QPointF o, QColor c) {
    QPainterPath bell;
    bell.moveTo(o + QPointF(8, 1.5));
    bell.cubicTo(o + QPointF(12.5, 1.5), o + QPointF(12.5, 6), o + QPointF(12.5, 8.5));
    bell.lineTo(o + QPointF(14, 12));
    bell.lineTo(o + QPointF(2, 12));
    bell.lineTo(o + QPointF(3.5, 8.5));
    bell.cubicTo(o + QPointF(3.5, 6), o + QPointF(3.5, 1.5), o + QPointF(8, 1.5));
    bell.closeSubpath();
    p.fillPath(bell, c);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // The clapper spans y 12 to 15.2 and so touches the lower edge of the bell at y = 12.
    p.drawEllipse(o + QPointF(8, 13.6), 1.8, 1.6);
}

void IconNote(QPainter& p, QPointF o, QColor c) {
    p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(o + QPointF(6.5, 12), o + QPointF(6.5, 3));
    p.drawLine(o + QPointF(6.5, 3), o + QPointF(13, 1.8));
    p.drawLine(o + QPointF(13, 1.8), o + QPointF(13, 10.5));
    // The note heads are filled ellipses laid over the lower ends of the stems, which hides the
    // round line caps there.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(o + QPointF(4.6, 12.2), 2.4, 2);
    p.drawEllipse(o + QPointF(11.1, 10.8), 2.4, 2);
}

using TIcon = std::function<void(QPainter&, QPointF, QColor)>;

// --- buttons ---

enum TFace { fNormal, fHover, fPressed, fDisabled };

// A large button frame: outline style, accent on hover, filled when pressed.
void LargeFace(QPainter& p, QRectF r, TFace face, const TIcon& icon, const QString& label) {
    // These starting values are the normal face; the other cases replace them. The caption takes
    // ink and the icon takes glyph, which differ only in the normal face.
    QColor fill = kBody, border = QColor(0xCC, 0xD8, 0xE6), ink = kText, glyph = kAccent;
    // Pressing moves the body, icon and caption down together by this amount, which makes the face
    // look pushed in.
    double shift = 0;
    switch (face) {
        case fNormal:
            break;
        case fHover:
            fill = kAccentTint;
            border = kAccent;
            ink = kAccentDark;
            glyph = kAccentDark;
            break;
        case fPressed:
            fill = kAccent;
            border = kAccentDark;
            ink = Qt::white;
            glyph = Qt::white;
            shift = 1;
            break;
        case fDisabled:
            fill = QColor(0xF3, 0xF5, 0xF8);
            border = QColor(0xE0, 0xE6, 0xEE);
            ink = kMuted;
            glyph = kMuted;
            break;
    }
    // The half pixels let a one-pixel pen cover whole pixels at 1x. The bottom inset is one larger
    // than the top, leaving room for the pressed shift: in a 44 high frame the body ends at 41.5,
    // or at 42.5 when pressed.
    const QRectF body = r.adjusted(1.5, 1.5, -1.5, -2.5);
    if (face == fNormal || face == fHover) {  // soft shadow under the raised faces
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x1B, 0x3A, 0x5C, face == fHover ? 40 : 26));
        p.drawRoundedRect(body.translated(0, 1.2), 7, 7);
    }
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(body.translated(0, shift), 7, 7);
    p.setFont(Font(13));
    const QFontMetricsF fm(p.font());
    const double textW = fm.horizontalAdvance(label);
    // Icon, a gap of 6 and the caption are centred as one block. With a caption 50 wide the total
    // is 72, so in a 99 wide frame the icon starts at 13.5 and the text at 35.5. Nothing here
    // shrinks a longer caption; CaptionsFit checks widths before any drawing starts.
    const double total = 16 + 6 + textW;
    const double x0 = r.left() + (r.width() - total) / 2;
    const double cy = body.center().y() + shift;
    icon(p, QPointF(x0, cy - 8), glyph);
    p.setPen(ink);
    // The offset 22 is the 16 of the icon plus the gap of 6 and must change together with total.
    // The two extra pixels of width keep rounding from cutting the last glyph.
    p.drawText(QRectF(x0 + 22, cy - 10, textW + 2, 20), Qt::AlignLeft | Qt::AlignVCenter, label);
}

// Four frames side by side: normal, hover, pressed, disabled.
void LargeButton(const QString& Name, const TIcon& Icon, const QString& Label) {
    // 396 is four frames of 99. TFace(k) below turns the column into a face, so the order of the
    // enumerators is the order of the frames in the picture.
    QImage img = Canvas(396, 44);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    for (int k = 0; k < 4; ++k) LargeFace(p, QRectF(k * 99, 0, 99, 44), TFace(k), Icon, Label);
    // The painter has to finish before the image is read by FlattenOn; the other drawing functions
    // end theirs at the same point for the same reason.
    p.end();
    Save(Name, FlattenOn(img, kBody));
}

// A small text button of three frames; Primary buttons are filled with the accent.
void TextButton(const QString& Name, int W, int H, const QString& Label, bool Primary,
                const TIcon& Icon = nullptr) {
    QImage img = Canvas(3 * W, H);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (int k = 0; k < 3; ++k) {
        const QRectF r(k * W + 1, 1, W - 2, H - 2);
        QColor fill, border, ink;
        if (Primary) {
            // Column 0 is at rest, column 1 hover and column 2 pressed; the other three-frame
            // pictures use this order too.
            fill = k == 0 ? kAccent : k == 1 ? kAccentLight : kAccentDark;
            border = k == 2 ? kAccentDark.darker(115) : fill.darker(108);
            ink = Qt::white;
        } else {
            fill = k == 0 ? kBody : k == 1 ? kAccentTint : kAccent;
            border = k == 0 ? kControlBorder : k == 1 ? kAccent : kAccentDark;
            // Qt::white is an enumerator and not a QColor, so it is wrapped to give both branches
            // of the conditional the same type.
            ink = k == 2 ? QColor(Qt::white) : k == 1 ? kAccentDark : kText;
        }
        const double shift = k == 2 ? 0.8 : 0;
        p.setPen(QPen(border, 1));
        p.setBrush(fill);
        // The shift is added to the top edge alone, so a pressed face becomes 0.8 lower in height
        // and does not slide past the frame's bottom, while icon and caption move down by the full
        // shift.
        p.drawRoundedRect(r.adjusted(0.5, 0.5 + shift, -0.5, -0.5), 5, 5);
        p.setFont(Font(12));
        const QFontMetricsF fm(p.font());
        const double textW = fm.horizontalAdvance(Label);
        // A default argument of nullptr makes an empty function that tests false, and then no room
        // is kept for an icon. Otherwise 16 plus a gap of 4 is reserved, the same 20 that x
        // advances by below. In a 60 wide button a 24 wide caption gives total 44, icon at 8 and
        // text at 28.
        const double total = textW + (Icon ? 16 + 4 : 0);
        double x = k * W + (W - total) / 2;
        if (Icon) {
            Icon(p, QPointF(x, H / 2.0 - 8 + shift), ink);
            x += 20;
        }
        p.setPen(ink);
        p.drawText(QRectF(x, shift, textW + 2, H), Qt::AlignLeft | Qt::AlignVCenter, Label);
    }
    p.end();
    Save(Name, FlattenOn(img, kBody));
}

// Window buttons on the title band: minimise, close.
void TitleButton(const QString& Name, int W, int H, bool Close, int BandHeight, int Top) {
    QImage img = Canvas(3 * W, H);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (int k = 0; k < 3; ++k) {
        const QRectF r(k * W, 0, W, H);
        // Column 0 gets no background: around the glyph it flattens to magenta, so the title band
        // of the window shows through.
        if (k > 0) {
            // The translucent fills have alpha 60 and 70, above the cutoff of Flatten, so they are
            // kept and turned into solid colours mixed with the band.
            QColor back = Close ? kDanger : QColor(255, 255, 255, 60);
            if (k == 2) back = Close ? kDanger.darker(120) : QColor(0, 40, 90, 70);
            p.setPen(Qt::NoPen);
            p.setBrush(back);
            p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 4, 4);
        }
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = r.center();
        if (Close) {
            p.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
            p.drawLine(c + QPointF(4, -4), c + QPointF(-4, 4));
        } else {
            p.drawLine(c + QPointF(-5, 0.5), c + QPointF(5, 0.5));
        }
    }
    p.end();
    // Edges and translucent fills are blended with the very rows of the gradient the button will
    // cover. BandHeight must be the title height of the window and Top the button's distance from
    // its upper edge, or the button shows a fringe against the band.
    Save(Name, Flatten(img, [=](int, int y) { return TitleAt(Top + y, BandHeight); }));
}

// Step buttons: a chevron up or down in a small rounded box.
void StepButton(const QString& Name, bool Up) {
    const int W = 17, H = 11;
    QImage img = Canvas(3 * W, H);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (int k = 0; k < 3; ++k) {
        // The half-pixel inset puts the middle of the one-pixel border on pixel centres, which
        // keeps straight sides sharp at 1x.
        const QRectF r(k * W + 0.5, 0.5, W - 1, H - 1);
        const QColor fill = k == 0 ? kControl : k == 1 ? kAccentTint : kAccent;
        const QColor border = k == 0 ? kControlBorder : k == 1 ? kAccent : kAccentDark;
        const QColor ink = k == 0 ? kText : k == 1 ? kAccentDark : QColor(Qt::white);
        p.setPen(QPen(border, 1));
        p.setBrush(fill);
        p.drawRoundedRect(r, 3, 3);
        p.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF c = r.center();
        // y grows downwards, so d = -1 puts the chevron's point at 1.5 above the centre and its
        // arms 1.5 below; d = 1 turns it over.
        const double d = Up ? -1 : 1;
        p.drawLine(c + QPointF(-3, -d * 1.5), c + QPointF(0, d * 1.5));
        p.drawLine(c + QPointF(0, d * 1.5), c + QPointF(3, -d * 1.5));
    }
    p.end();
    Save(Name, FlattenOn(img, kBody));
}

// Check box and radio glyphs, checked or not: three 16 x 16 frames.
void ChoiceGlyph(const QString& Name, bool Radio, bool Checked) {
    const int S = 16;
    QImage img = Canvas(3 * S, S);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (int k = 0; k < 3; ++k) {
        const QRectF r(k * S + 1.5, 1.5, S - 3, S - 3);
        QColor fill, border;
        if (Checked) {
            fill = k == 0 ? kAccent : k == 1 ? kAccentLight : kAccentDark;
            border = fill.darker(110);
        } else {
            // Unchecked glyphs show hover by the border colour alone; the tinted inside appears
            // only when pressed.
            fill = k == 2 ? kAccentTint : kBody;
            border = k == 0 ? kControlBorder : kAccent;
        }
        p.setPen(QPen(border, 1));
        // A checked radio stays white inside and carries its state colour in the ring and the dot,
        // while a checked box is filled completely and gets a white tick.
        p.setBrush(Radio && Checked ? kBody : fill);
        if (Radio) {
            if (Checked) p.setPen(QPen(fill, 1.2));
            p.drawEllipse(r);
            if (Checked) {
                p.setPen(Qt::NoPen);
                p.setBrush(fill);
                p.drawEllipse(r.center(), 3.4, 3.4);
            }
        } else {
            p.drawRoundedRect(r, 3, 3);
            if (Checked) {
                p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                const QPointF o = r.topLeft();
                // The tick is placed relative to the box's corner, which measures 13 x 13, so it
                // follows the box from column to column.
                p.drawLine(o + QPointF(3, 6.8), o + QPointF(5.5, 9.3));
                p.drawLine(o + QPointF(5.5, 9.3), o + QPointF(10, 3.8));
            }
        }
    }
    p.end();
    Save(Name, FlattenOn(img, kBody));
}

void ChevronButton(const QString& Name, bool Down) {
    const int S = 18;
    QImage img = Canvas(3 * S, S);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (int k = 0; k < 3; ++k) {
        const QRectF r(k * S + 1, 1, S - 2, S - 2);
        // At rest the chevron stands alone on magenta; the round disc behind it exists only for
        // hover and pressed.
        if (k > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(k == 1 ? kAccentTint : kAccent);
            p.drawEllipse(r);
        }
        p.setPen(QPen(k == 2 ? QColor(Qt::white) : kAccent, 1.7, Qt::SolidLine, Qt::RoundCap,
                      Qt::RoundJoin));
        const QPointF c = r.center();
        const double d = Down ? 1 : -1;
        // With d = 1 the arms start 2 above the centre and the point lies 2 below it, so the
        // chevron points down; d = -1 turns it over.
        p.drawLine(c + QPointF(-4, -d * 2), c + QPointF(0, d * 2));
        p.drawLine(c + QPointF(0, d * 2), c + QPointF(4, -d * 2));
    }
    p.end();
    Save(Name, FlattenOn(img, kBody));
}

// --- windows ---

// A window glyph: rounded 5-pixel corners cut out with magenta, a title band with a vertical
// gradient (so stretched columns repeat it exactly), a white body and an optional bottom band.
QImage WindowGlyph(int W, int H, int TitleH, int BandH, const QString& Caption, bool Icon) {
    QImage img = Canvas(W, H);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, W, H), 5, 5);
    // The clip keeps the square fills below out of the rounded corners. Those corner pixels stay
    // transparent and so become magenta when flattened.
    p.setClipPath(outline);
    p.fillRect(0, 0, W, H, kBody);
    // Each row is one colour across the full width. That is what allows columns to be stretched,
    // and lets TitlePicture and TitleButton match the band wherever they are placed along it.
    for (int y = 0; y < TitleH; ++y) p.fillRect(0, y, W, 1, TitleAt(y, TitleH));
    if (BandH > 0) {
        p.fillRect(0, H - BandH, W, BandH, kBand);
        p.fillRect(0, H - BandH, W, 1, kLine);
    }
    // The rim is drawn without the clip, otherwise its antialiased corner pixels would be cut by
    // the path a second time and come out thinner.
    p.setClipping(false);
    p.setPen(QPen(kTitleBottom.darker(115), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.5, 0.5, W - 1, H - 1), 4.5, 4.5);
    // The grey lines go over the dark rim on the sides below the title and along the bottom. They
    // stop about 5 pixels before the lower corners, so the rim's curve there stays dark.
    p.setPen(QPen(kBorder, 1));
    p.drawLine(QPointF(0.5, TitleH + 0.5), QPointF(0.5, H - 5));
    p.drawLine(QPointF(W - 0.5, TitleH + 0.5), QPointF(W - 0.5, H - 5));
    p.drawLine(QPointF(5, H - 0.5), QPointF(W - 5, H - 0.5));
    double x = 12;
    if (Icon) {
        IconBell(p, QPointF(x, (TitleH - 16) / 2.0), Qt::white);
        // 16 for the bell and 6 of gap, so a caption beside an icon starts at 34 and one without
        // at 12.
        x += 22;
    }
    if (!Caption.isEmpty()) {
        p.setFont(Font(13, true));
        p.setPen(Qt::white);
        // The last 100 pixels on the right are kept out of the caption's room. In the 499 wide
        // main window a caption after the icon has 499 - 34 - 100 = 365 pixels.
        p.drawText(QRectF(x, 0, W - x - 100, TitleH), Qt::AlignLeft | Qt::AlignVCenter, Caption);
    }
    p.end();
    // Corner pixels outside the rounding become magenta; the rest is flattened on the border
    // colour so the antialiased rim stays smooth.
    return Flatten(img, [](int, int) { return kTitleBottom.darker(115); });
}

// A title picture drawn over the title band's own gradient, to be centred at the top.
QImage TitlePicture(const QString& Text, int TitleH) {
    const QFont f = Font(13, true);
    // The picture is as wide as its caption, so its size differs between languages. 24 gives 12
    // pixels on either side, and the fraction of the text width is dropped: 50.7 becomes 74.
    const int w = static_cast<int>(QFontMetricsF(f).horizontalAdvance(Text)) + 24;
    // Built without Canvas and Flatten because the gradient covers the whole picture and nothing
    // is to become magenta. The ratio still has to be set here, or at 2x the text would be drawn
    // small and Save would enlarge the result.
    QImage img(w * gScale, TitleH * gScale, QImage::Format_RGB888);
    img.setDevicePixelRatio(gScale);
    QPainter p(&img);
    // TitleH must equal the title height of the window this is laid on, or the rows of the two
    // gradients do not meet.
    for (int y = 0; y < TitleH; ++y) p.fillRect(0, y, w, 1, TitleAt(y, TitleH));
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, w, TitleH), Qt::AlignCenter, Text);
    return img;
}

// --- bars ---

// Track bar sliders: four frames of 10 pixels (normal, hover, pressed, disabled).
void TrackSlider(const QString& Name, int H) {
    QImage img = Canvas(40, H);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (int k = 0; k < 4; ++k) {
        const QPointF c(k * 10 + 5, H / 2.0);
        const QColor fill = k == 0   ? kAccent
                            : k == 1 ? kAccentLight
                            : k == 2 ? kAccentDark
                                     : kMuted;
        p.setPen(QPen(Qt::white, 1.4));
        p.setBrush(fill);
        // The height chooses the shape: 16 or more gives an upright handle with three grip lines,
        // less gives a round knob with a white centre. Of the two heights in use, 17 gives the
        // handle and 12 the knob.
        if (H >= 16) {
            p.drawRoundedRect(QRectF(c.x() - 4, 1.2, 8, H - 2.4), 3.5, 3.5);
            p.setPen(QPen(QColor(255, 255, 255, 190), 1));
            for (int i = -1; i <= 1; ++i)
                p.drawLine(QPointF(c.x() - 1.8, c.y() + i * 2.5),
                           QPointF(c.x() + 1.8, c.y() + i * 2.5));
        } else {
            // The knob grows slightly for hover and pressed, and keeps its resting size when
            // disabled.
            const double r = k == 1 || k == 2 ? 4.6 : 4.2;
            p.drawEllipse(c, r, r);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawEllipse(c, 1.4, 1.4);
        }
    }
    p.end();
    Save(Name, FlattenOn(img, kBody));
}

// The groove a bar with empty fill pictures sits in; drawn nine-part with split (4, 0).
void TrackGroove() {
    // Nine columns are four for each end and one in the middle to stretch. The rounding has a
    // radius of 2 and so stays within the end columns.
    QImage img = Canvas(9, 4);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xDC, 0xE5, 0xF0));
    p.drawRoundedRect(QRectF(0, 0, 9, 4), 2, 2);
    p.end();
    Save("trackGroove", FlattenOn(img, kBody));
}

// Section bar: slider strip of three 10 x 17 frames, a handle pointing up into the fill band.
void SectionSlider() {
    QImage img = Canvas(30, 17);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (int k = 0; k < 3; ++k) {
        const double x = k * 10;
        const QColor fill = k == 0 ? kAccent : k == 1 ? kAccentLight : kAccentDark;
        QPainterPath handle;
        // The outline begins at the point on top, in the middle of the frame, and runs clockwise.
        // Both sides are 4.2 from the centre, so the point marks the exact position of the handle;
        // the two lower corners are rounded by the curves.
        handle.moveTo(x + 5, 0.5);
        handle.lineTo(x + 9.2, 4.5);
        handle.lineTo(x + 9.2, 14.5);
        handle.quadTo(x + 9.2, 16.5, x + 7.2, 16.5);
        handle.lineTo(x + 2.8, 16.5);
        handle.quadTo(x + 0.8, 16.5, x + 0.8, 14.5);
        handle.lineTo(x + 0.8, 4.5);
        handle.closeSubpath();
        p.setPen(QPen(fill.darker(118), 1));
        p.setBrush(fill);
        p.drawPath(handle);
        // The grip lines are drawn after the body, as they would otherwise be hidden by its fill.
        p.setPen(QPen(QColor(255, 255, 255, 200), 1));
        p.drawLine(QPointF(x + 3.5, 8.5), QPointF(x + 6.5, 8.5));
        p.drawLine(QPointF(x + 3.5, 11), QPointF(x + 6.5, 11));
        p.drawLine(QPointF(x + 3.5, 13.5), QPointF(x + 6.5, 13.5));
    }
    p.end();
    Save("sectionSlider", FlattenOn(img, kBody));
}

// Section fill: one border column each side and a stretched middle.
void SectionFill() {
    // Filled pixel by pixel, so the ratio stays 1 and Save enlarges it for the 2x set. The loop
    // sets all 27 pixels, which is why the image needs no fill first.
    QImage img(3, 9, QImage::Format_RGB888);
    for (int y = 0; y < 9; ++y) {
        // Dividing by 8.0 makes the last of the nine rows reach t = 1. Rows 0 and 8 are then
        // overridden by the accent border, so the gradient shows in rows 1 to 7; row 4 gives (146,
        // 210, 250).
        const double t = y / 8.0;
        const QColor mid(static_cast<int>(0xA8 + (0x7C - 0xA8) * t),
                         static_cast<int>(0xDD + (0xC8 - 0xDD) * t),
                         static_cast<int>(0xFD + (0xF8 - 0xFD) * t));
        const bool edge = y == 0 || y == 8;
        img.setPixelColor(0, y, kAccent);
        img.setPixelColor(1, y, edge ? kAccent : mid);
        img.setPixelColor(2, y, kAccent);
    }
    Save("sectionFill", img);
}

// Seven-segment cells 13 x 17: digits 0-9, colon, minus.
void LedDigits() {
    const int CW = 13, CH = 17;
    // Twelve cells in a row: a digit's value is its cell number, the colon is cell 10 and the
    // minus cell 11. The cell for 7 thus starts at x = 91.
    QImage img = Canvas(12 * CW, CH);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor on(0x13, 0x6F, 0xB8);
    // Segments a..g as in the usual lettering.
    static const char* kDigits[10] = {"abcdef", "bc",     "abged", "abgcd",   "fgbc",
                                      "afgcd",  "afgedc", "abc",   "abcdefg", "abcdfg"};
    // Fills a hexagon with pointed ends. (x, y) is the left tip of a horizontal segment or the
    // upper tip of a vertical one, and len runs from tip to tip, with half the thickness on each
    // side of that axis.
    auto segment = [&](double x, double y, bool horizontal, double len) {
        const double t = 2.6;  // thickness
        QPainterPath s;
        if (horizontal) {
            s.moveTo(x, y);
            s.lineTo(x + t / 2, y - t / 2);
            s.lineTo(x + len - t / 2, y - t / 2);
            s.lineTo(x + len, y);
            s.lineTo(x + len - t / 2, y + t / 2);
            s.lineTo(x + t / 2, y + t / 2);
        } else {
            s.moveTo(x, y);
            s.lineTo(x + t / 2, y + t / 2);
            s.lineTo(x + t / 2, y + len - t / 2);
            s.lineTo(x, y + len);
            s.lineTo(x - t / 2, y + len - t / 2);
            s.lineTo(x - t / 2, y + t / 2);
        }
        s.closeSubpath();
        p.fillPath(s, on);
    };
    for (int d = 0; d < 12; ++d) {
        const double ox = d * CW;
        // These are the centre lines of the segments. With 1.3 of thickness on either side the
        // digit covers x 1.3 to 11.7 and y 0.7 to 16.3, which leaves equal margins in the 13 x 17
        // cell.
        const double l = 2.6, r = 10.4, top = 2, mid = 8.5, bot = 15;
        // Taken off both ends of a segment, so neighbours leave a thin slit where they would meet.
        // Horizontal segments come out 7.8 - 1 = 6.8 long and vertical ones 6.5 - 1 = 5.5.
        const double gap = 0.5;
        auto draw = [&](char seg) {
            switch (seg) {
                case 'a':
                    segment(ox + l + gap, top, true, r - l - 2 * gap);
                    break;
                case 'g':
                    segment(ox + l + gap, mid, true, r - l - 2 * gap);
                    break;
                case 'd':
                    segment(ox + l + gap, bot, true, r - l - 2 * gap);
                    break;
                case 'f':
                    segment(ox + l, top + gap, false, mid - top - 2 * gap);
                    break;
                case 'b':
                    segment(ox + r, top + gap, false, mid - top - 2 * gap);
                    break;
                case 'e':
                    segment(ox + l, mid + gap, false, bot - mid - 2 * gap);
                    break;
                case 'c':
                    segment(ox + r, mid + gap, false, bot - mid - 2 * gap);
                    break;
            }
        };
        if (d < 10) {
            // Walks the string up to its closing zero and lights one segment per letter.
            for (const char* s = kDigits[d]; *s; ++s) draw(*s);
        } else if (d == 10) {
            p.setPen(Qt::NoPen);
            p.setBrush(on);
            // The colon is two dots on the vertical middle of the cell, x = 6.5, so it stays
            // centred in the same width as a digit.
            p.drawEllipse(QPointF(ox + 6.5, 5.8), 1.4, 1.4);
            p.drawEllipse(QPointF(ox + 6.5, 11.8), 1.4, 1.4);
        } else {
            draw('g');
        }
    }
    p.end();
    Save("ledDigits", FlattenOn(img, kBody));
}

// Progress glyph 8 x 16: left cap 0-2, empty column 3, right cap 4-6, fill column 7.
void ProgressGlyph() {
    // Made pixel by pixel like the section fill, so that Save can enlarge the columns exactly. The
    // eight calls in the loop set all columns of a row.
    QImage img(8, 16, QImage::Format_RGB888);
    const QColor trackTop(0xE6, 0xEC, 0xF4), trackBottom(0xF4, 0xF7, 0xFB);
    for (int y = 0; y < 16; ++y) {
        // With 16 rows, dividing by 15.0 brings the last row to t = 1; rows 0 and 15 then take the
        // border colours instead of the gradient.
        const double t = y / 15.0;
        auto lerp = [t](QColor a, QColor b) {
            return QColor(static_cast<int>(a.red() + (b.red() - a.red()) * t),
                          static_cast<int>(a.green() + (b.green() - a.green()) * t),
                          static_cast<int>(a.blue() + (b.blue() - a.blue()) * t));
        };
        const bool edge = y == 0 || y == 15;
        const QColor track = edge ? kBorder : lerp(trackTop, trackBottom);
        // A light fill, so the bar's grey-blue percentage text stays readable over it.
        const QColor fill =
            edge ? kAccentLight : lerp(QColor(0xC4, 0xE7, 0xFD), QColor(0x93, 0xD3, 0xFA));
        img.setPixelColor(0, y, kBorder);
        // The inner columns of both caps and the empty column share one colour, so no seam is
        // visible where the stretched middle meets the caps.
        img.setPixelColor(1, y, track);
        img.setPixelColor(2, y, track);
        img.setPixelColor(3, y, track);
        img.setPixelColor(4, y, track);
        img.setPixelColor(5, y, track);
        img.setPixelColor(6, y, kBorder);
        img.setPixelColor(7, y, fill);
    }
    Save("progress", img);
}

// Combo box arrow: three 18 x 18 frames; frame 0 keeps magenta around the arrow.
void ComboArrow() {
    const int S = 18;
    QImage arrowOnly = Canvas(3 * S, S);
    QPainter p(&arrowOnly);
    p.setRenderHint(QPainter::Antialiasing);
    for (int k = 0; k < 3; ++k) {
        const QRectF r(k * S, 0, S, S);
        if (k > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(k == 1 ? kAccentTint : kAccent);
            // Hover and pressed fill the complete square without rounding, so these two frames
            // contain no magenta.
            p.drawRect(r);
        }
        p.setPen(QPen(k == 2 ? QColor(Qt::white) : QColor(76, 97, 143), 1.7, Qt::SolidLine,
                      Qt::RoundCap, Qt::RoundJoin));
        // The half pixel moves the arrow slightly below the middle of its frame.
        const QPointF c = r.center() + QPointF(0, 0.5);
        p.drawLine(c + QPointF(-4, -2), c + QPointF(0, 2));
        p.drawLine(c + QPointF(0, 2), c + QPointF(4, -2));
    }
    p.end();
    Save("comboArrow", FlattenOn(arrowOnly, kBody));
}

// Entry icon of the recommended-ring list.
void ListIcon() {
    QImage img = Canvas(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    IconNote(p, QPointF(0, 0), kAccent);
    p.end();
    Save("listIcon", FlattenOn(img, kBody));
}

// Scroll bar, 17 wide: buttons (3 state columns, up row above down row), thumb (3 state
// columns), track (its first row is stretched).
void ScrollBar() {
    const int S = 17;
    // The buttons, the thumb and the strip behind them all use this one colour as their ground, so
    // the parts join without visible edges.
    const QColor track(0xF5, 0xF8, 0xFC);
    {
        QImage img = Canvas(3 * S, 2 * S);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        for (int row = 0; row < 2; ++row) {
            for (int k = 0; k < 3; ++k) {
                const QRectF r(k * S, row * S, S, S);
                const QColor back = k == 0 ? track : k == 1 ? kAccentTint : kAccent;
                p.fillRect(r, back);
                // The same line stands in column 0 of scrollBack, so the left edge of the bar runs
                // on unbroken from the track through the buttons.
                p.fillRect(QRectF(r.left(), r.top(), 1, S), kLine);
                p.setPen(QPen(k == 2   ? QColor(Qt::white)
                              : k == 1 ? kAccentDark
                                       : kMuted,
                              1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                // Column 0 is taken by the edge line; the half pixel centres the arrow in the 16
                // columns that remain, at x = 9 of the frame.
                const QPointF c = r.center() + QPointF(0.5, 0);
                const double d = row == 0 ? -1 : 1;
                p.drawLine(c + QPointF(-3.5, -d * 1.8), c + QPointF(0, d * 1.8));
                p.drawLine(c + QPointF(0, d * 1.8), c + QPointF(3.5, -d * 1.8));
            }
        }
        p.end();
        // The frames are already filled to their edges, so they are stored without key colour
        // testing.
        Save("scrollButtons", Opaque(img, track));
    }
    {
        const int H = 30;
        QImage img = Canvas(3 * S, H);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        for (int k = 0; k < 3; ++k) {
            const QColor fill = k == 0   ? QColor(0xC8, 0xD5, 0xE4)
                                : k == 1 ? QColor(0xA9, 0xBE, 0xD6)
                                         : kAccent;
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            // The thumb spans x 4 to 14 and is thus centred on 9, in line with the arrows. A
            // radius of 5 on a width of 10 makes both ends half circles.
            p.drawRoundedRect(QRectF(k * S + 4, 1, 10, H - 2), 5, 5);
            p.setPen(QPen(QColor(255, 255, 255, 170), 1));
            for (int i = -1; i <= 1; ++i)
                p.drawLine(QPointF(k * S + 6.5, H / 2.0 + i * 3),
                           QPointF(k * S + 11.5, H / 2.0 + i * 3));
        }
        p.end();
        // Its rounded edges blend into the track's colour, and the magenta around it lets the
        // track itself show.
        Save("scrollSlider", FlattenOn(img, track));
    }
    {
        // All four rows are alike, so stretching the first one loses nothing.
        QImage img(S, 4, QImage::Format_RGB888);
        img.fill(track);
        for (int y = 0; y < 4; ++y) img.setPixelColor(0, y, kLine);
        Save("scrollBack", img);
    }
}

// --- the program's icon, drawn in a 256 x 256 box

// A rounded tile with a waveform whose middle, the cut section, stands out between two
// markers: what the program does, readable down to 16 px.
void DrawProgramIcon(QPainter& p) {
    // Coordinates are those of the 256 box at any output size; the caller scales the painter.
    // Later shapes cover earlier ones, so tile, section, bars and markers have to stay in this
    // order.
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient tile(0, 0, 0, 256);
    tile.setColorAt(0, kTitleTop);
    tile.setColorAt(1, kAccentDark);
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 52, 52);

    // The section: a lighter band behind the bars it covers.
    p.setBrush(QColor(255, 255, 255, 60));
    // The band covers x 86 to 170 and y 44 to 212. Bars 3 to 6 lie inside it, from 90.25 to
    // 165.75, and the tallest, 164 high, reaches from 46 to 210. A change to the bars' width, gap
    // or number means moving this band too.
    p.drawRoundedRect(QRectF(86, 44, 84, 168), 14, 14);

    const double heights[] = {56, 100, 76, 148, 120, 164, 96, 132, 64, 88};
    const double barWidth = 14;
    const double gap = 6.5;
    // Centres the row: ten bars and nine gaps take 140 + 58.5 = 198.5, so the first starts at
    // 28.75.
    const double left = 128 - (10 * barWidth + 9 * gap) / 2;
    for (int i = 0; i < 10; ++i) {
        // These four bars are the section and are drawn in full white; the others are translucent
        // and take on the blue of the tile.
        const bool inSection = i >= 3 && i <= 6;
        const double x = left + i * (barWidth + gap);
        const double h = heights[i];
        p.setBrush(inSection ? QColor(Qt::white) : QColor(255, 255, 255, 150));
        p.drawRoundedRect(QRectF(x, 128 - h / 2, barWidth, h), barWidth / 2, barWidth / 2);
    }

    // The start and end markers.
    p.setBrush(QColor(0xFF, 0xC8, 0x3D));
    // The markers cover x 80 to 88 and 168 to 176, across both edges of the section's band and
    // parts of bars 2 and 7. Drawn last, they hide those edges.
    for (double x : {80.0, 168.0}) p.drawRoundedRect(QRectF(x, 36, 8, 184), 4, 4);
}

// Returns the exit code for main. The same drawing goes into one SVG and into a PNG per size.
int WriteIcons(const QString& Folder) {
    QSvgGenerator svg;
    svg.setFileName(Folder + "/celdomo.svg");
    svg.setSize(QSize(256, 256));
    svg.setViewBox(QRect(0, 0, 256, 256));
    svg.setTitle(QStringLiteral("Celdomo"));
    {
        // The inner block ends the painter, which is when the generator completes the SVG
        // document.
        QPainter p(&svg);
        DrawProgramIcon(p);
    }
    // Starts at 1 to count the SVG; the loop adds the PNGs.
    int written = 1;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        // These images are saved as drawn, with real transparency around the tile; the magenta key
        // belongs to the skin pictures alone.
        QImage img = Canvas(size, size);
        {
            // The block closes the painter before the image is saved.
            QPainter p(&img);
            // At 16 pixels the factor is 0.0625, so a bar 14 wide becomes 0.875 of a pixel.
            p.scale(size / 256.0, size / 256.0);
            DrawProgramIcon(p);
        }
        const QString path = QStringLiteral("%1/celdomo-%2.png").arg(Folder).arg(size);
        if (!img.save(path, "PNG")) {
            std::fprintf(stderr, "skin-gen: cannot write %s\n", qPrintable(path));
            return 1;
        }
        ++written;
    }
    std::printf("skin-gen: %d icons written to %s\n", written, qPrintable(Folder));
    return 0;
}

}  // namespace

// Draws one complete set for the current gLang and gScale, which must be set beforehand; Save
// picks what is written. For a captioned picture the name given to Label and the name it is saved
// under have to be the same.
void DrawSet() {
    // Main window: glyph 499 x 298, split point (400, 160); title band 36, bottom band 34.
    Save("frmMain", WindowGlyph(499, 298, 36, 34, Label("frmMain"), true));
    // Title height and top distance describe the window the button belongs to: (36 - 22) / 2 = 7
    // centres it in the main window's band. btnClose below uses 30 and 4 for the order page in the
    // same way.
    TitleButton("btnMin", 28, 22, false, 36, 7);
    TitleButton("btnExit", 28, 22, true, 36, 7);

    LargeButton("btnOpen", IconFolder, Label("btnOpen"));
    LargeButton("btnPlay", IconPlay, Label("btnPlay"));
    LargeButton("btnPause", IconPause, Label("btnPause"));
    LargeButton(
        "btnCutStart", [](QPainter& p, QPointF o, QColor c) { IconMark(p, o, c, true); },
        Label("btnCutStart"));
    LargeButton(
        "btnCutEnd", [](QPainter& p, QPointF o, QColor c) { IconMark(p, o, c, false); },
        Label("btnCutEnd"));
    LargeButton("btnListenRing", IconHeadphones, Label("btnListenRing"));
    LargeButton("btnSaveRing", IconSave, Label("btnSaveRing"));
    LargeButton("btnSendToPhone", IconPhone, Label("btnSendToPhone"));

    StepButton("btnStepUp", true);
    StepButton("btnStepDown", false);
    ChoiceGlyph("btnCheck", false, true);
    ChoiceGlyph("btnUnCheck", false, false);
    ChoiceGlyph("btnRadioOn", true, true);
    ChoiceGlyph("btnRadioOff", true, false);
    ChevronButton("btnShowExConfig", true);
    ChevronButton("btnHideExConfig", false);
    TextButton("btnSearch", 60, 24, Label("btnSearch"), true, IconSearch);

    // The heights choose the slider's shape as well as its size: a knob here, a handle with grip
    // lines for the volume.
    TrackSlider("sliderProgress", 12);
    TrackSlider("sliderVolume", 17);
    TrackGroove();
    SectionSlider();
    SectionFill();
    LedDigits();
    ComboArrow();
    ListIcon();
    ScrollBar();

    // Export progress and send-to-phone windows: split point (200, 50), form 390 x 101.
    Save("frmProgress", WindowGlyph(300, 80, 26, 0, QString(), false));
    Save("titleExport", TitlePicture(Label("titleExport"), 26));
    ProgressGlyph();
    TextButton("btnOK", 76, 26, Label("btnOK"), true);
    TextButton("btnCancel", 76, 26, Label("btnCancel"), false);

    // Order page window: split point (100, 50), form 498 x 419.
    Save("frmMobile", WindowGlyph(200, 100, 30, 0, QString(), true));
    TitleButton("btnClose", 28, 22, true, 30, 4);
}

// Every caption must fit the room its picture has, in every language.
bool CaptionsFit() {
    // Measures with the size and weight stored beside each caption, in 1x pixels, so one check
    // covers both scales. It goes on after a failure and thereby reports all captions that are too
    // wide in one run. A caption exactly as wide as its room passes.
    bool fit = true;
    for (const auto& c : celdomo::DefaultSkin::kPictureCaptions) {
        for (const char* lang : celdomo::DefaultSkin::kCaptionLanguages) {
            const QString text = QString::fromUtf8(celdomo::DefaultSkin::CaptionText(c, lang));
            const double w = QFontMetricsF(Font(c.PixelSize, c.Bold)).horizontalAdvance(text);
            if (w > c.TextRoom) {
                std::fprintf(stderr, "skin-gen: \"%s\" (%s) is %.1f pixels wide, room %d\n",
                             qPrintable(text), c.Picture, w, c.TextRoom);
                fit = false;
            }
        }
    }
    return fit;
}

int main(int argc, char** argv) {
    // Has to come before the application object, which reads it to choose its platform plugin.
    // With the offscreen plugin the program runs on a machine without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Both forms have the folder as their last argument, so it is read from argv[argc - 1] below.
    // Any other number or kind of arguments prints the usage and returns 2, while failures at work
    // return 1.
    const bool icons = argc == 3 && QByteArray(argv[1]) == "--icon";
    if (argc != 2 && !icons) {
        std::fprintf(stderr,
                     "usage: skin-gen OUTPUT_FOLDER\n       skin-gen --icon OUTPUT_FOLDER\n");
        return 2;
    }
    gOutDir = QString::fromLocal8Bit(argv[argc - 1]);
    // An existing folder counts as success, so a repeated run replaces the pictures in place.
    if (!QDir().mkpath(gOutDir)) {
        std::fprintf(stderr, "skin-gen: cannot create %s\n", argv[argc - 1]);
        return 1;
    }
    // Leaves before the font search, because the icon contains no text and can be made without the
    // CJK font.
    if (icons) return WriteIcons(gOutDir);
    // Stops with a message if the family is missing, since Qt would silently put another font in
    // its place and the captions would change. If more families were listed, the last one
    // installed would win.
    for (const QString& family : {QStringLiteral("WenQuanYi Micro Hei")}) {
        if (QFontDatabase::families().contains(family)) gFontFamily = family;
    }
    if (gFontFamily.isEmpty()) {
        std::fprintf(stderr,
                     "skin-gen: the CJK font \"WenQuanYi Micro Hei\" is not installed "
                     "(Debian package fonts-wqy-microhei)\n");
        return 1;
    }

    // Checked before the first picture is written, so a caption that does not fit leaves the
    // existing skin untouched.
    if (!CaptionsFit()) return 1;
    for (const char* lang : celdomo::DefaultSkin::kCaptionLanguages) {
        for (const int scale : {1, 2}) {
            // Both globals are set before the call because DrawSet and its helpers take no scale
            // or language as arguments. With Chinese and English the loops draw four sets.
            gLang = lang;
            gScale = scale;
            DrawSet();
        }
    }

    std::printf("skin-gen: %d pictures written to %s\n", gWritten, qPrintable(gOutDir));
    return 0;
}
