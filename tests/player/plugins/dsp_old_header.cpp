// A library with the header function but a header too old to be used: never listed.
#include "player/uDSPPluginApi.h"

namespace {
char kDescription[] = "Too old";
winampDSPModule Module = {kDescription, nullptr, nullptr, nullptr,
                          nullptr,      nullptr, nullptr, nullptr};
winampDSPModule* GetModule(int Index) { return Index == 0 ? &Module : nullptr; }
winampDSPHeader Header = {0x10, kDescription, GetModule};
}  // namespace

extern "C" __attribute__((visibility("default"))) winampDSPHeader* winampDSPGetHeader2() {
    return &Header;
}
