#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace celdomo {

// One recommended ring of the service's list.
struct TRingSearchResultItem {
    std::string RingID;  // used as rid of the order page
    std::string Song;
    std::string Singer;
    int32_t Extra = 5;
    int32_t Size = 0;  // bytes, used as size of the order page
    uint8_t IsNew = 0;
};

// Parses the list reply: one entry per line, fields separated by ';' only. Lines with fewer
// than six fields are skipped; fields after the sixth are ignored. The three numbers fall
// back to 5, 0 and 0 when they are not decimal numbers.
std::vector<TRingSearchResultItem> ParseRingList(const std::string& Reply);

// A decimal 32-bit number with an optional sign, nothing else; Default otherwise.
int32_t StrToIntDef(const std::string& Text, int32_t Default);

}  // namespace celdomo
