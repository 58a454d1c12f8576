#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace celdomo {

// A mounted volume backed by a disk. DriveType follows the classic codes: 2 removable,
// 3 fixed.
struct TDriveInfo {
    std::string MountPoint;  // with a trailing '/'
    std::string Device;      // e.g. /dev/sdb1
    int DriveType = 3;
    bool Phone = false;  // a phone's storage the desktop has mounted (MountPoint is its folder)
};

// A volume the desktop's volume monitor has mounted: its name, the address of its root
// (mtp://..., file:///...) and the local folder that reaches it (empty when none).
struct TMountedVolume {
    std::string Name;
    std::string RootUri;
    std::string LocalPath;
};
// The mounts GIO's volume monitor knows (gvfs adds phones over MTP); empty when GIO cannot
// be loaded.
std::vector<TMountedVolume> DesktopMounts();
// The storages of the phones among Mounts (MTP mounts with a local folder): each folder
// below such a mount's folder is one storage ("Internal shared storage", "SD card").
std::vector<TDriveInfo> PhoneStorages(const std::vector<TMountedVolume>& Mounts);

struct TDriveSpace {
    uint64_t FreeToCaller = 0;
    uint64_t Total = 0;
    uint64_t TotalFree = 0;
};

// The volumes a ring can be saved to: mounted block devices (CD drives left out) and the
// storages of phones the desktop has mounted, in mount-point order, removable ones marked by
// /sys/block/<disk>/removable (phones count as removable).
// Tests point it at a fake root holding proc/self/mountinfo and sys/block/, and may replace
// the space query and the desktop's mounts (asked of GIO only with the real root).
// Threading: window thread only.
class TDiskManager {
public:
    explicit TDiskManager(std::string Root = "/");

    void RefreshDrives();
    const std::vector<TDriveInfo>& Drives() const { return FDrives; }
    // All zero when the volume cannot be queried.
    TDriveSpace GetDriveSpace(const TDriveInfo& Drive) const;

    std::function<bool(const std::string& MountPoint, TDriveSpace& Space)> FSpaceQuery;
    std::function<std::vector<TMountedVolume>()> FDesktopMounts;

private:
    std::string FRoot;
    std::vector<TDriveInfo> FDrives;
};

// One line of /proc/self/mountinfo, its fields unescaped.
struct TMountEntry {
    std::string MountPoint;
    std::string FsType;
    std::string Source;
    std::string Options;  // the mount's options, then the super block's, comma-separated
};
// False for a line that is not a mount.
bool ParseMountInfoLine(const std::string& Line, TMountEntry& Entry);

// The first removable volume larger than 5 MB (smaller media and empty readers are skipped),
// or empty. On a phone's storage: its Ringtones/ folder when there is one.
std::string DefaultOutputFolder(TDiskManager& Disks);

}  // namespace celdomo
