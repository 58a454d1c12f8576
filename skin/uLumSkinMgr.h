#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "skin/uLumZipUtils.h"

namespace celdomo {

class TLumSkinManager;

// A control that can take its look from a skin description.
class ILumSkinControl {
public:
    virtual ~ILumSkinControl() = default;
    // AMiniMode: the compact variant of the player's sections. AAdjustColor (0xRRGGBB, 0 = none)
    // recolours the loaded pictures to its hue. ASetRect: take the place the skin gives.
    // True when the control found its element (controls without a skin kind: always).
    virtual bool ApplySkin(bool AMiniMode, uint32_t AAdjustColor, bool ASetRect) = 0;
    // Controls with a SkinManager property override both; the setter registers again.
    virtual bool HasSkinManagerProperty() const { return false; }
    virtual void SetSkinManager(TLumSkinManager* Manager) { (void)Manager; }
};

// The SkinManager property of a skinnable control: writing it moves the registration from the
// old manager to the new one; destruction unregisters.
class TLumSkinManagedControl : public ILumSkinControl {
public:
    ~TLumSkinManagedControl() override;
    TLumSkinManager* SkinManager() const { return FSkinManager; }
    bool HasSkinManagerProperty() const override { return true; }
    void SetSkinManager(TLumSkinManager* Manager) override;

protected:
    TLumSkinManager* FSkinManager = nullptr;
};

// Declared for owners that want to hear of a skin change (no property of the library uses it):
// the ApplySkin arguments, and Success in and out.
using TSkinChangeEvent = std::function<void(void* Sender, bool AMiniMode, uint32_t AAdjustColor,
                                            bool ASetRect, bool& Success)>;

// The skin's colour text could not be read.
class ESkinValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum TSkinValueKind {
    svColor = 0,
    svInteger = 1,
    svString = 2,
    svRect = 3,
    svPicture = 4,
    svExists = 5
};

struct TSkinRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool operator==(const TSkinRect&) const = default;
};

// One value read from a skin element; which member is set follows the kind asked for.
struct TSkinValue {
    uint32_t Color = 0;  // 0xRRGGBB
    int32_t Integer = 0;
    std::string String;
    TSkinRect Rect;
    std::optional<std::vector<uint8_t>> Picture;  // nullopt: the archive has no such file
};

// Reads "#RRGGBB" or "RRGGBB"; anything else throws ESkinValueError("Invalid Color string").
uint32_t WebColorToRGB(const std::string& Text);
// Four comma-separated integers; an unreadable part is 0, a missing last part repeats the one
// before; empty text gives zeros.
TSkinRect ParseSkinRect(const std::string& Text);

// Hands out the picture files of a skin archive by name (letter case ignored).
// Threading: user-interface thread only.
class TLumSkinFileReader {
public:
    void LoadFromFile(const std::string& ArchiveName);
    void LoadFromBuffer(const uint8_t* Data, size_t Size);
    // The file's bytes, or nullopt when the archive has no file of that name.
    std::optional<std::vector<uint8_t>> GetFileStream(const std::string& FileName) const;
    const std::vector<std::string>& Names() const { return FNames; }
    TZipFile& Zip() { return FZip; }

private:
    void IndexNames();
    TZipFile FZip;
    std::vector<std::string> FNames;  // entry names in entry order
};

// Holds a parsed skin description and the controls attached to it.
// Threading: user-interface thread only.
class TLumSkinManager {
public:
    TLumSkinManager();
    ~TLumSkinManager();

    // Adds the control once, and points its SkinManager property at this manager.
    void RegisterControl(ILumSkinControl* Control);
    void UnregisterControl(ILumSkinControl* Control);
    const std::vector<ILumSkinControl*>& Controls() const { return FControls; }

    // The skin description as XML text. Throws ESkinValueError for malformed XML.
    void LoadDescription(const std::string& XmlText);
    // A skin archive: its ".xml" entry ("skin.xml" first) is the description, its other
    // files the pictures. Throws EZipFileError / ESkinValueError.
    void LoadFromArchive(const std::string& ArchiveName);
    void LoadFromArchiveBuffer(const uint8_t* Data, size_t Size);

    // Finds Section/Element (the root itself when Section is empty); names ignore case.
    // Found is false when the element does not exist. With an attribute name the value is
    // read as Kind says; DefaultText stands in for a missing attribute.
    void ReadSkinValue(const std::string& Section, const std::string& Element, bool& Found,
                       TSkinValue& Value, const std::string& DefaultText, TSkinValueKind Kind,
                       const std::string& AttributeName) const;

    // Calls ApplySkin on every registered control; returns how many found their element.
    int ApplyToAll(bool AMiniMode, uint32_t AAdjustColor, bool ASetRect);

    TLumSkinFileReader& FileReader() { return FReader; }

private:
    void LoadArchiveDescription();
    struct TDocument;
    std::unique_ptr<TDocument> FDocument;
    TLumSkinFileReader FReader;
    std::vector<ILumSkinControl*> FControls;
};

}  // namespace celdomo
