/*
 * Pins the conversion between linear volume (0 to 10000) and millibels (-10000 to 0) at known
 * points, beyond the scale's ends and over a round trip.
 */
#include <gtest/gtest.h>

#include "player/uOutputModule.h"

using namespace celdomo;

TEST(VolumeConversion, KnownValues) {
    struct Case {
        int32_t linear;
        int32_t millibel;
    };
    for (const Case& c :
         {Case{0, -10000}, Case{10000, 0}, Case{5000, -752}, Case{1000, -2499}, Case{100, -4989}}) {
        EXPECT_EQ(LinearToMillibel(c.linear), c.millibel) << c.linear;
    }
    EXPECT_EQ(MillibelToLinear(0), 10000);
    EXPECT_EQ(MillibelToLinear(-10000), 0);
    EXPECT_EQ(MillibelToLinear(-752), 5002);
    // Out of range values are held at the scale's ends.
    EXPECT_EQ(LinearToMillibel(-5), -10000);
    EXPECT_EQ(LinearToMillibel(20000), 0);
}

TEST(VolumeConversion, RoundTripStaysWithinOneStep) {
    for (int32_t v = 0; v <= 10000; v += 37) {
        const int32_t back = MillibelToLinear(LinearToMillibel(v));
        // The allowed error grows with the volume, in integer steps: 1 at 370, 25 at 9990.
        EXPECT_NEAR(back, v, 1 + v / 400) << v;
    }
}
