// Rings cut from CD tracks: the ring maker reads them through the CD decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/uDispatcher.h"
#include "ring/uRingMaker.h"
#include "tests/fixtures/uCdImage.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

TEST(RingMakerCD, CutsASectionOfACDTrack) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    const TCdImage image = WriteCdImage(dir.Path(), "disc", {300, 450});
    const std::string track = image.CueFile + "/Track02.cda";
    struct TCase {
        int32_t StartMs, EndMs;
        int64_t StartByte;  // in the track: the sector the seek lands on
    };
    // Track 2 lasts 6000 ms; 1000 ms is sector 75, 2500 ms sector 187.5, rounded to even 188.
    for (const TCase& c :
         {TCase{1000, 4000, 75 * 2352}, TCase{0, 6000, 0}, TCase{2500, 3000, 188 * 2352}}) {
        SCOPED_TRACE(c.StartMs);
        TRingMaker maker;
        bool finished = false, failed = false;
        maker.OnFinish = [&](void*) { finished = true; };
        maker.OnError = [&](void*) { failed = true; };
        maker.Prepare(track, dtCD, kEncoderWAV);
        const std::string ring = dir.File("ring.wav");
        ASSERT_TRUE(maker.Convert(ring, c.StartMs, c.EndMs, 0, 0, 10000, 2));
        ASSERT_TRUE(dispatcher.PumpUntil([&] { return finished || failed; }, 20000));
        ASSERT_TRUE(finished);

        const std::vector<uint8_t> bytes = ReadAll(ring);
        ASSERT_GT(bytes.size(), 44u);
        const std::vector<uint8_t> data(bytes.begin() + 44, bytes.end());
        // The section's bytes plus the one extra frame the ring maker always asks for, cut
        // at the track end.
        const int64_t trackBytes = 450 * 2352;
        const int64_t wanted = (c.EndMs - c.StartMs) * 176400LL / 1000 + 4;
        const int64_t expected = std::min(wanted, trackBytes - c.StartByte);
        ASSERT_EQ(static_cast<int64_t>(data.size()), expected);
        const uint8_t* source = image.Bin.data() + image.TrackStarts[1] * 2352 + c.StartByte;
        EXPECT_EQ(0, std::memcmp(data.data(), source, data.size()));
    }
}

TEST(RingMakerCD, AMissingTrackHasNothingToConvert) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    const TCdImage image = WriteCdImage(dir.Path(), "disc", {300});
    TRingMaker maker;
    int events = 0;
    maker.OnFinish = [&](void*) { ++events; };
    maker.OnError = [&](void*) { ++events; };
    maker.Prepare(image.CueFile + "/Track02.cda", dtCD, kEncoderWAV);
    EXPECT_FALSE(maker.Convert(dir.File("ring.wav"), 0, 1000, 0, 0, 10000, 2));
    dispatcher.PumpFor(20);
    EXPECT_EQ(events, 0);
}
