/*
 * Checks the CD track decoder against disc images written to a temporary folder, so no drive is
 * needed. The path of a cue or TOC sheet stands where a drive's path would, followed by a name
 * such as /Track02.cda. Tests open such a name, read or seek, and compare the result with the same
 * range of the image's bin data. The end of a track differs from the add-in decoders: the Read
 * that returns False may still deliver the last bytes, so callers must take them before they stop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "decoders/uCDDecoder.h"
#include "decoders/uDecoderChoice.h"
#include "tests/fixtures/uCdImage.h"
#include "tests/fixtures/uFixtures.h"

namespace celdomo {
namespace {

using test::TCdImage;
using test::TTempDir;

// 75 sectors make one second of 176400 bytes, so a sector is 2352 bytes. Sizes and positions below
// are worked out from this.
constexpr uint32_t kSector = TCDRead::kSectorBytes;

class CDDecoderTest : public ::testing::Test {
protected:
    TTempDir FDir;
    // Track lengths in sectors: about 13.3 s, 2 s and 1 s. FDir has to stay declared above this
    // member, because its path is used to write the image.
    TCdImage FImage = test::WriteCdImage(FDir.Path(), "disc", {1000, 150, 77});

    // Number is padded to two digits, as the decoder expects; numbers without a track (0, 4) can
    // be built as well, for the refusal cases.
    std::string Track(int Number) const {
        char name[32];
        std::snprintf(name, sizeof name, "/Track%02d.cda", Number);
        return FImage.CueFile + name;
    }
    // Tracks count from 1. TrackStarts has one entry more than there are tracks, the end of the
    // last one, so the range of track 3 needs no special case.
    std::vector<uint8_t> TrackBytes(int Number) const {
        const auto first = FImage.Bin.begin() + FImage.TrackStarts[Number - 1] * kSector;
        const auto last = FImage.Bin.begin() + FImage.TrackStarts[Number] * kSector;
        return {first, last};
    }
};

// 0 means that the name is no track. Two digits are required, so Track1.cda gives 0, and a third
// one is ignored, so Track123.cda gives 12. The ending must be exactly .cda.
TEST(CDTrackName, TrackNumberRule) {
    const struct {
        const char* Name;
        int32_t Number;
    } cases[] = {
        {"/dev/sr0/Track07.cda", 7},
        {"Track01.cda", 1},
        {"/x.cue/Track12.cda", 12},
        {"Track1.cda", 0},
        {"Track.cda", 0},
        {"TrackAB.cda", 0},
        {"Track07", 0},
        {"Track123.cda", 12},
        {"Track07.cdaudio", 0},
        {"/a.b/Track03.cda", 3},
        {"Tr.cda", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(TCDDecoder::TrackNumberOf(c.Name), c.Number) << c.Name;
}

// Durations are cut to whole milliseconds: the 77 sectors of track 3 last 1026.67 ms and are
// reported as 1026.
TEST_F(CDDecoderTest, OpensTracksOfTheImageAndRefusesOthers) {
    const struct {
        std::string Name;
        bool Opens;
        int32_t Duration;
    } cases[] = {
        {Track(1), true, 13333},  // 13 s and 25/75 s
        {Track(2), true, 2000},
        {Track(3), true, 1026},
        {FImage.CueFile + "/Track1.cda", false, 0},
        {Track(0), false, 0},
        {Track(4), false, 0},
        {FImage.CueFile + "/TrackXY.cda", false, 0},
        {FDir.File("nothing.cue") + "/Track01.cda", false, 0},
        {FDir.Path() + "/Track01.cda", false, 0},  // a folder is no drive
        {"Track01.cda", false, 0},
    };
    TCDDecoder decoder;
    for (const auto& c : cases) {
        EXPECT_EQ(decoder.Open(c.Name, false), c.Opens) << c.Name;
        EXPECT_EQ(decoder.FInfo.Duration, c.Duration) << c.Name;
        if (c.Opens) {
            EXPECT_EQ(decoder.FInfo.SampleRate, 44100);
            EXPECT_EQ(decoder.FInfo.Channels, 2);
            EXPECT_EQ(decoder.FInfo.BitsPerSample, 16);
            // This BitRate is in bytes per second: 44100 frames of 4 bytes.
            EXPECT_EQ(decoder.FInfo.BitRate, 176400);
        }
        // One decoder serves all rows, so Close is also called after a refused Open.
        decoder.Close();
    }
    ASSERT_TRUE(decoder.Open(Track(1), false));
    EXPECT_EQ(decoder.FDataSize, 1000 * kSector);
}

TEST_F(CDDecoderTest, DeliversTheTrackSamplesAndEndsAtTheTrackEnd) {
    // The sizes cover a plain block, one that splits both samples and sectors (1001), exactly one
    // second, and more than a second. The joined bytes must be the same whichever is used.
    for (uint32_t chunk : {4096u, 1001u, 176400u, 300000u}) {
        for (int track : {1, 2, 3}) {
            TCDDecoder decoder;
            ASSERT_TRUE(decoder.Open(Track(track), false));
            const std::vector<uint8_t> expected = TrackBytes(track);
            std::vector<uint8_t> got;
            std::vector<uint8_t> buffer(chunk);
            uint32_t size = 0;
            bool more = true;
            int calls = 0;
            // The cap on calls ends the loop if a decoder goes on returning True. The longest real
            // run, 2352000 bytes in pieces of 1001, needs about 2350 calls.
            while (more && calls++ < 100000) {
                size = chunk;
                more = decoder.Read(buffer.data(), size);
                ASSERT_LE(size, chunk);
                // Appended before more is looked at, because the read that returns False brings
                // the end of the track.
                got.insert(got.end(), buffer.begin(), buffer.begin() + size);
                if (more) {
                    ASSERT_GT(size, 0u) << "a True read delivers bytes";
                }
            }
            ASSERT_EQ(got.size(), expected.size()) << "track " << track << " chunk " << chunk;
            EXPECT_TRUE(got == expected) << "track " << track << " chunk " << chunk;
            // The last read ends the stream with exactly the bytes up to the track end.
            const uint64_t beforeLast = expected.size() - size;
            EXPECT_GT(size, 0u);
            // One Read hands out no more than the decoder's buffer holds, even when the caller
            // asks for more.
            EXPECT_LE(size, std::min<uint64_t>(chunk, TCDDecoder::kBufferBytes));
            EXPECT_EQ(beforeLast + size, expected.size());
            EXPECT_EQ(decoder.GetPosition(), static_cast<int32_t>(expected.size() * 1000 / 176400));
            size = chunk;
            // Once the end has been reported, a further Read returns False with no bytes.
            EXPECT_FALSE(decoder.Read(buffer.data(), size));
            EXPECT_EQ(size, 0u);
        }
    }
}

// The fraction is turned into a whole sector. Of 1000 sectors, 0.2505 is 250.5 and gives 250,
// while 0.2515 is 251.5 and gives 252: halves go to the even sector. Fractions outside 0 to 1 are
// held at the track's ends.
TEST_F(CDDecoderTest, SeekRestartsAtTheSectorOfTheFraction) {
    const struct {
        double Percent;
        int64_t Sector;  // from the track start
    } cases[] = {{0.5, 500},  {0.0, 0},    {0.2505, 250}, {0.2515, 252},
                 {1.0, 1000}, {1.5, 1000}, {-0.5, 0}};
    for (const auto& c : cases) {
        TCDDecoder decoder;
        ASSERT_TRUE(decoder.Open(Track(1), false));
        std::vector<uint8_t> buffer(8192);
        uint32_t size = 8192;
        // Reading first leaves data waiting in the decoder's buffer; Seek has to drop it, or the
        // comparison below would find bytes from the track's start.
        ASSERT_TRUE(decoder.Read(buffer.data(), size));
        decoder.Seek(c.Percent);
        // Seek moves the byte count as well, so the position follows at once, before the next
        // Read. Sector 500 is byte 1176000, or 6666 ms.
        EXPECT_EQ(decoder.FBytesRead, c.Sector * kSector) << c.Percent;
        EXPECT_EQ(decoder.GetPosition(), static_cast<int32_t>(c.Sector * kSector * 1000 / 176400));
        size = 8192;
        const bool more = decoder.Read(buffer.data(), size);
        const std::vector<uint8_t> track = TrackBytes(1);
        // A seek to the very end is allowed but leaves nothing to read, so there are no bytes to
        // compare.
        if (c.Sector == 1000) {
            EXPECT_FALSE(more);
            EXPECT_EQ(size, 0u);
            continue;
        }
        ASSERT_TRUE(more);
        ASSERT_EQ(size, 8192u);
        EXPECT_EQ(0, std::memcmp(buffer.data(), track.data() + c.Sector * kSector, size))
            << c.Percent;
    }
}

TEST_F(CDDecoderTest, PositionIsTheAudioDeliveredInMilliseconds) {
    TCDDecoder decoder;
    ASSERT_TRUE(decoder.Open(Track(1), false));
    EXPECT_EQ(decoder.GetPosition(), 0);
    std::vector<uint8_t> buffer(176400);
    // After 17640 bytes (100 ms) the rest of the buffer is waiting; it is not counted.
    uint32_t size = 17640;
    ASSERT_TRUE(decoder.Read(buffer.data(), size));
    EXPECT_EQ(decoder.GetPosition(), 100);
    size = 176400;
    ASSERT_TRUE(decoder.Read(buffer.data(), size));
    // The second Read returns what is left in the buffer, 158760 bytes, and does not refill it to
    // meet the request. Callers have to go by the returned size.
    EXPECT_EQ(size, 176400u - 17640u);
    EXPECT_EQ(decoder.GetPosition(), 1000);
}

// On a closed decoder Read gives False and 0 bytes, and Seek has no effect. A later Open starts at
// the first byte of its own track, untouched by that Seek.
TEST_F(CDDecoderTest, CloseIsHarmlessAndOpenMayFollow) {
    TCDDecoder decoder;
    ASSERT_TRUE(decoder.Open(Track(2), false));
    decoder.Close();
    decoder.Close();
    std::vector<uint8_t> buffer(4096);
    uint32_t size = 4096;
    EXPECT_FALSE(decoder.Read(buffer.data(), size));
    EXPECT_EQ(size, 0u);
    decoder.Seek(0.5);
    size = 4096;
    EXPECT_FALSE(decoder.Read(buffer.data(), size));
    ASSERT_TRUE(decoder.Open(Track(3), false));
    size = 4096;
    ASSERT_TRUE(decoder.Read(buffer.data(), size));
    EXPECT_EQ(0, std::memcmp(buffer.data(), TrackBytes(3).data(), 4096));
}

TEST_F(CDDecoderTest, RefusesImagesWithAMissingOrShortBin) {
    // The last entry is the end of the disc and not a track, so it is left out of the sheet.
    const std::vector<int64_t> starts(FImage.TrackStarts.begin(), FImage.TrackStarts.end() - 1);
    struct {
        const char* Cue;
        const char* Bin;
        int64_t BinBytes;  // -1: no bin file
        int RefusedFrom;   // first track refused
    } cases[] = {
        {"missing.cue", "missing.bin", -1, 1},
        {"empty.cue", "empty.bin", 0, 1},
        // Ends inside track 3: the third track start lies beyond the data.
        {"short.cue", "short.bin", 1100 * kSector, 1},
        {"half.cue", "half.bin", 500 * kSector, 1},
    };
    for (const auto& c : cases) {
        std::ofstream(FDir.File(c.Cue)) << test::CueSheet(c.Bin, starts);
        // With -1 the sheet names a file that does not exist; with 0 the file exists but is empty.
        if (c.BinBytes >= 0)
            test::WriteAll(FDir.File(c.Bin), std::vector<uint8_t>(FImage.Bin.begin(),
                                                                  FImage.Bin.begin() + c.BinBytes));
        TCDDecoder decoder;
        // The whole image is refused, not just the damaged part: the 1100 sectors of short.bin
        // hold track 1 completely, yet track 1 must not open.
        for (int track = c.RefusedFrom; track <= 3; ++track) {
            char name[32];
            std::snprintf(name, sizeof name, "/Track%02d.cda", track);
            EXPECT_FALSE(decoder.Open(FDir.File(c.Cue) + name, false)) << c.Cue << name;
        }
    }
}

// The same tracks described by a TOC sheet, which is given the end of the last track in addition
// to the starts.
TEST_F(CDDecoderTest, ATocImageIsADriveToo) {
    const std::vector<int64_t> starts(FImage.TrackStarts.begin(), FImage.TrackStarts.end() - 1);
    const std::string toc = FDir.File("disc.toc");
    // libcdio looks for a TOC's data file from the working folder: name it in full.
    std::ofstream(toc) << test::TocSheet(FImage.BinFile, starts, FImage.TrackStarts.back());
    TCDDecoder decoder;
    ASSERT_TRUE(decoder.Open(toc + "/Track02.cda", false));
    EXPECT_EQ(decoder.FInfo.Duration, 2000);
    // Room for the whole of track 2, though it may still arrive in several reads.
    std::vector<uint8_t> buffer(150 * kSector);
    uint32_t size = static_cast<uint32_t>(buffer.size());
    std::vector<uint8_t> got;
    while (true) {
        size = static_cast<uint32_t>(buffer.size());
        const bool more = decoder.Read(buffer.data(), size);
        // The bytes are taken before the loop is left, since the closing False read can carry
        // data.
        got.insert(got.end(), buffer.begin(), buffer.begin() + size);
        if (!more) break;
    }
    EXPECT_TRUE(got == TrackBytes(2));
    EXPECT_FALSE(decoder.Open(toc + "/Track04.cda", false));
}

// ChooseDecoder leaves the chosen decoder open in the set, which is why its duration can be read
// straight away. CreateDecoder gives a separate object that needs its own Open. A track number the
// disc does not have ends in dtNone.
TEST_F(CDDecoderTest, TheDecoderChoiceOpensTracksAsCD) {
    TDecoderSet decoders;
    EXPECT_EQ(ChooseDecoder(decoders, Track(2), false), dtCD);
    EXPECT_EQ(decoders.Get(dtCD)->FInfo.Duration, 2000);
    auto created = CreateDecoder(dtCD);
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(created->Open(Track(3), false));
    EXPECT_EQ(ChooseDecoder(decoders, FImage.CueFile + "/Track09.cda", false), dtNone);
}

}  // namespace
}  // namespace celdomo
