#pragma once
// The binary interface of a DSP plug-in library (dsp_*.so): the library exports
// winampDSPGetHeader2, which returns a header whose module getter hands out modules by index
// until it returns null. Handles that are windows or instances elsewhere are opaque pointers.

extern "C" {

struct winampDSPModule {
    char* description;
    void* hwndParent;    // filled in by the host before Init
    void* hDllInstance;  // filled in by the host before Init (the dlopen handle)
    void (*Config)(winampDSPModule* ThisModule);
    int (*Init)(winampDSPModule* ThisModule);  // 0 on success
    // Modifies numsamples frames in place and returns how many frames to play (at most twice
    // numsamples: the host's buffer has room for that).
    int (*ModifySamples)(winampDSPModule* ThisModule, short int* Samples, int NumSamples, int Bps,
                         int Nch, int Srate);
    void (*Quit)(winampDSPModule* ThisModule);
    void* userData;
};

struct winampDSPHeader {
    int version;  // at least kDSPHeaderVersion
    char* description;
    winampDSPModule* (*getModule)(int Index);
};

typedef winampDSPHeader* (*TwinampDSPGetHeader)();
}

namespace celdomo {
constexpr int kDSPHeaderVersion = 0x20;
constexpr const char* kDSPHeaderExport = "winampDSPGetHeader2";
}  // namespace celdomo
