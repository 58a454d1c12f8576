#pragma once
#include <string>

#include "platform/uSharedLibrary.h"

namespace celdomo {

// The file to load for a codec library's SoName ("libvorbisenc.so.2"): the name alone, for
// the loader's search, or $CELDOMO_CODEC_LIBRARY_DIR/SoName when that variable is set (a
// private copy of the libraries, or an empty folder to run without them).
std::string CodecLibraryFile(const std::string& SoName);

// Opens SoName (see CodecLibraryFile) into Library; False with Error naming the file and the
// loader's reason.
bool OpenCodecLibrary(TSharedLibrary& Library, const std::string& SoName, std::string& Error,
                      int Flags = TSharedLibrary::DefaultFlags());

// Binds Name into Slot; on failure adds the name to Missing (", "-separated).
template <typename T>
bool BindEntry(TSharedLibrary& Library, const char* Name, T& Slot, std::string& Missing) {
    if (Library.Bind(Name, Slot)) return true;
    Missing += (Missing.empty() ? "" : ", ") + std::string(Name);
    return false;
}

}  // namespace celdomo
