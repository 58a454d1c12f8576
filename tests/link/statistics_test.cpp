/*
 * Checks the action counter: its in-memory list of 16-bit identifiers and counts, the bytes it
 * saves, and its behaviour on overflow, failed writes and concurrent use. Records stay sorted by
 * identifier as they are added, and saving writes them in that order. Most file tests work in a
 * temporary folder, but the SaveToFile test uses the program's own data folder and so has to set
 * aside a file already there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "link/UUserActionStatistics.h"
#include "platform/uDebugTrace.h"
#include "platform/uGlobalFunc.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;

TEST(UserActionStatistics, WritesRecordsInAscendingOrder) {
    struct TCase {
        const char* what;
        std::vector<uint16_t> actions;  // each counted once
        std::vector<uint8_t> file;
    };
    // Each record is four bytes, identifier then count, both low byte first: 1001 is 0x03E9, so
    // two openings give E9 03 02 00. In the last case 40000 (0x9C40) must follow 1; compared as
    // signed 16-bit it would be negative and come first.
    const TCase cases[] = {
        {"a song opened twice, saved once",
         {1001, 1001, 1003},
         {0xE9, 0x03, 0x02, 0x00, 0xEB, 0x03, 0x01, 0x00}},
        {"send counted before open",
         {1004, 1001},
         {0xE9, 0x03, 0x01, 0x00, 0xEC, 0x03, 0x01, 0x00}},
        {"identifiers compare unsigned",
         {40000, 1, 65535, 0},
         {0x00, 0x00, 1, 0, 0x01, 0x00, 1, 0, 0x40, 0x9C, 1, 0, 0xFF, 0xFF, 1, 0}},
    };
    for (const TCase& c : cases) {
        test::TTempDir dir;
        TUserActionStatistics stats;
        for (uint16_t id : c.actions) stats.AddAction(id, 1);
        const std::string file = dir.File("tonvell.dat");
        std::string error;
        ASSERT_TRUE(stats.SaveToFileAt(file, &error)) << error;
        EXPECT_EQ(test::ReadAll(file), c.file) << c.what;
    }
}

TEST(UserActionStatistics, KeepsTheListSortedWhateverTheOrder) {
    // The fixed seed repeats the same sequence on every run, so a failure can be reproduced.
    std::mt19937 random(8);
    const uint16_t ids[] = {1001, 1002, 1003, 1004, 1006, 1007, 1008, 1009, 0, 65535, 32768};
    TUserActionStatistics stats;
    std::map<uint16_t, uint16_t> expected;
    for (int i = 0; i < 400; ++i) {
        const uint16_t id = ids[random() % std::size(ids)];
        // An increment of 0 is included on purpose: expected[id] creates an entry even then, so
        // AddAction must also insert a record with count 0.
        const uint16_t increment = static_cast<uint16_t>(random() % 3);
        const int position = stats.AddAction(id, increment);
        expected[id] = static_cast<uint16_t>(expected[id] + increment);
        // AddAction returns the record's zero-based place in the sorted list, which equals the
        // key's distance from the start of the ordered map.
        ASSERT_EQ(position, std::distance(expected.begin(), expected.find(id))) << id;
    }
    const std::vector<TActionRecord> records = stats.Records();
    ASSERT_EQ(records.size(), expected.size());
    size_t k = 0;
    for (const auto& [id, count] : expected) {
        EXPECT_EQ(records[k].ActionID, id);
        EXPECT_EQ(records[k].Count, count) << id;
        ++k;
    }
}

TEST(UserActionStatistics, CountsWrapAt16Bits) {
    TUserActionStatistics stats;
    stats.AddAction(1002, 65535);
    // 65535 + 2 = 65537, which leaves 1 modulo 65536.
    stats.AddAction(1002, 2);
    ASSERT_EQ(stats.Records().size(), 1u);
    EXPECT_EQ(stats.Records()[0].Count, 1);
}

TEST(UserActionStatistics, TellsTheDebugOutputEachNewCount) {
    std::vector<std::string> texts;
    const TDebugSink previous =
        SetDebugTraceSink([&](const std::string& text) { texts.push_back(text); });
    TUserActionStatistics stats;
    stats.AddAction(1002, 1);
    stats.AddAction(1002, 1);
    // The sink's lambda refers to the local texts, so the earlier sink must be back before this
    // test returns.
    SetDebugTraceSink(previous);
    const std::vector<std::string> expected = {"ActionID = 1002  Count = 1",
                                               "ActionID = 1002  Count = 2"};
    EXPECT_EQ(texts, expected);
}

TEST(UserActionStatistics, NothingCountedLeavesTheFileAlone) {
    test::TTempDir dir;
    const std::string file = dir.File("tonvell.dat");
    const std::vector<uint8_t> old = {1, 2, 3};
    test::WriteAll(file, old);
    TUserActionStatistics stats;
    EXPECT_TRUE(stats.SaveToFileAt(file));
    EXPECT_EQ(test::ReadAll(file), old);

    // A list emptied by Clear must behave like one never filled: saving succeeds and the old bytes
    // stay.
    stats.AddAction(1001, 1);
    stats.Clear();
    EXPECT_TRUE(stats.SaveToFileAt(file));
    EXPECT_EQ(test::ReadAll(file), old);
}

TEST(UserActionStatistics, AWriteErrorIsReportedAndLeavesNoDebris) {
    test::TTempDir dir;
    TUserActionStatistics stats;
    stats.AddAction(1001, 1);

    std::string error;
    EXPECT_FALSE(stats.SaveToFileAt(dir.File("missing/tonvell.dat"), &error));
    EXPECT_FALSE(error.empty());

    // A folder where the file should be: the file cannot replace it.
    const std::string folder = dir.File("tonvell.dat");
    std::filesystem::create_directory(folder);
    error.clear();
    EXPECT_FALSE(stats.SaveToFileAt(folder, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // The only entry allowed is the folder created above; a second one would be a leftover of the
    // failed save.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1) << "a temporary file was left behind";
}

TEST(UserActionStatistics, SaveKindZeroWritesInTheDataFolderOthersNothing) {
    const std::string file = AppDataFolder() + TUserActionStatistics::kFileName;
    std::error_code ec;
    // The path lies outside the test's own folders, so an existing file's bytes are kept here and
    // written back on the last line.
    const bool hadFile = std::filesystem::exists(file);
    const std::vector<uint8_t> kept = hadFile ? test::ReadAll(file) : std::vector<uint8_t>();
    std::filesystem::remove(file, ec);
    TUserActionStatistics stats;
    stats.AddAction(1003, 1);
    // A kind other than 0 still reports success, so only the absent file shows that nothing was
    // written.
    EXPECT_TRUE(stats.SaveToFile(1));
    EXPECT_FALSE(std::filesystem::exists(file));
    std::string error;
    ASSERT_TRUE(stats.SaveToFile(0, &error)) << error;
    EXPECT_EQ(test::ReadAll(file), (std::vector<uint8_t>{0xEB, 0x03, 0x01, 0x00}));
    std::filesystem::remove(file, ec);
    if (hadFile) test::WriteAll(file, kept);
}

TEST(UserActionStatistics, CountsFromSeveralThreads) {
    TUserActionStatistics stats;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while threads run. It also shifts
        // each thread's starting identifier, so the threads mix 1001 to 1003 in different orders.
        threads.emplace_back([&stats, t] {
            for (int i = 0; i < 500; ++i)
                stats.AddAction(static_cast<uint16_t>(1001 + (i + t) % 3), 1);
        });
    }
    for (auto& th : threads) th.join();
    const std::vector<TActionRecord> records = stats.Records();
    ASSERT_EQ(records.size(), 3u);
    int total = 0;
    for (const TActionRecord& r : records) total += r.Count;
    // 4 threads times 500 additions of 1; an update lost between threads would make the sum
    // smaller.
    EXPECT_EQ(total, 2000);
    EXPECT_EQ(records[0].ActionID, 1001);
    EXPECT_EQ(records[2].ActionID, 1003);
}
