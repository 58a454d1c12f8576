/*
 * Gives skinned controls two things: typed reads of one skin element, and edge anchoring inside a
 * parent. A reader keeps the manager pointer, the section, the element and the adjust colour, and
 * asks the manager afresh on every call, so the manager must outlive it. Anchoring state lives in
 * a helper object hung under the control, which SetSkinAnchors creates on first use and
 * SkinAnchors looks up by name.
 */
#include "skin/uLumSkinRead.h"

#include <strings.h>
#include <QEvent>
#include <QWidget>
#include <utility>

#include "skin/uLumUtils.h"

namespace celdomo {
namespace {

// Follows the parent's resizes for one control.
class TAnchorKeeper : public QObject {
public:
    // The control is the QObject parent, so the keeper dies with it and FControl cannot dangle.
    // The object name is what later lookups find it by.
    explicit TAnchorKeeper(QWidget* Control) : QObject(Control), FControl(Control) {
        setObjectName(kName);
    }
    static constexpr const char* kName = "celdomoSkinAnchors";

    // Measures the right gap now and keeps it for later resizes: in a parent 200 wide, a control
    // at x 150 and 40 wide has a gap of 10.
    void Set(bool Left, bool Right) {
        FLeft = Left;
        FRight = Right;
        QWidget* parent = FControl->parentWidget();
        if (parent == nullptr) return;
        FRightGap = parent->width() - (FControl->x() + FControl->width());
        // Dropped first so that a keeper whose right anchor is switched off stops listening.
        parent->removeEventFilter(this);
        if (FRight) parent->installEventFilter(this);
    }
    bool Left() const { return FLeft; }
    bool Right() const { return FRight; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::Resize && Watched == FControl->parentWidget() && FRight) {
            // With the gap of 10 above and a parent grown to 300, the right edge belongs at 290: a
            // right-only control moves to x 250, one anchored on both sides becomes 140 wide.
            const int right = FControl->parentWidget()->width() - FRightGap;
            if (FLeft)
                FControl->resize(std::max(0, right - FControl->x()), FControl->height());
            else
                FControl->move(right - FControl->width(), FControl->y());
        }
        // The event is only observed, so the parent still handles its own resize.
        return false;
    }

private:
    QWidget* FControl;
    bool FLeft = true;
    bool FRight = false;
    int FRightGap = 0;
};

}  // namespace

void SetSkinAnchors(QWidget* Control, bool Left, bool Right) {
    if (Control == nullptr) return;
    // Only TAnchorKeeper objects carry that name.
    auto* keeper = static_cast<TAnchorKeeper*>(
        Control->findChild<QObject*>(TAnchorKeeper::kName, Qt::FindDirectChildrenOnly));
    if (keeper == nullptr) keeper = new TAnchorKeeper(Control);
    // A control anchored to neither edge stays where it is, as one anchored left does.
    keeper->Set(Left || !Right, Right);
}

void SkinAnchors(const QWidget* Control, bool& Left, bool& Right) {
    Left = true;
    Right = false;
    if (Control == nullptr) return;
    const auto* keeper = static_cast<const TAnchorKeeper*>(
        Control->findChild<QObject*>(TAnchorKeeper::kName, Qt::FindDirectChildrenOnly));
    if (keeper == nullptr) return;
    Left = keeper->Left();
    Right = keeper->Right();
}

bool SkinTextToBool(const std::string& Text) {
    if (strcasecmp(Text.c_str(), "true") == 0 || strcasecmp(Text.c_str(), "yes") == 0) return true;
    // stoi throws on text without a leading number and on overflow, and both count as false. It
    // reads leading digits only, so "1x" is true.
    try {
        return std::stoi(Text) != 0;
    } catch (const std::exception&) {
        return false;
    }
}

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

QImage TSkinElementReader::Picture(const std::string& Attribute, bool Recolour) const {
    bool found = false;
    TSkinValue value;
    FManager->ReadSkinValue(FSection, FElement, found, value, "", svPicture, Attribute);
    if (!found || !value.Picture || value.Picture->empty()) return {};
    QImage picture;
    if (!picture.loadFromData(value.Picture->data(), static_cast<int>(value.Picture->size())))
        return {};
    // An adjust colour of 0 means no recolouring, so pure black cannot be used as a hue.
    if (Recolour && FAdjustColor != 0) ChangeHue(picture, SkinColor(FAdjustColor), KeyColor());
    return picture;
}

QColor TSkinElementReader::Color(const std::string& Attribute, const std::string& Default) const {
    bool found = false;
    TSkinValue value;
    FManager->ReadSkinValue(FSection, FElement, found, value, Default, svColor, Attribute);
    // The found flag is not consulted: the default goes in as text, and the colour the manager
    // leaves in value is used.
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
    // Right and bottom are exclusive in the skin, so (10, 20, 30, 50) becomes a rectangle 20 wide
    // and 30 high.
    return SkinRectToQRect(value.Rect);
}

}  // namespace celdomo
