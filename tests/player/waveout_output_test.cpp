/*
 * Drives the waveform output against a virtual device whose clock moves only when a test advances
 * it, so positions and counters can be checked exactly. Data enters through Write, is cut into
 * 4096-byte blocks and goes to the device; advancing the device plays blocks, and their completion
 * reports lower the queued byte count. Free space, buffered bytes, the end check and the filler's
 * wake-up are then compared with that count. Open comes before any write, because it sizes the
 * ring from the format. At 16-bit stereo a frame is 4 bytes, so Advance(1024) plays exactly one
 * full block.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "player/uWaveOutput.h"
#include "tests/player/output_fixture.h"

using namespace celdomo;
using celdomo::test::Info;
using celdomo::test::Sample16At;

namespace {

// Distinct 16-bit values First, First+1, ... as bytes.
std::vector<uint8_t> Ramp(size_t Samples, int16_t First) {
    std::vector<int16_t> v(Samples);
    // The sum wraps past 32767: with First 3, index 32765 gives -32768. Values therefore stay
    // distinct for up to 65536 samples, which covers the longest ramp used here (60000).
    for (size_t i = 0; i < Samples; ++i) v[i] = static_cast<int16_t>(First + i);
    return celdomo::test::Samples16(v);
}

class WaveOutput : public celdomo::test::TVirtualDeviceTest {
protected:
    // Being a member of the derived fixture, it is built after the base part and destroyed before
    // it.
    TWaveOutput FOut{WAVE_MAPPER};
};

}  // namespace

TEST_F(WaveOutput, BlockRingFollowsTheFormat) {
    struct Case {
        int32_t rate, channels, bits;
        int32_t blocks;
    };
    // The expected counts fit one second of sound plus 32768 bytes, rounded up to whole blocks:
    // 176400 + 32768 = 209168, which needs 52 blocks of 4096.
    for (const Case& c : {Case{44100, 2, 16, 52}, Case{8000, 1, 8, 10}, Case{48000, 2, 16, 55}}) {
        TWaveOutput out(WAVE_MAPPER);
        ASSERT_TRUE(out.Open(Info(c.rate, c.channels, c.bits)));
        EXPECT_EQ(out.BlockCount(), c.blocks);
        EXPECT_EQ(out.FBufferSize, c.blocks * 4096);
        // Each block takes 32 bytes beyond its 4096 bytes of sound.
        EXPECT_EQ(out.BlockMemoryBytes(), static_cast<size_t>(c.blocks) * 4128);
        // An empty ring still reports 32768 bytes less than it holds; that reserve is held back
        // from the filler, not from Write.
        EXPECT_EQ(out.GetFreeSpace(), c.blocks * 4096 - 32768);
        EXPECT_EQ(QueuedBytes.load(), 0);
        EXPECT_EQ(BlocksStarted.load(), 0);
    }
    // FOut was never opened in this test, so the description has to be there from construction.
    EXPECT_EQ(FOut.FDescription, "WaveOut(windows 声音映射器)");
}

TEST_F(WaveOutput, WritesAreRoundedTo2048UnlessLast) {
    ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));
    const auto data = Ramp(4000, 0);
    EXPECT_EQ(FOut.Write(data.data(), 3000, false), 2048);
    // The last write keeps its odd length; rounding it would cut off the end of the song.
    EXPECT_EQ(FOut.Write(data.data(), 3000, true), 3000);
    EXPECT_EQ(FOut.GetBufferedBytes(), 5048);
    EXPECT_EQ(BlocksStarted.load(), 2);
}

TEST_F(WaveOutput, BytesAddedWhileABlockIsQueuedAreAllHeard) {
    ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));
    FDevice->SetCapture(true);
    const auto all = Ramp(6144, 1);  // 12288 bytes
    // The device is idle, so this half block goes out alone.
    ASSERT_EQ(FOut.Write(all.data(), 2048, false), 2048);
    // 100 frames are 400 of the 2048 bytes, so the first block is still in the device's hands when
    // the next write comes.
    FDevice->Advance(100);
    // More bytes while that block is still playing, then the end.
    ASSERT_EQ(FOut.Write(all.data() + 2048, 6144, false), 6144);
    ASSERT_EQ(FOut.Write(all.data() + 8192, 4096, true), 4096);
    EXPECT_EQ(FOut.GetBufferedBytes(), 12288);
    // IsPlayFinished is more than a query here: it can also send a block that was held back, so it
    // has to be called between the steps. The limit of 20 keeps a failure from looping forever.
    for (int i = 0; i < 20 && !FOut.IsPlayFinished(); ++i) FDevice->Advance(1000);
    EXPECT_TRUE(FOut.IsPlayFinished());
    EXPECT_EQ(FOut.GetBufferedBytes(), 0);
    const auto heard = FDevice->Captured();
    ASSERT_GE(heard.size(), 12288u);
    for (size_t i = 0; i < 6144; ++i) ASSERT_EQ(Sample16At(heard, i), Sample16At(all, i)) << i;
    // Exactly the written bytes were played: a partly filled block goes out at its real length,
    // without padding.
    EXPECT_EQ(FOut.Device()->GetPositionBytes(), 12288u);
}

TEST_F(WaveOutput, PartialBlockWaitsWhileTheDeviceHasSound) {
    ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));
    const auto data = Ramp(8192, 0);
    ASSERT_EQ(FOut.Write(data.data(), 8192, false), 8192);
    ASSERT_EQ(FOut.Write(data.data(), 2048, false), 2048);  // half block, held back
    // 2048 frames play the two full blocks and leave only the held half block.
    FDevice->Advance(8192 / 4);
    EXPECT_EQ(FOut.Device()->GetPositionBytes(), 8192u);
    EXPECT_EQ(FOut.GetBufferedBytes(), 2048);
    // The end check finds nothing else playing and lets the held block go.
    EXPECT_FALSE(FOut.IsPlayFinished());
    FDevice->Advance(2048 / 4);
    EXPECT_EQ(FOut.Device()->GetPositionBytes(), 10240u);
    EXPECT_TRUE(FOut.IsPlayFinished());
}

TEST_F(WaveOutput, CountersFollowCompletionsResetAndLateReports) {
    ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));
    const auto data = Ramp(16384, 0);
    ASSERT_EQ(FOut.Write(data.data(), 16384, false), 16384);
    EXPECT_EQ(BlocksStarted.load(), 4);
    EXPECT_EQ(QueuedBytes.load(), 16384);
    FDevice->Advance(4096 / 4);  // the first block is done
    EXPECT_EQ(QueuedBytes.load(), 12288);
    EXPECT_EQ(FOut.GetFreeSpace(), 212992 - 12288 - 32768);
    ASSERT_TRUE(FOut.Reset());
    EXPECT_EQ(QueuedBytes.load(), 0);
    EXPECT_EQ(BlocksStarted.load(), 0);
    EXPECT_TRUE(FOut.IsPlayFinished());
    FDevice->Advance(4096);  // nothing left: no report comes after the reset
    EXPECT_EQ(QueuedBytes.load(), 0);
    // A report arriving late, after the reset, cannot make the count negative.
    TWaveBlock stale;
    // This block was never queued, so its 4096 bytes would take the count from 0 to -4096 if the
    // report were simply subtracted.
    TWaveOutput::WaveOutDone(&stale, 4096);
    EXPECT_EQ(QueuedBytes.load(), 0);
    // After new writes reports count down again.
    ASSERT_TRUE(FOut.SetPaused(false));
    ASSERT_EQ(FOut.Write(data.data(), 8192, false), 8192);
    EXPECT_EQ(BlocksStarted.load(), 2);
    FDevice->Advance(4096 / 4);
    EXPECT_EQ(QueuedBytes.load(), 4096);
}

TEST_F(WaveOutput, EveryBlockBusyStopsTheWrite) {
    // Must be set before Open, which sizes the ring from it.
    FOut.FBufferMS = 200;  // 35280 + 32768 -> 17 blocks
    ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));
    ASSERT_EQ(FOut.BlockCount(), 17);
    std::vector<uint8_t> data(17 * 4096 + 8192);
    // Two blocks more than the ring holds are offered; the write takes what fits, including the
    // 32768-byte reserve, and returns the shorter length.
    EXPECT_EQ(FOut.Write(data.data(), static_cast<int32_t>(data.size()), false), 17 * 4096);
    EXPECT_EQ(FOut.Write(data.data(), 4096, false), 0);
    // With the ring full, the reserve would make this -32768; it stops at zero.
    EXPECT_EQ(FOut.GetFreeSpace(), 0);
}

TEST_F(WaveOutput, PauseHoldsThePosition) {
    ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));
    const auto data = Ramp(8192, 0);
    ASSERT_EQ(FOut.Write(data.data(), 16384, false), 16384);
    FDevice->Advance(1000);
    ASSERT_TRUE(FOut.SetPaused(true));
    FDevice->Advance(1000);
    EXPECT_EQ(FOut.Device()->GetPositionBytes(), 4000u);
    ASSERT_TRUE(FOut.SetPaused(false));
    FDevice->Advance(1000);
    EXPECT_EQ(FOut.Device()->GetPositionBytes(), 8000u);
}

TEST_F(WaveOutput, VolumeAndBalanceSetBothHalves) {
    ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));
    struct Case {
        int32_t volume, balance;
        uint32_t left, right;
    };
    // Balance 50 is the centre, and moving away from it lowers only the opposite side: at 25 the
    // right half is 65535 * 25 / 50, rounded to 32768. Volume above 100 counts as 100.
    for (const Case& c :
         {Case{100, 50, 65535, 65535}, Case{100, 100, 0, 65535}, Case{100, 25, 65535, 32768},
          Case{100, 0, 65535, 0}, Case{50, 50, 32768, 32768}, Case{150, 50, 65535, 65535},
          Case{0, 75, 0, 0}}) {
        FOut.SetBalance(c.balance);
        FOut.SetVolume(c.volume);
        const uint32_t v = WaveOutGetVolume(WAVE_MAPPER);
        EXPECT_EQ(v & 0xFFFF, c.left) << c.volume << "/" << c.balance;
        EXPECT_EQ(v >> 16, c.right) << c.volume << "/" << c.balance;
    }
    // The level reaches the mix: right at half, left silent.
    FOut.SetBalance(0);
    FOut.SetVolume(100);
    FOut.SetBalance(100);
    FOut.SetVolume(50);
    const auto data = celdomo::test::Constant16(4096, 10000);
    ASSERT_EQ(FOut.Write(data.data(), 4096, false), 4096);
    FDevice->SetCapture(true);
    FDevice->Advance(4);
    const auto heard = FDevice->Captured();
    EXPECT_EQ(Sample16At(heard, 0), 0);
    EXPECT_NEAR(Sample16At(heard, 1), 5000, 1);
}

TEST_F(WaveOutput, DestroyRestoresTheMapperVolume) {
    WaveOutSetVolume(WAVE_MAPPER, 0x80008000u);
    {
        TWaveOutput out(WAVE_MAPPER);
        ASSERT_TRUE(out.Open(Info(44100, 2, 16)));
        out.SetVolume(10);
        EXPECT_NE(WaveOutGetVolume(WAVE_MAPPER), 0x80008000u);
    }
    EXPECT_EQ(WaveOutGetVolume(WAVE_MAPPER), 0x80008000u);
    // The mapper volume outlives the output, so it is set back to full for whatever runs next.
    WaveOutSetVolume(WAVE_MAPPER, 0xFFFFFFFFu);
}

TEST_F(WaveOutput, PlayingDataCoversWhatWasHeardSinceTheLastCall) {
    ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));
    const auto data = Ramp(60000, 3);
    ASSERT_EQ(FOut.Write(data.data(), 118784, false), 118784);
    std::vector<uint8_t> vis(32768);
    // Only a result: it goes in as 0 and the call still delivers data, so the buffer itself must
    // have room for 32768 bytes.
    int32_t len = 0;
    FDevice->AdvanceMs(10);
    ASSERT_TRUE(FOut.GetPlayingData(vis.data(), len));
    EXPECT_EQ(len, 1764);
    FDevice->AdvanceMs(10);
    ASSERT_TRUE(FOut.GetPlayingData(vis.data(), len));
    EXPECT_EQ(len, 1764);
    // The second call starts where the first ended, at byte 1764, with no gap or overlap.
    EXPECT_TRUE(std::equal(vis.begin(), vis.begin() + len, data.begin() + 1764));
    FDevice->AdvanceMs(500);
    ASSERT_TRUE(FOut.GetPlayingData(vis.data(), len));
    // 500 ms are 88200 bytes, more than one call hands out, so the length stops at 32768.
    EXPECT_EQ(len, 32768);
}

TEST_F(WaveOutput, FormatsTheDeviceCannotTakeAreRefused) {
    for (const TAudioInfo& info : {Info(0, 2, 16), Info(44100, 0, 16), Info(44100, 2, 12)}) {
        // Cleared for each format, so that every refusal has to leave its own trace.
        FTraces.clear();
        TWaveOutput out(WAVE_MAPPER);
        EXPECT_FALSE(out.Open(info));
        EXPECT_FALSE(FTraces.empty());
        EXPECT_TRUE(out.IsPlayFinished());
        EXPECT_FALSE(out.SetPaused(true));
        EXPECT_FALSE(out.Reset());
    }
}

TEST_F(WaveOutput, VanishedDeviceEndsTheSong) {
    ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));
    const auto data = Ramp(16384, 0);
    ASSERT_EQ(FOut.Write(data.data(), 32768, false), 32768);
    EXPECT_FALSE(FOut.IsPlayFinished());
    FDevice->Disconnect();
    EXPECT_TRUE(FOut.IsPlayFinished());
    EXPECT_EQ(FOut.GetBufferedBytes(), 0);
    EXPECT_EQ(FOut.Write(data.data(), 4096, false), 0);
    // Free space stays above one 2048-byte write unit although Write takes nothing, so room alone
    // does not promise that a write succeeds.
    EXPECT_GT(FOut.GetFreeSpace(), 2048);
}

// The filler sleeps until the completion reports wake it: once half the ring has played,
// and after the final write once the last block has; never while the ring is fuller.
TEST_F(WaveOutput, RoomWakeComesWithTheCompletionReports) {
    ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));  // 52 blocks, 212992 bytes
    int wakes = 0;
    const std::function<void()> wake = [&] { ++wakes; };
    std::vector<uint8_t> data(static_cast<size_t>(FOut.GetFreeSpace()));
    ASSERT_EQ(FOut.Write(data.data(), static_cast<int32_t>(data.size()), false), 180224);
    EXPECT_GE(FOut.ArmRoomWake(wake), 400u);  // a fallback well beyond the wake-up
    // 180224 queued; the wake comes at 106496 or less: after 18 blocks of 4096 have played.
    FDevice->Advance(17 * 1024);
    EXPECT_EQ(wakes, 0);
    EXPECT_GT(QueuedBytes.load(), 106496);
    FDevice->Advance(1024);
    EXPECT_EQ(wakes, 1);
    EXPECT_LE(QueuedBytes.load(), 106496);
    FDevice->Advance(1024);
    EXPECT_EQ(wakes, 1);  // once per arming
    // The end: the wake comes with the last block's report, when the song is finished.
    ASSERT_EQ(FOut.Write(data.data(), 5000, true), 5000);
    FOut.ArmRoomWake(wake);
    // Steps of 1024 bytes stop the loop close to the wake, so the end check below shows that the
    // wake did not come early.
    for (int i = 0; i < 200 && wakes == 1; ++i) FDevice->Advance(256);
    EXPECT_EQ(wakes, 2);
    EXPECT_TRUE(FOut.IsPlayFinished());
    // Nothing queued: nothing to wait for, the filler looks again after a step.
    EXPECT_EQ(FOut.ArmRoomWake(wake), TOutputModule::kFillStepMs);
}
