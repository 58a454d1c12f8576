/*
 * Builds the DirectSound, waveOut and kernel-streaming device lists together and hands them out
 * read-only. The first two come from one enumeration, so their order agrees; the third is filled
 * by a callback from its own library, and stays empty when that is not loaded.
 */
#include "player/uSoundDeviceEnum.h"

#include <alsa/asoundlib.h>

#include <stdexcept>

#include "player/uKStreamOutput.h"
#include "sound/uSoundDeviceList.h"

namespace celdomo {

template <class TItem>
const TItem& TDeviceList<TItem>::Items(int32_t Index) const {
    if (Index < 0 || Index >= Count()) {
        throw std::logic_error(std::string(__FILE__) + ":" + std::to_string(__LINE__) +
                               ": device index " + std::to_string(Index) + " out of range");
    }
    return FItems[static_cast<size_t>(Index)];
}

// The body of Items is visible only in this file, so a new item type needs its own instantiation
// here to link.
template class TDeviceList<TDSDeviceItem>;
template class TDeviceList<TWaveOutDeviceItem>;
template class TDeviceList<TKStreamDeviceItem>;

namespace {

struct TDeviceLists {
    TDSDeviceList DS;
    TWaveOutDeviceList WaveOut;
    TKStreamDeviceList KStream;

    TDeviceLists() {
        const std::vector<TSoundDeviceInfo> devices = EnumerateSoundDevices();
        for (const TSoundDeviceInfo& d : devices) DS.Add({d.Id, d.Description});
        // waveOut devices: every device but the primary one, which is the wave mapper.
        // The driver version is the ALSA library's, major in the high byte.
        const uint32_t version = ((SND_LIB_MAJOR & 0xFF) << 8) | (SND_LIB_MINOR & 0xFF);
        // The ids are shifted by one: enumerated device 1 becomes waveOut device 0.
        for (size_t i = 1; i < devices.size(); ++i) {
            WaveOut.Add({static_cast<int32_t>(i - 1), devices[i].Description, version});
        }
        if (KStreamLibraryLoaded()) {
            KStreamEnumerateExport()(
                [](const char* id, const char* name, void* context) -> int32_t {
                    // A std::string cannot be built from a null pointer, so null becomes empty
                    // text.
                    static_cast<TKStreamDeviceList*>(context)->Add(
                        {id != nullptr ? id : "", name != nullptr ? name : ""});
                    return 1;
                },
                &KStream);
        }
    }
};

const TDeviceLists& Lists() {
    // The language makes this initialisation happen once, even when several threads call first.
    static const TDeviceLists lists;
    return lists;
}

}  // namespace

const TDSDeviceList& DSDeviceList() { return Lists().DS; }
const TWaveOutDeviceList& WaveOutDeviceList() { return Lists().WaveOut; }
const TKStreamDeviceList& KStreamDeviceList() { return Lists().KStream; }

}  // namespace celdomo
