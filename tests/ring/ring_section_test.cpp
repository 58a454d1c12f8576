// Where a ring lies in its song's bytes (RingSection), and the ring's sound read as a song
// (TRingSource): its passes and the joins that lead each pass's end into the next start.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ring/uRingShape.h"
#include "ring/uRingSource.h"
#include "tests/ring/uPatternDecoder.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

using TBytes = std::vector<uint8_t>;

TRingShape Shape(int32_t StartMs, int32_t EndMs, int32_t FadeInMs, int32_t FadeOutMs,
                 int32_t SeamlessMs = 0, int32_t Repeats = 1) {
    TRingShape shape;
    shape.StartMs = StartMs;
    shape.EndMs = EndMs;
    shape.FadeInMs = FadeInMs;
    shape.FadeOutMs = FadeOutMs;
    shape.SeamlessMs = SeamlessMs;
    shape.Repeats = Repeats;
    return shape;
}

// A 16-bit stereo song whose every sample differs from its neighbours.
TBytes Ramp(int64_t Frames) {
    TBytes data(static_cast<size_t>(Frames) * 4);
    for (int64_t i = 0; i < Frames * 2; ++i) {
        const auto v = static_cast<int16_t>((i * 37) % 20000 - 10000);
        std::memcpy(&data[static_cast<size_t>(i) * 2], &v, 2);
    }
    return data;
}

// Reads the whole ring from Source in requests of the given sizes, in turn.
TBytes ReadRing(TRingSource& Source, const std::vector<uint32_t>& Sizes) {
    TBytes ring;
    for (size_t n = 0;; ++n) {
        TBytes block(Sizes[n % Sizes.size()]);
        uint32_t size = static_cast<uint32_t>(block.size());
        const bool more = Source.Read(block.data(), size);
        ring.insert(ring.end(), block.begin(), block.begin() + size);
        if (!more || n > 100000) break;
    }
    return ring;
}

}  // namespace

TEST(RingSection, CountsOfTheSectionItsFadesAndItsJoins) {
    const TAudioInfo cd{60000, 0, 44100, 2, 16};
    const TAudioInfo song{4000, 0, 22050, 2, 16};
    struct TCase {
        const char* Name;
        TAudioInfo Info;
        TRingShape Shape;
        TRingSection Expected;
    };
    const TCase cases[] = {
        {"10 s: one frame more than the section",
         cd,
         Shape(0, 10000, 0, 0),
         {1764004, 1, 1764004, 0, 0, 0, 0, 0, 0.0, 0}},
        {"fades too long for the section: half each",
         cd,
         Shape(1000, 4000, 2000, 2000),
         {529204, 1, 529204, 1500, 1500, 264600, 264600, 0, 1000.0 / 60000, 44100}},
        {"three passes: each fade within one",
         song,
         Shape(1000, 2000, 2000, 5000, 0, 3),
         {88204, 3, 264612, 1000, 1000, 88200, 88200, 0, 0.25, 22050}},
        {"a 50 ms join: sought that much earlier",
         song,
         Shape(1000, 3000, 0, 0, 50),
         {176404, 1, 176404, 0, 0, 0, 0, (22050 - 20947) * 4, 950.0 / 4000, 22050}},
        {"a join at the song's start: nothing before it",
         song,
         Shape(0, 3000, 0, 0, 50),
         {264604, 1, 264604, 0, 0, 0, 0, 0, 0.0, 0}},
        {"20 ms before the start: the join takes those",
         song,
         Shape(20, 3000, 0, 0, 50),
         {262840, 1, 262840, 0, 0, 0, 0, 441 * 4, 0.0, 441}},
        {"a 60 ms section joins over at most half of it",
         song,
         Shape(1000, 1060, 0, 0, 50),
         {5296, 1, 5296, 0, 0, 0, 0, (22050 - 21388) * 4, 970.0 / 4000, 22050}},
        {"a fade-out of odd bytes is whole frames",
         TAudioInfo{4000, 0, 22050, 2, 8},
         Shape(0, 1000, 0, 13),
         {44102, 1, 44102, 0, 13, 0, 572, 0, 0.0, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRingSection s = RingSection(c.Info, c.Shape);
        EXPECT_EQ(s.PassBytes, c.Expected.PassBytes);
        EXPECT_EQ(s.Repeats, c.Expected.Repeats);
        EXPECT_EQ(s.TotalBytes, c.Expected.TotalBytes);
        EXPECT_EQ(s.FadeInMs, c.Expected.FadeInMs);
        EXPECT_EQ(s.FadeOutMs, c.Expected.FadeOutMs);
        EXPECT_EQ(s.FadeInBytes, c.Expected.FadeInBytes);
        EXPECT_EQ(s.FadeOutBytes, c.Expected.FadeOutBytes);
        EXPECT_EQ(s.JoinBytes, c.Expected.JoinBytes);
        EXPECT_DOUBLE_EQ(s.SeekPercent, c.Expected.SeekPercent);
        EXPECT_EQ(s.StartFrame, c.Expected.StartFrame);
    }
    // Nothing to convert: an empty section, or a song without a format.
    EXPECT_EQ(RingSection(song, Shape(1000, 1000, 0, 0)).TotalBytes, 0);
    EXPECT_EQ(RingSection(TAudioInfo{}, Shape(0, 1000, 0, 0)).TotalBytes, 0);
}

// Each pass is the song's section, its last frames crossfaded so that its very last frame is
// the song's frame just before the section: the next pass then goes on as the song would.
TEST(RingSource, PassesAreTheSectionWithTheirEndsLedIntoTheStart) {
    const TBytes data = Ramp(22050 * 4);
    for (const bool wholeFrames : {true, false}) {
        SCOPED_TRACE(wholeFrames ? "whole frames" : "any byte count");
        TPatternDecoder song(22050, 2, 16, data, wholeFrames);
        const TRingSection section = RingSection(song.FInfo, Shape(1000, 2000, 0, 0, 40, 3));
        ASSERT_GT(section.JoinBytes, 0);
        TRingSource source(song, section);
        source.Seek(0.7);  // any seek starts the ring again
        // Odd requests: the song's partial frames wait for the next read.
        const TBytes ring = ReadRing(source, {1001, 4096, 3, 777});
        ASSERT_EQ(ring.size(), static_cast<size_t>(section.TotalBytes));
        const size_t start = static_cast<size_t>(section.StartFrame) * 4;
        const size_t pass = static_cast<size_t>(section.PassBytes);
        const size_t join = static_cast<size_t>(section.JoinBytes);
        EXPECT_EQ(source.PreRoll(), TBytes(data.begin() + static_cast<long>(start - join),
                                           data.begin() + static_cast<long>(start)));
        for (size_t p = 0; p < 3; ++p) {
            SCOPED_TRACE(p);
            const auto at = ring.begin() + static_cast<long>(p * pass);
            EXPECT_TRUE(std::equal(at, at + static_cast<long>(pass - join),
                                   data.begin() + static_cast<long>(start)));
            EXPECT_FALSE(std::equal(at + static_cast<long>(pass - join),
                                    at + static_cast<long>(pass),
                                    data.begin() + static_cast<long>(start + pass - join)));
            EXPECT_TRUE(std::equal(at + static_cast<long>(pass - 4), at + static_cast<long>(pass),
                                   data.begin() + static_cast<long>(start - 4)));
        }
        // Read again from the start: the same ring.
        source.Seek(0);
        EXPECT_EQ(ReadRing(source, {65536}), ring);
    }
}

// A song that ends inside a pass: that pass ends there and the next one begins.
TEST(RingSource, ASongEndingInsideAPassGoesOnWithTheNextPass) {
    TPatternDecoder song(22050, 2, 16, Ramp(22050 * 2));
    const TRingSection section = RingSection(song.FInfo, Shape(1500, 2500, 0, 0, 0, 2));
    TRingSource source(song, section);
    source.Seek(0);
    const TBytes ring = ReadRing(source, {8192});
    const size_t left = song.FData.size() - static_cast<size_t>(section.StartFrame) * 4;
    EXPECT_EQ(ring.size(), 2 * left);
}
