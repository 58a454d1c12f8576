/*
 * Checks volume fades on a sound buffer, with a simulated clock in milliseconds in place of real
 * time. A fade is built on a buffer, started, and then moved on by calling Step, which sets the
 * volume for the time elapsed and returns whether the fade goes on. The tests call Step
 * themselves, so each volume belongs to a known moment.
 */
#include <gtest/gtest.h>

#include "player/uDSoundFade.h"
#include "player/uOutputModule.h"

using namespace celdomo;

namespace {

class Fade : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        FBuffer = FDevice.CreateBuffer(MakeWaveFormat(44100, 2, 16), 8192, error);
        ASSERT_NE(FBuffer, nullptr) << error;
    }
    // Declared before the buffer it creates, so it is destroyed after it.
    TVirtualSoundDevice FDevice;
    std::shared_ptr<TSoundBuffer> FBuffer;
};

}  // namespace

TEST_F(Fade, InRisesInAStraightLineOfAmplitude) {
    TDSoundFadeIn fade(FBuffer, 800, 0);
    EXPECT_EQ(FBuffer->GetVolume(), -10000);  // silent at once
    fade.Start();
    struct Step {
        uint32_t at;
        int32_t volume;
        bool goesOn;
    };
    uint32_t now = 0;
    // The volumes are 2500 * log10(elapsed fraction), cut toward zero: a quarter gives -1505, a
    // half -752.
    for (const Step& s : {Step{0, -10000, true}, Step{200, -1505, true}, Step{400, -752, true},
                          Step{600, -312, true}, Step{800, 0, false}}) {
        // The table holds absolute times, but the clock takes differences.
        FDevice.AdvanceClock(s.at - now);
        now = s.at;
        EXPECT_EQ(fade.Step(), s.goesOn) << s.at;
        EXPECT_EQ(FBuffer->GetVolume(), s.volume) << s.at;
    }
    EXPECT_TRUE(fade.FDone);
    EXPECT_FALSE(fade.Step());
}

TEST_F(Fade, InToAQuieterTargetAndPastItsEnd) {
    TDSoundFadeIn fade(FBuffer, 800, -752);
    fade.Start();
    FDevice.AdvanceClock(400);
    EXPECT_TRUE(fade.Step());
    // A target of -752 is 5002 of 10000 in linear terms; half of that is 2501, which maps back to
    // -1504.
    EXPECT_EQ(FBuffer->GetVolume(), -1504);  // half of linear 5002
    FDevice.AdvanceClock(5000);              // a late step lands on the target
    EXPECT_FALSE(fade.Step());
    EXPECT_EQ(FBuffer->GetVolume(), -752);
}

TEST_F(Fade, InGivesWayWhenSomeoneRaisesTheVolume) {
    TDSoundFadeIn fade(FBuffer, 800, 0);
    fade.Start();
    FDevice.AdvanceClock(200);
    ASSERT_TRUE(fade.Step());
    FBuffer->SetVolume(-100);
    FDevice.AdvanceClock(200);
    // At 400 ms the fade would set -752, but the buffer is already louder, so it ends and leaves
    // -100 alone.
    EXPECT_FALSE(fade.Step());
    EXPECT_TRUE(fade.FDone);
    EXPECT_EQ(FBuffer->GetVolume(), -100);
}

TEST_F(Fade, OutFallsToSilenceAndStopsTheBuffer) {
    FBuffer->Play(true);
    TDSoundFadeOut fade(FBuffer, 1000);
    EXPECT_EQ(fade.FLevel, 0);
    fade.Start();
    struct Step {
        uint32_t at;
        int32_t volume;
        bool goesOn;
    };
    uint32_t now = 0;
    // Here the remaining fraction counts: after 250 of 1000 ms it is 0.75, which gives -312.
    for (const Step& s : {Step{0, 0, true}, Step{250, -312, true}, Step{500, -752, true},
                          Step{750, -1505, true}, Step{1000, -10000, false}}) {
        FDevice.AdvanceClock(s.at - now);
        now = s.at;
        EXPECT_EQ(fade.Step(), s.goesOn) << s.at;
        EXPECT_EQ(FBuffer->GetVolume(), s.volume) << s.at;
    }
    EXPECT_FALSE(FBuffer->IsPlaying());
}

TEST_F(Fade, OutCountsDownAcrossTheClockWrap) {
    FDevice.AdvanceClock(0xFFFFFFFFu - 300);  // 300 ms before the tick count wraps
    TDSoundFadeOut fade(FBuffer, 1000);
    fade.Start();
    FDevice.AdvanceClock(500);
    // The elapsed time has to come out as 500 although the clock is now below its start value,
    // which unsigned subtraction ensures.
    EXPECT_TRUE(fade.Step());
    EXPECT_EQ(FBuffer->GetVolume(), -752);
}

TEST_F(Fade, ZeroLengthAndMissingBuffer) {
    TDSoundFadeOut quick(FBuffer, 0);
    quick.Start();
    // With no time to fade, the work is finished within Start.
    EXPECT_TRUE(quick.FDone);
    EXPECT_FALSE(quick.Step());
    TDSoundFadeOut noBufferOut(nullptr, 1000);
    noBufferOut.Start();
    EXPECT_FALSE(noBufferOut.Step());
    TDSoundFadeIn noBufferIn(nullptr, 1000, 0);
    noBufferIn.Start();
    EXPECT_FALSE(noBufferIn.Step());
    TDSoundFadeIn instant(FBuffer, 0, -300);
    instant.Start();
    EXPECT_FALSE(instant.Step());
    EXPECT_EQ(FBuffer->GetVolume(), -300);
}

TEST_F(Fade, AbortEndsAtTheNextStep) {
    TDSoundFadeOut fade(FBuffer, 1000);
    fade.Start();
    fade.Abort();
    EXPECT_FALSE(fade.Step());
    // Aborting leaves the volume where it was and does not jump to silence.
    EXPECT_EQ(FBuffer->GetVolume(), 0);
}
