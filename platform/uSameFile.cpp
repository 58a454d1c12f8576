/*
 * Decides whether two paths lead to one file. IsSameFile compares device and inode when both
 * exist; otherwise it compares the resolved parent folders and then the names. Only when the names
 * differ does it ask whether the folder's file system ignores case, through the FoldsCase callback
 * or, without one, through FolderFoldsCase and the mount table.
 */
#include "platform/uSameFile.h"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/uDiskManager.h"

namespace celdomo {
namespace {

constexpr long kMsdosMagic = 0x4d44;      // vfat and msdos
constexpr long kExfatMagic = 0x2011BAB0;  // the kernel's exfat

// Compares whole items, so an option that merely contains Name does not count.
bool HasOption(const std::string& Options, const std::string& Name) {
    std::istringstream in(Options);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item == Name) return true;
    }
    return false;
}

// Only A to Z change, whatever the locale; the bytes of other characters stay as they are and must
// match exactly.
std::string AsciiLower(std::string Text) {
    std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char C) {
        return static_cast<char>(C >= 'A' && C <= 'Z' ? C - 'A' + 'a' : C);
    });
    return Text;
}

// The folder with every symbolic link resolved, as far as it exists; the rest as written.
std::filesystem::path CanonicalFolder(const std::filesystem::path& Path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(Path, error);
    const std::filesystem::path folder = (error ? Path : absolute).parent_path();
    std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, error);
    return error ? folder.lexically_normal() : canonical;
}

bool Below(const std::string& Path, const std::string& MountPoint) {
    if (MountPoint == "/") return true;
    // The '/' test keeps /mnt/usb2 from counting as below /mnt/usb.
    return Path == MountPoint ||
           (Path.size() > MountPoint.size() &&
            Path.compare(0, MountPoint.size(), MountPoint) == 0 && Path[MountPoint.size()] == '/');
}

}  // namespace

bool FileSystemFoldsCase(const std::string& FsType, const std::string& Options) {
    if (FsType == "vfat" || FsType == "msdos" || FsType == "exfat" || FsType == "fuse.exfat")
        return true;
    if (FsType == "ntfs" || FsType == "ntfs3" || FsType == "fuseblk" || FsType == "lowntfs-3g" ||
        FsType == "fuse.lowntfs-3g" || FsType == "fuse.ntfs-3g")
        return HasOption(Options, "ignore_case");
    if (FsType == "cifs" || FsType == "smb3") return HasOption(Options, "nocase");
    return false;
}

// statfs settles FAT and exFAT by itself, but it fails on a folder that does not exist yet, and
// other types need their mount options, so the mount table comes next. A path that cannot be
// resolved or a table that cannot be read gives false.
bool FolderFoldsCase(const std::string& Folder, const std::string& MountInfoFile) {
    struct statfs st {};
    if (statfs(Folder.c_str(), &st) == 0 &&
        (st.f_type == kMsdosMagic || static_cast<long>(st.f_type) == kExfatMagic))
        return true;
    std::error_code error;
    const std::string path = std::filesystem::weakly_canonical(Folder, error).string();
    if (error) return false;
    std::ifstream in(MountInfoFile);
    std::string line, bestPoint;
    bool folds = false;
    while (std::getline(in, line)) {
        TMountEntry entry;
        if (!ParseMountInfoLine(line, entry)) continue;
        // The last of equally long mount points is the one on top.
        if (!Below(path, entry.MountPoint) || entry.MountPoint.size() < bestPoint.size()) continue;
        // For /mnt/usb/x, a mount at / is taken first and then replaced by a longer one at
        // /mnt/usb.
        bestPoint = entry.MountPoint;
        folds = FileSystemFoldsCase(entry.FsType, entry.Options);
    }
    return folds;
}

bool IsSameFile(const std::string& A, const std::string& B,
                const std::function<bool(const std::string&)>& FoldsCase) {
    if (A.empty() || B.empty()) return false;
    struct stat a {};
    struct stat b {};
    const bool aExists = stat(A.c_str(), &a) == 0;
    const bool bExists = stat(B.c_str(), &b) == 0;
    // Hard links to one file count as the same here.
    if (aExists && bExists) return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    // One file at most: the same place if the names lead there.
    const std::filesystem::path folderA = CanonicalFolder(A), folderB = CanonicalFolder(B);
    const std::string nameA = std::filesystem::path(A).filename().string();
    const std::string nameB = std::filesystem::path(B).filename().string();
    struct stat fa {};
    struct stat fb {};
    bool sameFolder = folderA == folderB;
    // A folder seen through two bind mounts has two canonical paths but one device and inode.
    if (!sameFolder && stat(folderA.c_str(), &fa) == 0 && stat(folderB.c_str(), &fb) == 0)
        sameFolder = fa.st_dev == fb.st_dev && fa.st_ino == fb.st_ino;
    if (!sameFolder) return false;
    if (nameA == nameB) return true;
    // With neither file there yet, A.wav and a.wav in one folder are the same only if that folder
    // folds case.
    const bool folds = FoldsCase ? FoldsCase(folderA.string()) : FolderFoldsCase(folderA.string());
    return folds && AsciiLower(nameA) == AsciiLower(nameB);
}

}  // namespace celdomo
