/*
 * Builds the list of volumes a ring can be saved to and picks a default among them. RefreshDrives
 * rebuilds the list from two sources: the block devices in mountinfo, classed by their removable
 * flag in sysfs, and the phone storages that PhoneStorages finds below the mounts GIO reports.
 * DefaultOutputFolder walks that list in its sorted order, so it finds nothing until RefreshDrives
 * has run. Free space is not stored in the list but queried on each GetDriveSpace call.
 */
#include "platform/uDiskManager.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/uGioLibrary.h"
#include "platform/uGlobalFunc.h"

namespace celdomo {
namespace {

// 5 * 1024 * 1024; a volume of exactly this size is still skipped, because the test uses <=.
constexpr uint64_t kMinCardBytes = 5242880;

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string Unescape(const std::string& Text) {
    std::string out;
    for (size_t i = 0; i < Text.size(); ++i) {
        // A first digit of at most 3 keeps the value within one byte (\377 is 255). For \040 the
        // sum is 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash too close to the end is copied as
        // it stands.
        if (Text[i] == '\\' && i + 3 < Text.size() && Text[i + 1] >= '0' && Text[i + 1] <= '3') {
            out += static_cast<char>((Text[i + 1] - '0') * 64 + (Text[i + 2] - '0') * 8 +
                                     (Text[i + 3] - '0'));
            i += 3;
        } else {
            out += Text[i];
        }
    }
    return out;
}

// Leaves Value untouched when the file is missing or empty, so the caller's default stands.
bool ReadFlag(const std::string& Path, bool& Value) {
    std::ifstream in(Path);
    char c = 0;
    if (!(in >> c)) return false;
    Value = c == '1';
    return true;
}

// sdb1 -> sdb, mmcblk0p1 -> mmcblk0, nvme0n1p2 -> nvme0n1.
std::string DiskOfPartition(const std::string& Name) {
    size_t end = Name.size();
    while (end > 0 && std::isdigit(static_cast<unsigned char>(Name[end - 1]))) --end;
    if (end == Name.size()) return Name;
    // The digit before the 'p' tells a partition separator from a disk letter: mmcblk0p1 has '0'
    // there and loses "p1", while sdp1 has 'd' and falls through to become sdp.
    if (end > 0 && Name[end - 1] == 'p' && end >= 2 &&
        std::isdigit(static_cast<unsigned char>(Name[end - 2]))) {
        return Name.substr(0, end - 1);
    }
    // Here the trailing digits belong to the disk's own name; cutting them would turn mmcblk0 into
    // mmcblk.
    if (Name.rfind("mmcblk", 0) == 0 || Name.rfind("nvme", 0) == 0)
        return Name;  // no partition suffix
    return Name.substr(0, end);
}

bool DefaultSpaceQuery(const std::string& MountPoint, TDriveSpace& Space) {
    struct statvfs st {};
    if (statvfs(MountPoint.c_str(), &st) != 0) return false;
    // f_bavail leaves out the blocks reserved for the superuser, f_bfree includes them. The casts
    // make the products 64 bits wide even where the block counts are narrower.
    Space.FreeToCaller = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    Space.Total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    Space.TotalFree = static_cast<uint64_t>(st.f_bfree) * st.f_frsize;
    return true;
}

bool IsFolder(const std::string& Path) {
    struct stat st {};
    return stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Takes ownership of Text: copies it, then frees it with GLib's own allocator. Null gives an empty
// string.
std::string TakeString(const TGioLibrary& Gio, char* Text) {
    std::string out = Text ? Text : "";
    Gio.Free(Text);
    return out;
}

}  // namespace

std::vector<TMountedVolume> DesktopMounts() {
    std::vector<TMountedVolume> out;
    const TGioLibrary* gio = Gio();
    if (!gio) return out;
    GVolumeMonitor* monitor = gio->VolumeMonitorGet();
    if (!monitor) return out;
    GList* mounts = gio->VolumeMonitorGetMounts(monitor);
    for (GList* item = mounts; item; item = item->next) {
        GMount* mount = static_cast<GMount*>(item->data);
        // The root is a new reference, released below once its address and path have been copied.
        // A root with no local path gives an empty LocalPath, which PhoneStorages skips.
        GFile* root = gio->MountGetRoot(mount);
        TMountedVolume volume;
        volume.Name = TakeString(*gio, gio->MountGetName(mount));
        volume.RootUri = TakeString(*gio, gio->FileGetUri(root));
        volume.LocalPath = TakeString(*gio, gio->FileGetPath(root));
        gio->ObjectUnref(root);
        out.push_back(std::move(volume));
    }
    // The caller owns both the list and a reference to each mount in it, so freeing the list must
    // unref the elements too.
    gio->ListFreeFull(mounts, gio->ObjectUnref);
    gio->ObjectUnref(monitor);
    return out;
}

std::vector<TDriveInfo> PhoneStorages(const std::vector<TMountedVolume>& Mounts) {
    std::vector<TDriveInfo> out;
    for (const TMountedVolume& volume : Mounts) {
        // MTP only: a camera (or a phone in photo mode) over PTP takes no rings.
        if (volume.RootUri.rfind("mtp://", 0) != 0 || volume.LocalPath.empty()) continue;
        const std::string root = WithSlash(volume.LocalPath);
        std::vector<std::string> storages;
        std::error_code error;
        // With the error code passed in, a folder that cannot be opened yields no entries instead
        // of an exception.
        for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
            if (IsFolder(entry.path().string())) storages.push_back(entry.path().filename());
        }
        // Directory order is unspecified; sorting gives callers a stable result.
        std::sort(storages.begin(), storages.end());
        for (const std::string& name : storages) {
            TDriveInfo drive;
            drive.MountPoint = root + name + "/";
            drive.Device = volume.RootUri;
            drive.DriveType = 2;
            drive.Phone = true;
            out.push_back(drive);
        }
    }
    return out;
}

bool ParseMountInfoLine(const std::string& Line, TMountEntry& Entry) {
    std::istringstream fields(Line);
    std::vector<std::string> f;
    std::string word;
    while (fields >> word) f.push_back(word);
    // The number of optional fields before the "-" varies, so type and source are found relative
    // to it. In "36 35 98:0 / /mnt rw master:1 - ext4 /dev/sdb1 rw" the dash is f[7], the type
    // f[8] and the source f[9]; Options becomes "rw,rw". Unescaping comes after the split, or an
    // escaped space would break a path in two.
    const auto dash = std::find(f.begin(), f.end(), "-");
    if (f.size() < 6 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3) return false;
    Entry.MountPoint = Unescape(f[4]);
    Entry.FsType = Unescape(*(dash + 1));
    Entry.Source = Unescape(*(dash + 2));
    Entry.Options = f[5] + (f.end() - dash > 3 ? "," + *(dash + 3) : std::string());
    return true;
}

TDiskManager::TDiskManager(std::string Root)
    : FSpaceQuery(DefaultSpaceQuery), FRoot(WithSlash(std::move(Root))) {
    if (FRoot == "/") FDesktopMounts = DesktopMounts;
}

void TDiskManager::RefreshDrives() {
    FDrives.clear();
    std::ifstream in(FRoot + "proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        TMountEntry entry;
        if (!ParseMountInfoLine(line, entry)) continue;
        const std::string& source = entry.Source;
        if (source.rfind("/dev/", 0) != 0) continue;  // not a disk: proc, tmpfs, network...
        const std::string name = source.substr(5);
        if (name.empty() || name.find('/') != std::string::npos) continue;     // mapper devices
        if (name.rfind("sr", 0) == 0 || name.rfind("loop", 0) == 0) continue;  // CD drives, images

        TDriveInfo drive;
        drive.Device = source;
        drive.MountPoint = WithSlash(entry.MountPoint);
        bool removable = false;
        // A disk mounted without partitions has its own folder in sys/block; a partition such as
        // sdb1 does not, so its disk sdb is asked next. If neither can be read, the volume counts
        // as fixed.
        if (!ReadFlag(FRoot + "sys/block/" + name + "/removable", removable)) {
            ReadFlag(FRoot + "sys/block/" + DiskOfPartition(name) + "/removable", removable);
        }
        drive.DriveType = removable ? 2 : 3;
        // One entry per mount point: a later mount over the same place hides the earlier one.
        auto same = std::find_if(FDrives.begin(), FDrives.end(), [&](const TDriveInfo& d) {
            return d.MountPoint == drive.MountPoint;
        });
        if (same != FDrives.end()) {
            *same = drive;
        } else {
            FDrives.push_back(drive);
        }
    }
    if (FDesktopMounts) {
        for (TDriveInfo& phone : PhoneStorages(FDesktopMounts())) FDrives.push_back(phone);
    }
    // This order decides which volume DefaultOutputFolder meets first.
    std::sort(FDrives.begin(), FDrives.end(),
              [](const TDriveInfo& a, const TDriveInfo& b) { return a.MountPoint < b.MountPoint; });
}

TDriveSpace TDiskManager::GetDriveSpace(const TDriveInfo& Drive) const {
    TDriveSpace space;
    // Returns a fresh zero value on failure, so anything a failing query had already written to
    // space is discarded.
    if (!FSpaceQuery || !FSpaceQuery(Drive.MountPoint, space)) return TDriveSpace{};
    return space;
}

std::string DefaultOutputFolder(TDiskManager& Disks) {
    for (const TDriveInfo& drive : Disks.Drives()) {
        // A volume that cannot be queried has a Total of 0 and is passed over here; phones must
        // pass the same size test.
        if (drive.DriveType != 2 || Disks.GetDriveSpace(drive).Total <= kMinCardBytes) continue;
        if (drive.Phone && IsFolder(drive.MountPoint + "Ringtones")) {
            return drive.MountPoint + "Ringtones/";
        }
        return drive.MountPoint;
    }
    return {};
}

}  // namespace celdomo
