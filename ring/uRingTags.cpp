#include "ring/uRingTags.h"

#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/vorbisfile.h>

#include <algorithm>

#include "decoders/uSongName.h"
#include "platform/uCodePage.h"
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

bool IsUtf8(std::string_view Text) {
    size_t i = 0;
    while (i < Text.size()) {
        const auto c = static_cast<unsigned char>(Text[i]);
        size_t extra = 4;  // no lead byte
        if (c < 0x80) {
            extra = 0;
        } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
        } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
            extra = 3;
        }
        if (extra == 4 || i + extra >= Text.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(Text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

// Whether every byte beyond ASCII pairs up as a GB2312 character (both bytes 0xA1 ... 0xFE),
// as nearly every Chinese name does; Latin-1 text seldom has two accented letters in a row.
bool LooksLikeGb2312(std::string_view Text) {
    for (size_t i = 0; i < Text.size(); ++i) {
        const auto c = static_cast<unsigned char>(Text[i]);
        if (c < 0x80) continue;
        if (i + 1 >= Text.size() || c < 0xA1 || c == 0xFF) return false;
        const auto t = static_cast<unsigned char>(Text[++i]);
        if (t < 0xA1 || t == 0xFF) return false;
    }
    return true;
}

// A file name as UTF-8: names from old players and memory cards come in GBK (the encoding the
// song-name rules read) or in Latin-1. GBK is taken where the bytes look like Chinese, or
// hold bytes Latin-1 text never has (0x80 ... 0x9F); Latin-1 otherwise.
std::string NameAsUtf8(const std::string& Name) {
    if (IsUtf8(Name)) return Name;
    const bool control = std::any_of(Name.begin(), Name.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x80 && static_cast<unsigned char>(c) <= 0x9F;
    });
    if (LooksLikeGb2312(Name) || control) {
        if (const auto gbk = GbkToUtf8(Name); gbk) return *gbk;
    }
    std::string utf8;
    for (const char ch : Name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            utf8 += ch;
        } else {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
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

TRingTags OwnSongTags(const std::string& Song) {
    TRingTags tags;
    try {
        const TagLib::FileRef ref(Song.c_str(), false);
        if (!ref.isNull() && ref.tag() != nullptr) {
            tags.Title = ref.tag()->title().stripWhiteSpace().to8Bit(true);
            tags.Artist = ref.tag()->artist().stripWhiteSpace().to8Bit(true);
        }
    } catch (...) {
        // An unreadable song has no tags of its own.
    }
    return LimitedTags(std::move(tags));
}

TRingTags SongTags(const std::string& Song) {
    // Without tags of its own the song's name gives them.
    TRingTags tags = OwnSongTags(Song);
    if (tags.Title.empty() || tags.Artist.empty()) {
        std::string singer;
        std::string title;
        const size_t slash = Song.rfind('/');
        SplitSongName(NameAsUtf8(slash == std::string::npos ? Song : Song.substr(slash + 1)),
                      singer, title);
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
