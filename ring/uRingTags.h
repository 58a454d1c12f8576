#pragma once
#include <string>

namespace celdomo {

// The tag block a ring file carries; None writes no tags (WAV rings).
enum class TTagFormat { None, MP3, MP4, Vorbis, Opus };

// Title and artist of a ring (UTF-8).
struct TRingTags {
    std::string Title;
    std::string Artist;
};

// A song's title and artist: each from the song's own tags when they hold it, else from its
// file name (SplitSongName). Never throws for unreadable or missing files.
TRingTags SongTags(const std::string& Song);

// Writes Tags into the finished ring File as a tag block of Format (ID3v2.4, MP4 items,
// Vorbis comments, Opus tags). Nothing for None or empty tags. Throws EStreamError when the
// file cannot be tagged.
void WriteRingTags(const std::string& File, TTagFormat Format, const TRingTags& Tags);

}  // namespace celdomo
