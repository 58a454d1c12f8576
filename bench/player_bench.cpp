// The player on a long MP3 (CELDOMO_BENCH_MP3; bench/player_bench.sh makes a 10-minute one).
//
// BM_PlayerOpenToPsOpen: from Open to the psOpen event on the calling thread, in ms
// (goal: below 30 ms).
// BM_PlayerCpuPerSecond: the song plays in real time on the silent device for
// CELDOMO_BENCH_SECONDS seconds (default 20); the figure "player_cpu_pct" is the CPU time of
// the player's own threads (control thread, filler with the decoding, their timers) per
// second of sound, in percent of one core (goal: below 2). The process's CPU time minus
// the device's mixing thread and minus this thread (which only pumps events) is the
// player's share; "device_cpu_pct" shows the mixing thread's apart.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/uDispatcher.h"
#include "player/uPlayer.h"
#include "sound/uSoundDevice.h"

using namespace celdomo;

namespace {

std::string Song() {
    const char* file = std::getenv("CELDOMO_BENCH_MP3");
    return file != nullptr ? file : "";
}

int64_t CpuNs(clockid_t Clock) {
    timespec ts{};
    clock_gettime(Clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The player as the main window sets it up.
void SetUpLikeTheWindow(TPlayer& Player, TPlayerState& State, bool& Failed) {
    Player.SetVisualEnabled(false);
    Player.SetDSPProcessEnabled(false);
    Player.SetFadeEnabled(false);
    Player.SetVolume(100);
    Player.OnPlayerStateChange = [&](TPlayerModule*, TPlayerState Cur, TPlayerState) {
        State = Cur;
    };
    Player.OnOpenFileError = [&](TPlayerModule*) { Failed = true; };
}

void BM_PlayerOpenToPsOpen(benchmark::State& state) {
    const std::string song = Song();
    if (song.empty()) {
        state.SkipWithError("CELDOMO_BENCH_MP3 is not set");
        return;
    }
    auto device = OpenSilentSoundDevice();
    SetTestSoundDevice(device);
    TQueueDispatcher dispatcher;
    {
        TPlayer player;
        TPlayerState playState = psReady;
        bool failed = false;
        SetUpLikeTheWindow(player, playState, failed);
        std::vector<double> times;
        for (auto _ : state) {
            playState = psReady;
            const auto start = std::chrono::steady_clock::now();
            player.Open(song, false, 0, 0, 0);
            dispatcher.PumpUntil([&] { return failed || playState == psOpen; }, 60000);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (failed || playState != psOpen) {
                state.SkipWithError("the song did not open");
                break;
            }
            state.SetIterationTime(seconds);
            times.push_back(seconds * 1000);
            player.Stop();
            dispatcher.PumpUntil([&] { return playState == psStopped; }, 10000);
        }
        if (!times.empty()) {
            state.counters["max_ms"] = *std::max_element(times.begin(), times.end());
            state.counters["length_ms"] = player.GetLength();
        }
    }
    SetTestSoundDevice(nullptr);
}

void BM_PlayerCpuPerSecond(benchmark::State& state) {
    const std::string song = Song();
    if (song.empty()) {
        state.SkipWithError("CELDOMO_BENCH_MP3 is not set");
        return;
    }
    const char* secondsText = std::getenv("CELDOMO_BENCH_SECONDS");
    const int seconds = secondsText != nullptr ? std::max(1, std::atoi(secondsText)) : 20;
    auto device = OpenSilentSoundDevice();
    SetTestSoundDevice(device);
    TQueueDispatcher dispatcher;
    double playerPercent = 0, devicePercent = 0, heardSeconds = 0;
    for (auto _ : state) {
        TPlayer player;
        TPlayerState playState = psReady;
        bool failed = false;
        SetUpLikeTheWindow(player, playState, failed);
        player.Open(song, false, 0, 0, 0);
        dispatcher.PumpUntil([&] { return failed || playState == psOpen; }, 60000);
        if (playState != psOpen) {
            state.SkipWithError("the song did not open");
            break;
        }
        player.Play(0.25);
        dispatcher.PumpUntil([&] { return playState == psPlaying; }, 10000);
        const int32_t heardFrom = player.GetPlayTime();
        const int64_t process0 = CpuNs(CLOCK_PROCESS_CPUTIME_ID);
        const int64_t self0 = CpuNs(CLOCK_THREAD_CPUTIME_ID);
        const int64_t device0 = device->DeviceThreadCpuNs();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) dispatcher.PumpFor(100);
        const int64_t process = CpuNs(CLOCK_PROCESS_CPUTIME_ID) - process0;
        const int64_t self = CpuNs(CLOCK_THREAD_CPUTIME_ID) - self0;
        const int64_t mixing = device->DeviceThreadCpuNs() - device0;
        heardSeconds = (player.GetPlayTime() - heardFrom) / 1000.0;
        if (heardSeconds <= 0) {
            state.SkipWithError("nothing was heard");
            break;
        }
        playerPercent = static_cast<double>(process - self - mixing) / 1e9 / heardSeconds * 100;
        devicePercent = static_cast<double>(mixing) / 1e9 / heardSeconds * 100;
    }
    state.counters["player_cpu_pct"] = playerPercent;
    state.counters["device_cpu_pct"] = devicePercent;
    state.counters["heard_s"] = heardSeconds;
    SetTestSoundDevice(nullptr);
}

}  // namespace

BENCHMARK(BM_PlayerOpenToPsOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PlayerCpuPerSecond)->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
