/*
 * Turns the list reply into records by scanning it line by line and cutting out the fields.
 * ParseRingList gathers six fields before it builds a record, so a short line leaves nothing
 * behind. StrToIntDef then converts the numeric fields, and a malformed number costs a default
 * value, not the whole record.
 */
#include "online/uRingSearchResult.h"

#include <charconv>
#include <cstring>

namespace celdomo {

int32_t StrToIntDef(const std::string& Text, int32_t Default) {
    const char* first = Text.data();
    const char* last = Text.data() + Text.size();
    // from_chars accepts a leading '-' but not a '+', so the plus is stepped over first.
    if (first != last && *first == '+') ++first;
    int32_t value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    // Requiring the whole text to be used rejects "12x"; a number beyond 32 bits is caught through
    // ec.
    if (ec != std::errc() || end != last || first == last) return Default;
    return value;
}

std::vector<TRingSearchResultItem> ParseRingList(const std::string& Reply) {
    std::vector<TRingSearchResultItem> items;
    size_t lineStart = 0;
    while (lineStart < Reply.size()) {
        size_t lineEnd = Reply.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = Reply.size();
        size_t contentEnd = lineEnd;
        if (contentEnd > lineStart && Reply[contentEnd - 1] == '\r') --contentEnd;

        std::string fields[6];
        int count = 0;
        size_t fieldStart = lineStart;
        while (count < 6) {
            // Searched within the line only: a reply of many lines without separators
            // must not be scanned to its end once per line.
            const char* hit = static_cast<const char*>(
                std::memchr(Reply.data() + fieldStart, ';', contentEnd - fieldStart));
            const size_t sep =
                hit != nullptr ? static_cast<size_t>(hit - Reply.data()) : contentEnd;
            fields[count++] = Reply.substr(fieldStart, sep - fieldStart);
            // A trailing ';' leaves one more, empty field: "a;b;c;1;2;" still counts six, and
            // IsNew falls back to 0.
            if (sep >= contentEnd) break;
            fieldStart = sep + 1;
        }
        if (count == 6) {
            TRingSearchResultItem item;
            item.RingID = fields[0];
            item.Song = fields[1];
            item.Singer = fields[2];
            item.Extra = StrToIntDef(fields[3], 5);
            item.Size = StrToIntDef(fields[4], 0);
            item.IsNew = StrToIntDef(fields[5], 0) != 0 ? 1 : 0;
            items.push_back(std::move(item));
        }
        lineStart = lineEnd + 1;
    }
    return items;
}

}  // namespace celdomo
