#pragma once
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

class QPainter;

namespace celdomo {

// The default skin built into the library (pictures made by tools/skin-gen). Every window of
// the program takes its pictures from here.
//
// Layout of the window glyphs, for the windows that place controls on them:
// - the main window glyph (frmMain, 499 x 298, split point (400, 160)) has a 36-pixel title
//   band with the caption at its left, a white body and a 34-pixel light band at the bottom;
//   btnMin and btnExit (28 x 22) sit in the title band, 7 pixels from its top;
// - frmProgress (300 x 80, split point (200, 50)) has a 26-pixel title band; titleExport is its
//   title picture;
// - frmMobile (200 x 100, split point (100, 50)) has a 30-pixel title band; btnClose sits in it,
//   4 pixels from the top.
// Track bars whose fill pictures are empty show only their slider, so the window paints
// trackGroove (nine-part, split (4, 0)) behind them.
namespace DefaultSkin {

// The picture of that name (":/skin/<Name>.png", or the language's own ":/skin/<language>/
// <Name>.png" for pictures with a caption); a null image when there is none. Its twice-size
// copy ("<Name>@2x.png") is drawn in its place on screens of two device pixels per pixel (see
// SetHiResPicture). The same name gives the same image each time.
QImage Picture(const QString& Name);
// Every picture name of the skin.
QStringList Names();

// The language of the captions drawn into the pictures: "zh" (the default) or "en". Windows
// set it before they take their pictures.
QString Language();
void SetLanguage(const QString& Value);

// Paints the groove behind a track bar whose fill pictures are empty: call it from the
// window's own painting with the bar's geometry, so the bar shows it through.
void PaintTrackGroove(QPainter& Canvas, const QRect& BarGeometry);

// The colours the pictures are drawn in, for texts and lines drawn by the windows.
inline QColor Accent() { return QColor(0x1B, 0x9C, 0xF5); }
inline QColor AccentDark() { return QColor(0x13, 0x7B, 0xC8); }
inline QColor Body() { return QColor(0xFF, 0xFF, 0xFF); }
inline QColor Band() { return QColor(0xF2, 0xF7, 0xFE); }
inline QColor Text() { return QColor(0x34, 0x48, 0x5E); }
inline QColor MutedText() { return QColor(0xA9, 0xB4, 0xC2); }
inline QColor Line() { return QColor(0xE1, 0xE9, 0xF3); }

constexpr int kMainTitleHeight = 36;
constexpr int kMainBottomBand = 34;
constexpr int kProgressTitleHeight = 26;
constexpr int kMobileTitleHeight = 30;
inline QPoint MainSplit() { return QPoint(400, 160); }
inline QPoint ProgressSplit() { return QPoint(200, 50); }
inline QPoint MobileSplit() { return QPoint(100, 50); }

}  // namespace DefaultSkin

}  // namespace celdomo
