#include "skin/uLumSkinRead.h"

#include <utility>

#include "skin/uLumUtils.h"

namespace celdomo {

TSkinElementReader::TSkinElementReader(const TLumSkinManager& Manager, std::string Section,
                                       std::string Element, uint32_t AdjustColor)
    : FManager(&Manager),
      FSection(std::move(Section)),
      FElement(std::move(Element)),
      FAdjustColor(AdjustColor) {}

bool TSkinElementReader::Exists() const {
    bool found = false;
    TSkinValue value;
    FManager->ReadSkinValue(FSection, FElement, found, value, "", svExists, "");
    return found;
}

QImage TSkinElementReader::Picture(const std::string& Attribute) const {
    bool found = false;
    TSkinValue value;
    FManager->ReadSkinValue(FSection, FElement, found, value, "", svPicture, Attribute);
    if (!found || !value.Picture || value.Picture->empty()) return {};
    QImage picture;
    if (!picture.loadFromData(value.Picture->data(), static_cast<int>(value.Picture->size())))
        return {};
    if (FAdjustColor != 0) ChangeHue(picture, SkinColor(FAdjustColor), KeyColor());
    return picture;
}

QColor TSkinElementReader::Color(const std::string& Attribute, const std::string& Default) const {
    bool found = false;
    TSkinValue value;
    FManager->ReadSkinValue(FSection, FElement, found, value, Default, svColor, Attribute);
    QColor colour = SkinColor(value.Color);
    if (FAdjustColor != 0) colour = ChangeColorHue(colour, SkinColor(FAdjustColor));
    return colour;
}

int TSkinElementReader::Integer(const std::string& Attribute, int Default) const {
    bool found = false;
    TSkinValue value;
    FManager->ReadSkinValue(FSection, FElement, found, value, std::to_string(Default), svInteger,
                            Attribute);
    return found ? value.Integer : Default;
}

std::string TSkinElementReader::String(const std::string& Attribute,
                                       const std::string& Default) const {
    bool found = false;
    TSkinValue value;
    FManager->ReadSkinValue(FSection, FElement, found, value, Default, svString, Attribute);
    return found ? value.String : Default;
}

QRect TSkinElementReader::Rect(const std::string& Attribute) const {
    bool found = false;
    TSkinValue value;
    FManager->ReadSkinValue(FSection, FElement, found, value, "", svRect, Attribute);
    return SkinRectToQRect(value.Rect);
}

}  // namespace celdomo
