#pragma once
#include <string>

#include "player/uKStreamTable.h"
#include "player/uOutputModule.h"

namespace celdomo {

// The kernel-streaming library, loaded once from AppFolder() + "InExtend/libzn_ksout.so"
// on first use. Without the library or without its KStreamEnumerate export it counts as
// unavailable. Threading: safe to call from any thread (loaded under a one-time guard).
bool KStreamLibraryLoaded();
// The library's exports; nullptr when it is unavailable or lacks them.
TKStreamEnumerateProc KStreamEnumerateExport();
TznGetAddInOutputProc KStreamGetAddInOutputExport();

// Forwards every operation to the kernel-streaming library's table. Without a table every
// operation does nothing and IsPlayFinished is true, so a song opened on it ends at once.
// Threading: no lock; it inherits the callers' locking (uOutputModule.h).
class TKStreamOutput : public TOutputModule {
public:
    explicit TKStreamOutput(const std::string& DeviceID);
    ~TKStreamOutput() override;

    int32_t GetBufferedBytes() override;
    int32_t GetFreeSpace() override;
    bool SetPaused(bool Paused) override;
    bool Reset() override;
    void SetBalance(int32_t Value) override;
    void SetVolume(int32_t Value) override;
    bool IsPlayFinished() override;
    int32_t Write(const void* Buffer, int32_t Len, bool Last) override;
    bool Open(const TAudioInfo& Info) override;
    void Close() override;
    bool GetPlayingData(void* Buffer, int32_t& Len) override;

    bool HasTable() const { return FTable != nullptr; }

private:
    const TKStreamTable* FTable = nullptr;
};

}  // namespace celdomo
