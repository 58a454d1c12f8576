// A DSP plug-in library for the tests: module 0 negates every 16-bit sample, module 1
// claims twice the frames it was given (writing them into the host's spare room).
#include <cstdint>

#include "player/uDSPPluginApi.h"

namespace {

int Init(winampDSPModule*) { return 0; }
void Quit(winampDSPModule*) {}
void Config(winampDSPModule* Module) { Module->userData = Module; }

int Negate(winampDSPModule*, short int* Samples, int NumSamples, int Bps, int Nch, int) {
    if (Bps != 16) return NumSamples;
    for (int i = 0; i < NumSamples * Nch; ++i)
        Samples[i] = static_cast<short int>(Samples[i] == -32768 ? 32767 : -Samples[i]);
    return NumSamples;
}

int Lengthen(winampDSPModule*, short int* Samples, int NumSamples, int Bps, int Nch, int) {
    if (Bps != 16) return NumSamples;
    for (int i = 0; i < NumSamples * Nch; ++i) Samples[NumSamples * Nch + i] = 1234;
    return 2 * NumSamples;
}

char kNegate[] = "Negate samples";
char kLengthen[] = "Double the block";
char kDescription[] = "Celdomo test DSP";

winampDSPModule Modules[2] = {
    {kNegate, nullptr, nullptr, Config, Init, Negate, Quit, nullptr},
    {kLengthen, nullptr, nullptr, Config, Init, Lengthen, Quit, nullptr},
};

winampDSPModule* GetModule(int Index) {
    return Index >= 0 && Index < 2 ? &Modules[Index] : nullptr;
}

winampDSPHeader Header = {0x20, kDescription, GetModule};

}  // namespace

extern "C" __attribute__((visibility("default"))) winampDSPHeader* winampDSPGetHeader2() {
    return &Header;
}
