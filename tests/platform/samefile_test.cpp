/*
 * Tests whether two paths name one file, and whether a folder's file system ignores case. Existing
 * files are matched through links and relative spellings; for files that do not exist, the folder
 * and the name decide, and there case folding matters. The folding answer can be passed in as a
 * function, so both outcomes are tested on one disk. The mount lookup likewise reads a made-up
 * mount table instead of the system's.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/uSameFile.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;
namespace fs = std::filesystem;

namespace {

// real/ with song.wav and other.wav, lnk -> real, song.wav hard-linked as hard.wav.
struct TFolders {
    // Has to stay the first member: the two paths below are built from it, and members are
    // initialized in declaration order.
    test::TTempDir Dir;
    std::string Real = Dir.File("real"), Link = Dir.File("lnk");
    TFolders() {
        fs::create_directories(Real);
        fs::create_directory_symlink(Real, Link);
        test::WriteAll(Real + "/song.wav", std::vector<uint8_t>(100, 1));
        // Same size and bytes as song.wav, so comparing contents would wrongly call the two one
        // file.
        test::WriteAll(Real + "/other.wav", std::vector<uint8_t>(100, 1));
        fs::create_hard_link(Real + "/song.wav", Real + "/hard.wav");
    }
};

const auto kFolds = [](const std::string&) { return true; };
const auto kKeepsCase = [](const std::string&) { return false; };

}  // namespace

TEST(IsSameFile, OtherSpellingsOfOneFileAreTheFile) {
    TFolders f;
    struct Case {
        std::string A, B;
        bool Same;
    };
    // The working directory belongs to the whole process, so it is put back at the end. The checks
    // in the loop are EXPECT ones, so a failed case does not skip that step.
    const std::string cwd = fs::current_path().string();
    fs::current_path(f.Real);
    for (const Case& c : {
             Case{f.Real + "/song.wav", f.Real + "/song.wav", true},
             Case{f.Link + "/song.wav", f.Real + "/song.wav", true},    // symbolic link
             Case{f.Real + "/hard.wav", f.Link + "/song.wav", true},    // hard link
             Case{f.Real + "/../real/./song.wav", "song.wav", true},    // relative, dots
             Case{f.Link + "/other.wav", f.Real + "/song.wav", false},  // another file
             Case{f.Link + "/new.wav", f.Real + "/new.wav", true},      // not there yet
             Case{f.Link + "/new.wav", f.Real + "/song.wav", false},    // one exists
             Case{f.Real + "/new.wav", f.Dir.File("new.wav"), false},   // other folders
             Case{f.Link + "/missing/x.wav", f.Real + "/missing/x.wav", true},
             Case{"", f.Real + "/song.wav", false},
         }) {
        // Each pair is asked in both orders, since the answer must not depend on which path comes
        // first.
        EXPECT_EQ(IsSameFile(c.A, c.B, kKeepsCase), c.Same) << c.A << " / " << c.B;
        EXPECT_EQ(IsSameFile(c.B, c.A, kKeepsCase), c.Same) << c.B << " / " << c.A;
    }
    fs::current_path(cwd);
}

TEST(IsSameFile, NamesDifferingInCaseMeetOnlyWhereTheFileSystemFoldsCase) {
    TFolders f;
    // Neither exists (a song deleted while open): the names decide.
    EXPECT_TRUE(IsSameFile(f.Link + "/Gone.WAV", f.Real + "/gone.wav", kFolds));
    EXPECT_FALSE(IsSameFile(f.Link + "/Gone.WAV", f.Real + "/gone.wav", kKeepsCase));
    // This test's folder is a case-keeping one: the real check says so too.
    EXPECT_FALSE(IsSameFile(f.Link + "/Gone.WAV", f.Real + "/gone.wav"));
    EXPECT_FALSE(FolderFoldsCase(f.Real));
}

// vfat, msdos and exfat fold case by type alone. The others need the option that belongs to them:
// ignore_case for ntfs3 and fuseblk, nocase for cifs. On tmpfs ignore_case changes nothing, so the
// option alone is not enough.
TEST(FileSystemFoldsCase, ByTypeAndMountOptions) {
    struct Case {
        const char* Type;
        const char* Options;
        bool Folds;
    };
    for (const Case& c :
         {Case{"vfat", "rw,relatime", true}, Case{"msdos", "rw", true}, Case{"exfat", "rw", true},
          Case{"ext4", "rw,relatime", false}, Case{"ntfs3", "rw,uid=1000", false},
          Case{"fuseblk", "rw,ignore_case", true}, Case{"ntfs3", "rw,relatime,ignore_case", true},
          Case{"cifs", "rw,nocase", true}, Case{"cifs", "rw", false},
          Case{"tmpfs", "rw,ignore_case", false}}) {
        EXPECT_EQ(FileSystemFoldsCase(c.Type, c.Options), c.Folds) << c.Type << " " << c.Options;
    }
}

TEST(FolderFoldsCase, TheLongestMountHoldingTheFolderDecides) {
    test::TTempDir dir;
    const std::string card = dir.File("card"), inner = dir.File("card/inner");
    fs::create_directories(inner + "/sub");
    const std::string info = dir.File("mountinfo");
    // Three nested mounts in the layout of /proc/self/mountinfo: ext4 at the root, vfat at card,
    // ext4 at card/inner. The mount point is the fifth field and the type follows the lone dash.
    const std::string text =
        "30 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
        "41 30 8:17 / " +
        card +
        " rw,relatime - vfat /dev/sdb1 rw\n"
        "42 41 8:18 / " +
        inner + " rw - ext4 /dev/sdc1 rw\n";
    test::WriteAll(info, std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_TRUE(FolderFoldsCase(card, info));
    EXPECT_TRUE(FolderFoldsCase(card + "/not-yet", info));
    // All three mounts hold this folder; inner has the longest path, so its ext4 wins over the
    // vfat of card.
    EXPECT_FALSE(FolderFoldsCase(inner + "/sub", info));
    // The text of this path begins with that of card, yet only the root mount holds it. Matching
    // must end at a slash.
    EXPECT_FALSE(FolderFoldsCase(dir.File("cardx"), info));  // a prefix is not the folder
    EXPECT_FALSE(FolderFoldsCase(dir.Path(), info));
}
