#pragma once
#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <cstdint>
#include <string>

class QWidget;

#include "skin/uLumSkinMgr.h"

namespace celdomo {

// Qt-side reads of one skin element, for the controls' ApplySkin. Each returns whether the
// element exists; a missing attribute leaves the default.
// Threading: user-interface thread only.
class TSkinElementReader {
public:
    TSkinElementReader(const TLumSkinManager& Manager, std::string Section, std::string Element,
                       uint32_t AdjustColor);

    bool Exists() const;
    // The picture the attribute names, recoloured to the adjust hue; a null image when the
    // attribute or the archive file is missing or the bytes are no picture.
    QImage Picture(const std::string& Attribute, bool Recolour = true) const;
    QColor Color(const std::string& Attribute, const std::string& Default = "#000000") const;
    int Integer(const std::string& Attribute, int Default = 0) const;
    std::string String(const std::string& Attribute, const std::string& Default = "") const;
    QRect Rect(const std::string& Attribute) const;

private:
    const TLumSkinManager* FManager;
    std::string FSection;
    std::string FElement;
    uint32_t FAdjustColor;
};

// Which edges of its parent a skinned control keeps its distance to when the parent resizes:
// left only (the default) moves nothing, right only keeps the right gap, both stretch the
// width. The gaps are those at the time of the call.
void SetSkinAnchors(QWidget* Control, bool Left, bool Right);
// The anchors set by SetSkinAnchors (left only when never set).
void SkinAnchors(const QWidget* Control, bool& Left, bool& Right);

// "true", "yes" or a non-zero number; anything else is false.
bool SkinTextToBool(const std::string& Text);

// 0xRRGGBB as a colour.
inline QColor SkinColor(uint32_t Rgb) {
    return QColor(static_cast<int>(Rgb >> 16 & 0xFF), static_cast<int>(Rgb >> 8 & 0xFF),
                  static_cast<int>(Rgb & 0xFF));
}

// A skin rectangle (left, top, right, bottom) as a QRect.
inline QRect SkinRectToQRect(const TSkinRect& R) {
    return QRect(QPoint(R.Left, R.Top), QPoint(R.Right - 1, R.Bottom - 1));
}

}  // namespace celdomo
