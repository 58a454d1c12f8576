// The player sets volume and balance from its own thread, with no lock, while the control
// thread opens, plays and closes the output: every real output module must cope. A module
// that replaces its device under such a call shows up here (as a race under
// ThreadSanitizer, or as a crash).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "player/uDSoundOutput.h"
#include "player/uDSoundOutputEx.h"
#include "player/uKStreamOutput.h"
#include "player/uWaveOutput.h"
#include "tests/player/output_fixture.h"

using namespace celdomo;
using celdomo::test::Info;

namespace {

struct TModuleCase {
    const char* Name;
    std::function<std::unique_ptr<TOutputModule>()> Make;
};

std::vector<TModuleCase> Modules() {
    std::vector<TModuleCase> modules = {
        {"DirectSound", [] { return std::make_unique<TDSoundOutput>(nullptr, TSoundDeviceId{}); }},
        {"fading DirectSound",
         [] { return std::make_unique<TDSoundOutputEx>(nullptr, TSoundDeviceId{}); }},
        {"waveOut", [] { return std::make_unique<TWaveOutput>(WAVE_MAPPER); }},
    };
    // The add-in plays on ALSA's "null" device: its own device thread, no sound card.
    if (KStreamLibraryLoaded()) {
        modules.push_back(
            {"kernel streaming", [] { return std::make_unique<TKStreamOutput>("null"); }});
    }
    return modules;
}

class OutputVolumeRace : public celdomo::test::TVirtualDeviceTest {};

}  // namespace

TEST_F(OutputVolumeRace, VolumeAndBalanceFromAnotherThreadWhileOpenAndCloseCycle) {
    const std::vector<uint8_t> sound = celdomo::test::Constant16(16384, 1200);
    for (const TModuleCase& m : Modules()) {
        SCOPED_TRACE(m.Name);
        std::unique_ptr<TOutputModule> out = m.Make();
        std::atomic<bool> stop{false};
        std::atomic<int> calls{0};
        std::thread player([&] {
            for (int i = 0; !stop.load(); ++i) {
                out->SetVolume(i % 101);
                out->SetBalance((i * 7) % 101);
                calls.fetch_add(1);
            }
        });
        // The calls run all through the cycles, from before the first open.
        while (calls.load() == 0) std::this_thread::yield();
        int opened = 0;
        for (int cycle = 0; cycle < 60; ++cycle) {
            // Formats change, so each open makes a new device object.
            if (out->Open(Info(cycle % 2 == 0 ? 44100 : 22050, 2, 16))) ++opened;
            out->Write(sound.data(), static_cast<int32_t>(sound.size()), false);
            out->SetPaused(false);
            FDevice->AdvanceMs(5);
            if (cycle % 3 == 0) out->Reset();
            out->Close();
        }
        stop = true;
        player.join();
        EXPECT_EQ(opened, 60);
        out.reset();
    }
}
