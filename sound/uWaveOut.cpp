/*
 * Runs a waveOut-style block queue on a shared sound device. Open turns the device number into a
 * device; OpenOn starts its stream and enters a TWaveOutCore in the mixer's list, through which
 * the mixer plays the blocks. A block goes through Prepare and Submit, and once done it can be
 * submitted again or unprepared. Queue and flags change under the mixer's lock; where the callback
 * lock is needed as well, it is taken first.
 */
#include "sound/uWaveOut.h"

#include <map>

#include "sound/uSoundDeviceList.h"
#include "sound/uSoundMixer.h"

namespace celdomo {

namespace {

std::mutex gVolumeLock;
// Node-based, so the atomics stay where the queues point at them.
std::map<int32_t, std::atomic<uint32_t>> gVolumes;  // guarded by gVolumeLock

std::atomic<uint32_t>& VolumeOf(int32_t DeviceId) {
    std::lock_guard lock(gVolumeLock);
    // A new id starts at full volume on both sides. The reference may be used after the lock is
    // released because entries are not erased and the value is atomic.
    auto [it, inserted] = gVolumes.try_emplace(DeviceId, 0xFFFFFFFFu);
    return it->second;
}

}  // namespace

uint32_t WaveOutGetVolume(int32_t DeviceId) { return VolumeOf(DeviceId).load(); }

void WaveOutSetVolume(int32_t DeviceId, uint32_t LeftRight) { VolumeOf(DeviceId).store(LeftRight); }

std::unique_ptr<TWaveOut> TWaveOut::Open(int32_t DeviceId, const TWaveFormat& Format,
                                         TDoneCallback Done, std::string& Error) {
    TSoundDeviceId id;
    if (DeviceId != WAVE_MAPPER) {
        // The waveOut list is the device list without the primary device.
        const std::vector<TSoundDeviceInfo> devices = EnumerateSoundDevices();
        // Index 0 is list entry 1, so a list of three entries allows 0 and 1, while 2 is refused.
        if (DeviceId < 0 || static_cast<size_t>(DeviceId) + 1 >= devices.size()) {
            Error = "no waveOut device " + std::to_string(DeviceId);
            return nullptr;
        }
        id = devices[static_cast<size_t>(DeviceId) + 1].Id;
    }
    auto device = OpenSoundDevice(id, Error);
    if (device == nullptr) return nullptr;
    return OpenOn(std::move(device), DeviceId, Format, std::move(Done), Error);
}

std::unique_ptr<TWaveOut> TWaveOut::OpenOn(std::shared_ptr<TSoundDevice> Device, int32_t DeviceId,
                                           const TWaveFormat& Format, TDoneCallback Done,
                                           std::string& Error) {
    Error = CheckWaveFormat(Format);
    if (!Error.empty()) return nullptr;
    if (Device->IsLost()) {
        Error = "the sound device has gone";
        return nullptr;
    }
    if (!Device->EnsureStream(Format, Error)) return nullptr;
    std::unique_ptr<TWaveOut> out(new TWaveOut());
    out->FDevice = std::move(Device);
    out->FDeviceId = DeviceId;
    out->FCore = std::make_shared<TWaveOutCore>();
    out->FCore->FFormat = Format;
    out->FCore->FDone = std::move(Done);
    // Queues opened with the same DeviceId share this value, so a change reaches them at their
    // next mix.
    out->FCore->FVolume = &VolumeOf(DeviceId);
    TSoundMixer& mixer = *out->FDevice->Mixer();
    // Declared after out, so a failing return releases this lock before out is destroyed; the
    // destructor locks the same mutex, and the other order would hang.
    std::lock_guard lock(mixer.FLock);
    if (mixer.FLost) {
        Error = "the sound device has gone";
        return nullptr;
    }
    mixer.FQueues.push_back(out->FCore);
    return out;
}

// The order matters: Reset returns the blocks while callbacks are still allowed, then the core
// leaves the mixer's list, and FClosed comes last. Collected TDoneBlock entries can keep the core
// alive beyond this object, and FClosed stops their delivery.
TWaveOut::~TWaveOut() {
    Reset();
    TSoundMixer& mixer = *FDevice->Mixer();
    {
        std::lock_guard lock(mixer.FLock);
        auto& list = mixer.FQueues;
        list.erase(std::remove(list.begin(), list.end(), FCore), list.end());
    }
    std::lock_guard callbacks(FCore->FCallbackLock);
    FCore->FClosed = true;
}

bool TWaveOut::Prepare(TWaveBlock* Block) {
    if (Block == nullptr || Block->Data == nullptr) return false;
    std::lock_guard lock(FDevice->Mixer()->FLock);
    if (Block->Flags & WHDR_INQUEUE) return false;
    Block->Flags |= WHDR_PREPARED;
    return true;
}

bool TWaveOut::Unprepare(TWaveBlock* Block) {
    if (Block == nullptr) return false;
    std::lock_guard lock(FDevice->Mixer()->FLock);
    if (Block->Flags & WHDR_INQUEUE) return false;
    Block->Flags &= ~WHDR_PREPARED;
    return true;
}

bool TWaveOut::IsQueued(TWaveBlock* Block) {
    std::lock_guard lock(FDevice->Mixer()->FLock);
    return (Block->Flags & WHDR_INQUEUE) != 0;
}

// Queues the bare pointer, so the block and its data must stay valid until it is done. The
// prepared flag survives playing: a finished block goes from 0x03 to 0x12 without another Prepare.
bool TWaveOut::Submit(TWaveBlock* Block) {
    if (Block == nullptr) return false;
    TSoundMixer& mixer = *FDevice->Mixer();
    std::lock_guard lock(mixer.FLock);
    if (mixer.FLost) return false;
    if (!(Block->Flags & WHDR_PREPARED) || (Block->Flags & WHDR_INQUEUE)) return false;
    Block->Flags = (Block->Flags & ~WHDR_DONE) | WHDR_INQUEUE;
    FCore->FQueue.push_back(Block);
    mixer.FWake.notify_all();
    return true;
}

bool TWaveOut::Pause() {
    std::lock_guard lock(FDevice->Mixer()->FLock);
    FCore->FPaused = true;
    return true;
}

bool TWaveOut::Restart() {
    TSoundMixer& mixer = *FDevice->Mixer();
    std::lock_guard lock(mixer.FLock);
    FCore->FPaused = false;
    mixer.FWake.notify_all();
    return true;
}

bool TWaveOut::Reset() {
    std::vector<TDoneBlock> done;
    // Holding the callback lock first waits out a delivery the device thread has begun, and
    // keeps it from reporting old blocks after this returns.
    std::lock_guard callbacks(FCore->FCallbackLock);
    {
        std::lock_guard lock(FDevice->Mixer()->FLock);
        for (TWaveBlock* b : FCore->FQueue) {
            b->Flags = (b->Flags & ~WHDR_INQUEUE) | WHDR_DONE;
            done.push_back({FCore, b, b->BufferLength, 0});
        }
        FCore->FQueue.clear();
        FCore->FOffset = 0;
        FCore->FPhase = 0;
        FCore->FFrameFill = 0;
        FCore->FHaveFrame = false;
        FCore->FPlayedBytes = 0;
        // Completions already collected by the mixer but not yet delivered carry the old number,
        // so DeliverDone drops them.
        FCore->FGeneration.fetch_add(1);
    }
    if (!FCore->FClosed && FCore->FDone) {
        // The mixer's lock is free again, but the callback lock is still held, so a callback that
        // called Reset would lock the same mutex twice.
        for (TDoneBlock& d : done) FCore->FDone(d.Block, d.Length);
    }
    return true;
}

uint64_t TWaveOut::GetPositionBytes() {
    std::lock_guard lock(FDevice->Mixer()->FLock);
    return FCore->FPlayedBytes;
}

bool TWaveOut::SetVolume(uint32_t LeftRight) {
    WaveOutSetVolume(FDeviceId, LeftRight);
    return true;
}

bool TWaveOut::IsLost() { return FDevice->IsLost(); }

}  // namespace celdomo
