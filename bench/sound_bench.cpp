// CPU cost of the sound layer's device thread.
//
// DeviceThreadTwoBuffers: two DirectSound-style outputs play 44.1 kHz 16-bit stereo sound,
// mixed by one silent real-time device, for 10 s of sound; the figure is the device
// thread's CPU time per second of sound, in percent of one core (goal: below 1).
// MixTwoBuffersOneSecond: the same mixing work on the hand-clocked device, without waiting
// for real time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "player/uDSoundOutput.h"
#include "sound/uSoundDevice.h"

using namespace celdomo;

namespace {

TAudioInfo CdFormat() {
    TAudioInfo info;
    info.SampleRate = 44100;
    info.Channels = 2;
    info.BitsPerSample = 16;
    return info;
}

std::vector<uint8_t> Tone(size_t Bytes) {
    std::vector<uint8_t> data(Bytes);
    for (size_t i = 0; i + 1 < Bytes; i += 2) {
        const int16_t v = static_cast<int16_t>((i * 37) % 20000 - 10000);
        data[i] = static_cast<uint8_t>(v & 0xFF);
        data[i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
    return data;
}

// Tops both outputs up, as the filler does every 20 ms.
void Fill(TDSoundOutput& Out, const std::vector<uint8_t>& Data) {
    const int32_t free = std::min<int32_t>(Out.GetFreeSpace(), static_cast<int32_t>(Data.size()));
    if (free >= 2048) Out.Write(Data.data(), free, false);
}

void DeviceThreadTwoBuffers(benchmark::State& state) {
    const auto data = Tone(65536);
    double percent = 0;
    for (auto _ : state) {
        auto device = OpenSilentSoundDevice();
        SetTestSoundDevice(device);
        TDSoundOutput a(nullptr, TSoundDeviceId{});
        TDSoundOutput b(nullptr, TSoundDeviceId{});
        a.Open(CdFormat());
        b.Open(CdFormat());
        a.SetVolume(80);
        b.SetBalance(30);
        Fill(a, data);
        Fill(b, data);
        const int64_t cpuStart = device->DeviceThreadCpuNs();
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
            Fill(a, data);
            Fill(b, data);
        }
        const int64_t cpuNs = device->DeviceThreadCpuNs() - cpuStart;
        const double wallS =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        percent = 100.0 * (cpuNs / 1e9) / wallS;
        state.SetIterationTime(wallS);
        a.Close();
        b.Close();
        SetTestSoundDevice(nullptr);
    }
    state.counters["device_cpu_percent_of_core"] = percent;
}
BENCHMARK(DeviceThreadTwoBuffers)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void MixTwoBuffersOneSecond(benchmark::State& state) {
    TVirtualSoundDevice device;
    std::string error;
    auto a = device.CreateBuffer(MakeWaveFormat(44100, 2, 16), 210944, error);
    auto b = device.CreateBuffer(MakeWaveFormat(44100, 2, 16), 210944, error);
    a->SetVolume(-500);
    b->SetPan(2000);
    a->Play(true);
    b->Play(true);
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) device.Advance(441);  // 100 periods of 10 ms
    }
    state.SetLabel("per second of sound");
}
BENCHMARK(MixTwoBuffersOneSecond)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
