// The player over the real DirectSound-style output, on the hand-clocked virtual device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/uDebugTrace.h"
#include "platform/uDispatcher.h"
#include "player/uKStreamOutput.h"
#include "player/uPlayer.h"
#include "player/uSoundDeviceEnum.h"
#include "sound/uSoundDevice.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

class PlayerOnDevice : public ::testing::Test {
protected:
    TTempDir Dir;
    TQueueDispatcher Dispatcher;
    std::shared_ptr<TVirtualSoundDevice> Device = std::make_shared<TVirtualSoundDevice>();
    std::shared_ptr<TSoundDevice> Previous;
    std::unique_ptr<TPlayer> Player;
    std::vector<std::string> Events;

    void SetUp() override {
        Previous = SetTestSoundDevice(Device);
        Player = std::make_unique<TPlayer>();
        Player->SetFadeEnabled(false);
        Player->SetVisualEnabled(false);
        Player->SetDSPProcessEnabled(false);
        Player->OnPlayerStateChange = [this](TPlayerModule*, TPlayerState Cur, TPlayerState) {
            Events.push_back("state " + std::to_string(Cur));
        };
        Player->OnFileFinishPlay = [this](TPlayerModule*) { Events.push_back("finish"); };
        Player->OnOpenFileError = [this](TPlayerModule*) { Events.push_back("error"); };
    }
    void TearDown() override {
        Player.reset();
        SetTestSoundDevice(Previous);
    }
    bool WaitEvent(const std::string& Event) {
        return Dispatcher.PumpUntil(
            [&] { return std::find(Events.begin(), Events.end(), Event) != Events.end(); }, 10000);
    }
    // Lets the device play in steps of StepMs until the song has finished, never faster than
    // real time: the filler tops the output up when the buffer's notification wakes it, and
    // a device running far ahead of it would play the ring's old sound.
    bool PlayToEnd(uint32_t StepMs = 20, int MaxSteps = 1000) {
        for (int i = 0; i < MaxSteps; ++i) {
            if (std::find(Events.begin(), Events.end(), "finish") != Events.end()) return true;
            Device->AdvanceMs(StepMs);
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(StepMs);
            while (std::chrono::steady_clock::now() < until) Dispatcher.PumpFor(5);
        }
        return false;
    }
};

}  // namespace

TEST_F(PlayerOnDevice, SongsOfEveryWidthAndLayoutPlayThroughAndEnd) {
    // Frames of 3, 6 or 12 bytes divide no write size: the filler must still ask the decoder
    // for whole frames, or it gets nothing and the song stops at once.
    const struct {
        int32_t Rate, Channels, Bits;
    } cases[] = {{44100, 2, 16}, {48000, 2, 24}, {44100, 6, 16}, {22050, 1, 24}, {48000, 6, 24}};
    std::vector<std::string> traces;
    std::mutex traceLock;
    const TDebugSink previousSink = SetDebugTraceSink([&](const std::string& Text) {
        std::lock_guard<std::mutex> guard(traceLock);
        traces.push_back(Text);
    });
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.Rate) + " Hz " + std::to_string(c.Channels) +
                                 " ch " + std::to_string(c.Bits) + " bit";
        const std::string song = Dir.File("a.wav");
        const TPcm pcm = MakeTone(c.Rate, c.Channels, c.Bits, c.Rate * 3 / 2);
        WriteWav(song, pcm);
        Device = std::make_shared<TVirtualSoundDevice>();  // its stream takes the song's format
        SetTestSoundDevice(Device);
        Device->SetCapture(true);
        Events.clear();
        Player->Open(song, false, 0, 0, 0);
        ASSERT_TRUE(WaitEvent("state 4")) << name;
        // (The decoder's length may come out a millisecond short of its bytes.)
        EXPECT_NEAR(Player->GetLength(), 1500, 1) << name;
        Player->Play(0);
        ASSERT_TRUE(WaitEvent("state 1")) << name;
        ASSERT_TRUE(PlayToEnd()) << name;
        EXPECT_EQ(Events, (std::vector<std::string>{"state 4", "state 1", "state 5", "finish"}))
            << name;
        // What the device played holds the whole song, unchanged.
        const std::vector<uint8_t> heard = Device->Captured();
        const std::vector<uint8_t> bytes = PcmBytes(pcm);
        const auto start =
            std::search(heard.begin(), heard.end(), bytes.begin(), bytes.begin() + 64);
        ASSERT_NE(start, heard.end()) << name;
        ASSERT_GE(static_cast<size_t>(heard.end() - start), bytes.size()) << name;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), start)) << name;
        Player->Stop();
        ASSERT_TRUE(WaitEvent("state 2")) << name;
    }
    SetDebugTraceSink(previousSink);
    EXPECT_EQ(traces.end(), std::find_if(traces.begin(), traces.end(), [](const std::string& t) {
                  return t == "Decoder delivers nothing" || t.rfind("Song ended early", 0) == 0;
              }));
}

TEST_F(PlayerOnDevice, PlayTimeFollowsTheDeviceClockAcrossAPause) {
    const std::string song = Dir.File("a.wav");
    WriteWav(song, MakeTone(44100, 2, 16, 44100 * 3));
    Player->Open(song, false, 0, 0, 0);
    ASSERT_TRUE(WaitEvent("state 4"));
    Player->Play(0);
    ASSERT_TRUE(WaitEvent("state 1"));
    // Step the clock until the first sound has been written and heard.
    ASSERT_TRUE(Dispatcher.PumpUntil(
        [&] {
            Device->AdvanceMs(1);
            return Player->GetPlayTime() > 0;
        },
        10000));
    const int32_t started = Player->GetPlayTime();
    for (int i = 0; i < 20; ++i) {
        Device->AdvanceMs(20);
        Dispatcher.PumpFor(1);
    }
    const int32_t heard = Player->GetPlayTime();
    EXPECT_NEAR(heard - started, 400, 5);
    Player->Pause();
    ASSERT_TRUE(WaitEvent("state 3"));
    EXPECT_EQ(Player->GetPlayTime(), 0);
    Device->AdvanceMs(500);  // a paused buffer does not move
    Player->Resume();
    Events.clear();
    ASSERT_TRUE(WaitEvent("state 1"));
    EXPECT_NEAR(Player->GetPlayTime(), heard, 25);
}

TEST_F(PlayerOnDevice, OutputDeviceChoice) {
    std::vector<std::string> names;
    Player->GetOutputDevices(names, 0);
    ASSERT_FALSE(names.empty());  // the primary device comes first
    EXPECT_EQ(static_cast<int32_t>(names.size()), DSDeviceList().Count());
    std::vector<std::string> none;
    Player->GetOutputDevices(none, 9);
    EXPECT_TRUE(none.empty());

    EXPECT_FALSE(Player->SetOutputDevice(0, -1));
    EXPECT_EQ(Player->OutputType(), 0);
    EXPECT_TRUE(Player->SetOutputDevice(0, 100000));  // beyond the list: the first entry
    EXPECT_EQ(Player->OutputDevice(), 0);
    EXPECT_TRUE(Player->SetOutputDevice(2, 0));
    EXPECT_EQ(Player->OutputType(), KStreamLibraryLoaded() ? 2 : 0);
    EXPECT_TRUE(Player->SetOutputDevice(9, 3));  // no such kind: kept as asked
    EXPECT_EQ(Player->OutputType(), 9);
    EXPECT_EQ(Player->OutputDevice(), 3);
    const std::string song = Dir.File("a.wav");
    WriteWav(song, MakeTone(8000, 1, 8, 800));
    Player->Open(song, false, 0, 0, 0);
    ASSERT_TRUE(WaitEvent("error"));
    EXPECT_EQ(Player->DecoderType(), dtNone);
}
