/*
 * Checks the queue that plays caller-owned blocks one after another on a device. A block is
 * prepared, then submitted, and comes back through the callback once its last byte is played, or
 * early when the queue is reset or the device is lost. The device moves only when Advance is
 * called, and the callbacks have run by the time Advance, Reset or Disconnect returns, so results
 * are checked straight away without waiting or locking.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sound/uWaveOut.h"

using namespace celdomo;

TEST(WaveOutQueue, BlocksCompleteInOrderAsTheirLastByteIsPlayed) {
    auto device = std::make_shared<TVirtualSoundDevice>();
    std::vector<std::pair<TWaveBlock*, uint32_t>> done;
    std::string error;
    auto out = TWaveOut::OpenOn(
        device, WAVE_MAPPER, MakeWaveFormat(8000, 1, 16),
        [&](TWaveBlock* b, uint32_t n) { done.emplace_back(b, n); }, error);
    ASSERT_NE(out, nullptr) << error;
    std::vector<uint8_t> data(3000, 0);
    // Both blocks point into the one vector, end to end: 1000 bytes are 500 frames of 16-bit mono,
    // 2000 bytes are 1000 frames.
    TWaveBlock a{data.data(), 1000}, b{data.data() + 1000, 2000};
    EXPECT_FALSE(out->Submit(&a));  // not prepared
    ASSERT_TRUE(out->Prepare(&a));
    ASSERT_TRUE(out->Prepare(&b));
    ASSERT_TRUE(out->Submit(&a));
    EXPECT_FALSE(out->Submit(&a));     // still queued: refused
    EXPECT_FALSE(out->Unprepare(&a));  // likewise
    EXPECT_TRUE(out->IsQueued(&a));
    ASSERT_TRUE(out->Submit(&b));
    device->Advance(499);
    EXPECT_TRUE(done.empty());
    device->Advance(1);  // the 1000th byte
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].first, &a);
    EXPECT_EQ(done[0].second, 1000u);
    EXPECT_TRUE(a.Flags & WHDR_DONE);
    EXPECT_FALSE(a.Flags & WHDR_INQUEUE);
    // Twice what the second block needs. The position still ends at 3000, because it counts bytes
    // of blocks and not the silence after them.
    device->Advance(2000);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1].first, &b);
    EXPECT_EQ(out->GetPositionBytes(), 3000u);
    // Once a block has come back it can be unprepared; the same call was refused while it was
    // queued.
    EXPECT_TRUE(out->Unprepare(&a));
}

TEST(WaveOutQueue, AFrameMaySpanTwoBlocks) {
    auto device = std::make_shared<TVirtualSoundDevice>();
    device->SetCapture(true);
    std::string error;
    auto out = TWaveOut::OpenOn(
        device, WAVE_MAPPER, MakeWaveFormat(8000, 1, 16), [](TWaveBlock*, uint32_t) {}, error);
    ASSERT_NE(out, nullptr);
    uint8_t bytes[4] = {0x34, 0x12, 0x78, 0x56};  // samples 0x1234, 0x5678
    // The split falls inside the second sample: its low byte 0x78 ends the first block and its
    // high byte 0x56 is the whole second block.
    TWaveBlock a{bytes, 3}, b{bytes + 3, 1};
    out->Prepare(&a);
    out->Prepare(&b);
    out->Submit(&a);
    device->Advance(2);  // the second sample waits for its last byte
    out->Submit(&b);
    device->Advance(1);
    const auto heard = device->Captured();
    // Three frames of 2 bytes: the first sample, one frame of silence, then the second sample put
    // together from both blocks. The lone byte must be kept during the silence, or the sound after
    // it would be shifted by a byte.
    ASSERT_EQ(heard.size(), 6u);
    EXPECT_EQ(heard[0], 0x34);
    EXPECT_EQ(heard[1], 0x12);
    EXPECT_EQ(heard[2], 0);  // nothing to play yet: silence
    EXPECT_EQ(heard[4], 0x78);
    EXPECT_EQ(heard[5], 0x56);
}

TEST(WaveOutQueue, ResetReturnsEveryBlockBeforeItReturns) {
    auto device = std::make_shared<TVirtualSoundDevice>();
    std::vector<TWaveBlock*> done;
    std::string error;
    auto out = TWaveOut::OpenOn(
        device, WAVE_MAPPER, MakeWaveFormat(8000, 1, 16),
        [&](TWaveBlock* b, uint32_t) { done.push_back(b); }, error);
    ASSERT_NE(out, nullptr);
    std::vector<uint8_t> data(4000, 0);
    TWaveBlock blocks[3] = {
        {data.data(), 1000}, {data.data() + 1000, 1000}, {data.data() + 2000, 1000}};
    for (auto& b : blocks) {
        out->Prepare(&b);
        out->Submit(&b);
    }
    device->Advance(100);
    ASSERT_TRUE(out->Pause());
    device->Advance(100);
    // 100 frames of 2 bytes from before the pause; the 100 frames during it add nothing.
    EXPECT_EQ(out->GetPositionBytes(), 200u);
    ASSERT_TRUE(out->Reset());
    // No block had reached its 500th frame, so all three callbacks come from Reset, including the
    // one for the block that was partly played.
    EXPECT_EQ(done.size(), 3u);
    EXPECT_EQ(out->GetPositionBytes(), 0u);
    for (auto& b : blocks) EXPECT_FALSE(b.Flags & WHDR_INQUEUE);
    // Playing again for longer than the three blocks last would bring out a block that Reset had
    // left in the queue.
    out->Restart();
    device->Advance(4000);
    EXPECT_EQ(done.size(), 3u);  // nothing more comes later
}

TEST(WaveOutQueue, VolumeOfTheDeviceScalesBothSides) {
    auto device = std::make_shared<TVirtualSoundDevice>();
    device->SetCapture(true);
    std::string error;
    auto out = TWaveOut::OpenOn(
        device, 7, MakeWaveFormat(8000, 2, 16), [](TWaveBlock*, uint32_t) {}, error);
    ASSERT_NE(out, nullptr);
    // The low word is the left side and the high word the right: 0xFFFF leaves 10000 as it is, and
    // 0x8000 of 0xFFFF makes about 5000. The check allows 1 for rounding.
    out->SetVolume(0x8000FFFFu);  // left full, right about half
    // Read back by device id rather than through the queue object: the volume belongs to the id
    // the queue was opened with.
    EXPECT_EQ(WaveOutGetVolume(7), 0x8000FFFFu);
    std::vector<uint8_t> data = {0x10, 0x27, 0x10, 0x27};  // 10000, 10000
    TWaveBlock b{data.data(), 4};
    out->Prepare(&b);
    out->Submit(&b);
    device->Advance(1);
    const auto heard = device->Captured();
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_EQ(static_cast<int16_t>(heard[0] | heard[1] << 8), 10000);
    EXPECT_NEAR(static_cast<int16_t>(heard[2] | heard[3] << 8), 5000, 1);
}

TEST(WaveOutQueue, LostDeviceReturnsEveryBlockAndRefusesMore) {
    auto device = std::make_shared<TVirtualSoundDevice>();
    std::vector<TWaveBlock*> done;
    std::string error;
    auto out = TWaveOut::OpenOn(
        device, WAVE_MAPPER, MakeWaveFormat(8000, 1, 16),
        [&](TWaveBlock* b, uint32_t) { done.push_back(b); }, error);
    ASSERT_NE(out, nullptr);
    std::vector<uint8_t> data(2000, 0);
    TWaveBlock a{data.data(), 1000}, b{data.data() + 1000, 1000};
    out->Prepare(&a);
    out->Prepare(&b);
    out->Submit(&a);
    device->Disconnect();
    // Only the first block was queued, so only that one is handed back. The second is prepared but
    // stays with the caller, and submitting it now fails.
    EXPECT_EQ(done.size(), 1u);
    EXPECT_TRUE(out->IsLost());
    EXPECT_FALSE(out->Submit(&b));
    EXPECT_EQ(TWaveOut::OpenOn(device, WAVE_MAPPER, MakeWaveFormat(8000, 1, 16), nullptr, error),
              nullptr);
}

TEST(WaveOutQueue, BadFormatsAreRefused) {
    auto device = std::make_shared<TVirtualSoundDevice>();
    std::string error;
    for (const TWaveFormat& f :
         {MakeWaveFormat(0, 2, 16), MakeWaveFormat(44100, 0, 16), MakeWaveFormat(44100, 2, 12)}) {
        // Emptied so that each refused format has to supply its own text.
        error.clear();
        EXPECT_EQ(TWaveOut::OpenOn(device, WAVE_MAPPER, f, nullptr, error), nullptr);
        EXPECT_FALSE(error.empty());
    }
}
