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
};

struct TDriveSpace {
    uint64_t FreeToCaller = 0;
    uint64_t Total = 0;
    uint64_t TotalFree = 0;
};

// The volumes a ring can be saved to: mounted block devices (CD drives left out), in
// mount-point order, removable ones marked by /sys/block/<disk>/removable.
// Tests point it at a fake root holding proc/self/mountinfo and sys/block/, and may replace
// the space query.
// Threading: window thread only.
class TDiskManager {
public:
    explicit TDiskManager(std::string Root = "/");

    void RefreshDrives();
    const std::vector<TDriveInfo>& Drives() const { return FDrives; }
    // All zero when the volume cannot be queried.
    TDriveSpace GetDriveSpace(const TDriveInfo& Drive) const;

    std::function<bool(const std::string& MountPoint, TDriveSpace& Space)> FSpaceQuery;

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
// or empty.
std::string DefaultOutputFolder(TDiskManager& Disks);

}  // namespace celdomo
