#pragma once
#include <array>
#include <string>
#include <string_view>

namespace celdomo {

// What a byte of a song name is taken to be while its parts are collected.
enum TPartKind { pkDoubleByte = 0, pkLatin = 1, pkDigit = 2 };

// The parts kept from one song name, GBK bytes. Parts[PartCount] is the part being built when
// the parse stopped (scratch, not a result).
struct TSongNameParts {
    static constexpr int kMaxParts = 4;
    static constexpr size_t kMaxPartBytes = 255;
    int PartCount = 0;
    std::array<std::string, kMaxParts + 1> Parts;
};

// Splits a GBK song name (no folder; a four-byte extension such as ".mp3" is dropped) into at
// most four parts, dropping decoration: track numbers, bracketed remarks, noise words such as
// "remix" or "串烧", repeated parts. Never throws for any input bytes.
TSongNameParts ParseSongName(std::string_view GbkName);

// True when a finished part carries no information about the song (see ParseSongName). Kept
// is the list of parts already kept, for the repetition rule. GBK bytes.
bool IsNoisePart(std::string_view Part, TPartKind Kind, const TSongNameParts& Kept);

// Singer and song title from a song's file name (UTF-8; a folder and the extension are
// removed first): the first two parts ParseSongName keeps. When fewer than two parts survive,
// or the name holds a character GBK cannot represent, the whole name is the song and the
// singer is empty. Both results are set on every call.
void SplitSongName(const std::string& FileName, std::string& Singer, std::string& Song);

}  // namespace celdomo
