// Song names come from file names, which may hold any bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "decoders/uSongName.h"

using namespace celdomo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const TSongNameParts parts = ParseSongName(bytes);
    // The count is checked before it bounds the loop, so a wrong one aborts here instead of
    // indexing past Parts.
    if (parts.PartCount < 0 || parts.PartCount > TSongNameParts::kMaxParts) std::abort();
    for (int i = 0; i < parts.PartCount; ++i) {
        if (parts.Parts[i].size() < 1 || parts.Parts[i].size() > 255) std::abort();
    }
    std::string singer, song;
    SplitSongName(bytes, singer, song);
    // A singer without a song is the one forbidden result; a song alone, or both empty, passes.
    if (song.empty() && !singer.empty()) std::abort();
    return 0;
}
