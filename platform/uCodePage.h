#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace celdomo {

// Conversions at the edges where the suite speaks GBK (command streams, song names); inside the
// program every text is UTF-8. Both return nothing when the input is not valid in its source
// encoding or holds a character the target cannot represent: no character is ever dropped or
// replaced silently.
// Threading: callable from any thread (each call uses its own conversion descriptor).
std::optional<std::string> Utf8ToGbk(std::string_view Utf8);
std::optional<std::string> GbkToUtf8(std::string_view Gbk);
// True when Text is well-formed UTF-8 (every byte sequence a Unicode character).
bool IsUtf8(std::string_view Text);

}  // namespace celdomo
