// The recommended-ring list arrives from the network: any reply must parse into entries whose
// fields come from one line each, and every text of an entry must encode into an address that
// carries no byte outside the kept set.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "online/uRingSearchResult.h"
#include "online/uServiceUrls.h"

using namespace celdomo;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool SafeAddressText(const std::string& Text) {
    for (unsigned char c : Text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') ||
                        std::string("@!$'()*-._+%").find(static_cast<char>(c)) != std::string::npos;
        if (!ok) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    size_t lines = 1;
    for (char c : reply) lines += c == '\n' ? 1 : 0;
    const auto items = ParseRingList(reply);
    Check(items.size() <= lines);
    for (const TRingSearchResultItem& item : items) {
        for (const std::string* field : {&item.RingID, &item.Song, &item.Singer}) {
            Check(field->find('\n') == std::string::npos);
            Check(field->find(';') == std::string::npos);
            Check(SafeAddressText(UrlEncode(*field)));
        }
        Check(item.IsNew == 0 || item.IsNew == 1);
    }
    return 0;
}
