#include "ring/uRingTags.h"

#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/vorbisfile.h>

#include "decoders/uSongName.h"
#include "platform/uFileStream.h"

namespace celdomo {
namespace {

TagLib::String Utf8(const std::string& Text) { return TagLib::String(Text, TagLib::String::UTF8); }

void Fill(TagLib::Tag* Tag, const TRingTags& Tags) {
    if (Tag == nullptr) throw EStreamError("the ring has no room for tags");
    if (!Tags.Title.empty()) Tag->setTitle(Utf8(Tags.Title));
    if (!Tags.Artist.empty()) Tag->setArtist(Utf8(Tags.Artist));
}

template <typename TFile>
bool SaveTagged(TagLib::IOStream* Stream, const TRingTags& Tags) {
    TFile file(Stream, false);
    if (!file.isValid()) return false;
    Fill(file.tag(), Tags);
    return file.save();
}

// Text cut to at most Max bytes, never inside a UTF-8 character.
std::string Limited(std::string Text, size_t Max) {
    if (Text.size() <= Max) return Text;
    size_t cut = Max;
    while (cut > 0 && (static_cast<unsigned char>(Text[cut]) & 0xC0) == 0x80) --cut;
    Text.resize(cut);
    return Text;
}

}  // namespace

TRingTags LimitedTags(TRingTags Tags) {
    Tags.Title = Limited(std::move(Tags.Title), kMaxTagTextBytes);
    Tags.Artist = Limited(std::move(Tags.Artist), kMaxTagTextBytes);
    return Tags;
}

int64_t RingTagBytes(TTagFormat Format, const TRingTags& Tags) {
    const TRingTags limited = LimitedTags(Tags);
    if (Format == TTagFormat::None || (limited.Title.empty() && limited.Artist.empty())) return 0;
    // The text may be stored as UTF-16 (two bytes for each of UTF-8's at most), plus the
    // block's headers and the padding TagLib leaves for later edits (1 KB for ID3v2 and
    // MP4), and a page header for the Ogg formats.
    constexpr int64_t kBlockBytes = 2048;
    return 2 * static_cast<int64_t>(limited.Title.size() + limited.Artist.size()) + kBlockBytes;
}

TRingTags SongTags(const std::string& Song) {
    TRingTags tags;
    try {
        const TagLib::FileRef ref(Song.c_str(), false);
        if (!ref.isNull() && ref.tag() != nullptr) {
            tags.Title = ref.tag()->title().stripWhiteSpace().to8Bit(true);
            tags.Artist = ref.tag()->artist().stripWhiteSpace().to8Bit(true);
        }
    } catch (...) {
        // An unreadable song has no tags of its own: its name still gives them.
    }
    if (tags.Title.empty() || tags.Artist.empty()) {
        std::string singer;
        std::string title;
        SplitSongName(Song, singer, title);
        if (tags.Title.empty()) tags.Title = title;
        if (tags.Artist.empty()) tags.Artist = singer;
    }
    return LimitedTags(std::move(tags));
}

void TagRingBytes(std::vector<uint8_t>& Bytes, TTagFormat Format, const TRingTags& Tags) {
    const TRingTags tags = LimitedTags(Tags);
    if (Format == TTagFormat::None || (tags.Title.empty() && tags.Artist.empty())) return;
    TagLib::ByteVectorStream stream(TagLib::ByteVector(reinterpret_cast<const char*>(Bytes.data()),
                                                       static_cast<unsigned int>(Bytes.size())));
    bool saved = false;
    switch (Format) {
        case TTagFormat::MP3: {
            TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
            if (!file.isValid()) break;
            Fill(file.ID3v2Tag(true), tags);
            saved = file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers,
                              TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate);
            break;
        }
        case TTagFormat::MP4:
            saved = SaveTagged<TagLib::MP4::File>(&stream, tags);
            break;
        case TTagFormat::Vorbis:
            saved = SaveTagged<TagLib::Ogg::Vorbis::File>(&stream, tags);
            break;
        case TTagFormat::Opus:
            saved = SaveTagged<TagLib::Ogg::Opus::File>(&stream, tags);
            break;
        case TTagFormat::None:
            return;
    }
    if (!saved) throw EStreamError("the ring's tags cannot be written");
    const TagLib::ByteVector* data = stream.data();
    Bytes.assign(reinterpret_cast<const uint8_t*>(data->data()),
                 reinterpret_cast<const uint8_t*>(data->data()) + data->size());
}

}  // namespace celdomo
