/*
 * Runs TCDRead against CD images written to a temporary directory, so no disc is needed. Naming a
 * cue file adds it as a drive behind those already counted, and the selected index decides whose
 * table of contents and sectors are served. One reader goes through the whole sequence, so later
 * steps depend on the images named first and on the latest selection.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "decoders/uCDRead.h"
#include "tests/fixtures/uCdImage.h"
#include "tests/fixtures/uFixtures.h"

namespace celdomo {
namespace {

using test::TTempDir;

TEST(CDRead, ImagesBecomeDrivesOfTheirOwn) {
    TTempDir dir;
    const test::TCdImage first = test::WriteCdImage(dir.Path(), "first", {100, 50});
    const test::TCdImage second = test::WriteCdImage(dir.Path(), "second", {80});
    ASSERT_EQ(symlink(second.CueFile.c_str(), dir.File("link.cue").c_str()), 0);

    TCDRead reader;
    // Taken before an image is named, because the machine may have drives of its own and the
    // images are numbered after them.
    const int32_t devices = reader.DriveCount();
    EXPECT_EQ(reader.DriveIndexOf(first.CueFile), devices);
    EXPECT_EQ(reader.DriveIndexOf(second.CueFile), devices + 1);
    // The same image under another name, or named again, is the same drive.
    EXPECT_EQ(reader.DriveIndexOf(dir.File("link.cue")), devices + 1);
    EXPECT_EQ(reader.DriveIndexOf(dir.Path() + "/./first.cue"), devices);
    EXPECT_EQ(reader.DriveCount(), devices + 2);
    EXPECT_EQ(reader.DriveIndexOf(dir.Path()), -1);
    EXPECT_EQ(reader.DriveIndexOf(dir.File("missing.cue")), -1);

    // The second image's drive: its own table of contents.
    reader.SelectDrive(devices + 1);
    ASSERT_TRUE(reader.DiscReady());
    EXPECT_EQ(reader.TrackCount(), 1);
    EXPECT_EQ(reader.TrackAddress(0), 0);
    // The index one past the last track is still valid and gives the end of the disc: 80 here, 100
    // + 50 = 150 for the other image.
    EXPECT_EQ(reader.TrackAddress(1), 80);
    EXPECT_EQ(reader.TrackAddress(2), -1);
    EXPECT_EQ(reader.TrackAddress(-1), -1);
    reader.SelectDrive(devices);
    ASSERT_TRUE(reader.DiscReady());
    EXPECT_EQ(reader.TrackCount(), 2);
    EXPECT_EQ(reader.TrackAddress(1), 100);
    EXPECT_EQ(reader.TrackAddress(2), 150);

    // Reading a range gives its sectors a buffer at a time, then nothing.
    std::vector<uint8_t> buffer(10 * TCDRead::kSectorBytes + 100);
    int32_t fill = -1;
    // The end is exclusive: 118 - 95 = 23 sectors, crossing into the second track at sector 100.
    // Ten whole sectors fit the buffer, so this takes at least three reads and then an empty one.
    reader.StartRead(95, 118);
    std::vector<uint8_t> got;
    for (int i = 0; i < 10; ++i) {
        reader.ReadBuffer(buffer.data(), static_cast<uint32_t>(buffer.size()), fill);
        if (fill == 0) break;
        EXPECT_EQ(fill % TCDRead::kSectorBytes, 0u);
        got.insert(got.end(), buffer.begin(), buffer.begin() + fill);
    }
    ASSERT_EQ(got.size(), 23u * TCDRead::kSectorBytes);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), first.Bin.begin() + 95 * TCDRead::kSectorBytes));
    reader.StopRead();
    reader.ReadBuffer(buffer.data(), static_cast<uint32_t>(buffer.size()), fill);
    EXPECT_EQ(fill, 0);

    // No drive selected: no disc, nothing to read.
    reader.SelectDrive(-1);
    EXPECT_FALSE(reader.DiscReady());
    EXPECT_EQ(reader.TrackCount(), 0);
    reader.StartRead(0, 10);
    reader.ReadBuffer(buffer.data(), static_cast<uint32_t>(buffer.size()), fill);
    EXPECT_EQ(fill, 0);
}

}  // namespace
}  // namespace celdomo
