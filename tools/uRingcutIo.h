#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What ringcut reads and writes beside the ring itself: times as people type them, gains in
// decibels, songs on standard input and rings on standard output, JSON text and the lines of
// --info.
namespace celdomo {

// A time: a whole number of milliseconds ("90500", as always), or [[hh:]mm:]ss[.mmm]
// ("1:30.5", "01:02:03", "12.25": anything with a colon or a point is clock time, minutes and
// seconds below 60 after the first field). Nothing when the text is neither or past
// 2147483647 ms.
std::optional<int32_t> ParseTimeMs(std::string_view Text);

// The gain in 1/10000 for Db decibels (0 dB is 10000); nothing outside -60 ... +24 dB.
std::optional<int32_t> GainOfDb(double Db);

// The extension (".mp3", ".flac", ...) a song of these first bytes would have, from its
// magic numbers; "" when none is known.
std::string SongExtensionOf(std::span<const uint8_t> Head);

// Copies standard input into a new file in Folder named after what the bytes are (see
// SongExtensionOf); its path, or nothing with a reason.
std::optional<std::string> SpoolStandardInput(const std::string& Folder, std::string& Error);

// Writes the file's bytes to standard output; false with a reason.
bool CopyToStandardOutput(const std::string& File, std::string& Error);

// Text as a JSON string, quotes included.
std::string JsonString(std::string_view Text);

// The lines of --info: name and value, the value already in the form it is printed (a JSON
// string is quoted, a number is not).
class TInfoLines {
public:
    // A text value: quoted in JSON.
    void Text(const char* Name, const std::string& Value) { FLines.push_back({Name, Value, true}); }
    // A value printed as it stands in both forms ("null").
    void Raw(const char* Name, const char* Value) { FLines.push_back({Name, Value, false}); }
    // Value printed with the printf Format ("%.1f").
    void Number(const char* Name, const char* Format, double Value);
    // NAME=VALUE lines, or with Json one object on one line; both end with a newline.
    std::string Print(bool Json) const;

private:
    struct TLine {
        std::string Name;
        std::string Value;
        bool Quoted;
    };
    std::vector<TLine> FLines;
};

}  // namespace celdomo
