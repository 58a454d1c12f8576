// The kernel-streaming output add-in: one output at a time, played unmixed and in the
// song's own format on an ALSA hardware device (any ALSA device name is accepted, which
// lets the tests use ALSA's "null" device).
#include <memory>
#include <mutex>
#include <string>

#include "player/uKStreamTable.h"
#include "player/uWaveOutput.h"
#include "sound/uSoundDeviceList.h"

namespace celdomo {
namespace {

// Threading: the host calls the table under its control lock, volume and balance from its
// own thread; gLock serialises them all.
std::mutex gLock;
// Null until Create has run and again after Destroy. The table functions below must cope with both
// states, which is why they reach it through WithOutput.
std::unique_ptr<TWaveOutput> gOutput;  // guarded by gLock

// The volume key of this add-in's device, apart from every waveOut device.
constexpr int32_t kVolumeKey = -100;

// Runs Fn with gLock held, so Create or Destroy on another thread cannot free the output in the
// middle of a call. Without an output, Fn is skipped and Otherwise is returned. Fn must not call
// back into this table: gLock is not recursive.
template <class TFn>
int32_t WithOutput(TFn Fn, int32_t Otherwise) {
    std::lock_guard lock(gLock);
    return gOutput != nullptr ? Fn(*gOutput) : Otherwise;
}

// The name is copied into the opener, because DeviceID need not outlive this call. An empty or
// null name still creates an output and returns 1; it turns into an error only when the opener
// runs.
int32_t Create(const char* DeviceID) {
    const std::string id = DeviceID != nullptr ? DeviceID : "";
    auto output = std::make_unique<TWaveOutput>(kVolumeKey, [id](std::string& Error) {
        if (id.empty()) {
            Error = "no kernel-streaming device chosen";
            return std::shared_ptr<TSoundDevice>();
        }
        return OpenAlsaSoundDevice(id, true, Error);
    });
    std::lock_guard lock(gLock);
    // An output that already exists is destroyed here, while the lock is still held.
    gOutput = std::move(output);
    return 1;
}

int32_t Destroy() {
    // Declared outside the locked block so that the output is destroyed after gLock is released.
    // Calls arriving meanwhile find a null gOutput and return their fallback instead of waiting
    // for the teardown.
    std::unique_ptr<TWaveOutput> output;
    {
        std::lock_guard lock(gLock);
        output = std::move(gOutput);
    }
    return 1;
}

int32_t GetBufferedBytes() {
    return WithOutput([](TWaveOutput& o) { return o.GetBufferedBytes(); }, 0);
}

int32_t GetFreeSpace() {
    return WithOutput([](TWaveOutput& o) { return o.GetFreeSpace(); }, 0);
}

int32_t SetPaused(uint8_t Paused) {
    return WithOutput([Paused](TWaveOutput& o) { return o.SetPaused(Paused != 0) ? 1 : 0; }, 0);
}

int32_t Reset() {
    return WithOutput([](TWaveOutput& o) { return o.Reset() ? 1 : 0; }, 0);
}

int32_t SetVolume(int32_t Value) {
    return WithOutput(
        [Value](TWaveOutput& o) {
            o.SetVolume(Value);
            return 1;
        },
        0);
}

int32_t SetBalance(int32_t Value) {
    return WithOutput(
        [Value](TWaveOutput& o) {
            o.SetBalance(Value);
            return 1;
        },
        0);
}

// The fallback is 1, unlike the other calls: with no output nothing is left to play, and a host
// polling for the end would otherwise wait forever.
int32_t IsPlayFinished() {
    return WithOutput([](TWaveOutput& o) { return o.IsPlayFinished() ? 1 : 0; }, 1);
}

int32_t Write(const void* Buffer, int32_t Len, uint8_t Last) {
    return WithOutput([&](TWaveOutput& o) { return o.Write(Buffer, Len, Last != 0); }, 0);
}

int32_t Open(int32_t Duration, int32_t BitRate, int32_t SampleRate, int32_t Channels,
             int32_t BitsPerSample, uint32_t BufferMS) {
    TAudioInfo info;
    info.Duration = Duration;
    info.BitRate = BitRate;
    info.SampleRate = SampleRate;
    info.Channels = Channels;
    info.BitsPerSample = BitsPerSample;
    return WithOutput(
        [&](TWaveOutput& o) {
            // Set before Open and under the same lock, so no other table call can slip in between.
            o.FBufferMS = BufferMS;
            return o.Open(info) ? 1 : 0;
        },
        0);
}

int32_t Close() {
    return WithOutput(
        [](TWaveOutput& o) {
            o.Close();
            return 1;
        },
        0);
}

int32_t GetPlayingData(void* Buffer, int32_t* Len) {
    if (Len == nullptr) return 0;
    return WithOutput([&](TWaveOutput& o) { return o.GetPlayingData(Buffer, *Len) ? 1 : 0; }, 0);
}

// Filled by position, so the order must match the member order of TKStreamTable. The first two
// slots stay null.
const TKStreamTable kTable = {nullptr,        nullptr,   Create, Destroy,   GetBufferedBytes,
                              GetFreeSpace,   SetPaused, Reset,  SetVolume, SetBalance,
                              IsPlayFinished, Write,     Open,   Close,     GetPlayingData};

}  // namespace
}  // namespace celdomo

extern "C" {

__attribute__((visibility("default"))) const TKStreamTable* znGetAddInOutput() {
    return &celdomo::kTable;
}

// Returns how many devices were reported, including the one at which the callback stopped: a 0 on
// the second of five devices gives 2. The strings belong to the list being walked, so a callback
// that keeps them should copy them.
__attribute__((visibility("default"))) int32_t KStreamEnumerate(TKStreamEnumCallback Callback,
                                                                void* Context) {
    if (Callback == nullptr) return 0;
    int32_t count = 0;
    for (const celdomo::TSoundDeviceInfo& d : celdomo::EnumerateHardwareDevices()) {
        ++count;
        if (Callback(d.AlsaName.c_str(), d.Description.c_str(), Context) == 0) break;
    }
    return count;
}
}
