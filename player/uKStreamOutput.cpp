/*
 * Loads the kernel-streaming add-in on first use and passes output calls on to its function table.
 * The constructor fetches the table and creates the device, the destructor destroys it, and the
 * methods between turn the add-in's integer results into what TOutputModule promises. A missing
 * library, export or table leaves FTable null, which each method tests before forwarding.
 */
#include "player/uKStreamOutput.h"

#include "platform/uDebugTrace.h"
#include "platform/uGlobalFunc.h"
#include "platform/uSharedLibrary.h"

namespace celdomo {

namespace {

struct TKStreamLibrary {
    bool Loaded = false;
    TKStreamEnumerateProc Enumerate = nullptr;
    TznGetAddInOutputProc GetAddInOutput = nullptr;

    TKStreamLibrary() {
        TSharedLibrary library;
        if (!library.Open(AppFolder() + "InExtend/libzn_ksout.so")) return;
        if (!library.Bind("KStreamEnumerate", Enumerate)) {
            DebugTrace("libzn_ksout.so has no KStreamEnumerate");
            return;
        }
        // This export is optional: without it the library still counts as loaded and devices can
        // be listed, but a TKStreamOutput gets no table.
        library.Bind("znGetAddInOutput", GetAddInOutput);
        // Left loaded until the process ends: the add-in's device thread may still be winding
        // down while static objects are destroyed.
        library.KeepLoaded();
        Loaded = true;
    }
};

const TKStreamLibrary& Library() {
    // The static local is built once, even with several threads calling, so a failed load is not
    // tried again.
    static const TKStreamLibrary library;
    return library;
}

}  // namespace

bool KStreamLibraryLoaded() { return Library().Loaded; }
TKStreamEnumerateProc KStreamEnumerateExport() { return Library().Enumerate; }
TznGetAddInOutputProc KStreamGetAddInOutputExport() { return Library().GetAddInOutput; }

TKStreamOutput::TKStreamOutput(const std::string& DeviceID) {
    if (!KStreamLibraryLoaded()) return;
    TznGetAddInOutputProc get = KStreamGetAddInOutputExport();
    if (get == nullptr) return;
    if (get() != nullptr) FTable = get();
    if (FTable != nullptr) FTable->Create(DeviceID.c_str());
}

TKStreamOutput::~TKStreamOutput() {
    if (FTable != nullptr) FTable->Destroy();
}

int32_t TKStreamOutput::GetBufferedBytes() {
    return FTable != nullptr ? FTable->GetBufferedBytes() : 0;
}

int32_t TKStreamOutput::GetFreeSpace() { return FTable != nullptr ? FTable->GetFreeSpace() : 0; }

bool TKStreamOutput::SetPaused(bool Paused) {
    if (FTable != nullptr) FTable->SetPaused(Paused ? 1 : 0);
    return false;
}

// Only a positive result counts as success here, so a negative one reads as false; GetPlayingData
// takes any nonzero result.
bool TKStreamOutput::Reset() { return FTable != nullptr && FTable->Reset() > 0; }

void TKStreamOutput::SetBalance(int32_t Value) {
    if (FTable != nullptr) FTable->SetBalance(Value);
}

void TKStreamOutput::SetVolume(int32_t Value) {
    if (FTable != nullptr) FTable->SetVolume(Value);
}

bool TKStreamOutput::IsPlayFinished() { return FTable == nullptr || FTable->IsPlayFinished() > 0; }

int32_t TKStreamOutput::Write(const void* Buffer, int32_t Len, bool Last) {
    if (FTable == nullptr) return 0;
    // Until the last write only whole 2048-byte blocks are offered: 5000 becomes 4096 and 2000
    // becomes 0, and the caller keeps the rest. The last write passes its tail uncut.
    if (!Last) Len = Len / 2048 * 2048;
    return FTable->Write(Buffer, Len, Last ? 1 : 0);
}

bool TKStreamOutput::Open(const TAudioInfo& Info) {
    if (FTable == nullptr) return false;
    FFormat = MakeWaveFormat(Info.SampleRate, Info.Channels, Info.BitsPerSample);
    return FTable->Open(Info.Duration, Info.BitRate, Info.SampleRate, Info.Channels,
                        Info.BitsPerSample, FBufferMS) > 0;
}

void TKStreamOutput::Close() {
    if (FTable != nullptr) FTable->Close();
}

bool TKStreamOutput::GetPlayingData(void* Buffer, int32_t& Len) {
    return FTable != nullptr && FTable->GetPlayingData(Buffer, &Len) != 0;
}

}  // namespace celdomo
