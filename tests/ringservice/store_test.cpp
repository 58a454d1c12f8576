// The catalogue contract, run against every backend the tests can start.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/fixtures/uFixtures.h"
#include "tests/ringservice/uStoreBackends.h"
#include "tools/ringservice/uRingStore.h"

using namespace celdomo;

namespace {

// Name and File are what tells the rows apart. Id stays unset because Insert hands it out, and
// UploadedAtMs is the same for each row, so newest-first order cannot come from the time and has
// to follow the identifiers.
TRingRow Row(const std::string& Name, const std::string& File) {
    TRingRow row;
    row.Name = Name;
    row.Singer = "歌手";
    row.SizeBytes = 1234;
    row.Hash = "0123456789abcdef0123456789abcdef";
    row.UploadedAtMs = 1700000000123;
    row.FileName = File;
    row.ClientFileName = "某歌手 - 某歌曲.mp3";
    return row;
}

// FDir is declared before FStore, so the store is destroyed first, while its folder object still
// exists.
class StoreTest : public ::testing::TestWithParam<test::TStoreBackend> {
protected:
    void SetUp() override {
        // The PostgreSQL backend looks its database up by the folder's path, so a test with its
        // own folder also gets its own database.
        FStore = GetParam().Open(FDir, FDir.Path());
        // Skipping in SetUp keeps the test body from running, which is why the tests use FStore
        // without a null check.
        if (!FStore) GTEST_SKIP() << GetParam().SkipReason();
    }
    // The old store is closed before the same folder and database are opened again. FStore is
    // empty afterwards, so the caller has to assign the result, which is null when the backend is
    // unavailable.
    std::unique_ptr<TRingStore> Reopen() {
        FStore.reset();
        return GetParam().Open(FDir, FDir.Path());
    }
    test::TTempDir FDir;
    std::unique_ptr<TRingStore> FStore;
};

}  // namespace

TEST_P(StoreTest, RowsComeBackAsStoredNewestFirstInPages) {
    std::vector<int64_t> ids;
    // Quotes and separators of SQL travel as values.
    const std::string hostile = "x'); DROP TABLE rings; --";
    for (int i = 0; i < 7; ++i)
        ids.push_back(FStore->Insert(
            Row(i == 3 ? hostile : "歌曲" + std::to_string(i), "f" + std::to_string(i) + ".ring")));
    EXPECT_EQ(ids[0], 10001) << "identifiers start above the seeded rings";
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]);

    // The arguments are an offset and a count. Seven rows in pages of three come back as indexes 6
    // 5 4, then 3 2 1, then 0, so the hostile name, index 3, heads the second page.
    const auto first = FStore->Newest(0, 3);
    const auto second = FStore->Newest(3, 3);
    const auto third = FStore->Newest(6, 3);
    // ASSERT ends the test here on a short page, before the lines below index into it.
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 3u);
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(first[0].Id, ids[6]);
    EXPECT_EQ(first[2].Id, ids[4]);
    EXPECT_EQ(second[0].Id, ids[3]);
    EXPECT_EQ(second[0].Name, hostile);
    EXPECT_EQ(third[0].Id, ids[0]);
    // An offset equal to the number of rows gives an empty page, not an error.
    EXPECT_TRUE(FStore->Newest(7, 3).empty());

    const auto found = FStore->Find(ids[2]);
    ASSERT_TRUE(found.has_value());
    const TRingRow expected = Row("歌曲2", "f2.ring");
    EXPECT_EQ(found->Name, expected.Name);
    EXPECT_EQ(found->Singer, expected.Singer);
    EXPECT_EQ(found->SizeBytes, expected.SizeBytes);
    EXPECT_EQ(found->Hash, expected.Hash);
    EXPECT_EQ(found->UploadedAtMs, expected.UploadedAtMs);
    EXPECT_EQ(found->FileName, expected.FileName);
    EXPECT_EQ(found->ClientFileName, expected.ClientFileName);
    EXPECT_FALSE(FStore->Find(ids[6] + 1).has_value());
    EXPECT_TRUE(FStore->Healthy());
}

TEST_P(StoreTest, RemovedRowsAreGoneAndIdentifiersAreNotReused) {
    const int64_t a = FStore->Insert(Row("a", "a.ring"));
    const int64_t b = FStore->Insert(Row("b", "b.ring"));
    // The row removed is the newest one: a store that took the highest remaining identifier plus
    // one would hand out b again.
    FStore->Remove(b);
    EXPECT_FALSE(FStore->Find(b).has_value());
    EXPECT_TRUE(FStore->Find(a).has_value());
    EXPECT_GT(FStore->Insert(Row("c", "c.ring")), b);
    EXPECT_EQ(FStore->All().size(), 2u);
}

TEST_P(StoreTest, LegacyRowsKeepTheirIdentifiersOnceAndSurviveAReopen) {
    EXPECT_FALSE(FStore->LegacyImported());
    TRingRow old1 = Row("old1", "10005.ring");
    old1.Id = 10005;
    TRingRow old2 = Row("old2", "10009.ring");
    old2.Id = 10009;
    // Imported rows bring their own identifiers. Numbering goes on from the highest, 10009, so the
    // next insert gets 10010 and the gap from 10006 to 10008 stays open.
    FStore->ImportLegacy({old1, old2});
    EXPECT_TRUE(FStore->LegacyImported());
    EXPECT_EQ(FStore->Insert(Row("new", "n.ring")), 10010);

    FStore = Reopen();
    ASSERT_TRUE(FStore);
    EXPECT_TRUE(FStore->LegacyImported());
    // Newest first gives 10010, 10009, 10005, so the older legacy row is last.
    const auto all = FStore->All();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].Name, "new");
    EXPECT_EQ(all[2].Id, 10005);
    EXPECT_GT(FStore->Insert(Row("newer", "m.ring")), 10010);
}

TEST_P(StoreTest, ConcurrentInsertsAndReadsGetDistinctIdentifiers) {
    constexpr int kThreads = 8, kEach = 25;
    // Sized before the threads start and not resized later: each thread appends only to its own
    // inner vector, so no lock is needed.
    std::vector<std::vector<int64_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The loop variable t is captured by value because it changes while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                ids[t].push_back(FStore->Insert(
                    Row("t", "t" + std::to_string(t) + "-" + std::to_string(i) + ".ring")));
                // The result is dropped; the call is there to mix reads with the inserts on one
                // shared store.
                FStore->Newest(0, 5);
            }
        });
    }
    for (auto& t : threads) t.join();
    // A set drops duplicates, so one repeated identifier would leave fewer than 8 * 25 = 200.
    std::set<int64_t> distinct;
    for (const auto& list : ids) distinct.insert(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(FStore->All().size(), static_cast<size_t>(kThreads * kEach));
}

// gtest expands the suite at start-up, so the TEST_P below this line runs against the backends
// too.
INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::ValuesIn(test::StoreBackends()),
                         [](const auto& Info) { return Info.param.Name; });

TEST_P(StoreTest, APostgresCatalogueKeepsTheAudioWithTheRowAndReadsItInPieces) {
    if (!FStore->KeepsAudio()) {
        EXPECT_EQ(FStore->CopyAudio(10001, -1), -1) << "the embedded catalogue keeps no audio";
        EXPECT_THROW(FStore->InsertWithAudio(Row("a", "a.ring"), "x", ""), std::logic_error);
        return;
    }
    // Larger than one piece of the read, and not a multiple of it; every byte value.
    std::string audio = test::RandomBytes((3u << 20) + 12345, 21);
    // A leading zero byte would make the audio look empty to code that handled it as a C string.
    audio[0] = '\0';
    const int64_t id = FStore->InsertWithAudio(Row("db", "r1.ring"), audio, "Song=db\n");
    const auto found = FStore->Find(id);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->AudioInStore);
    EXPECT_FALSE(FStore->Find(FStore->Insert(Row("file", "r2.ring")))->AudioInStore);

    // Returns what CopyAudio returned, the size or -1, and leaves the bytes in Out. The stream
    // shares its file position with the descriptor, so it is rewound before reading.
    auto copy = [&](int64_t Id, std::string& Out) {
        FILE* spool = tmpfile();
        const int64_t size = FStore->CopyAudio(Id, fileno(spool));
        std::rewind(spool);
        // Without the lower bound of 0, a result of -1 would turn into a huge size_t.
        Out.assign(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
        if (size > 0) {
            EXPECT_EQ(std::fread(Out.data(), 1, Out.size(), spool), Out.size());
        }
        std::fclose(spool);
        return size;
    };
    std::string back;
    EXPECT_EQ(copy(id, back), static_cast<int64_t>(audio.size()));
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of binary data.
    EXPECT_TRUE(back == audio) << "the ring read back differs";
    // Set aside and back, the audio stays; removed, it goes with the row.
    FStore->SetAside(id);
    FStore->Restore(id);
    EXPECT_EQ(copy(id, back), static_cast<int64_t>(audio.size()));
    FStore->Remove(id);
    EXPECT_EQ(copy(id, back), -1);
}
