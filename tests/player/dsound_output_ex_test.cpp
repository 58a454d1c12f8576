#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "player/uDSoundOutputEx.h"
#include "tests/player/output_fixture.h"

using namespace celdomo;
using celdomo::test::Constant16;
using celdomo::test::Info;

namespace {

// The work thread is left out: each test runs the passes itself.
class DSoundOutputEx : public celdomo::test::TVirtualDeviceTest {
protected:
    void OpenAndStart() {
        ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));
        ASSERT_TRUE(FOut.SetPaused(false));
    }
    uint32_t Cursor(TDSoundStream* s) {
        uint32_t play = 0;
        EXPECT_TRUE(s->FSoundBuffer->GetCurrentPosition(play));
        return play;
    }
    // Advances the device by Ms and runs one pass.
    void Pass(uint32_t Ms) {
        FDevice->AdvanceMs(Ms);
        FOut.ServiceStreams();
    }

    TDSoundOutputEx FOut{nullptr, TSoundDeviceId{}, false};
};

constexpr int32_t kBuffer1000 = 87 * 2048 + 65536;
constexpr int32_t kQueue = 87 * 2048;

}  // namespace

TEST(BytesForRule, RoundsUpToWhole2048s) {
    EXPECT_EQ(BytesFor(1000, 176400), 87 * 2048);
    EXPECT_EQ(BytesFor(500, 176400), 44 * 2048);
    EXPECT_EQ(BytesFor(0, 176400), 2048);
    EXPECT_EQ(BytesFor(1000, 16000), 8 * 2048);
}

TEST_F(DSoundOutputEx, StreamSizesFollowTheFadeOut) {
    ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));
    ASSERT_NE(FOut.Current(), nullptr);
    EXPECT_EQ(FOut.Current()->FBufferSize, kBuffer1000);
    EXPECT_EQ(FOut.Current()->FSoundBuffer->Size(), static_cast<uint32_t>(kBuffer1000));
    EXPECT_EQ(FOut.Current()->FQueue->Size(), static_cast<uint32_t>(kQueue));
    EXPECT_EQ(FOut.GetFreeSpace(), kQueue);  // no reserve held back
    FOut.SetFadeOutMS(300);
    FOut.SetFadeInMS(50);  // too short: ignored
    EXPECT_EQ(FOut.FFadeInMS, 800);
    EXPECT_EQ(FOut.FFadeOutMS, 300);
    ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));
    EXPECT_EQ(FOut.Current()->FBufferSize, 44 * 2048 + 65536);
}

TEST_F(DSoundOutputEx, OpenIsPausedAndSecondPauseChangesNothing) {
    ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));
    EXPECT_TRUE(FOut.FPaused);
    EXPECT_EQ(FOut.StreamCount(), 1u);
    EXPECT_FALSE(FOut.SetPaused(true));
    EXPECT_FALSE(FOut.Reset());  // already paused: the stream keeps its queue
    EXPECT_EQ(FOut.StreamCount(), 1u);
    // Writes queue up while paused; nothing plays.
    const auto data = Constant16(8192, 1000);
    EXPECT_EQ(FOut.Write(data.data(), 8192, false), 8192);
    Pass(100);
    EXPECT_EQ(Cursor(FOut.Current()), 0u);
    EXPECT_EQ(FOut.GetBufferedBytes(), 8192);
    // Larger than the queue's room: refused there but reported as taken.
    std::vector<uint8_t> big(kQueue);
    EXPECT_EQ(FOut.Write(big.data(), kQueue, false), kQueue);
    EXPECT_EQ(FOut.GetBufferedBytes(), 8192);
}

TEST_F(DSoundOutputEx, StartFadesInWhileFeeding) {
    OpenAndStart();
    TDSoundStream* s = FOut.Current();
    EXPECT_TRUE(s->FStarted);
    EXPECT_EQ(s->FSoundBuffer->GetVolume(), -10000);
    const auto data = Constant16(kQueue, 1000);
    ASSERT_EQ(FOut.Write(data.data(), kQueue, false), kQueue);
    FOut.ServiceStreams();
    // The ring keeps 65536 bytes free ahead of the cursor: 87 * 2048 bytes fit.
    EXPECT_EQ(s->FWritePos, kBuffer1000 - 65536);
    EXPECT_EQ(FOut.GetBufferedBytes(), kQueue);
    Pass(400);
    EXPECT_EQ(s->FSoundBuffer->GetVolume(), -752);
    EXPECT_EQ(Cursor(s), 17640u * 4);
    Pass(400);
    EXPECT_EQ(s->FSoundBuffer->GetVolume(), 0);
    EXPECT_EQ(s->FFade, nullptr);
    EXPECT_FALSE(FOut.IsPlayFinished());
}

TEST_F(DSoundOutputEx, PauseHandsTheQueueToAFreshStream) {
    OpenAndStart();
    TDSoundStream* old = FOut.Current();
    const auto data = Constant16(kQueue, 1000);
    ASSERT_EQ(FOut.Write(data.data(), kQueue, false), kQueue);
    FOut.ServiceStreams();  // all of it enters the sound buffer
    Pass(100);
    ASSERT_EQ(FOut.Write(data.data(), 40960, false), 40960);  // waits in the queue
    ASSERT_TRUE(FOut.SetPaused(true));
    TDSoundStream* fresh = FOut.Current();
    ASSERT_NE(fresh, old);
    EXPECT_EQ(FOut.StreamCount(), 2u);
    EXPECT_TRUE(old->FClosing);
    EXPECT_FALSE(fresh->FStarted);
    EXPECT_EQ(fresh->FQueue->GetDataSize(), 40960u);
    EXPECT_EQ(old->FQueue->GetDataSize(), 0u);
    EXPECT_EQ(old->FEnd.EndPos, static_cast<uint32_t>(old->FWritePos));
    // The old stream fades out and goes once its cursor reaches its end.
    Pass(500);
    EXPECT_LT(old->FSoundBuffer->GetVolume(), -700);
    for (int i = 0; i < 20 && FOut.StreamCount() > 1; ++i) Pass(100);
    EXPECT_EQ(FOut.StreamCount(), 1u);
    EXPECT_EQ(FOut.Current(), fresh);
    // Resuming starts the fresh stream with a fade-in from its queue.
    ASSERT_TRUE(FOut.SetPaused(false));
    FOut.ServiceStreams();
    EXPECT_EQ(fresh->FWritePos, 40960);
    EXPECT_EQ(fresh->FSoundBuffer->GetVolume(), -10000);
}

TEST_F(DSoundOutputEx, JumpDropsTheQueueAndOverlapsOldAndNew) {
    OpenAndStart();
    TDSoundStream* old = FOut.Current();
    const auto data = Constant16(kQueue, 1000);
    ASSERT_EQ(FOut.Write(data.data(), kQueue, false), kQueue);
    FOut.ServiceStreams();
    ASSERT_EQ(FOut.Write(data.data(), 40960, false), 40960);
    Pass(900);
    ASSERT_TRUE(FOut.Reset());
    ASSERT_TRUE(FOut.SetPaused(false));
    TDSoundStream* fresh = FOut.Current();
    EXPECT_EQ(fresh->FQueue->GetDataSize(), 0u);
    ASSERT_EQ(FOut.Write(data.data(), 65536, false), 65536);
    Pass(200);
    // Both sound at once: the old one fading out, the new one fading in.
    EXPECT_EQ(FOut.StreamCount(), 2u);
    EXPECT_TRUE(old->FSoundBuffer->IsPlaying());
    EXPECT_TRUE(fresh->FSoundBuffer->IsPlaying());
    EXPECT_LT(old->FSoundBuffer->GetVolume(), 0);
    EXPECT_GT(fresh->FSoundBuffer->GetVolume(), -10000);
}

TEST_F(DSoundOutputEx, SongEndFinishesOnceTheDataIsInTheBuffer) {
    OpenAndStart();
    const auto data = Constant16(kQueue, 1000);
    ASSERT_EQ(FOut.Write(data.data(), kQueue, false), kQueue);
    FOut.ServiceStreams();
    Pass(800);  // faded in
    ASSERT_EQ(FOut.Write(data.data(), 3000, true), 3000);
    EXPECT_FALSE(FOut.IsPlayFinished());
    FOut.ServiceStreams();
    TDSoundStream* s = FOut.Current();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->FWritePos, kQueue + 3000);  // the final part is not rounded
    EXPECT_TRUE(FOut.IsPlayFinished());
    // The closing fade runs on: later passes do not restart it.
    Pass(50);
    const int32_t v1 = s->FSoundBuffer->GetVolume();
    EXPECT_LT(v1, 0);
    Pass(30);
    EXPECT_LT(s->FSoundBuffer->GetVolume(), v1);
    // The stream goes when the cursor reaches the end; no current stream is left.
    for (int i = 0; i < 20 && FOut.StreamCount() > 0; ++i) Pass(50);
    EXPECT_EQ(FOut.StreamCount(), 0u);
    EXPECT_EQ(FOut.Current(), nullptr);
    EXPECT_EQ(FOut.Write(data.data(), 4096, false), 0);
    EXPECT_EQ(FOut.GetFreeSpace(), 0);
    EXPECT_EQ(FOut.GetBufferedBytes(), 0);
    EXPECT_TRUE(FOut.IsPlayFinished());
    ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));
    EXPECT_EQ(FOut.GetFreeSpace(), kQueue);
    EXPECT_FALSE(FOut.IsPlayFinished());
}

TEST_F(DSoundOutputEx, EmptyFinalWriteEndsTheSong) {
    OpenAndStart();
    const auto data = Constant16(8192, 1000);
    ASSERT_EQ(FOut.Write(data.data(), 8192, false), 8192);
    FOut.ServiceStreams();
    ASSERT_EQ(FOut.Write(nullptr, 0, true), 0);
    FOut.ServiceStreams();
    EXPECT_TRUE(FOut.IsPlayFinished());
}

TEST_F(DSoundOutputEx, VolumeAbortsTheFadeAndBalanceSetsPan) {
    OpenAndStart();
    TDSoundStream* s = FOut.Current();
    FOut.SetVolume(50);
    FOut.SetBalance(0);
    EXPECT_EQ(FOut.FVolume, -752);
    EXPECT_EQ(FOut.FBalance, -5000);
    EXPECT_EQ(s->FSoundBuffer->GetVolume(), -752);
    EXPECT_EQ(s->FSoundBuffer->GetPan(), -5000);
    Pass(100);
    EXPECT_EQ(s->FFade, nullptr);  // aborted
    EXPECT_EQ(s->FSoundBuffer->GetVolume(), -752);
}

TEST_F(DSoundOutputEx, PlayingDataIsTheSoundAboutToBeHeard) {
    OpenAndStart();
    std::vector<uint8_t> data(40960);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i / 5);
    ASSERT_EQ(FOut.Write(data.data(), 40960, false), 40960);
    FOut.ServiceStreams();
    FDevice->Advance(8192 / 4);
    std::vector<uint8_t> vis(32768);
    int32_t len = 0;
    ASSERT_TRUE(FOut.GetPlayingData(vis.data(), len));
    EXPECT_EQ(len, 16384);
    EXPECT_TRUE(std::equal(vis.begin(), vis.begin() + len, data.begin() + 8192));
    FDevice->Advance(30000 / 4);
    ASSERT_TRUE(FOut.GetPlayingData(vis.data(), len));
    EXPECT_EQ(len, 40960 - 38192);
}

TEST_F(DSoundOutputEx, FormatsTheDeviceCannotTakeAreRefused) {
    for (const TAudioInfo& info : {Info(0, 2, 16), Info(44100, 0, 16), Info(44100, 2, 12)}) {
        FTraces.clear();
        TDSoundOutputEx out(nullptr, TSoundDeviceId{}, false);
        EXPECT_FALSE(out.Open(info));
        EXPECT_TRUE(Traced("创建DirectSoundBuffer失败!"));
    }
}

TEST_F(DSoundOutputEx, VanishedDeviceEndsTheSong) {
    OpenAndStart();
    const auto data = Constant16(65536, 1000);
    ASSERT_EQ(FOut.Write(data.data(), 65536, false), 65536);
    FOut.ServiceStreams();
    FDevice->Disconnect();
    ASSERT_EQ(FOut.Write(data.data(), 8192, true), 8192);
    FOut.ServiceStreams();  // the cursor cannot be read: the stream is removed
    EXPECT_TRUE(FOut.IsPlayFinished());
    EXPECT_EQ(FOut.StreamCount(), 0u);
}

// The real work thread on the silent real-time device: a short song plays to its end.
TEST(DSoundOutputExThreaded, PlaysToTheEndOnTheSilentDevice) {
    TDSoundOutputEx out(nullptr, TSoundDeviceId{});
    out.SetFadeInMS(100);
    out.SetFadeOutMS(100);
    ASSERT_TRUE(out.Open(Info(44100, 2, 16)));
    ASSERT_TRUE(out.SetPaused(false));
    const auto data = Constant16(44100, 500);  // 250 ms
    ASSERT_EQ(out.Write(data.data(), 44100, true), 44100);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!out.IsPlayFinished() && std::chrono::steady_clock::now() < end) {
        out.SetVolume(90);  // from another thread, as the player does
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(out.IsPlayFinished());
    out.SetPaused(true);
}

// The work thread sleeps while nothing plays or fades: it passes over the streams only for
// a fade's steps and when a call or a buffer's notification gives it work.
TEST_F(DSoundOutputEx, WorkThreadSleepsWhileNothingNeedsIt) {
    TDSoundOutputEx out(nullptr, TSoundDeviceId{});
    auto passesOver = [&](int Ms) {
        const uint64_t before = out.Passes();
        std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
        return out.Passes() - before;
    };
    auto waitPasses = [&](uint64_t Count) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (out.Passes() < Count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return out.Passes() >= Count;
    };
    EXPECT_LE(passesOver(300), 1u);  // no streams at all
    ASSERT_TRUE(out.Open(Info(44100, 2, 16)));
    EXPECT_LE(passesOver(300), 2u);  // a stream that has not started
    // A fade in runs on the device clock: steps every 10 ms until it is over.
    ASSERT_TRUE(out.SetPaused(false));
    EXPECT_GE(passesOver(200), 5u);
    FDevice->AdvanceClock(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the fade's last step
    EXPECT_LE(passesOver(300), 1u);  // started, faded in, nothing queued
    // Sound to feed: a write wakes it; the first fills the sound buffer, the second waits in
    // the queue, and the pass for it comes with the buffer's notification.
    const auto data = Constant16(kQueue, 1000);
    for (int i = 0; i < 2; ++i) {
        const uint64_t beforeWrite = out.Passes();
        ASSERT_EQ(out.Write(data.data(), kQueue, false), kQueue);
        ASSERT_TRUE(waitPasses(beforeWrite + 1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(passesOver(300), 1u);
    const uint64_t beforeRoom = out.Passes();
    FDevice->AdvanceMs(600);  // half the ring is free
    ASSERT_TRUE(waitPasses(beforeRoom + 1));
}
