#pragma once
#include <functional>
#include <string>

namespace celdomo {

// Whether a file system of this type (as /proc/self/mountinfo names it), mounted with these
// options (the mount's and the super block's, comma-separated), finds names whatever their
// case: FAT and exFAT always, NTFS and SMB shares only when mounted so.
bool FileSystemFoldsCase(const std::string& FsType, const std::string& Options);

// Whether names in Folder are found whatever their case: the file system holding it (its
// type from statfs, else the longest matching mount of MountInfoFile) folds case.
bool FolderFoldsCase(const std::string& Folder,
                     const std::string& MountInfoFile = "/proc/self/mountinfo");

// Whether the two paths name one file, however they are spelt: the same device and inode
// when both exist; otherwise the same canonical folder (symbolic links resolved) and the same
// name, compared without case when FoldsCase says the folder's file system does so.
// Writing to A destroys B exactly when this holds.
bool IsSameFile(const std::string& A, const std::string& B,
                const std::function<bool(const std::string& Folder)>& FoldsCase = {});

}  // namespace celdomo
