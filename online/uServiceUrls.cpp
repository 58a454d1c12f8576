/*
 * Builds the service's addresses from environment settings, which are read again on each call.
 * Each setting passes through NormaliseBaseUrl, and an empty result selects the fallback. Page
 * paths bring their own leading slash, so the bases must not end in one.
 */
#include "online/uServiceUrls.h"

#include <cstdlib>

namespace celdomo {
namespace {

// An unset variable and one set to nothing both come back empty, so callers treat them alike.
std::string Setting(const char* Name) {
    const char* v = std::getenv(Name);
    return v != nullptr ? std::string(v) : std::string();
}

// The display name is joined first and encoded as a whole: singer "A" and song "B&C" give
// rname=A+-+B%26C. Page and Aid are inserted as they are, so they must be literals that need no
// encoding.
std::string OrderUrl(const char* Page, const std::string& RingID, const std::string& Singer,
                     const std::string& Song, const std::string& Size, const char* Aid) {
    return RingServiceBase() + "/daring/order/" + Page + "?rid=" + UrlEncode(RingID) +
           "&rname=" + UrlEncode(RingDisplayName(Singer, Song)) + "&kid=0&size=" + UrlEncode(Size) +
           "&aid=" + Aid;
}

}  // namespace

std::string NormaliseBaseUrl(const std::string& Value) {
    std::string url = Value;
    while (!url.empty() && (url.back() == '/' || url.back() == ' ')) url.pop_back();
    while (!url.empty() && url.front() == ' ') url.erase(url.begin());
    if (url.empty()) return url;
    if (url.find("://") == std::string::npos) url = "http://" + url;
    return url;
}

std::string RingServiceBase() {
    std::string v = NormaliseBaseUrl(Setting("CELDOMO_RING_SERVICE"));
    return v.empty() ? std::string(kDefaultRingService) : v;
}

std::string UploadServiceBase() {
    std::string v = NormaliseBaseUrl(Setting("CELDOMO_UPLOAD_SERVICE"));
    return v.empty() ? RingServiceBase() : v;
}

std::string PortalUrl() {
    std::string v = NormaliseBaseUrl(Setting("CELDOMO_PORTAL_URL"));
    return v.empty() ? RingServiceBase() + "/" : v;
}

std::string UrlEncode(const std::string& Text) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    // A byte grows to three characters at worst, so this one reservation is enough.
    out.reserve(Text.size() * 3);
    // The unsigned type keeps the table index in range: byte 0xE4 gives digits 14 and 4, hence
    // "%E4", where a signed char would shift to a negative index.
    for (unsigned char c : Text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '@' || c == '!' || c == '$' || c == '\'' ||
                          c == '(' || c == ')' || c == '*' || c == '-' || c == '.' || c == '_';
        if (keep) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string RingDisplayName(const std::string& Singer, const std::string& Song) {
    if (!Singer.empty() && !Song.empty()) return Singer + " - " + Song;
    return Singer + Song;
}

std::string UploadUrl() { return UploadServiceBase() + "/ringupload/upload.asp"; }

std::string HotListUrl() { return RingServiceBase() + "/DaRingService/Search.aspx?sid=1"; }

std::string OrderPageUrl(const std::string& RingID, const std::string& Singer,
                         const std::string& Song, const std::string& SizeBytes) {
    return OrderUrl("order.aspx", RingID, Singer, Song, SizeBytes, "101");
}

std::string MatchOrderUrl(const std::string& RingID, const std::string& Singer,
                          const std::string& Song, int32_t SizeBytes) {
    return OrderUrl("matchOrder.aspx", RingID, Singer, Song, std::to_string(SizeBytes), "106");
}

}  // namespace celdomo
