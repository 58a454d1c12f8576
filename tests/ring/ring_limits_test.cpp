// Ring jobs at their limits: songs that deliver nothing, tags of any size, names in older
// encodings.
#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/wavfile.h>

#include <filesystem>

#include "decoders/uSongName.h"
#include "platform/uCodePage.h"
#include "platform/uDispatcher.h"
#include "ring/uLoudness.h"
#include "ring/uRingEstimate.h"
#include "ring/uRingJob.h"
#include "ring/uRingMaker.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/ring/uPatternDecoder.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

namespace fs = std::filesystem;

size_t Entries(const TTempDir& Dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(Dir.Path()), {}));
}

}  // namespace

// A song that states a length but delivers no samples (a damaged file) gives no ring in any
// format, normalised or not: the job fails as "nothing to convert" and leaves no file.
TEST(RingLimits, ASongThatDeliversNothingIsNothingToConvertInEveryFormat) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    for (const TRingFormatName& f : kRingFormats) {
        for (const bool normalize : {false, true}) {
            SCOPED_TRACE(std::string(f.Extension) + (normalize ? " normalised" : ""));
            // 200 ms stated, all of it within the slack at the song's end.
            auto decoder = std::make_unique<TPatternDecoder>(44100, 2, 16, DistinctPcm16(8820, 2));
            decoder->FEndAt = 0;
            TRingJobOptions options;
            options.Format = f.Format;
            options.EndMs = 200;
            options.Tags = {"Title", "Singer"};
            if (normalize) options.NormalizeLufs = -14;
            TRingMaker maker;
            int finished = 0;
            int errors = 0;
            maker.OnFinish = [&](void*) { ++finished; };
            maker.OnError = [&](void*) { ++errors; };
            const std::string out = dir.File(std::string("ring") + f.Extension);
            ASSERT_TRUE(StartRingJob(maker, std::move(decoder), options, out)) << maker.LastError();
            ASSERT_TRUE(dispatcher.PumpUntil([&] { return finished + errors > 0; }, 20000));
            EXPECT_EQ(finished, 0);
            EXPECT_EQ(errors, 1);
            EXPECT_EQ(maker.LastFailure(), TRingFailure::Nothing);
            EXPECT_NE(maker.LastError().find("nothing to convert"), std::string::npos)
                << maker.LastError();
            EXPECT_EQ(Entries(dir), 0u);
        }
    }
}

// A song's tag of any size gives a ring at most kMaxTagTextBytes of it per field (cut at a
// character), and the size target counts the tags: with them a lower rate is chosen where the
// ring alone would just fit.
TEST(RingLimits, TagsAreLimitedAndCountedInTheSizeTarget) {
    TTempDir dir;
    const std::string song = dir.File("song.wav");
    WriteWav(song, MakeTone(44100, 2, 16, 44100));
    // 4 MB of a three-byte character, so a cut in the middle of one would show.
    std::string huge;
    while (huge.size() < 4u << 20) huge += "晴";
    {
        TagLib::RIFF::WAV::File file(song.c_str(), false);
        ASSERT_TRUE(file.isValid());
        file.ID3v2Tag()->setTitle(TagLib::String(huge, TagLib::String::UTF8));
        file.ID3v2Tag()->setArtist(TagLib::String("Singer", TagLib::String::UTF8));
        ASSERT_TRUE(file.save(TagLib::RIFF::WAV::File::ID3v2));
    }
    const TRingTags tags = SongTags(song);
    EXPECT_LE(tags.Title.size(), kMaxTagTextBytes);
    EXPECT_GT(tags.Title.size(), kMaxTagTextBytes - 3);
    EXPECT_EQ(tags.Title.size() % 3, 0u);
    EXPECT_EQ(huge.compare(0, tags.Title.size(), tags.Title), 0);
    EXPECT_EQ(tags.Artist, "Singer");
    EXPECT_LE(LimitedTags({huge, huge}).Artist.size(), kMaxTagTextBytes);

    // MP3's estimate is exact to a few hundred bytes: a target the 320 kbit/s ring just meets.
    TAudioInfo info;
    info.SampleRate = 44100;
    info.Channels = 2;
    info.BitsPerSample = 16;
    info.Duration = 60000;
    TRingJobOptions options;
    options.Format = TRingFormat::MP3;
    options.EndMs = 10000;
    const int64_t plain =
        EstimateRingBytes(TRingFormat::MP3, 320, TRingJobOptions::kNoQuality, 10000, 2, 44100, 16);
    options.MaxKB = static_cast<int32_t>(plain * 1.005 / 1024) + 1;
    TRingFit fit;
    TRingJobOptions untagged = options;
    ASSERT_TRUE(FitRingOptions(untagged, info, fit));
    EXPECT_EQ(untagged.BitrateKbps, 320);
    TRingJobOptions tagged = options;
    tagged.Tags = LimitedTags({huge, huge});
    ASSERT_TRUE(FitRingOptions(tagged, info, fit));
    EXPECT_LT(tagged.BitrateKbps, 320);
    EXPECT_LE((EstimateRingBytes(TRingFormat::MP3, tagged.BitrateKbps, TRingJobOptions::kNoQuality,
                                 10000, 2, 44100, 16) +
               RingTagBytes(TTagFormat::MP3, tagged.Tags)) *
                  1.005,
              options.MaxKB * 1024.0);
}

// Names from older players come in GBK or Latin-1 bytes: title and artist are decoded from
// them (GBK first, as the song-name rules read names) and split as a UTF-8 name would be,
// never dropped.
TEST(RingLimits, TitleAndArtistComeFromNamesInOlderEncodings) {
    struct TCase {
        const char* Name;
        std::string File;
        std::string Utf8;  // the same name in UTF-8
    };
    const std::string gbk = Utf8ToGbk("周杰伦 - 晴天").value_or("");
    ASSERT_FALSE(gbk.empty());
    const TCase cases[] = {
        {"UTF-8", "/nowhere/周杰伦 - 晴天.mp3", "周杰伦 - 晴天.mp3"},
        {"GBK", "/nowhere/" + gbk + ".mp3", "周杰伦 - 晴天.mp3"},
        {"Latin-1", "/nowhere/Mot\xf6rhead - Ace of Spades.mp3", "Motörhead - Ace of Spades.mp3"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string singer;
        std::string title;
        SplitSongName(c.Utf8, singer, title);
        const TRingTags tags = SongTags(c.File);
        EXPECT_EQ(tags.Artist, singer);
        EXPECT_EQ(tags.Title, title);
        EXPECT_FALSE(tags.Title.empty());
    }
    EXPECT_EQ(SongTags("/nowhere/" + gbk + ".mp3").Artist, "周杰伦");
}

// A rate no meter takes (a lying header that a decoder let through) is a clear error, never an
// allocation failure that ends the program.
TEST(RingLimits, LoudnessOfRatesNoMeterTakesIsAnError) {
    for (const int32_t rate : {0, 999, 768001, 3000000}) {
        SCOPED_TRACE(rate);
        EXPECT_THROW(TLoudnessMeter(2, rate), EStreamError);
        TPatternDecoder song(rate, 2, 16, DistinctPcm16(4000, 2));
        EXPECT_THROW(MeasureSong(song), EStreamError);
    }
    EXPECT_NO_THROW(TLoudnessMeter(6, 768000));
}
