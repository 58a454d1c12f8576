// Rings of many songs at once: names, plans and the threads that make them (runs under
// ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>

#include "decoders/uDecoderChoice.h"
#include "ring/uRingBatch.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

namespace fs = std::filesystem;

// Opens the song and cuts its first half second.
std::string PrepareHalfSecond(const std::string& Song, TBatchJob& Job) {
    // The choice leaves the opened decoder in the job's own set. When no decoder takes the song it
    // gives dtNone, and the text returned here comes back as the result's Reason.
    Job.Type = ChooseDecoder(Job.Decoders, Song, false);
    if (Job.Type == dtNone) return "cannot open";
    Job.Options.Format = TRingFormat::WAV;
    Job.Options.EndMs = 500;
    Job.Notes.push_back("half a second");
    // An empty string lets the job go ahead.
    return {};
}

}  // namespace

TEST(RingBatch, NamesComeFromTheTitleOrTheFileName) {
    struct TCase {
        const char* Song;
        const char* Title;
        const char* Name;
    };
    // The title wins, and an empty one falls back to the file name without its extension. Slashes
    // and control characters such as a newline become underscores, while leading dots and outer
    // spaces go. If nothing is left, as with " . ", the name is "ring", not the file's "x".
    const TCase cases[] = {
        {"/m/Artist - Song.mp3", "Song", "Song"},
        {"/m/track01.wav", "", "track01"},
        {"/m/x.wav", "AC/DC: Back", "AC_DC: Back"},
        {"/m/x.wav", "..hidden ", "hidden"},
        {"/m/x.wav", "line\nbreak", "line_break"},
        {"/m/.wav", "", "wav"},
        {"/m/x.wav", " . ", "ring"},
        {"/m/x.wav", "红豆", "红豆"},
    };
    for (const TCase& c : cases) EXPECT_EQ(RingFileBaseName(c.Song, c.Title), c.Name) << c.Song;
    // Long titles end on a whole character within 200 bytes.
    std::string longTitle;
    // 300 bytes in three-byte characters. A plain cut at 200 would split the 67th character; 66
    // whole ones take 198.
    for (int i = 0; i < 100; ++i) longTitle += "红";
    const std::string name = RingFileBaseName("/m/x.wav", longTitle);
    EXPECT_LE(name.size(), 200u);
    EXPECT_EQ(name.size() % 3, 0u);
}

TEST(RingBatch, EverySongIsMadeOnItsOwnThreadAndReportedOnce) {
    TTempDir dir;
    std::vector<std::string> songs;
    for (int i = 0; i < 7; ++i) {
        songs.push_back(dir.File("song" + std::to_string(i) + ".wav"));
        WriteWav(songs.back(), MakeTone(22050, 2, 16, 22050, 0.2 + 0.05 * i));
    }
    songs.push_back(dir.File("none.wav"));
    // No decoder recognises these bytes, so this job fails while the others go on. It must stay
    // the last song, because the checks below find it by position.
    WriteAll(songs.back(), std::vector<uint8_t>(64, 1));
    fs::create_directory(dir.File("out"));
    const std::vector<TBatchItem> items =
        PlanBatch(songs, dir.File("out"), TRingFormat::WAV, false);
    ASSERT_EQ(items.size(), songs.size());
    std::set<size_t> reported;
    // The set has no lock, so this relies on Run never making two report calls at once. An insert
    // that finds its index already there means a second report.
    const std::vector<TBatchResult> results = TRingBatch::Run(
        items, 3, PrepareHalfSecond,
        [&](size_t Index, const TBatchResult&) { EXPECT_TRUE(reported.insert(Index).second); });
    EXPECT_EQ(reported.size(), songs.size());
    for (size_t i = 0; i < songs.size(); ++i) {
        SCOPED_TRACE(songs[i]);
        if (i + 1 == songs.size()) {
            EXPECT_FALSE(results[i].Written);
            EXPECT_EQ(results[i].Reason, "cannot open");
            continue;
        }
        ASSERT_TRUE(results[i].Written) << results[i].Reason;
        EXPECT_EQ(results[i].Out, dir.File("out/song" + std::to_string(i) + ".wav"));
        // A 44-byte header, then 500 ms at 22050 Hz, which is 11025 frames, plus one extra frame,
        // at 4 bytes each: 44148 bytes.
        EXPECT_EQ(fs::file_size(results[i].Out), 44u + (11025 + 1) * 4);
        EXPECT_EQ(results[i].Notes, std::vector<std::string>{"half a second"});
    }
    // Planned again, every ring is there and stays unless forced.
    for (const TBatchItem& item : PlanBatch(songs, dir.File("out"), TRingFormat::WAV, false)) {
        // The song that could not be opened left no ring, so nothing stands in its way.
        if (item.Song != songs.back()) {
            EXPECT_NE(item.Error, "") << item.Song;
        }
    }
    for (const TBatchItem& item : PlanBatch(songs, dir.File("out"), TRingFormat::WAV, true)) {
        EXPECT_EQ(item.Error, "") << item.Song;
    }
}

TEST(RingBatch, AStopCancelsTheRunningJobsAndStartsNoMore) {
    TTempDir dir;
    std::vector<std::string> songs;
    for (int i = 0; i < 6; ++i) {
        songs.push_back(dir.File("s" + std::to_string(i) + ".wav"));
        WriteWav(songs.back(), MakeTone(22050, 2, 16, 22050 * 20, 0.3));
    }
    const std::vector<TBatchItem> items = PlanBatch(songs, dir.Path(), TRingFormat::MP3, false);
    // Atomic because the prepare callbacks write it while the batch is running.
    std::atomic<int> stop{0};
    const std::vector<TBatchResult> results = TRingBatch::Run(
        items, 2,
        [&](const std::string& Song, TBatchJob& Job) {
            Job.Type = ChooseDecoder(Job.Decoders, Song, false);
            Job.Options.Format = TRingFormat::MP3;
            Job.Options.EndMs = 20000;
            // Set before the callback returns, so even the first job sees the stop before its 20
            // seconds are converted.
            stop = 2;  // as a signal would, while the jobs start
            return std::string();
        },
        {}, &stop);
    // Covers jobs cut short and jobs never started: neither may leave a partial ring behind.
    for (const TBatchResult& r : results) {
        EXPECT_FALSE(r.Written) << r.Song;
        EXPECT_FALSE(fs::exists(r.Out)) << r.Out;
    }
}
