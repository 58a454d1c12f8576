#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace celdomo {

// The tag block a ring file carries; None writes no tags (WAV rings).
enum class TTagFormat { None, MP3, MP4, Vorbis, Opus };

// Title and artist of a ring (UTF-8).
struct TRingTags {
    std::string Title;
    std::string Artist;
};

// The most bytes of text a ring carries per field: a song's tag may be of any size, and a
// ring is to stay a ring (and within its size target).
inline constexpr size_t kMaxTagTextBytes = 1024;

// Tags with each field cut to kMaxTagTextBytes (at a UTF-8 character boundary).
TRingTags LimitedTags(TRingTags Tags);

// A song's title and artist: each from the song's own tags when they hold it, else from its
// file name (SplitSongName), limited as LimitedTags does. Only text is taken (no pictures).
// Never throws for unreadable or missing files.
TRingTags SongTags(const std::string& Song);
// The song's own title and artist only (empty where its tags hold none), limited the same way.
TRingTags OwnSongTags(const std::string& Song);

// Bytes that Tags add to a ring of Format at most (the tag block with its padding); 0 for
// None or empty tags.
int64_t RingTagBytes(TTagFormat Format, const TRingTags& Tags);

// Writes Tags (limited as LimitedTags does) into the finished ring held in Bytes as a tag
// block of Format (ID3v2.4, MP4 items, Vorbis comments, Opus tags), in memory, so that the
// file is rewritten only by writes whose results are checked. Nothing for None or empty
// tags. Throws EStreamError when the ring cannot be tagged.
void TagRingBytes(std::vector<uint8_t>& Bytes, TTagFormat Format, const TRingTags& Tags);

}  // namespace celdomo
