// The real devices: ALSA PCM streams and the silent real-time device, each mixed by one
// device thread of its own, and the choice of device.
#include <alsa/asoundlib.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/uClock.h"
#include "platform/uDebugTrace.h"
#include "platform/uThreadName.h"
#include "sound/uSoundDeviceList.h"
#include "sound/uSoundMixer.h"

namespace celdomo {

namespace {

// ALSA writes its own complaints to stderr; route them to the diagnostic sink instead.
void AlsaErrorHandler(const char* File, int Line, const char* Function, int Err, const char* Fmt,
                      ...) {
    (void)File;
    (void)Line;
    (void)Err;
    char text[512];
    va_list args;
    va_start(args, Fmt);
    std::vsnprintf(text, sizeof text, Fmt, args);
    va_end(args);
    DebugTrace(std::string("ALSA ") + (Function != nullptr ? Function : "") + ": " + text);
}

void QuietAlsa() {
    static const bool done = [] {
        snd_lib_error_set_handler(AlsaErrorHandler);
        return true;
    }();
    (void)done;
}

int64_t ThreadCpuNs(std::thread& Thread) {
    clockid_t clock;
    if (pthread_getcpuclockid(Thread.native_handle(), &clock) != 0) return -1;
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return -1;
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

snd_pcm_format_t AlsaFormat(uint16_t Bits) {
    switch (Bits) {
        case 8:
            return SND_PCM_FORMAT_U8;
        case 16:
            return SND_PCM_FORMAT_S16_LE;
        case 24:
            return SND_PCM_FORMAT_S24_3LE;
        case 32:
            return SND_PCM_FORMAT_S32_LE;
        default:
            return SND_PCM_FORMAT_UNKNOWN;
    }
}

struct TPcmCloser {
    void operator()(snd_pcm_t* Pcm) const { snd_pcm_close(Pcm); }
};
using TPcmHandle = std::unique_ptr<snd_pcm_t, TPcmCloser>;

// A device mixed by a thread of its own. Derived classes start FThread in StartStream and
// call StopThread first thing in their destructor.
// Threading: FStop is guarded by the mixer's lock; FThread belongs to the owner.
class TThreadedSoundDevice : public TSoundDevice {
public:
    TThreadedSoundDevice() : TSoundDevice(false) {}

    int64_t DeviceThreadCpuNs() const override {
        return FThread.joinable() ? ThreadCpuNs(const_cast<std::thread&>(FThread)) : -1;
    }

protected:
    void StopThread() {
        {
            std::lock_guard lock(FMixer->FLock);
            FStop = true;
            FMixer->FWake.notify_all();
        }
        if (FThread.joinable()) FThread.join();
    }

    bool FStop = false;  // guarded by the mixer's lock
    std::thread FThread;
};

// How far the ALSA stream runs ahead of what is heard, and how much of it is mixed at each
// wake-up: the device thread sleeps in ALSA until half the buffer is free, so it wakes 25
// times a second instead of once per hardware period.
constexpr unsigned kAlsaLatencyUs = 80000;

// Mixes into an ALSA PCM stream, half a buffer at a time.
// Threading: the device thread alone uses FPcm once the stream runs; everything the sources
// share is guarded by the mixer's lock.
class TAlsaSoundDevice : public TThreadedSoundDevice {
public:
    TAlsaSoundDevice(std::string Name, bool Exclusive, TPcmHandle Pcm)
        : FName(std::move(Name)), FExclusive(Exclusive), FPcm(std::move(Pcm)) {}

    ~TAlsaSoundDevice() override { StopThread(); }

    std::string Name() const override { return FName; }

protected:
    bool StartStream(const TWaveFormat& Format, std::string& Error) override {
        Error = CheckWaveFormat(Format);
        if (!Error.empty()) return false;
        TWaveFormat stream = Format;
        int err = Configure(stream);
        if (err < 0 && !FExclusive) {
            // The device refuses the song's format: mix into a format it takes instead.
            for (uint32_t rate : {48000u, 44100u}) {
                stream = MakeWaveFormat(static_cast<int32_t>(rate), 2, 16);
                err = Configure(stream);
                if (err >= 0) break;
            }
        }
        if (err < 0) {
            Error = "ALSA device " + FName + " cannot play the format: " + snd_strerror(err);
            return false;
        }
        snd_pcm_uframes_t bufferFrames = 0;
        snd_pcm_uframes_t periodFrames = 0;
        if (snd_pcm_get_params(FPcm.get(), &bufferFrames, &periodFrames) < 0 || periodFrames == 0) {
            periodFrames = stream.SamplesPerSec / 100;
            bufferFrames = periodFrames * 4;
        }
        const snd_pcm_uframes_t chunkFrames = std::max(periodFrames, bufferFrames / 2);
        WakeAt(chunkFrames);
        {
            std::lock_guard lock(FMixer->FLock);
            FMixer->FStreamFormat = stream;
        }
        FThread = std::thread([this, stream, bufferFrames, chunkFrames] {
            NameThisThread("cd-alsa");
            Run(stream, static_cast<uint32_t>(bufferFrames), static_cast<uint32_t>(chunkFrames));
        });
        return true;
    }

private:
    int Configure(const TWaveFormat& Format) {
        return snd_pcm_set_params(FPcm.get(), AlsaFormat(Format.BitsPerSample),
                                  SND_PCM_ACCESS_RW_INTERLEAVED, Format.Channels,
                                  Format.SamplesPerSec, FExclusive ? 0 : 1, kAlsaLatencyUs);
    }

    // ALSA's wait (snd_pcm_wait, and a blocking write) returns once Frames are free.
    void WakeAt(snd_pcm_uframes_t Frames) {
        snd_pcm_sw_params_t* params;
        snd_pcm_sw_params_alloca(&params);
        if (snd_pcm_sw_params_current(FPcm.get(), params) < 0) return;
        if (snd_pcm_sw_params_set_avail_min(FPcm.get(), params, Frames) < 0) return;
        snd_pcm_sw_params(FPcm.get(), params);
    }

    // False when the device has failed for good.
    bool WriteAll(const uint8_t* Data, uint32_t Frames, uint32_t Align) {
        while (Frames > 0) {
            snd_pcm_sframes_t n = snd_pcm_writei(FPcm.get(), Data, Frames);
            if (n == -EAGAIN) continue;
            if (n < 0) {
                n = snd_pcm_recover(FPcm.get(), static_cast<int>(n), 1);
                if (n < 0) {
                    DebugTrace("ALSA device " + FName +
                               " failed: " + snd_strerror(static_cast<int>(n)));
                    return false;
                }
                continue;
            }
            Data += static_cast<size_t>(n) * Align;
            Frames -= static_cast<uint32_t>(n);
        }
        return true;
    }

    void Run(TWaveFormat Format, uint32_t BufferFrames, uint32_t ChunkFrames) {
        std::vector<uint8_t> chunk(static_cast<size_t>(ChunkFrames) * Format.BlockAlign);
        std::vector<TDoneBlock> done;
        uint32_t idleFrames = 0;
        bool running = true;
        // Pacing: a device that takes sound faster than real time (ALSA's "null" device
        // never blocks) is held to the clock, at most one ALSA buffer ahead. Whenever a
        // wait blocks, the device sets the pace and the reference moves to it, so a sound
        // card whose clock runs a little fast or slow is never held back.
        const int64_t rate = Format.SamplesPerSec;
        int64_t anchorNs = NowNs();
        uint64_t anchorFrames = 0;
        uint64_t framesMixed = 0;
        bool sounding = false;  // a source still playing when the device stops
        for (;;) {
            const uint64_t allowed =
                anchorFrames + static_cast<uint64_t>((NowNs() - anchorNs) * rate / 1000000000) +
                BufferFrames;
            if (framesMixed + ChunkFrames > allowed) {
                SleepUntilNs(anchorNs + static_cast<int64_t>(framesMixed + ChunkFrames -
                                                             anchorFrames - BufferFrames) *
                                            1000000000 / rate);
            }
            // Mixing waits until the chunk fits, so what is mixed is as fresh as it can be.
            const int64_t waitStart = NowNs();
            if (running) snd_pcm_wait(FPcm.get(), 1000);
            const int64_t waitEnd = NowNs();
            if (running && waitEnd - waitStart > 2000000) {
                // The device was full: it now holds what was mixed less one chunk.
                anchorNs = waitEnd;
                anchorFrames = framesMixed > BufferFrames - ChunkFrames
                                   ? framesMixed - (BufferFrames - ChunkFrames)
                                   : 0;
            }
            {
                std::unique_lock lock(FMixer->FLock);
                if (FStop || FMixer->FLost) {
                    sounding = FMixer->ActiveLocked();
                    break;
                }
                if (FMixer->ActiveLocked()) {
                    idleFrames = 0;
                } else {
                    // Play silence until what was queued in ALSA has been heard, then rest.
                    idleFrames += ChunkFrames;
                    if (running && idleFrames > BufferFrames + ChunkFrames) {
                        lock.unlock();
                        snd_pcm_drop(FPcm.get());
                        lock.lock();
                        running = false;
                    }
                    if (!running) {
                        FMixer->FWake.wait(lock, [this] {
                            return FStop || FMixer->FLost || FMixer->ActiveLocked();
                        });
                        if (FStop || FMixer->FLost) break;
                        lock.unlock();
                        snd_pcm_prepare(FPcm.get());
                        lock.lock();
                        running = true;
                        idleFrames = 0;
                        anchorNs = NowNs();
                        anchorFrames = framesMixed;
                    }
                }
                FMixer->MixLocked(chunk.data(), ChunkFrames, done);
            }
            framesMixed += ChunkFrames;
            DeliverDone(done);
            if (!WriteAll(chunk.data(), ChunkFrames, Format.BlockAlign)) {
                {
                    std::lock_guard lock(FMixer->FLock);
                    FMixer->LoseLocked(done);
                }
                DeliverDone(done);
                break;
            }
        }
        // What finished is heard to its end; a sound still playing when the device closes
        // (the program ending) stops at once rather than after the device's whole buffer,
        // which a sound server may make long.
        if (running && !FMixer->FLost) {
            if (sounding) {
                snd_pcm_drop(FPcm.get());
            } else {
                snd_pcm_drain(FPcm.get());
            }
        }
    }

    const std::string FName;
    const bool FExclusive;
    TPcmHandle FPcm;
};

// Consumes sound at the stream's rate and discards it, so positions advance in real time
// on a machine without sound. Mixes in 40 ms steps on absolute deadlines, as often as the
// ALSA device wakes.
// Threading: the device thread alone keeps the clock; what the sources share is guarded by
// the mixer's lock.
class TSilentSoundDevice : public TThreadedSoundDevice {
public:
    ~TSilentSoundDevice() override { StopThread(); }

    std::string Name() const override { return "silent"; }

protected:
    bool StartStream(const TWaveFormat& Format, std::string& Error) override {
        Error = CheckWaveFormat(Format);
        if (!Error.empty()) return false;
        {
            std::lock_guard lock(FMixer->FLock);
            FMixer->FStreamFormat = Format;
        }
        FThread = std::thread([this, Format] {
            NameThisThread("cd-silent");
            Run(Format);
        });
        return true;
    }

private:
    void Run(TWaveFormat Format) {
        constexpr int64_t kStepNs = 40000000;
        const uint32_t maxFrames = Format.SamplesPerSec;  // at most 1 s after a stall
        std::vector<TDoneBlock> done;
        int64_t start = NowNs();
        int64_t deadline = start;
        uint64_t framesDone = 0;
        for (;;) {
            {
                std::unique_lock lock(FMixer->FLock);
                if (FStop || FMixer->FLost) break;
                if (!FMixer->ActiveLocked()) {
                    FMixer->FWake.wait(
                        lock, [this] { return FStop || FMixer->FLost || FMixer->ActiveLocked(); });
                    if (FStop || FMixer->FLost) break;
                    start = NowNs();
                    deadline = start;
                    framesDone = 0;
                }
            }
            deadline += kStepNs;
            SleepUntilNs(deadline);
            const int64_t now = NowNs();
            const uint64_t target =
                static_cast<uint64_t>((now - start) / 1000) * Format.SamplesPerSec / 1000000;
            uint32_t frames = static_cast<uint32_t>(
                std::min<uint64_t>(target > framesDone ? target - framesDone : 0, maxFrames));
            if (target > framesDone + maxFrames) framesDone = target - maxFrames;
            if (frames == 0) continue;
            {
                std::lock_guard lock(FMixer->FLock);
                FMixer->MixLocked(nullptr, frames, done);
            }
            framesDone += frames;
            DeliverDone(done);
        }
    }
};

std::mutex gTestDeviceLock;
std::shared_ptr<TSoundDevice> gTestDevice;  // guarded by gTestDeviceLock

}  // namespace

std::shared_ptr<TSoundDevice> OpenAlsaSoundDevice(const std::string& Name, bool Exclusive,
                                                  std::string& Error) {
    QuietAlsa();
    snd_pcm_t* pcm = nullptr;
    // Opened non-blocking so a busy device fails at once instead of waiting; the stream
    // itself is written blocking.
    const int err = snd_pcm_open(&pcm, Name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
        Error = "ALSA device " + Name + " cannot be opened: " + snd_strerror(err);
        return nullptr;
    }
    TPcmHandle handle(pcm);
    snd_pcm_nonblock(pcm, 0);
    return std::make_shared<TAlsaSoundDevice>(Name, Exclusive, std::move(handle));
}

std::shared_ptr<TSoundDevice> OpenSilentSoundDevice() {
    return std::make_shared<TSilentSoundDevice>();
}

std::shared_ptr<TSoundDevice> SetTestSoundDevice(std::shared_ptr<TSoundDevice> Device) {
    std::lock_guard lock(gTestDeviceLock);
    std::swap(gTestDevice, Device);
    return Device;
}

std::shared_ptr<TSoundDevice> OpenSoundDevice(const TSoundDeviceId& Id, std::string& Error) {
    {
        std::lock_guard lock(gTestDeviceLock);
        if (gTestDevice != nullptr) return gTestDevice;
    }
    const char* env = std::getenv("CELDOMO_AUDIO_DEVICE");
    const std::string setting = env != nullptr ? env : "";
    if (setting == "null") return OpenSilentSoundDevice();
    if (Id.IsZero()) {
        const std::string name = setting.empty() ? "default" : setting;
        if (auto device = OpenAlsaSoundDevice(name, false, Error)) return device;
        DebugTrace(Error + "; playing silently");
        Error.clear();
        return OpenSilentSoundDevice();
    }
    for (const TSoundDeviceInfo& info : EnumerateSoundDevices()) {
        if (info.Id == Id) return OpenAlsaSoundDevice(info.AlsaName, false, Error);
    }
    Error = "no sound device has that identifier";
    return nullptr;
}

// ---- device lists

const char* const kPrimaryDeviceDescription = "主声音驱动程序";

TSoundDeviceId SoundDeviceIdFor(const std::string& AlsaName) {
    // Two FNV-1a hashes of the name with different offsets: stable from run to run.
    TSoundDeviceId id;
    uint64_t h1 = 0xcbf29ce484222325ull;
    uint64_t h2 = 0x84222325cbf29ce4ull;
    for (unsigned char c : AlsaName) {
        h1 = (h1 ^ c) * 0x100000001b3ull;
        h2 = (h2 ^ c) * 0x100000001b3ull;
    }
    for (int i = 0; i < 8; ++i) {
        id.Bytes[i] = static_cast<uint8_t>(h1 >> (8 * i));
        id.Bytes[8 + i] = static_cast<uint8_t>(h2 >> (8 * i));
    }
    if (id.IsZero()) id.Bytes[0] = 1;
    return id;
}

std::vector<TSoundDeviceInfo> EnumerateSoundDevices() {
    QuietAlsa();
    std::vector<TSoundDeviceInfo> list;
    list.push_back({TSoundDeviceId{}, "default", kPrimaryDeviceDescription});
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) return list;
    for (void** h = hints; *h != nullptr; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* desc = snd_device_name_get_hint(*h, "DESC");
        char* ioid = snd_device_name_get_hint(*h, "IOID");
        const bool output = ioid == nullptr || std::string(ioid) == "Output";
        if (name != nullptr && output && std::string(name) != "default") {
            std::string text = desc != nullptr ? desc : name;
            for (char& c : text) {
                if (c == '\n') c = ' ';
            }
            list.push_back({SoundDeviceIdFor(name), name, text});
        }
        std::free(name);
        std::free(desc);
        std::free(ioid);
    }
    snd_device_name_free_hint(hints);
    return list;
}

std::vector<TSoundDeviceInfo> EnumerateHardwareDevices() {
    QuietAlsa();
    std::vector<TSoundDeviceInfo> list;
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        snd_ctl_t* ctl = nullptr;
        const std::string cardName = "hw:" + std::to_string(card);
        if (snd_ctl_open(&ctl, cardName.c_str(), 0) < 0) continue;
        snd_ctl_card_info_t* cardInfo;
        snd_ctl_card_info_alloca(&cardInfo);
        std::string cardId = std::to_string(card);
        std::string cardText = cardName;
        if (snd_ctl_card_info(ctl, cardInfo) == 0) {
            cardId = snd_ctl_card_info_get_id(cardInfo);
            cardText = snd_ctl_card_info_get_name(cardInfo);
        }
        int dev = -1;
        while (snd_ctl_pcm_next_device(ctl, &dev) == 0 && dev >= 0) {
            snd_pcm_info_t* pcmInfo;
            snd_pcm_info_alloca(&pcmInfo);
            snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(dev));
            snd_pcm_info_set_subdevice(pcmInfo, 0);
            snd_pcm_info_set_stream(pcmInfo, SND_PCM_STREAM_PLAYBACK);
            if (snd_ctl_pcm_info(ctl, pcmInfo) < 0) continue;  // no playback on this one
            const std::string name = "hw:CARD=" + cardId + ",DEV=" + std::to_string(dev);
            const std::string text = cardText + ", " + snd_pcm_info_get_name(pcmInfo);
            list.push_back({SoundDeviceIdFor(name), name, text});
        }
        snd_ctl_close(ctl);
    }
    return list;
}

}  // namespace celdomo
