/*
 * Builds a complete skin archive in memory, so tests need no files on disk. MakeTestSkinArchive
 * draws each picture with SolidPicture, encodes it with PngBytes and hands the results, together
 * with the text of TestSkinXml, to MakeZip. The colour functions serve as the shared reference:
 * the archive is painted from them, and a test can compare drawn pixels with the same functions.
 */
#pragma once
// A small skin archive for the tests: every picture a solid colour that names it, stored and
// deflated entries mixed, and a description that reaches each kind of skinned control.
#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <string>
#include <vector>

#include "tests/skinfile/uZipWriter.h"

namespace celdomo::test {

// RGB32 has no alpha channel, so the picture is fully opaque and the colour is stored exactly as
// given.
inline QImage SolidPicture(int W, int H, QColor Colour) {
    QImage img(W, H, QImage::Format_RGB32);
    img.fill(Colour);
    return img;
}

// The buffer writes into the byte array and has to be open before save can use it. PNG is
// lossless, so a decoded picture has exactly the colour it was filled with.
inline std::vector<uint8_t> PngBytes(const QImage& Picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    Picture.save(&buffer, "PNG");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The colours of the test skin's pictures.
inline QColor FormColour() { return QColor(10, 20, 30); }
inline QColor PlayColour() { return QColor(0, 0, 200); }
inline QColor CommonColour() { return QColor(0, 150, 0); }
inline QColor ThumbColour() { return QColor(255, 128, 0); }
inline QColor FillColour() { return QColor(0, 200, 200); }
inline QColor LedColour() { return QColor(50, 50, 50); }
// Differs from PlayColour only in the strength of blue, 255 against 200, so only an exact
// comparison tells the two pictures apart.
inline QColor SliderColour() { return QColor(0, 0, 255); }
inline QColor ButtonsColour() { return QColor(255, 0, 0); }
inline QColor BackColour() { return QColor(128, 128, 128); }

inline const char* TestSkinXml() {
    // The XML declaration follows the opening parenthesis directly because nothing, not even a
    // line break, may stand before it.
    return R"(<?xml version="1.0" encoding="utf-8"?>
<Skin>
  <playerForm Image="form.png" Title="title.png" color="255" SeperateX="3" SeperateY="4">
    <play image="play.png" position="200,10,220,26" AnchorLeft="0"/>
    <Open image="missing.png" position="5,5,25,25"/>
    <volume position="10,100,110,112" thumbimage="thumb.png" fillimage="fill.png"
            AnchorRight="0"/>
    <led image="led.png" position="300,5,360,19"/>
  </playerForm>
  <miniForm Image="form.png">
    <led image="led.png" position="1,2,61,16"/>
  </miniForm>
  <Common>
    <Button FontColor="#FF0000" Image="common.png"/>
    <scrollbar ScrollbarSlider="sbSlider.png" ScrollbarButton="sbButton.png"
               ScrollbarBG="sbBack.png" CenterSliderSize="6"/>
    <ListBox BkGndColor1="#010203" BkGndColor2="#040506" FontColor="#070809"
             SelectedColor1="#0A0B0C" SelectedColor2="#0D0E0F" SelectedFontColor="#101112"
             HeaderColor="#131415" ColumnImage="col.png"/>
  </Common>
  <WebForm><SearchResult BkGndColor1="AA0000"/></WebForm>
  <equalizerForm><EQGain position="10,10,20,110" Interval="15" thumbimage="thumb.png"/></equalizerForm>
</Skin>)";
}

// Every picture named in the description is packed except missing.png, which leaves the Open
// element without its image. Sizes go with the positions: play spans 200 to 220 and 10 to 26, so
// 20 by 16, a third of the 60 by 16 play.png.
inline std::vector<uint8_t> MakeTestSkinArchive() {
    const auto png = [](int w, int h, QColor c) { return PngBytes(SolidPicture(w, h, c)); };
    const std::string xml = TestSkinXml();
    return MakeZip({
        TZipSpec("skin.xml", std::vector<uint8_t>(xml.begin(), xml.end()), true),
        TZipSpec("form.png", png(120, 90, FormColour()), true),
        TZipSpec("title.png", png(40, 10, QColor(200, 0, 0)), false),
        TZipSpec("play.png", png(60, 16, PlayColour()), false),
        TZipSpec("common.png", png(90, 20, CommonColour()), true),
        TZipSpec("thumb.png", png(32, 12, ThumbColour()), true),
        TZipSpec("fill.png", png(6, 12, FillColour()), false),
        TZipSpec("led.png", png(120, 14, LedColour()), true),
        TZipSpec("sbSlider.png", png(36, 20, SliderColour()), true),
        TZipSpec("sbButton.png", png(36, 24, ButtonsColour()), false),
        TZipSpec("sbBack.png", png(12, 1, BackColour()), true),
        TZipSpec("col.png", png(10, 10, QColor(1, 1, 1)), false),
    });
}

}  // namespace celdomo::test
