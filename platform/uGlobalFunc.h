#pragma once
#include <cstdint>
#include <string>

namespace celdomo {

// Folder with a trailing '/', so that Folder + name names a file inside it. "" becomes "/":
// every caller takes an empty folder (a mount point, a search root) as the root, never as
// "here". A folder that already ends with '/' comes back as it is.
std::string WithSlash(std::string Folder);

// The extension of FileName's last part in lower case (ASCII letters only), with the dot:
// ".mp3" for "/music/Song.MP3"; empty when the last part has no dot.
std::string LowerExtension(const std::string& FileName);

// The program's folder with a trailing '/', computed on first use and cached. Read-only
// things live here: InExtend/, celdomo-orderpage, the main player Zarnu. It is
// ProgramFolderFor the folder of the program file.
const std::string& AppFolder();

// The program's folder for a program file in ExecutableFolder: an installed program in
// PREFIX/bin/ keeps its add-ins and helpers in PREFIX/lib/celdomo/ (when that folder exists),
// anywhere else (the build tree's bin/) they lie beside the program file. Relative to the
// program file, so a moved prefix still works. Always ends with '/'.
std::string ProgramFolderFor(const std::string& ExecutableFolder);

// The full path of the running program file (the executable, which may lie outside
// AppFolder), computed on first use and cached.
const std::string& ProgramFile();

// Where the program writes its own files (the temporary ring, tonvell.dat): the user's
// $XDG_DATA_HOME/celdomo/ (created on first use), never the program's folder, so two users or
// two builds never share them. Always ends with '/'.
const std::string& AppDataFolder();
// That folder for the given XDG_DATA_HOME and HOME (either may be null): "" without either.
std::string UserDataFolderFor(const char* XdgDataHome, const char* Home);

// Where the program keeps files it can make again (the temporary ring a send uploads): the
// user's $XDG_CACHE_HOME/celdomo/ (created on first use; the data folder when there is no
// home at all). Always ends with '/'.
const std::string& AppCacheFolder();
// That folder for the given XDG_CACHE_HOME and HOME (either may be null): "" without either.
std::string UserCacheFolderFor(const char* XdgCacheHome, const char* Home);

// Low 32 bits of the file's size; 0 when the trimmed name is empty or no file matches.
uint32_t FileSizeOf(const std::string& FileName);

// Rounds to the nearest integer, halves to the even neighbour.
int64_t Round(double Value);

// Milliseconds since an arbitrary start, wrapping at 2^32 like the Windows tick count.
uint32_t GetTickCount32();

}  // namespace celdomo
