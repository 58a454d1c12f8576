/*
 * Parses a skin description from XML, looks up typed values in it and passes skin changes on to
 * the registered controls. A load fills the archive reader first, then picks the XML entry from it
 * and replaces the parsed document; later picture lookups go back to the same reader. Controls and
 * manager point at each other, so registration, reassignment and destruction on either side have
 * to keep both ends in step. Names of elements, attributes and files are matched without regard to
 * letter case.
 */
#include "skin/uLumSkinMgr.h"

#include <strings.h>
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>

namespace celdomo {
namespace {

bool SameText(const char* A, const std::string& B) { return strcasecmp(A, B.c_str()) == 0; }

pugi::xml_node ChildNoCase(const pugi::xml_node& Parent, const std::string& Name) {
    for (pugi::xml_node child = Parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && SameText(child.name(), Name)) return child;
    }
    return {};
}

pugi::xml_attribute AttributeNoCase(const pugi::xml_node& Node, const std::string& Name) {
    for (pugi::xml_attribute a = Node.first_attribute(); a; a = a.next_attribute()) {
        if (SameText(a.name(), Name)) return a;
    }
    return {};
}

// Accepts spaces around the number and a leading plus, but the whole remaining text must be a
// number that fits 32 bits: " +12 " gives 12, while "12px" and "" return false.
bool ParseInt(const std::string& Text, int32_t& Value) {
    std::string t = Text;
    while (!t.empty() && t.front() == ' ') t.erase(t.begin());
    while (!t.empty() && t.back() == ' ') t.pop_back();
    const char* first = t.data();
    const char* last = t.data() + t.size();
    if (first != last && *first == '+') ++first;
    auto [end, ec] = std::from_chars(first, last, Value);
    return ec == std::errc() && end == last && first != last;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool EndsWithNoCase(const std::string& Text, const char* Suffix) {
    const size_t n = std::char_traits<char>::length(Suffix);
    return Text.size() >= n && strcasecmp(Text.c_str() + Text.size() - n, Suffix) == 0;
}

}  // namespace

uint32_t WebColorToRGB(const std::string& Text) {
    const std::string digits = !Text.empty() && Text[0] == '#' ? Text.substr(1) : Text;
    if (digits.size() != 6) throw ESkinValueError("Invalid Color string");
    uint32_t value = 0;
    for (char c : digits) {
        const int d = HexDigit(c);
        if (d < 0) throw ESkinValueError("Invalid Color string");
        // Each digit moves the earlier ones up four bits, so "#FF8000" ends as 0xFF8000.
        value = value << 4 | static_cast<uint32_t>(d);
    }
    return value;
}

TSkinRect ParseSkinRect(const std::string& Text) {
    int32_t parts[4] = {0, 0, 0, 0};
    if (Text.empty()) return {};
    int count = 0;
    size_t start = 0;
    // Stops after four parts, so further ones are ignored. For "10,20" the loop ends with count 2
    // and the fill below repeats 20, giving 10, 20, 20, 20.
    while (count < 4) {
        size_t comma = Text.find(',', start);
        const std::string part =
            Text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int32_t v = 0;
        parts[count++] = ParseInt(part, v) ? v : 0;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    for (int i = count; i < 4; ++i) parts[i] = parts[count - 1];
    return {parts[0], parts[1], parts[2], parts[3]};
}

void TLumSkinFileReader::LoadFromFile(const std::string& ArchiveName) {
    // Cleared before the archive loads: if loading throws, no names of the previous archive remain
    // to be looked up in this one.
    FNames.clear();
    FZip.LoadFromFile(ArchiveName);
    IndexNames();
}

void TLumSkinFileReader::LoadFromBuffer(const uint8_t* Data, size_t Size) {
    FNames.clear();
    FZip.LoadFromBuffer(Data, Size);
    IndexNames();
}

void TLumSkinFileReader::IndexNames() {
    // The position in FNames must equal the entry number in FZip, because GetFileStream extracts
    // by that index.
    for (size_t i = 0; i < FZip.Count(); ++i) FNames.push_back(FZip.Entry(i).FileName);
}

std::optional<std::vector<uint8_t>> TLumSkinFileReader::GetFileStream(
    const std::string& FileName) const {
    for (size_t i = 0; i < FNames.size(); ++i) {
        // With names that differ only in case, the first entry wins.
        if (strcasecmp(FNames[i].c_str(), FileName.c_str()) == 0) {
            return FZip.ExtractEntry(static_cast<int>(i));
        }
    }
    return std::nullopt;
}

struct TLumSkinManager::TDocument {
    pugi::xml_document Xml;
};

TLumSkinManager::TLumSkinManager() : FDocument(std::make_unique<TDocument>()) {}

TLumSkinManager::~TLumSkinManager() {
    // Controls outliving the manager must not keep a dangling pointer to it.
    for (ILumSkinControl* control : std::vector<ILumSkinControl*>(FControls)) {
        // SetSkinManager(nullptr) calls back into UnregisterControl, which edits FControls; the
        // loop therefore runs over a copy.
        if (control->HasSkinManagerProperty()) control->SetSkinManager(nullptr);
    }
}

TLumSkinManagedControl::~TLumSkinManagedControl() {
    if (FSkinManager != nullptr) FSkinManager->UnregisterControl(this);
}

void TLumSkinManagedControl::SetSkinManager(TLumSkinManager* Manager) {
    if (Manager == FSkinManager) return;
    if (FSkinManager != nullptr) FSkinManager->UnregisterControl(this);
    // Set before registering, because RegisterControl calls SetSkinManager again; that inner call
    // finds the pointer equal and returns, which ends the recursion.
    FSkinManager = Manager;
    if (FSkinManager != nullptr) FSkinManager->RegisterControl(this);
}

void TLumSkinManager::RegisterControl(ILumSkinControl* Control) {
    if (Control == nullptr) return;
    if (std::find(FControls.begin(), FControls.end(), Control) != FControls.end()) return;
    // Added before the property is set: a control registered directly comes back here through its
    // setter, and the duplicate check above then stops it.
    FControls.push_back(Control);
    if (Control->HasSkinManagerProperty()) Control->SetSkinManager(this);
}

void TLumSkinManager::UnregisterControl(ILumSkinControl* Control) {
    FControls.erase(std::remove(FControls.begin(), FControls.end(), Control), FControls.end());
}

void TLumSkinManager::LoadDescription(const std::string& XmlText) {
    // Parsed into a fresh document, so a malformed text throws and leaves the description in use
    // untouched.
    auto doc = std::make_unique<TDocument>();
    const pugi::xml_parse_result result = doc->Xml.load_buffer(XmlText.data(), XmlText.size());
    if (!result)
        throw ESkinValueError(std::string("Invalid skin description: ") + result.description());
    FDocument = std::move(doc);
}

void TLumSkinManager::LoadFromArchive(const std::string& ArchiveName) {
    FReader.LoadFromFile(ArchiveName);
    LoadArchiveDescription();
}

void TLumSkinManager::LoadFromArchiveBuffer(const uint8_t* Data, size_t Size) {
    FReader.LoadFromBuffer(Data, Size);
    LoadArchiveDescription();
}

void TLumSkinManager::LoadArchiveDescription() {
    const auto& names = FReader.Names();
    auto pick = std::find_if(names.begin(), names.end(), [](const std::string& n) {
        return strcasecmp(n.c_str(), "skin.xml") == 0;
    });
    // Without a "skin.xml" the first entry ending in ".xml" is taken, in archive order.
    if (pick == names.end()) {
        pick = std::find_if(names.begin(), names.end(),
                            [](const std::string& n) { return EndsWithNoCase(n, ".xml"); });
    }
    if (pick == names.end()) throw ESkinValueError("The skin archive holds no description");
    const auto bytes = FReader.GetFileStream(*pick);
    LoadDescription(std::string(bytes->begin(), bytes->end()));
}

void TLumSkinManager::ReadSkinValue(const std::string& Section, const std::string& Element,
                                    bool& Found, TSkinValue& Value, const std::string& DefaultText,
                                    TSkinValueKind Kind, const std::string& AttributeName) const {
    Found = false;
    Value = TSkinValue{};
    pugi::xml_node root = FDocument->Xml.document_element();
    // Before a description is loaded the document has no root, so a lookup reports not found
    // instead of failing.
    if (!root) return;
    pugi::xml_node section = Section.empty() ? root : ChildNoCase(root, Section);
    if (!section) return;
    pugi::xml_node element = ChildNoCase(section, Element);
    if (!element) return;
    Found = true;
    // Found already answers a pure existence query; Value keeps its defaults.
    if (AttributeName.empty() || Kind == svExists) return;

    const pugi::xml_attribute attribute = AttributeNoCase(element, AttributeName);
    const bool present = static_cast<bool>(attribute);
    const std::string text = present ? attribute.value() : DefaultText;
    switch (Kind) {
        case svColor:
            // A missing attribute with no default gives black, whereas an attribute that is
            // present but malformed or empty throws.
            Value.Color = WebColorToRGB(present || !DefaultText.empty() ? text : "#000000");
            break;
        case svInteger: {
            int32_t fallback = 0;
            // The default covers unreadable text as well as a missing attribute: "abc" with
            // default "3" gives 3. A default that is empty gives 0.
            ParseInt(DefaultText, fallback);
            int32_t v = 0;
            Value.Integer = ParseInt(text, v) ? v : fallback;
            break;
        }
        case svString:
            Value.String = text;
            break;
        case svRect:
            // DefaultText plays no part for rectangles; a missing attribute gives zeros.
            Value.Rect = present ? ParseSkinRect(text) : TSkinRect{};
            break;
        case svPicture:
            // A missing attribute and a file absent from the archive both end as nullopt.
            if (present) Value.Picture = FReader.GetFileStream(text);
            break;
        case svExists:
            break;
    }
}

int TLumSkinManager::ApplyToAll(bool AMiniMode, uint32_t AAdjustColor, bool ASetRect) {
    int found = 0;
    // Iterates over a copy so that a control may register or unregister others from within
    // ApplySkin without upsetting the loop.
    for (ILumSkinControl* control : std::vector<ILumSkinControl*>(FControls)) {
        if (control->ApplySkin(AMiniMode, AAdjustColor, ASetRect)) ++found;
    }
    return found;
}

}  // namespace celdomo
