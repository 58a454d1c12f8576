#pragma once
#include <cstdint>
#include <string>

namespace celdomo {

// The folder of the program file with a trailing '/', computed on first use and cached.
// Read-only things live here: InExtend/, the main player Zarnu.
const std::string& AppFolder();

// Where the program writes its own files (Ring/, the temporary ring, tonvell.dat):
// AppFolder when it is writable, else $XDG_DATA_HOME/celdomo/ (created on first use).
// Always ends with '/'.
const std::string& AppDataFolder();

// Low 32 bits of the file's size; 0 when the trimmed name is empty or no file matches.
uint32_t FileSizeOf(const std::string& FileName);

// Rounds to the nearest integer, halves to the even neighbour.
int64_t Round(double Value);

// Milliseconds since an arbitrary start, wrapping at 2^32 like the Windows tick count.
uint32_t GetTickCount32();

}  // namespace celdomo
