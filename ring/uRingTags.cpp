/*
 * Finds a title and artist for a ring and writes them into the finished ring file through TagLib.
 * SongTags prefers the song's own tags and fills gaps from the file name, swallowing read errors.
 * WriteRingTags picks the TagLib file class by Format and edits the file in place, so the encoder
 * must be done with it; failure there surfaces as EStreamError.
 */
#include "ring/uRingTags.h"

#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tag.h>
#include <taglib/vorbisfile.h>

#include "decoders/uSongName.h"
#include "platform/uFileStream.h"

namespace celdomo {
namespace {

// The encoding must be named, as TagLib otherwise reads a std::string as Latin-1 and would garble
// non-ASCII titles.
TagLib::String Utf8(const std::string& Text) { return TagLib::String(Text, TagLib::String::UTF8); }

// An empty field is skipped, so whatever the tag already holds for it stays.
void Fill(TagLib::Tag* Tag, const TRingTags& Tags) {
    if (Tag == nullptr) throw EStreamError("the ring has no room for tags");
    if (!Tags.Title.empty()) Tag->setTitle(Utf8(Tags.Title));
    if (!Tags.Artist.empty()) Tag->setArtist(Utf8(Tags.Artist));
}

template <typename TFile>
bool SaveTagged(const std::string& File, const TRingTags& Tags) {
    // The false skips reading the audio properties, which tagging does not need.
    TFile file(File.c_str(), false);
    if (!file.isValid()) return false;
    Fill(file.tag(), Tags);
    return file.save();
}

}  // namespace

TRingTags SongTags(const std::string& Song) {
    TRingTags tags;
    try {
        const TagLib::FileRef ref(Song.c_str(), false);
        if (!ref.isNull() && ref.tag() != nullptr) {
            // Stripping makes a title of blanks count as empty, so the file name replaces it
            // below.
            tags.Title = ref.tag()->title().stripWhiteSpace().to8Bit(true);
            tags.Artist = ref.tag()->artist().stripWhiteSpace().to8Bit(true);
        }
    } catch (...) {
        // An unreadable song has no tags of its own: its name still gives them.
    }
    // Each field falls back by itself: a song tagged with a title but no artist keeps that title
    // and takes only the singer from its name.
    if (tags.Title.empty() || tags.Artist.empty()) {
        std::string singer;
        std::string title;
        SplitSongName(Song, singer, title);
        if (tags.Title.empty()) tags.Title = title;
        if (tags.Artist.empty()) tags.Artist = singer;
    }
    return tags;
}

void WriteRingTags(const std::string& File, TTagFormat Format, const TRingTags& Tags) {
    if (Format == TTagFormat::None || (Tags.Title.empty() && Tags.Artist.empty())) return;
    bool saved = false;
    switch (Format) {
        case TTagFormat::MP3: {
            TagLib::MPEG::File file(File.c_str(), false);
            if (!file.isValid()) break;
            // The true creates the ID3v2 tag when the file has none.
            Fill(file.ID3v2Tag(true), Tags);
            // Only an ID3v2.4 block remains: StripOthers removes other tag types, and
            // DoNotDuplicate stops TagLib from copying values between ID3v1 and ID3v2.
            saved = file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers,
                              TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate);
            break;
        }
        case TTagFormat::MP4:
            saved = SaveTagged<TagLib::MP4::File>(File, Tags);
            break;
        case TTagFormat::Vorbis:
            saved = SaveTagged<TagLib::Ogg::Vorbis::File>(File, Tags);
            break;
        case TTagFormat::Opus:
            saved = SaveTagged<TagLib::Ogg::Opus::File>(File, Tags);
            break;
        case TTagFormat::None:
            return;
    }
    // An invalid file and a failed save both end here, since each leaves saved false.
    if (!saved) throw EStreamError("the ring's tags cannot be written");
}

}  // namespace celdomo
