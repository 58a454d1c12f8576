/*
 * Chooses the path a codec library is loaded from and opens it, turning a failure into a message
 * that names the library.
 */
#include "ring/uCodecLibraries.h"

#include <cstdlib>

namespace celdomo {

std::string CodecLibraryFile(const std::string& SoName) {
    const char* dir = std::getenv("CELDOMO_CODEC_LIBRARY_DIR");
    if (dir == nullptr || dir[0] == '\0') return SoName;
    std::string file = dir;
    // "/opt/av" and "/opt/av/" give the same path.
    if (file.back() != '/') file += '/';
    return file + SoName;
}

bool OpenCodecLibrary(TSharedLibrary& Library, const std::string& SoName, std::string& Error,
                      int Flags) {
    if (Library.Open(CodecLibraryFile(SoName), Flags)) return true;
    Error = SoName + " cannot be loaded (" + Library.Error() + ")";
    return false;
}

}  // namespace celdomo
