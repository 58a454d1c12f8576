#pragma once
#include <string>
#include <vector>

#include "sound/uSoundDevice.h"

namespace celdomo {

struct TSoundDeviceInfo {
    TSoundDeviceId Id;     // all zero for the primary device
    std::string AlsaName;  // "default" for the primary device
    std::string Description;
};

// The playback devices: the primary device first ("default", all-zero identifier), then
// ALSA's PCM devices in the order snd_device_name_hint gives them. Identifiers are derived
// from the ALSA names, so they stay the same from run to run.
// Threading: callable from any thread; it asks ALSA afresh each time.
std::vector<TSoundDeviceInfo> EnumerateSoundDevices();

// The hardware playback devices ("hw:CARD=...,DEV=..."), for exclusive unmixed use.
std::vector<TSoundDeviceInfo> EnumerateHardwareDevices();

// The identifier the lists give a device of that ALSA name.
TSoundDeviceId SoundDeviceIdFor(const std::string& AlsaName);

// Display text of the primary device.
extern const char* const kPrimaryDeviceDescription;

}  // namespace celdomo
