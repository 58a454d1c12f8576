#include "platform/uCodePage.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

namespace celdomo {
namespace {

struct TIconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

std::optional<std::string> Convert(const char* to, const char* from, std::string_view text) {
    iconv_t raw = iconv_open(to, from);
    if (raw == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::unique_ptr<void, TIconvCloser> cd(raw);

    std::string out;
    // GBK -> UTF-8 grows by at most 3/2, UTF-8 -> GBK never grows; start with room for both.
    out.resize(text.size() * 2 + 16);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    size_t used = 0;
    while (true) {
        char* dst = out.data() + used;
        size_t dstLeft = out.size() - used;
        const size_t rc = iconv(raw, inLeft > 0 ? &in : nullptr, &inLeft, &dst, &dstLeft);
        used = out.size() - dstLeft;
        if (rc != static_cast<size_t>(-1)) {
            if (inLeft == 0) break;
            continue;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        return std::nullopt;  // EILSEQ (invalid or unrepresentable) or EINVAL (cut short)
    }
    // Flush any shift state (none for these encodings, but the call is the documented end).
    char* dst = out.data() + used;
    size_t dstLeft = out.size() - used;
    if (iconv(raw, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) {
        return std::nullopt;
    }
    used = out.size() - dstLeft;
    out.resize(used);
    return out;
}

}  // namespace

std::optional<std::string> Utf8ToGbk(std::string_view Utf8) {
    return Convert("GBK", "UTF-8", Utf8);
}

std::optional<std::string> GbkToUtf8(std::string_view Gbk) { return Convert("UTF-8", "GBK", Gbk); }

bool IsUtf8(std::string_view Text) {
    // UTF-8 to UTF-32 refuses exactly the ill-formed sequences (overlong forms, surrogates,
    // values past U+10FFFF, cut-off characters).
    return Convert("UTF-32LE", "UTF-8", Text).has_value();
}

}  // namespace celdomo
