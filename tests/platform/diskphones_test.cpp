// Phones the desktop has mounted, found beside the disks of mountinfo (the volume monitor
// replaced by a stand-in list of mounts over folders).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/uDiskManager.h"
#include "platform/uGioLibrary.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/phone/uGlibUnderTsan.h"

using namespace celdomo;
namespace fs = std::filesystem;

namespace {

// A phone as gvfs shows it through its FUSE folder, a camera, a stick and a phone gvfs
// reaches without a local folder.
struct TFakeDesktop {
    test::TTempDir Dir;
    std::string Pixel = Dir.File("gvfs/mtp:host=Google_Pixel_7_2A1B");
    std::string Camera = Dir.File("gvfs/gphoto2:host=Canon");
    std::string Usb = Dir.File("media/USB STICK");
    TFakeDesktop() {
        fs::create_directories(Pixel + "/Internal shared storage/Ringtones");
        fs::create_directories(Pixel + "/SD card");
        test::WriteAll(Pixel + "/not a storage.txt", {1});
        fs::create_directories(Camera + "/DCIM");
        fs::create_directories(Usb);
        fs::create_directories(Dir.File("proc/self"));
        const std::string root = "30 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
        test::WriteAll(Dir.File("proc/self/mountinfo"), {root.begin(), root.end()});
    }
    std::vector<TMountedVolume> Mounts() const {
        return {{"Pixel 7", "mtp://Google_Pixel_7_2A1B/", Pixel},
                {"Canon", "gphoto2://Canon/", Camera},
                {"USB STICK", "file://" + Usb, Usb},
                {"Phone without FUSE", "mtp://Other_Phone/", ""}};
    }
};

TEST(DiskManagerPhones, EachStorageOfAMountedPhoneIsARemovableDrive) {
    TFakeDesktop desktop;
    const std::vector<TDriveInfo> phones = PhoneStorages(desktop.Mounts());
    ASSERT_EQ(phones.size(), 2u);  // the camera takes no rings, the stick is no phone
    EXPECT_EQ(phones[0].MountPoint, desktop.Pixel + "/Internal shared storage/");
    EXPECT_EQ(phones[1].MountPoint, desktop.Pixel + "/SD card/");
    for (const TDriveInfo& phone : phones) {
        EXPECT_TRUE(phone.Phone);
        EXPECT_EQ(phone.DriveType, 2);
    }
    EXPECT_EQ(phones[0].Device, "mtp://Google_Pixel_7_2A1B/");
}

TEST(DiskManagerPhones, ThePhonesJoinTheDisksAndTheRingGoesToItsRingtonesFolder) {
    TFakeDesktop desktop;
    TDiskManager disks(desktop.Dir.Path());
    disks.FDesktopMounts = [&] { return desktop.Mounts(); };
    disks.FSpaceQuery = [](const std::string&, TDriveSpace& Space) {
        Space.Total = 64ull << 30;
        return true;
    };
    disks.RefreshDrives();
    ASSERT_EQ(disks.Drives().size(), 3u);  // the root disk and the phone's two storages
    EXPECT_EQ(disks.Drives()[0].MountPoint, "/");
    EXPECT_EQ(DefaultOutputFolder(disks), desktop.Pixel + "/Internal shared storage/Ringtones/");
    // A storage without the folder is used as it is.
    fs::remove(desktop.Pixel + "/Internal shared storage/Ringtones");
    disks.RefreshDrives();
    EXPECT_EQ(DefaultOutputFolder(disks), desktop.Pixel + "/Internal shared storage/");
    // Unplugged: nothing removable is left.
    disks.FDesktopMounts = [] { return std::vector<TMountedVolume>{}; };
    disks.RefreshDrives();
    EXPECT_EQ(DefaultOutputFolder(disks), "");
}

TEST(DiskManagerPhones, TheDesktopsVolumeMonitorAnswersWithoutAPhone) {
    if (!Gio()) GTEST_SKIP() << "GIO cannot be loaded: " << GioLoadError();
    // No gvfs here: the mounts are those of the system, none of them a phone.
    for (const TMountedVolume& volume : DesktopMounts()) {
        EXPECT_FALSE(volume.RootUri.empty()) << volume.Name;
    }
    EXPECT_TRUE(PhoneStorages(DesktopMounts()).empty());
}

}  // namespace
