#pragma once
#include <cstdint>
#include <string>

namespace celdomo {

// Where the ringtone web service lives. The hosts are settings (environment variables);
// a value without a scheme gets "http://". Defaults point at the reference service that
// tools/run.sh starts on loopback.
std::string RingServiceBase();    // CELDOMO_RING_SERVICE
std::string UploadServiceBase();  // CELDOMO_UPLOAD_SERVICE, else the ring service
std::string PortalUrl();          // CELDOMO_PORTAL_URL, else the ring service's root

inline constexpr const char* kDefaultRingService = "http://127.0.0.1:18642";

// Normalises a base URL: adds "http://" when no scheme is given, drops a trailing '/'.
std::string NormaliseBaseUrl(const std::string& Value);

// URL encoding of a UTF-8 text: letters, digits and @ ! $ ' ( ) * - . _ kept, space as '+',
// every other byte as %XX with upper-case hex digits.
std::string UrlEncode(const std::string& Text);

// "singer - song" when both are non-empty, else singer + song.
std::string RingDisplayName(const std::string& Singer, const std::string& Song);

std::string UploadUrl();
std::string HotListUrl();
// The order page of an uploaded ring (aid 101) and of a recommended one (aid 106). Every
// value is encoded, so a service reply cannot add parameters.
std::string OrderPageUrl(const std::string& RingID, const std::string& Singer,
                         const std::string& Song, const std::string& SizeBytes);
std::string MatchOrderUrl(const std::string& RingID, const std::string& Singer,
                          const std::string& Song, int32_t SizeBytes);

}  // namespace celdomo
