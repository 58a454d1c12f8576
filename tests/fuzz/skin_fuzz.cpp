// Skin archives and descriptions from untrusted bytes: load, extract every entry, read values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "skin/uLumSkinMgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace celdomo;
    // Only the two listed exception types count as normal refusals of bad input. Anything else
    // that is thrown leaves the function, and the fuzzer reports it as a crash.
    try {
        TZipFile zip;
        zip.LoadFromBuffer(Data, Size);
        for (size_t i = 0; i < zip.Count(); ++i) {
            // Each entry has its own try, so an entry that cannot be extracted does not keep the
            // later ones from being tried.
            try {
                zip.ExtractEntry(static_cast<int>(i));
            } catch (const EZipFileError&) {
            }
        }
    } catch (const EZipFileError&) {
    }
    // The same bytes as a whole skin: description from the archive, pictures read by name.
    try {
        TLumSkinManager skin;
        skin.LoadFromArchiveBuffer(Data, Size);
        bool found = false;
        TSkinValue value;
        for (const std::string& name : skin.FileReader().Names()) {
            try {
                (void)skin.FileReader().GetFileStream(name);
            } catch (const EZipFileError&) {
            }
        }
        skin.ReadSkinValue("Common", "scrollbar", found, value, "", svPicture, "ScrollbarBG");
    } catch (const EZipFileError&) {
    } catch (const ESkinValueError&) {
    }
    // A separate manager, so that the text description is read with nothing loaded from the
    // archive step.
    TLumSkinManager manager;
    try {
        manager.LoadDescription(std::string(reinterpret_cast<const char*>(Data), Size));
        bool found = false;
        TSkinValue value;
        for (TSkinValueKind kind : {svColor, svInteger, svString, svRect, svPicture, svExists}) {
            // One try for each kind: a value that cannot be read as svColor still lets svInteger
            // and the rest run. If the first call throws, the second is skipped for that kind.
            try {
                manager.ReadSkinValue("a", "b", found, value, "", kind, "c");
                manager.ReadSkinValue("", "a", found, value, "1", kind, "b");
            } catch (const ESkinValueError&) {
            }
        }
    } catch (const ESkinValueError&) {
    }
    return 0;
}
