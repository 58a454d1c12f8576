/*
 * Guesses singer and song from a file name. The name loses its directory and extension, is
 * converted to GBK and is walked one character at a time; separators, brackets and changes of
 * script end a part, and each ended part is kept or dropped as noise. The first two kept parts
 * become singer and song, and if that fails the whole name becomes the song. Parsing works on GBK
 * bytes throughout, so lengths are in bytes and a Chinese character counts as two.
 */
#include "decoders/uSongName.h"

#include <cstdint>
#include <vector>

#include "platform/uCodePage.h"

namespace celdomo {
namespace {

// Stands for "no byte appended since the last part ended". A real byte can never equal it
// where it is compared: a 0 byte ends the parse before that.
constexpr uint8_t kNoPrevious = 0;

bool IsLead(uint8_t b) { return b > 0x80; }
bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }
bool IsAsciiLetter(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

// These characters are dropped without ending the part, so "AC:DC" gives the single part "ACDC".
bool IsForbidden(uint8_t b) {
    switch (b) {
        case '/':
        case '\\':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            return true;
        default:
            return false;
    }
}

// GBK pairs that separate parts: 《 》 、 — － ， ） and the ideographic space.
bool IsDoubleByteSeparator(uint8_t lead, uint8_t trail) {
    const uint16_t pair = static_cast<uint16_t>(lead << 8 | trail);
    switch (pair) {
        case 0xA1B6:
        case 0xA1B7:
        case 0xA1A2:
        case 0xA1AA:
        case 0xA3AD:
        case 0xA3AC:
        case 0xA3A9:
        case 0xA1A1:
            return true;
        default:
            return false;
    }
}

// Offset of Needle in Hay starting on a character boundary, or npos. Walking character by
// character keeps a GBK trail byte (which may look like ']' or 'T') from matching.
size_t FindAligned(std::string_view hay, std::string_view needle, size_t from) {
    size_t j = from;
    while (j < hay.size()) {
        if (static_cast<uint8_t>(hay[j]) == 0) break;  // the name ends here
        if (hay.compare(j, needle.size(), needle) == 0) return j;
        // A lead byte takes its trail byte with it; one left alone at the end advances by 1 so the
        // walk stays inside the text.
        j += IsLead(static_cast<uint8_t>(hay[j])) && j + 1 < hay.size() ? 2 : 1;
    }
    return std::string_view::npos;
}

// Held in GBK to be compared byte for byte with parts, so case matters. An Exact word must be the
// whole part; Edition and Inside words may stand anywhere in it.
struct TNoiseWords {
    std::string Edition;  // 版
    std::vector<std::string> Exact;
    std::vector<std::string> Inside;
};

const TNoiseWords& NoiseWords() {
    static const TNoiseWords words = [] {
        auto gbk = [](std::string_view utf8) { return Utf8ToGbk(utf8).value_or(std::string()); };
        TNoiseWords w;
        w.Edition = gbk("版");
        for (const char* s : {"TV", "vs", "dj", "mp3", "mp4", "复件"}) w.Exact.push_back(gbk(s));
        for (const char* s :
             {"r&b",  "Track", "disco", "士高", "斯科", "remix", "串烧", "最新", "好听",
              "制作", "专辑",  "主題",  "主题", "主打", "英文",  "国语", "原声", "音乐",
              "歌曲", "金曲",  "经典",  "舞曲", "流行", "片尾",  "片首"}) {
            w.Inside.push_back(gbk(s));
        }
        return w;
    }();
    return words;
}

class TNameParser {
public:
    explicit TNameParser(std::string_view name) : FName(name) {
        // The length limit comes first and may cut a two-byte character in half; Step drops the
        // stray lead byte.
        if (FName.size() > TSongNameParts::kMaxPartBytes) {
            FName = FName.substr(0, TSongNameParts::kMaxPartBytes);
        }
        // Removes a dot with three bytes after it: "song.mp3" becomes "song", while ".flac" would
        // stay.
        if (FName.size() >= 4 && FName[FName.size() - 4] == '.') {
            FName = FName.substr(0, FName.size() - 4);
        }
    }

    TSongNameParts Run() {
        size_t i = 0;
        while (i < FName.size() && !FStopped) i = Step(i);
        if (!FStopped) EndPart();
        return FResult;
    }

private:
    // Reading past the end gives 0, so looking ahead needs no bounds check and the end looks like
    // a terminating 0 byte.
    uint8_t At(size_t i) const { return i < FName.size() ? static_cast<uint8_t>(FName[i]) : 0; }
    // The part being built sits just after the kept ones. With kMaxParts kept, this is
    // Parts[kMaxParts], so the array needs one slot more than that.
    std::string& Part() { return FResult.Parts[FResult.PartCount]; }

    void Append(uint8_t b) {
        Part().push_back(static_cast<char>(b));
        FPrevious = b;
    }
    // Space, full stop or comma; a space never starts a part nor ends the name.
    void AppendPunctuation(uint8_t ch, size_t i) {
        if (ch == ' ' && (Part().empty() || At(i + 1) == 0)) return;
        Append(ch);
    }

    // Closes the part being built: under 2 bytes it is discarded, and noise is cleared so that its
    // slot is reused. Once kMaxParts are kept, the next part of 2 bytes or more stops the parse
    // before any noise test.
    void EndPart() {
        std::string& part = Part();
        FPrevious = kNoPrevious;
        if (part.size() < 2) {
            part.clear();
            return;
        }
        if (FResult.PartCount == TSongNameParts::kMaxParts) {
            part.clear();
            FStopped = true;
            return;
        }
        // Done before the noise test so that "mp3 " from "mp3 - x" matches the word "mp3".
        if (part.back() == ' ') part.pop_back();
        if (IsNoisePart(part, FKind, FResult)) {
            part.clear();
            return;
        }
        ++FResult.PartCount;
        Part().clear();
    }

    // Ends the current part and starts one of Kind with the given bytes, unless the parse
    // stopped.
    void StartPart(TPartKind kind, uint8_t first, int second = -1) {
        // Must run before FKind changes, because the ended part is judged by its own kind.
        EndPart();
        if (FStopped) return;
        FKind = kind;
        Append(first);
        if (second >= 0) Append(static_cast<uint8_t>(second));
    }

    // Handles the character at i; returns the offset of the next one.
    size_t Step(size_t i) {
        uint8_t ch = At(i);
        const uint8_t nx = At(i + 1);
        if (ch == 0) {
            return FName.size();
        }
        if (ch < 0x20 || IsForbidden(ch)) return i + 1;

        if (IsDigit(ch)) {
            if (FKind == pkDoubleByte) {
                StartPart(pkDigit, ch);
            } else {
                // A digit continues a Latin part, as in "mp3", and sets the kind only when it
                // opens a part.
                if (Part().empty()) FKind = pkDigit;
                Append(ch);
            }
            return i + 1;
        }

        if (IsAsciiLetter(ch)) {
            if (FKind != pkDoubleByte) {
                Append(ch);
                FKind = pkLatin;
            } else if (nx == 0 || IsLead(nx) || nx == '-' || nx == '.' || nx == '_' ||
                       (nx == ' ' && (At(i + 2) == 0 || IsLead(At(i + 2))))) {
                Append(ch);  // a letter inside a Chinese title, such as K歌
            } else {
                StartPart(pkLatin, ch);
            }
            return i + 1;
        }

        // Bracketed remarks are skipped with their content when they are closed later on.
        const bool wideBracket = ch == 0xA3 && nx == 0xA8;
        if (ch == '(' || ch == '[' || ch == '{' || wideBracket) {
            std::string_view closing = ch == '(' ? ")" : ch == '[' ? "]" : ch == '{' ? "}" : "";
            const char wideClosing[] = {static_cast<char>(0xA3), static_cast<char>(0xA9)};
            if (wideBracket) closing = std::string_view(wideClosing, 2);
            const size_t width = wideBracket ? 2 : 1;
            // The first matching close ends the remark, so "Song (live)" gives "Song". Without a
            // close only the bracket is skipped, and "Song (live" gives "Song" and "live".
            const size_t close = FindAligned(FName, closing, i + width);
            EndPart();
            return close == std::string_view::npos ? i + width : close + closing.size();
        }

        if (ch == '-' || ch == ';' || ch == ')' || ch == ']' || ch == '}') {
            EndPart();
            return i + 1;
        }
        if (IsLead(ch) && nx != 0 && IsDoubleByteSeparator(ch, nx)) {
            EndPart();
            return i + 2;
        }

        // nx still holds the raw byte, so the doubling test further down maps '_' to a space
        // itself.
        if (ch == '_') ch = ' ';

        if (IsLead(ch)) {
            if (FKind == pkLatin && ch == 0xA1 && nx == 0xAF) {
                Append('\'');  // ’ inside a Latin title
                return i + 2;
            }
            if (nx == 0) return i + 1;  // half a character at the end
            if (FKind == pkDoubleByte) {
                Append(ch);
                Append(nx);
            } else {
                StartPart(pkDoubleByte, ch, nx);
            }
            return i + 2;
        }

        // Next to Chinese text these end the part. After digits they stay only before another
        // digit: "10.5" holds together, while "01.Song" splits. In Latin text they are kept, as in
        // "Mr. Big".
        if (ch == ' ' || ch == '.' || ch == ',') {
            if (FKind == pkDoubleByte || IsLead(nx)) {
                EndPart();
            } else if (FKind == pkDigit) {
                if (IsDigit(nx)) {
                    AppendPunctuation(ch, i);
                } else {
                    EndPart();
                }
            } else if (ch != (nx == '_' ? ' ' : nx)) {
                AppendPunctuation(ch, i);  // a doubled one is collapsed to the second
            }
            return i + 1;
        }

        // Other ASCII signs are collapsed when repeated, so "Hey!!!" gives "Hey!". Letters and
        // digits returned earlier and keep their doubles.
        if (ch < 0x80 && ch == FPrevious) return i + 1;
        Append(ch);
        return i + 1;
    }

    std::string FName;
    TSongNameParts FResult;
    // Kind of the part being built. EndPart leaves it alone, so it still describes the previous
    // part until the next character sets it.
    TPartKind FKind = pkDigit;
    uint8_t FPrevious = kNoPrevious;
    bool FStopped = false;
};

}  // namespace

bool IsNoisePart(std::string_view Part, TPartKind Kind, const TSongNameParts& Kept) {
    const size_t len = Part.size();
    if (Kind == pkDoubleByte && len >= 40) return true;
    if (Kind == pkLatin && len >= 60) return true;
    // Numbers survive only at 4 to 7 bytes: "01" and "12345678" go, "1234" stays.
    if (Kind == pkDigit && (len <= 3 || len >= 8)) return true;
    // Word tests apply up to 8 bytes, or four Chinese characters, so a longer title may contain
    // one of the words and still be kept.
    if (len <= 8) {
        const TNoiseWords& words = NoiseWords();
        if (FindAligned(Part, words.Edition, 0) != std::string_view::npos) return true;
        for (const std::string& w : words.Exact) {
            if (Part == w) return true;
        }
        for (const std::string& w : words.Inside) {
            if (FindAligned(Part, w, 0) != std::string_view::npos) return true;
        }
    }
    // Drops repeats of a kept part. Stopping at PartCount matters: the slot there holds the part
    // under test, which would match itself.
    for (int k = 0; k < Kept.PartCount; ++k) {
        if (Part == Kept.Parts[k]) return true;
    }
    return false;
}

TSongNameParts ParseSongName(std::string_view GbkName) { return TNameParser(GbkName).Run(); }

void SplitSongName(const std::string& FileName, std::string& Singer, std::string& Song) {
    Singer.clear();
    Song.clear();
    std::string name = FileName;
    // The directory goes first, so a dot in a folder name is not taken for the extension:
    // "a.b/Song" gives "Song".
    if (const size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);

    try {
        if (const auto gbk = Utf8ToGbk(name)) {
            const TSongNameParts parts = ParseSongName(*gbk);
            if (parts.PartCount >= 2) {
                const auto singer = GbkToUtf8(parts.Parts[0]);
                const auto song = GbkToUtf8(parts.Parts[1]);
                // Both conversions must succeed before either result is stored, so a singer is not
                // paired with a missing song.
                if (singer && song) {
                    Singer = *singer;
                    Song = *song;
                }
            }
        }
    } catch (...) {
        // A failed parse falls back to the whole name below.
    }
    // Also catches an exception thrown between the two assignments, when only Singer was set. An
    // empty Singer tells the caller that the name was not split.
    if (Singer.empty() || Song.empty()) {
        Song = name;
        Singer.clear();
    }
}

}  // namespace celdomo
