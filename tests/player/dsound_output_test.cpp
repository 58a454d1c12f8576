/*
 * Drives the sound output against a virtual device that the tests advance by hand, so cursor
 * positions and buffer levels can be compared byte for byte. Open sizes a ring buffer, Write fills
 * it and starts it playing, and the play cursor eats into what was written. The buffered bytes,
 * the free space, the filler's wake and the end of the song are all checked against that cursor.
 * At 44.1 kHz 16-bit stereo the default ring is 210944 bytes, of which 32768 are held back from
 * writers, and one frame is 4 bytes. The rule for an end position in a ring is also tested alone,
 * without a device.
 */
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "player/uDSoundOutput.h"
#include "player/uRingEnd.h"
#include "tests/player/output_fixture.h"

using namespace celdomo;
using celdomo::test::Constant16;
using celdomo::test::Info;
using celdomo::test::Sample16At;

namespace {

// Each test gets a fresh fixture, so FOut starts out closed and the test has to open it itself.
class DSoundOutput : public celdomo::test::TVirtualDeviceTest {
protected:
    // Reads the position from the sound buffer itself, past the output's own accounting. The
    // buffer pointer is used unchecked, so the output must be open.
    uint32_t Cursor() {
        uint32_t play = 0;
        EXPECT_TRUE(FOut.SoundBuffer()->GetCurrentPosition(play));
        return play;
    }
    // Advances the device by Bytes of 44.1 kHz 16-bit stereo sound.
    void AdvanceBytes(uint32_t Bytes) { FDevice->Advance(Bytes / 4); }

    TDSoundOutput FOut{nullptr, TSoundDeviceId{}};
};

}  // namespace

TEST_F(DSoundOutput, BufferSizesFollowTheFormat) {
    struct Case {
        int32_t rate, channels, bits;
        uint32_t bufferMs;
        int32_t size;
    };
    // The size is the buffer time in bytes, rounded up to whole 2048s, plus 32768. For the first
    // case 176400 bytes become 87 * 2048 = 178176, and 210944 with the reserve. The 100 ms case is
    // raised to 200 ms: 35280 bytes become 18 * 2048 = 36864, and 69632 in all.
    for (const Case& c : {Case{44100, 2, 16, 1000, 210944}, Case{8000, 1, 8, 1000, 40960},
                          Case{44100, 2, 16, 100, 69632}, Case{48000, 2, 24, 1000, 321536}}) {
        TDSoundOutput out(nullptr, TSoundDeviceId{});
        // Has to be set before Open, which computes the ring size from it.
        out.FBufferMS = c.bufferMs;
        ASSERT_TRUE(out.Open(Info(c.rate, c.channels, c.bits))) << c.rate;
        EXPECT_EQ(out.FBufferSize, c.size) << c.rate << " " << c.bits;
        EXPECT_EQ(out.GetFreeSpace(), c.size - 32768);
        EXPECT_EQ(out.GetBufferedBytes(), 0);
        EXPECT_GE(out.FBufferMS, 200u);
        EXPECT_EQ(out.FFormat.AvgBytesPerSec,
                  static_cast<uint32_t>(c.rate * c.channels * c.bits / 8));
        out.Close();
        EXPECT_EQ(out.FFormat, TWaveFormat{});
    }
}

TEST_F(DSoundOutput, WritesAreRoundedTo2048UnlessLast) {
    const auto data = Constant16(8000, 100);
    ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));
    // 5000 holds two whole 2048s, so 4096 are taken and the caller keeps the other 904 for its
    // next write. Less than one block takes nothing, and only the final write may be uneven: 4096
    // + 0 + 5000 = 9096.
    EXPECT_EQ(FOut.Write(data.data(), 5000, false), 4096);
    EXPECT_EQ(FOut.Write(data.data(), 2047, false), 0);
    EXPECT_EQ(FOut.Write(data.data(), 5000, true), 5000);
    EXPECT_EQ(FOut.GetBufferedBytes(), 9096);
    // Never more than the free space.
    ASSERT_TRUE(FOut.Reset());
    std::vector<uint8_t> big(300000);
    EXPECT_EQ(FOut.Write(big.data(), 300000, true), 210944 - 32768);
}

TEST_F(DSoundOutput, CursorMovesAsTheDeviceConsumes) {
    const auto data = Constant16(65536, 1000);
    ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));
    ASSERT_EQ(FOut.Write(data.data(), 65536, false), 65536);
    EXPECT_EQ(FOut.GetBufferedBytes(), 65536);
    AdvanceBytes(20000);
    EXPECT_EQ(Cursor(), 20000u);
    EXPECT_EQ(FOut.GetBufferedBytes(), 45536);
    // Free space is the ring less the unheard bytes less the reserve, here 132640.
    EXPECT_EQ(FOut.GetFreeSpace(), 210944 - 45536 - 32768);
}

TEST_F(DSoundOutput, EndIsFoundWithoutWrap) {
    const auto data = Constant16(10000, 1000);
    ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));
    EXPECT_TRUE(FOut.IsPlayFinished());  // nothing started yet
    ASSERT_EQ(FOut.Write(data.data(), 10000, true), 10000);
    EXPECT_FALSE(FOut.IsPlayFinished());
    // One frame short of the end, to show that the song is not called finished early.
    AdvanceBytes(9996);
    EXPECT_FALSE(FOut.IsPlayFinished());
    AdvanceBytes(4);
    EXPECT_TRUE(FOut.IsPlayFinished());
}

TEST_F(DSoundOutput, EndBehindTheCursorWaitsForTheWrap) {
    const auto data = Constant16(200000, 1000);
    ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));
    // Exactly the free space of an empty ring. After 100000 bytes have played, 78176 are left
    // unheard, which makes 210944 - 78176 - 32768 = 100000 bytes free.
    ASSERT_EQ(FOut.Write(data.data(), 178176, false), 178176);
    AdvanceBytes(100000);
    ASSERT_EQ(FOut.GetFreeSpace(), 100000);
    // The end: (178176 + 50000) mod 210944 = 17232, behind the cursor at 100000.
    ASSERT_EQ(FOut.Write(data.data(), 50000, true), 50000);
    struct Step {
        uint32_t advance;
        uint32_t cursor;
        bool finished;
    };
    // At 200000 the cursor is numerically past 17232 but has not wrapped, so a plain comparison
    // would end the song too soon. The next step wraps it: 200000 + 20944 - 210944 = 10000. From
    // there the last two steps stop one frame before the end and then on it.
    for (const Step& s :
         {Step{0, 100000, false}, Step{100000, 200000, false}, Step{20944, 10000, false},
          Step{7228, 17228, false}, Step{4, 17232, true}}) {
        AdvanceBytes(s.advance);
        EXPECT_EQ(Cursor(), s.cursor);
        EXPECT_EQ(FOut.IsPlayFinished(), s.finished) << s.cursor;
    }
}

// The filler sleeps on the buffer's notification: it is woken once half the ring is free
// again, and after the final write exactly when its last byte has been heard, across the
// ring's end too; the time limit it gets is a fallback well beyond that.
TEST_F(DSoundOutput, RoomWakeComesAtHalfTheRingAndAtTheEnd) {
    const auto data = Constant16(200000, 1000);
    int wakes = 0;
    const std::function<void()> wake = [&] { ++wakes; };
    ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));
    EXPECT_EQ(FOut.ArmRoomWake(wake), TOutputModule::kFillStepMs);  // nothing started yet
    ASSERT_EQ(FOut.Write(data.data(), 178176, false), 178176);      // the ring is full
    // Free now: 0; half the ring is 105472 bytes, about 598 ms away.
    EXPECT_GE(FOut.ArmRoomWake(wake), 598u);
    // One frame short of half the ring. With the next 4 bytes played, 178176 - 105472 = 72704
    // remain unheard, and the free space is 210944 - 72704 - 32768 = 105472, which is the half.
    AdvanceBytes(105468);
    EXPECT_EQ(wakes, 0);
    AdvanceBytes(4);
    EXPECT_EQ(wakes, 1);
    EXPECT_GE(FOut.GetFreeSpace(), 210944 / 2);
    // The final write ends at (178176 + 50000) mod 210944 = 17232, behind the cursor.
    ASSERT_EQ(FOut.Write(data.data(), 50000, true), 50000);
    // Armed again after the final write, the wake now waits for the end of the sound. Half the
    // ring becoming free on the way there no longer triggers it.
    FOut.ArmRoomWake(wake);
    AdvanceBytes(210944 - 105472 + 17228);  // the cursor wraps to 17228
    EXPECT_EQ(wakes, 1);
    EXPECT_FALSE(FOut.IsPlayFinished());
    AdvanceBytes(4);
    EXPECT_EQ(wakes, 2);
    EXPECT_TRUE(FOut.IsPlayFinished());
    // A reset forgets a notification still armed.
    ASSERT_TRUE(FOut.Reset());
    ASSERT_EQ(FOut.Write(data.data(), 8192, false), 8192);
    FOut.ArmRoomWake(wake);
    ASSERT_TRUE(FOut.Reset());
    // Counted in frames, so this is 800000 bytes, more than three laps of the ring. A wake left
    // over from before the reset would have had ample time to fire.
    FDevice->Advance(200000);
    EXPECT_EQ(wakes, 2);
}

// The end check of both DirectSound outputs, reading by reading.
TEST(RingEnd, CountsAnEndBehindTheCursorOnlyAfterTheWrap) {
    // End is where the sound stops and FixedAt is the cursor when that end was set. LeftAtFix is
    // the distance between them going forward round the ring: for 300 fixed at 800 it is 1000 -
    // 800 + 300 = 500. Equal positions mean a full lap, not zero.
    struct Case {
        uint32_t End, FixedAt;
        std::vector<std::pair<uint32_t, bool>> Readings;  // cursor, reached
        uint32_t LeftAtFix;
    };
    const uint32_t size = 1000;
    const Case cases[] = {
        {600, 100, {{599, false}, {600, true}, {700, true}}, 500},
        // Behind the cursor: a reading past the end before the wrap is not the end.
        {300, 800, {{900, false}, {200, false}, {300, true}}, 500},
        // A ring full of unplayed sound: a whole lap.
        {400, 400, {{999, false}, {399, false}, {400, true}}, 1000},
        // The wrap seen only on the reading that also passes the end.
        {300, 800, {{350, true}}, 500},
    };
    for (const Case& c : cases) {
        TRingEnd end;
        end.Fix(c.End, c.FixedAt);
        EXPECT_EQ(end.BytesLeft(c.FixedAt, size), c.LeftAtFix) << c.End << " " << c.FixedAt;
        for (const auto& [play, reached] : c.Readings) {
            // The two answers must agree at each reading. Past the end, as at 700 for an end of
            // 600, the unsigned distance has to be 0 and not wrap to a huge number.
            const uint32_t left = end.BytesLeft(play, size);
            EXPECT_EQ(end.Reached(play), reached) << c.End << " " << c.FixedAt << " at " << play;
            EXPECT_EQ(left == 0, reached) << c.End << " " << c.FixedAt << " at " << play;
        }
    }
}

TEST_F(DSoundOutput, NothingStaleSoundsAfterTheFinalByte) {
    ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));
    // Fill the whole ring with loud sound once, then play a short final part.
    const auto loud = Constant16(200000, 20000);
    // Each round writes 178176 bytes and plays them all, so three rounds make 534528 bytes and
    // cover the ring more than twice. The free space stays below the 200000 bytes of source data,
    // so the write does not read beyond it.
    for (int i = 0; i < 3; ++i) {
        const int32_t free = FOut.GetFreeSpace();
        ASSERT_EQ(FOut.Write(loud.data(), free, false), free / 2048 * 2048);
        AdvanceBytes(static_cast<uint32_t>(FOut.GetBufferedBytes()));
    }
    const auto quiet = Constant16(4000, 5);
    ASSERT_EQ(FOut.Write(quiet.data(), 4000, true), 4000);
    // Switched on only now, when the loud sound has been played, so the first captured sample is
    // the first quiet one.
    FDevice->SetCapture(true);
    AdvanceBytes(100000);  // well past the end, with no end check in between
    const auto heard = FDevice->Captured();
    ASSERT_EQ(heard.size(), 100000u);
    // The 4000 final bytes are 2000 samples of 16 bits, and the 100000 captured bytes are 50000.
    // Loud sound left in the ring behind the end would show up in the second loop as 20000 instead
    // of 0.
    for (size_t i = 0; i < 2000; ++i) ASSERT_EQ(Sample16At(heard, i), 5) << i;
    for (size_t i = 2000; i < 50000; ++i) ASSERT_EQ(Sample16At(heard, i), 0) << i;
}

TEST_F(DSoundOutput, PauseResumeAndReset) {
    const auto data = Constant16(20480, 1000);
    ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));
    // Never written: resuming does not start it.
    EXPECT_TRUE(FOut.SetPaused(false));
    AdvanceBytes(4000);
    EXPECT_EQ(Cursor(), 0u);
    ASSERT_EQ(FOut.Write(data.data(), 20480, false), 20480);
    AdvanceBytes(4000);
    EXPECT_TRUE(FOut.SetPaused(true));
    AdvanceBytes(4000);
    EXPECT_EQ(Cursor(), 4000u);
    // The 4000 bytes advanced during the pause do not count: 20480 - 4000 = 16480.
    EXPECT_EQ(FOut.GetBufferedBytes(), 16480);
    EXPECT_TRUE(FOut.SetPaused(false));
    AdvanceBytes(4000);
    EXPECT_EQ(Cursor(), 8000u);
    EXPECT_TRUE(FOut.Reset());
    EXPECT_EQ(Cursor(), 0u);
    EXPECT_EQ(FOut.GetBufferedBytes(), 0);
    EXPECT_EQ(FOut.GetFreeSpace(), 210944 - 32768);
    EXPECT_TRUE(FOut.IsPlayFinished());
    AdvanceBytes(4000);
    EXPECT_EQ(Cursor(), 0u);  // stopped until the next write
    // Writing alone starts the sound again after a reset, with no call to SetPaused.
    ASSERT_EQ(FOut.Write(data.data(), 4096, false), 4096);
    AdvanceBytes(400);
    EXPECT_EQ(Cursor(), 400u);
}

TEST_F(DSoundOutput, ClosedModuleAnswersQuietly) {
    uint8_t data[4096] = {};
    int32_t len = 0;
    EXPECT_EQ(FOut.GetBufferedBytes(), 0);
    EXPECT_EQ(FOut.GetFreeSpace(), 0);
    EXPECT_FALSE(FOut.SetPaused(true));
    EXPECT_FALSE(FOut.Reset());
    EXPECT_TRUE(FOut.IsPlayFinished());
    EXPECT_EQ(FOut.Write(data, 4096, false), 0);
    EXPECT_FALSE(FOut.GetPlayingData(data, len));
    // On an open output 50 would become -752. Without a sound buffer the setting is not taken
    // over, and the field keeps its 0.
    FOut.SetVolume(50);
    EXPECT_EQ(FOut.FVolume, 0);
}

TEST_F(DSoundOutput, VolumeAndPanReachTheMix) {
    struct Case {
        int32_t volume, balance;
        int32_t millibel, pan;
        int16_t left, right;  // what 10000 becomes
    };
    // Volume and pan are in hundredths of a decibel. Volume 50 is -7.52 dB, a factor of about
    // 0.4207, so 10000 becomes 4207. Balance runs from 0 to 100 with 50 as the centre; at either
    // end the far channel drops by 50 dB, and 10000 becomes about 32.
    for (const Case& c : {Case{100, 50, 0, 0, 10000, 10000}, Case{50, 50, -752, 0, 4207, 4207},
                          Case{100, 0, 0, -5000, 10000, 32}, Case{100, 100, 0, 5000, 32, 10000},
                          Case{0, 50, -10000, 0, 0, 0}}) {
        TDSoundOutput out(nullptr, TSoundDeviceId{});
        ASSERT_TRUE(out.Open(Info(44100, 2, 16)));
        out.SetVolume(c.volume);
        out.SetBalance(c.balance);
        EXPECT_EQ(out.FVolume, c.millibel);
        EXPECT_EQ(out.FBalance, c.pan);
        EXPECT_EQ(out.SoundBuffer()->GetVolume(), c.millibel);
        EXPECT_EQ(out.SoundBuffer()->GetPan(), c.pan);
        const auto data = Constant16(4096, 10000);
        ASSERT_EQ(out.Write(data.data(), 4096, false), 4096);
        FDevice->SetCapture(true);
        FDevice->Advance(16);
        FDevice->SetCapture(false);
        const auto heard = FDevice->Captured();
        ASSERT_GE(heard.size(), 64u);
        // Index of the left sample in the last captured frame; the right one follows it. Sixteen
        // frames are 64 bytes or 32 samples, which gives 30 and 31.
        const size_t last = heard.size() / 2 - 2;
        EXPECT_NEAR(Sample16At(heard, last), c.left, 1) << c.volume << "/" << c.balance;
        EXPECT_NEAR(Sample16At(heard, last + 1), c.right, 1) << c.volume << "/" << c.balance;
        out.Close();
    }
}

TEST_F(DSoundOutput, PlayingDataIsTheSoundBeforeTheCursor) {
    ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));
    std::vector<uint8_t> data(40960);
    // The value changes every 7 bytes and the pattern repeats only after 1792, so a copy taken a
    // few bytes off would not match.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i / 7);
    ASSERT_EQ(FOut.Write(data.data(), 40960, false), 40960);
    AdvanceBytes(20000);
    std::vector<uint8_t> vis(32768);
    int32_t len = 0;
    ASSERT_TRUE(FOut.GetPlayingData(vis.data(), len));
    ASSERT_EQ(len, 16384);
    // The 16384 bytes returned end at the cursor, so they start at 20000 - 16384 = 3616 in the
    // written data.
    EXPECT_TRUE(std::equal(vis.begin(), vis.begin() + 16384, data.begin() + 20000 - 16384));
}

TEST_F(DSoundOutput, FormatsTheDeviceCannotTakeAreRefused) {
    for (const TAudioInfo& info : {Info(0, 2, 16), Info(44100, 0, 16), Info(44100, 2, 12)}) {
        // Emptied for each format, so that a message from an earlier case cannot satisfy the check
        // below.
        FTraces.clear();
        TDSoundOutput out(nullptr, TSoundDeviceId{});
        EXPECT_FALSE(out.Open(info))
            << info.SampleRate << "/" << info.Channels << "/" << info.BitsPerSample;
        EXPECT_TRUE(Traced("创建DirectSoundBuffer失败!"));
        EXPECT_EQ(out.GetFreeSpace(), 0);
        EXPECT_TRUE(out.IsPlayFinished());
    }
}

TEST_F(DSoundOutput, UnknownDeviceFailsToOpen) {
    SetTestSoundDevice(nullptr);
    celdomo::test::TScopedEnv env("CELDOMO_AUDIO_DEVICE", nullptr);
    TSoundDeviceId id;
    id.Bytes[3] = 0x5A;
    TDSoundOutput out(nullptr, id);
    EXPECT_FALSE(out.Open(Info(44100, 2, 16)));
    EXPECT_TRUE(Traced("创建DirectSound对象失败!"));
}

TEST_F(DSoundOutput, VanishedDeviceEndsTheSong) {
    ASSERT_TRUE(FOut.Open(Info(44100, 2, 16)));
    const auto data = Constant16(65536, 1000);
    ASSERT_EQ(FOut.Write(data.data(), 65536, false), 65536);
    AdvanceBytes(10000);
    FDevice->Disconnect();
    // Of the 65536 bytes written, 55536 are still unheard, yet a cursor that cannot be read counts
    // as the end. Otherwise a player waiting for the song to finish would wait forever.
    EXPECT_TRUE(FOut.IsPlayFinished());
    EXPECT_TRUE(Traced("调用GetCurrentPositon失败!"));
    EXPECT_EQ(FOut.GetBufferedBytes(), 0);
    EXPECT_EQ(FOut.Write(data.data(), 4096, false), 0);
    // A filler keeps finding room, so it runs through the decoder and reaches the end.
    EXPECT_GT(FOut.GetFreeSpace(), 2048);
}
