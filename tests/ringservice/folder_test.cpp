// The ring folder: files appear under their names only once complete and synced.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fixtures/uFixtures.h"
#include "tests/ringservice/uServiceHarness.h"
#include "tools/ringservice/uRingFolder.h"

using namespace celdomo;
namespace fs = std::filesystem;

// A file is written under its name plus ".part" and takes its real name in Publish, so Exists
// stays false until then.
TEST(RingFolderTest, WrittenFilesAppearOnlyWhenPublished) {
    test::TTempDir dir;
    TRingFolder folder(dir.Path());
    const std::string bytes = test::RandomBytes(100000, 3);
    std::vector<TPendingFile> pending;
    pending.push_back(folder.WriteUnpublished("a.ring", bytes));
    EXPECT_FALSE(folder.Exists("a.ring"));
    EXPECT_TRUE(fs::exists(dir.File("a.ring.part")));
    // A second writer of the same name fails instead of mixing its bytes in.
    EXPECT_THROW(folder.WriteUnpublished("a.ring", "x"), std::runtime_error);
    folder.Publish(pending);
    EXPECT_TRUE(folder.Exists("a.ring"));
    EXPECT_FALSE(fs::exists(dir.File("a.ring.part")));
    EXPECT_EQ(test::ReadText(dir.File("a.ring")), bytes);
    folder.Remove("a.ring");
    EXPECT_FALSE(folder.Exists("a.ring"));
    std::vector<TPendingFile> gone;
    gone.push_back(folder.WriteUnpublished("b.ring", "b"));
    // With the part file taken away there is nothing to rename, and Publish must throw rather than
    // report success.
    fs::remove(dir.File("b.ring.part"));
    EXPECT_THROW(folder.Publish(gone), std::runtime_error);
}

TEST(RingFolderTest, OnlyTheLeftoversOfDeadWritersAreRemoved) {
    test::TTempDir dir;
    TRingFolder folder(dir.Path());
    {
        // The pending file object is the writer's hold. Leaving the block ends the hold but keeps
        // the part file on disk, as after a writer that died, and from then on it may be removed.
        TPendingFile alive = folder.WriteUnpublished("a.ring", "in flight");
        EXPECT_FALSE(folder.RemoveAbandoned("a.ring.part")) << "its writer still holds it";
        EXPECT_TRUE(fs::exists(dir.File("a.ring.part")));
    }
    EXPECT_TRUE(folder.RemoveAbandoned("a.ring.part"));
    EXPECT_FALSE(fs::exists(dir.File("a.ring.part")));
    // A name with no file gives false, not an error.
    EXPECT_FALSE(folder.RemoveAbandoned("never.part"));
}

TEST(RingFolderTest, NamesAreFreshAndSidecarsFollowTheAudio) {
    const std::string a = TRingFolder::NewStem(), b = TRingFolder::NewStem();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), 33u);
    // The sidecar name replaces the extension instead of adding to it.
    EXPECT_EQ(TRingFolder::SidecarOf(a + ".ring"), a + ".txt");
    EXPECT_EQ(TRingFolder::SidecarOf("10001.ring"), "10001.txt");
}

TEST(RingFolderTest, SidecarKeepsEveryFieldThroughSeparatorsAndUnicode) {
    TRingSidecar in;
    // The value holds the characters that could split a line or field, and a literal "%20" that
    // would come back as a space if the percent sign itself were not escaped.
    in.Fields = {{"Song", "晴天=雨\nline;two%20"}, {"Singer", "周杰伦 & +"}, {"SongTime", "3"}};
    in.FileName = "周杰伦 - 晴天.mp3";
    in.ContentType = "audio/mpeg";
    const std::string text = FormatSidecar(in);
    // These are the UTF-8 bytes of the first two characters, percent-encoded.
    EXPECT_NE(text.find("Song=%E6%99%B4%E5%A4%A9"), std::string::npos) << text;
    const TRingSidecar out = ParseSidecar(text);
    EXPECT_EQ(out.Fields, in.Fields);
    EXPECT_EQ(out.FileName, in.FileName);
    EXPECT_EQ(out.ContentType, in.ContentType);
}

TEST(RingFolderTest, OnlyOneHolderOfTheFolder) {
    test::TTempDir dir;
    TRingFolder first(dir.Path());
    TRingFolder second(dir.Path());
    // The lock belongs to the object, not the process, so a second object in the same process is
    // refused, and at once rather than after a wait.
    EXPECT_TRUE(first.LockExclusive());
    EXPECT_FALSE(second.LockExclusive());
}
