#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sound/uSoundDevice.h"

namespace celdomo {

struct TDSDeviceItem {
    TSoundDeviceId FGUID;  // all zero for the primary device
    std::string FDescription;
};

struct TWaveOutDeviceItem {
    int32_t FDeviceID = 0;
    std::string FName;
    uint32_t FDriverVersion = 0;
};

struct TKStreamDeviceItem {
    std::string FDeviceID;
    std::string FName;
};

// A device list in enumeration order; an index into it is a device index.
// Threading: built once before first use and only read afterwards.
template <class TItem>
class TDeviceList {
public:
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    // Index must lie in 0..Count-1 (a programming error otherwise).
    const TItem& Items(int32_t Index) const;
    void Add(TItem Item) { FItems.push_back(std::move(Item)); }

private:
    std::vector<TItem> FItems;
};

using TDSDeviceList = TDeviceList<TDSDeviceItem>;
using TWaveOutDeviceList = TDeviceList<TWaveOutDeviceItem>;
using TKStreamDeviceList = TDeviceList<TKStreamDeviceItem>;

// The three process-wide lists, built together on first use (after the kernel-streaming
// library has been tried): the DirectSound devices with the primary device first, the
// waveOut devices, and the kernel-streaming devices when that library is loaded.
const TDSDeviceList& DSDeviceList();
const TWaveOutDeviceList& WaveOutDeviceList();
const TKStreamDeviceList& KStreamDeviceList();

}  // namespace celdomo
