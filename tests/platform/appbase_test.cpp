/*
 * Checks how volumes are listed and a default output folder is picked, how a shared-memory block
 * carries one window id between instances, which instance names are accepted, and how a desktop
 * shortcut is written. The disk tests build a small root tree in a temporary folder and hand its
 * path to TDiskManager, so the text written there decides which volumes exist. The block tests
 * work in the machine's real /dev/shm, so their names carry the process id to keep parallel runs
 * apart.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/uDesktopShortcut.h"
#include "platform/uDiskManager.h"
#include "platform/uInstanceBlock.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;
namespace fs = std::filesystem;

namespace {

// Creates missing parent folders first, so a path several levels deep under an empty temporary
// folder can be written in one call.
void WriteText(const std::string& Path, const std::string& Text) {
    fs::create_directories(fs::path(Path).parent_path());
    test::WriteAll(Path, std::vector<uint8_t>(Text.begin(), Text.end()));
}

// A fake root: proc/self/mountinfo and sys/block/<disk>/removable.
struct TFakeMounts {
    test::TTempDir Dir;
    // Lines is the whole table, so a second call replaces the first; the tests call RefreshDrives
    // afterwards to have it read.
    void Mounts(const std::string& Lines) { WriteText(Dir.File("proc/self/mountinfo"), Lines); }
    // Disk is the whole disk, not the partition: the flag for /dev/sdb1 goes under sdb, and the
    // one for /dev/mmcblk0p1 under mmcblk0.
    void Removable(const std::string& Disk, bool Value) {
        WriteText(Dir.File("sys/block/" + Disk + "/removable"), Value ? "1\n" : "0\n");
    }
};

}  // namespace

// Three of the seven mounts may remain: proc, tmpfs, the iso9660 disc and the squashfs loop image
// must all be dropped.
TEST(DiskManager, ListsDiskVolumesInMountPointOrderWithoutCdDrives) {
    TFakeMounts fake;
    // The doubled backslash puts \040 into the file, the octal escape mountinfo uses for a space;
    // the listing must turn it back into "PHONE CARD".
    fake.Mounts(
        "22 1 0:21 / /proc rw - proc proc rw\n"
        "30 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
        "41 30 8:17 / /media/u/PHONE\\040CARD rw - vfat /dev/sdb1 rw\n"
        "42 30 11:0 / /media/u/CDROM ro - iso9660 /dev/sr0 ro\n"
        "43 30 179:1 / /media/u/SD rw - vfat /dev/mmcblk0p1 rw\n"
        "44 30 0:40 / /run/user/1000 rw - tmpfs tmpfs rw\n"
        "45 30 7:0 / /snap/x rw - squashfs /dev/loop0 ro\n");
    fake.Removable("sda", false);
    fake.Removable("sdb", true);
    fake.Removable("mmcblk0", true);
    TDiskManager disks(fake.Dir.Path());
    disks.RefreshDrives();
    // The checks below index the list, so a wrong size has to end the test here.
    ASSERT_EQ(disks.Drives().size(), 3u);
    EXPECT_EQ(disks.Drives()[0].MountPoint, "/");
    // DriveType is expected to be 3 where the removable flag is 0 and 2 where it is 1.
    EXPECT_EQ(disks.Drives()[0].DriveType, 3);
    EXPECT_EQ(disks.Drives()[1].MountPoint, "/media/u/PHONE CARD/");
    EXPECT_EQ(disks.Drives()[1].Device, "/dev/sdb1");
    EXPECT_EQ(disks.Drives()[1].DriveType, 2);
    EXPECT_EQ(disks.Drives()[2].MountPoint, "/media/u/SD/");
    EXPECT_EQ(disks.Drives()[2].DriveType, 2);
}

TEST(DiskManager, DefaultFolderIsTheFirstRemovableVolumeAboveFiveMegabytes) {
    TFakeMounts fake;
    fake.Mounts(
        "30 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "41 30 8:17 / /media/a rw - vfat /dev/sdb1 rw\n"
        "42 30 8:33 / /media/b rw - vfat /dev/sdc1 rw\n"
        "43 30 8:49 / /media/c rw - vfat /dev/sdd1 rw\n");
    fake.Removable("sda", false);
    fake.Removable("sdb", true);
    fake.Removable("sdc", true);
    fake.Removable("sdd", true);
    TDiskManager disks(fake.Dir.Path());
    // Takes the place of the real space query, as these mount points need not exist on the
    // machine. Mount points arrive with their trailing slash.
    disks.FSpaceQuery = [](const std::string& mount, TDriveSpace& space) {
        if (mount == "/media/c/") return false;                  // an empty reader
        // The root also gets 5242881 bytes and is listed first, so it is passed over for not being
        // removable, not for its size.
        space.Total = mount == "/media/a/" ? 5242880 : 5242881;  // a: exactly 5 MB, skipped
        // Half of 5242881 is 2621440, below the limit, so choosing /media/b/ shows that the total
        // size counts and not the free space.
        space.FreeToCaller = space.TotalFree = space.Total / 2;
        return true;
    };
    disks.RefreshDrives();
    EXPECT_EQ(DefaultOutputFolder(disks), "/media/b/");
    // Index 3 is /media/c/, whose query failed: its total must read as 0.
    EXPECT_EQ(disks.GetDriveSpace(disks.Drives()[3]).Total, 0u);
    // With only the fixed root left there is no fallback to it; the answer is an empty string.
    fake.Mounts("30 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    disks.RefreshDrives();
    EXPECT_EQ(DefaultOutputFolder(disks), "");
    // This folder is never created, so there is no mount table to read and the list must stay
    // empty.
    TDiskManager none(fake.Dir.File("nowhere"));
    none.RefreshDrives();
    EXPECT_TRUE(none.Drives().empty());
}

TEST(InstanceBlock, PublishesTheWindowIdAndIsRemovedByItsOwner) {
    const std::string name = "CeldomoTestBlock" + std::to_string(getpid());
    TInstanceBlock first(name);
    EXPECT_FALSE(first.OpenExisting());
    ASSERT_TRUE(first.Create());
    EXPECT_EQ(first.Value(), 0u);
    first.SetValue(0x1234567);
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm" + first.ShmName()).c_str(), &st), 0);
    // The mask drops the file type bits; what remains must give access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TInstanceBlock second(name);
    ASSERT_TRUE(second.OpenExisting());
    EXPECT_EQ(second.Value(), 0x1234567u);
    // A stale value: the second start takes over and publishes its own window.
    ASSERT_TRUE(second.Create());
    second.SetValue(77);
    // Both objects map the same memory, so a value set through one is seen through the other.
    EXPECT_EQ(first.Value(), 77u);
    first.Release(0x1234567);  // taken over: the name stays for the new owner
    TInstanceBlock third(name);
    EXPECT_TRUE(third.OpenExisting());
    // The block holds 77, so this call matches and the name goes, although the other objects still
    // exist.
    second.Release(77);
    TInstanceBlock fourth(name);
    EXPECT_FALSE(fourth.OpenExisting());
}

TEST(DesktopShortcut, WrittenOnceAndNeverReplaced) {
    test::TTempDir dir;
    const std::string desktop = dir.File("Desktop");
    fs::create_directories(desktop);
    // The space and the dollar sign make the path one that needs quoting in the Exec line.
    const std::string target = "/opt/my apps/celdomo$1/celdomo";
    ASSERT_TRUE(CreateDesktopShortcut(target, "Quovel", desktop));
    const auto bytes = test::ReadAll(desktop + "/Quovel.desktop");
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("Name=Quovel\n"), std::string::npos);
    // The file must hold two backslashes before the dollar sign: one escapes it inside the quotes,
    // and the second escapes that backslash in the desktop file's string value.
    EXPECT_NE(text.find("Exec=\"/opt/my apps/celdomo\\\\$1/celdomo\"\n"), std::string::npos)
        << text;
    // Path is no command line, so the same folder stands there without quotes or escapes.
    EXPECT_NE(text.find("Path=/opt/my apps/celdomo$1/\n"), std::string::npos);
    EXPECT_NE(text.find("\nIcon=celdomo\n"), std::string::npos) << text;
    WriteText(desktop + "/Quovel.desktop", "someone else's");
    EXPECT_FALSE(CreateDesktopShortcut("/other", "Quovel", desktop));
    const auto kept = test::ReadAll(desktop + "/Quovel.desktop");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "someone else's");
    EXPECT_FALSE(CreateDesktopShortcut(target, "Quovel", dir.File("missing")));
}

// Anyone can make a name in /dev/shm first. Whatever sits under the block's name and is not
// the user's own is left alone: never mapped, changed or followed.
TEST(InstanceBlock, ANameHeldByAnythingButTheUsersOwnBlockIsNeverUsed) {
    test::TTempDir dir;
    const std::string target = dir.File("precious");
    struct TCase {
        const char* what;
        std::function<void(const std::string&)> plant;
    };
    // Returns nothing because the ASSERT macros need a void function. The mode is set by chmod so
    // that the umask has no say, and the group of -1 leaves the group as it is. Giving a file to
    // another user needs root rights.
    const auto plantFile = [](const std::string& Path, uid_t Owner, mode_t Mode) {
        test::WriteAll(Path, {1, 2, 3, 4, 5, 6, 7, 8});
        ASSERT_EQ(chown(Path.c_str(), Owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(chmod(Path.c_str(), Mode), 0);
    };
    const TCase cases[] = {
        {"another user's block", [&](const std::string& p) { plantFile(p, 12345, 0600); }},
        {"a block of ours open to others",
         [&](const std::string& p) { plantFile(p, getuid(), 0644); }},
        {"a symbolic link to a file of ours",
         [&](const std::string& p) {
             // The target has the right owner and mode, so only a refusal to follow the link can
             // make this case fail to open.
             plantFile(target, getuid(), 0600);
             ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0);
         }},
        {"a folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "CeldomoTestForeign" + std::to_string(getpid());
        TInstanceBlock block(name);
        const std::string path = "/dev/shm" + block.ShmName();
        c.plant(path);
        struct stat before {};
        // lstat looks at a symbolic link itself, where stat would report on its target.
        ASSERT_EQ(lstat(path.c_str(), &before), 0);

        EXPECT_FALSE(block.OpenExisting());
        EXPECT_FALSE(block.Create());
        EXPECT_TRUE(block.Foreign());
        EXPECT_FALSE(block.IsMapped());
        block.SetValue(99);  // no block: nothing is written anywhere
        block.Release(0);

        struct stat after {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        // The same inode shows that the entry was not deleted and made anew.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        if (S_ISLNK(before.st_mode)) {
            EXPECT_EQ(test::ReadAll(target), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
        }
        // Each case uses the same name, so the planted entry must go before the next one. Removing
        // a target that was never made is no error.
        fs::remove(path);
        fs::remove(target);
    }
    // The user's own block is still taken over as before, and a failure to make one at all
    // is not mistaken for a foreign name.
    TInstanceBlock own("CeldomoTestOwn" + std::to_string(getpid()));
    ASSERT_TRUE(own.Create());
    EXPECT_FALSE(own.Foreign());
    own.Release(0);
    // 300 characters exceed the 255 bytes Linux allows for a file name, so creation fails with
    // nobody holding the name.
    TInstanceBlock unmakeable(std::string(300, 'n'));
    EXPECT_FALSE(unmakeable.Create());
    EXPECT_FALSE(unmakeable.Foreign());
}

// Letters, digits, dot, underscore and hyphen pass, but not a leading dot; the length limit itself
// is still valid and one more is not.
TEST(InstanceBlock, NamesThatCanNameABlockAndASocket) {
    struct TCase {
        const char* name;
        bool valid;
    };
    const TCase cases[] = {
        {"ZarnuRingMakerMappingFile", true},
        {"celdomo-e2e-123", true},
        {"a.b_c-D9", true},
        {"", false},
        {".hidden", false},
        {"a/b", false},
        {"..", false},
        {"a b", false},
        {"a@b", false},
        {"名字", false},
    };
    for (const TCase& c : cases) EXPECT_EQ(IsValidInstanceName(c.name), c.valid) << c.name;
    EXPECT_TRUE(IsValidInstanceName(std::string(kMaxInstanceNameLength, 'x')));
    EXPECT_FALSE(IsValidInstanceName(std::string(kMaxInstanceNameLength + 1, 'x')));

    {
        // A null value stands for an unset variable, unlike the empty string below; both give the
        // default name. Each setting has its own scope so that it ends before the next.
        test::TScopedEnv unset("CELDOMO_INSTANCE_NAME", nullptr);
        EXPECT_EQ(InstanceNameSetting(), std::string(kDefaultInstanceName));
    }
    {
        test::TScopedEnv empty("CELDOMO_INSTANCE_NAME", "");
        EXPECT_EQ(InstanceNameSetting(), std::string(kDefaultInstanceName));
    }
    {
        test::TScopedEnv other("CELDOMO_INSTANCE_NAME", "copy-2");
        EXPECT_EQ(InstanceNameSetting(), std::string("copy-2"));
    }
    {
        // Never quietly the real copy's name.
        test::TScopedEnv bad("CELDOMO_INSTANCE_NAME", "../x");
        // An invalid name yields no value at all, which a caller can tell from the unset case.
        EXPECT_FALSE(InstanceNameSetting().has_value());
    }
}
