/*
 * Takes the kernel-streaming output through one playback on ALSA's null device: open, write,
 * drain, reset and close. A second test gives it an empty device name and unplayable formats,
 * which the open must refuse. The last one asks the factory for each output kind, identifies the
 * module by dynamic_cast, and compares the DirectSound and waveOut device lists.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "player/uDSoundOutput.h"
#include "player/uDSoundOutputEx.h"
#include "player/uKStreamOutput.h"
#include "player/uOutputModule.h"
#include "player/uSoundDeviceEnum.h"
#include "player/uWaveOutput.h"
#include "tests/player/output_fixture.h"

using namespace celdomo;
using celdomo::test::Info;

TEST(KStreamOutput, AddInIsFoundBesideTheProgram) {
    ASSERT_TRUE(KStreamLibraryLoaded());
    ASSERT_NE(KStreamEnumerateExport(), nullptr);
    ASSERT_NE(KStreamGetAddInOutputExport(), nullptr);
    // Its list holds hardware devices only (none on a machine without a sound card).
    const TKStreamDeviceList& list = KStreamDeviceList();
    for (int32_t i = 0; i < list.Count(); ++i) {
        EXPECT_EQ(list.Items(i).FDeviceID.rfind("hw:", 0), 0u) << list.Items(i).FDeviceID;
        EXPECT_FALSE(list.Items(i).FName.empty());
    }
}

// ALSA's "null" device stands in for a card: the real exclusive path, no sound needed.
TEST(KStreamOutput, PlaysASongToItsEndOnTheNullDevice) {
    TKStreamOutput out("null");
    ASSERT_TRUE(out.HasTable());
    ASSERT_TRUE(out.Open(Info(44100, 2, 16)));
    EXPECT_EQ(out.FFormat, MakeWaveFormat(44100, 2, 16));
    // Nothing is queued yet, so this is the whole room: 212992 - 32768 = 180224 bytes.
    EXPECT_EQ(out.GetFreeSpace(), 52 * 4096 - 32768);
    const auto data = celdomo::test::Constant16(44100, 700);
    // Without the last flag a write takes whole 2048-byte units: of 3000 bytes 2048 are accepted,
    // and the caller must offer the other 952 again.
    EXPECT_EQ(out.Write(data.data(), 3000, false), 2048);
    // Goes on where the short write stopped. The last flag lets a tail smaller than one unit
    // through, so all 20000 bytes are taken although 20000 is 9 * 2048 + 1568.
    EXPECT_EQ(out.Write(data.data() + 2048, 20000, true), 20000);
    EXPECT_LE(out.GetBufferedBytes(), 22048);  // the device may have begun
    out.SetVolume(80);
    out.SetBalance(30);
    // The limit turns an output that does not drain into a failed check below instead of a hung
    // test.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!out.IsPlayFinished() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(out.IsPlayFinished());
    EXPECT_EQ(out.GetBufferedBytes(), 0);
    std::vector<uint8_t> vis(32768);
    // Starts at -1 so that a call that leaves the length unset fails the check for len >= 0.
    int32_t len = -1;
    EXPECT_TRUE(out.GetPlayingData(vis.data(), len));
    EXPECT_GE(len, 0);
    EXPECT_FALSE(out.SetPaused(true));  // the module's answer is always False
    EXPECT_TRUE(out.Reset());
    out.Close();
}

TEST(KStreamOutput, RefusesWhatItCannotPlay) {
    {
        TKStreamOutput out("");  // no device chosen
        EXPECT_FALSE(out.Open(Info(44100, 2, 16)));
        EXPECT_TRUE(out.IsPlayFinished());
    }
    for (const TAudioInfo& info : {Info(0, 2, 16), Info(44100, 0, 16), Info(44100, 2, 12)}) {
        TKStreamOutput out("null");
        EXPECT_FALSE(out.Open(info)) << info.SampleRate << "/" << info.Channels;
    }
}

TEST(OutputFactory, MakesTheModuleForEachKind) {
    auto ds = TOutputModuleFactory::CreateOutput(0, 0, false);
    auto dsFar = TOutputModuleFactory::CreateOutput(0, 1000, false);
    auto fading = TOutputModuleFactory::CreateOutput(0, -1, true);
    auto wave = TOutputModuleFactory::CreateOutput(1, 1000, false);
    auto ks = TOutputModuleFactory::CreateOutput(2, 1000, false);
    EXPECT_NE(dynamic_cast<TDSoundOutput*>(ds.get()), nullptr);
    // ASSERT, because the next line dereferences the cast. Index 1000 is meant to lie past the
    // list, and the module must then fall back to the zero GUID.
    ASSERT_NE(dynamic_cast<TDSoundOutput*>(dsFar.get()), nullptr);
    EXPECT_TRUE(dynamic_cast<TDSoundOutput*>(dsFar.get())->FDeviceGUID.IsZero());
    EXPECT_NE(dynamic_cast<TDSoundOutputEx*>(fading.get()), nullptr);
    ASSERT_NE(dynamic_cast<TWaveOutput*>(wave.get()), nullptr);
    EXPECT_EQ(dynamic_cast<TWaveOutput*>(wave.get())->FDeviceID, WAVE_MAPPER);
    EXPECT_NE(dynamic_cast<TKStreamOutput*>(ks.get()), nullptr);
    EXPECT_EQ(TOutputModuleFactory::CreateOutput(3, 0, false), nullptr);
    // The DirectSound list starts with the primary device.
    ASSERT_GE(DSDeviceList().Count(), 1);
    EXPECT_TRUE(DSDeviceList().Items(0).FGUID.IsZero());
    EXPECT_EQ(WaveOutDeviceList().Count(), DSDeviceList().Count() - 1);
    EXPECT_THROW(DSDeviceList().Items(DSDeviceList().Count()), std::logic_error);
}
