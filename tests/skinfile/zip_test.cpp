#include <gtest/gtest.h>

#include "skin/uLumZipUtils.h"
#include "tests/skinfile/uZipWriter.h"

using namespace celdomo;
using test::Bytes;
using test::MakeZip;

TEST(ZipFile, ExtractsStoredAndDeflatedEntriesInOrder) {
    const auto picture = Bytes(std::string(5000, 'p') + "tail");
    const auto zip =
        MakeZip({{"skin.xml", Bytes("<skin/>"), false}, {"Images/Play.PNG", picture, true}});
    TZipFile file;
    file.LoadFromBuffer(zip.data(), zip.size());
    ASSERT_EQ(file.Count(), 2u);
    EXPECT_EQ(file.Entry(1).FileName, "Images/Play.PNG");
    EXPECT_EQ(file.Entry(1).Local.CompressionMethod, 8);
    EXPECT_EQ(file.ExtractEntry(0), Bytes("<skin/>"));
    EXPECT_EQ(file.ExtractEntry(1), picture);
}

TEST(ZipFile, CrcRulesDifferForStoredAndDeflatedEntries) {
    const auto content = Bytes("some picture bytes");
    const auto zip = MakeZip({{"stored.png", content, false, 0x12345678},
                              {"deflated.png", content, true, 0x12345678},
                              // Declared larger than the stream: fewer bytes come out, so the
                              // result is empty, and an empty result has CRC 0.
                              {"short.png", content, true, 0, 100}});
    TZipFile file;
    file.LoadFromBuffer(zip.data(), zip.size());
    EXPECT_EQ(file.ExtractEntry(0), content);  // stored entries are not checked
    try {
        file.ExtractEntry(1);
        FAIL() << "no CRC error";
    } catch (const EZipFileCRCError& e) {
        EXPECT_STREQ(e.what(), "CRC Error in \"deflated.png\".");
    }
    EXPECT_TRUE(file.ExtractEntry(2).empty());
}

TEST(ZipFile, IndexOutOfRange) {
    const auto zip = MakeZip({{"a", Bytes("x"), false}});
    TZipFile file;
    file.LoadFromBuffer(zip.data(), zip.size());
    for (int index : {-1, 1, 1000}) {
        try {
            file.ExtractEntry(index);
            FAIL() << index;
        } catch (const EZipFileCRCError&) {
            FAIL() << "wrong error for " << index;
        } catch (const EZipFileError& e) {
            EXPECT_STREQ(e.what(), "Index out of range.");
        }
    }
}

TEST(ZipFile, ABombInflatesOnlyToItsDeclaredSize) {
    // 50 MB of zeros deflate to ~50 KB; the entry claims 1000 bytes.
    const std::vector<uint8_t> zeros(50u << 20, 0);
    auto zip = MakeZip({{"bomb.png", zeros, true, std::nullopt, 1000}});
    TZipFile file;
    file.LoadFromBuffer(zip.data(), zip.size());
    EXPECT_THROW(file.ExtractEntry(0), EZipFileCRCError);  // 1000 bytes out, CRC of 50 MB
    // A declared size beyond the limit is refused before anything is allocated.
    zip = MakeZip({{"huge.png", Bytes("x"), true, std::nullopt, 0xF0000000u}});
    EXPECT_THROW(file.LoadFromBuffer(zip.data(), zip.size()), EZipFileError);
    EXPECT_EQ(file.Count(), 0u);
}

TEST(ZipFile, RefusesDamagedAndHostileArchives) {
    const auto good = MakeZip({{"a.png", Bytes("abc"), false}});
    auto corrupt = [&](size_t at, uint8_t value) {
        auto z = good;
        z[at] = value;
        return z;
    };
    const size_t end = good.size() - 22;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"not a zip", Bytes(std::string(100, 'z'))},
        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 10)},
        {"directory offset past the end", corrupt(end + 19, 0x7F)},
        {"local header offset past the end", corrupt(end - 46 - 5 + 45, 0x7F)},
        {"entry count larger than the directory", corrupt(end + 10, 9)},
        {"entry data past the end", corrupt(end - 46 - 5 + 23, 0x7F)},
        {"entry name past the end", corrupt(end - 46 - 5 + 29, 0x7F)},
        {"directory size past the end", corrupt(end + 15, 0x7F)},
        {"parent folder name", MakeZip({{"../evil.png", Bytes("x"), false}})},
        {"absolute name", MakeZip({{"/etc/passwd", Bytes("x"), false}})},
        {"inner parent folder", MakeZip({{"a/../../b", Bytes("x"), false}})},
        {"backslash parent folder", MakeZip({{"skin\\..\\..\\b", Bytes("x"), false}})},
        {"drive letter", MakeZip({{"C:evil.png", Bytes("x"), false}})},
        {"empty name", MakeZip({{"", Bytes("x"), false}})},
    };
    for (const Case& c : cases) {
        TZipFile file;
        EXPECT_THROW(file.LoadFromBuffer(c.bytes.data(), c.bytes.size()), EZipFileError) << c.what;
        EXPECT_EQ(file.Count(), 0u) << c.what;
    }
}

// One big local entry listed many times by the central directory: each listing used to be
// copied, so a small archive cost its size times the number of listings.
TEST(ZipFile, RefusesEntriesThatShareTheirBytes) {
    std::vector<uint8_t> big(1u << 20);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    struct Case {
        const char* what;
        std::vector<test::TZipSpec> entries;
    };
    std::vector<Case> cases;
    {
        std::vector<test::TZipSpec> shared = {{"skin.xml", Bytes("<skin/>"), false},
                                              {"big.png", big, false}};
        for (int i = 0; i < 200; ++i) {
            test::TZipSpec copy("copy" + std::to_string(i) + ".png", big, false);
            copy.LocalOf = 1;
            shared.push_back(copy);
        }
        cases.push_back({"200 listings of one local entry", shared});
    }
    {
        test::TZipSpec first("a.png", Bytes("first entry"), false);
        first.StoredSize = 11 + 5;  // runs into the next local header
        cases.push_back(
            {"data running into the next entry", {first, {"b.png", Bytes("second entry"), false}}});
    }
    {
        test::TZipSpec again("again.png", Bytes("abc"), true);
        again.LocalOf = 0;
        cases.push_back(
            {"two listings of one deflated entry", {{"once.png", Bytes("abc"), true}, again}});
    }
    for (const Case& c : cases) {
        const auto zip = MakeZip(c.entries);
        TZipFile file;
        EXPECT_THROW(file.LoadFromBuffer(zip.data(), zip.size()), EZipFileError) << c.what;
        EXPECT_EQ(file.Count(), 0u) << c.what;
        EXPECT_EQ(file.HeldBytes(), 0u) << c.what;
        // The refused load never held more than the archive and its entry table.
        EXPECT_LT(file.PeakBytes(), 2 * zip.size() + (64u << 10)) << c.what;
    }
}

// The archive is held once and entries are read from it on demand, so what the reader holds
// stays near the archive's own size, and an extraction costs what really comes out of it.
TEST(ZipFile, MemoryFollowsTheArchiveAndTheLargestEntry) {
    const std::vector<uint8_t> zeros(1u << 20, 0);
    std::vector<test::TZipSpec> entries;
    for (int i = 0; i < 20; ++i) entries.push_back({"z" + std::to_string(i) + ".png", zeros, true});
    // Declares 60 MB, inflates to 1 KB (and so comes out empty): must not cost 60 MB.
    entries.push_back({"short.png", std::vector<uint8_t>(1024, 'x'), true, 0, 60u << 20});
    for (int i = 0; i < 500; ++i) {
        // Appended, not "s" + ...: GCC 12 reports a false overlap in the literal's insertion.
        std::string name = "s";
        name += std::to_string(i);
        entries.push_back({name, Bytes("tiny"), false});
    }
    const auto zip = MakeZip(entries);
    TZipFile file;
    file.LoadFromBuffer(zip.data(), zip.size());
    ASSERT_EQ(file.Count(), entries.size());
    EXPECT_GE(file.HeldBytes(), zip.size());
    EXPECT_LT(file.HeldBytes(), zip.size() + entries.size() * 512);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(file.ExtractEntry(i), zeros) << i;
    EXPECT_TRUE(file.ExtractEntry(20).empty());
    EXPECT_EQ(file.ExtractEntry(21), Bytes("tiny"));
    EXPECT_EQ(file.StoredData(21).size(), 4u);
    // One 1 MB entry at a time (with the output's growth), never the 20 MB of all of them,
    // nor the 60 MB the short entry declares.
    EXPECT_LT(file.PeakBytes(), file.HeldBytes() + (2u << 20) + 1);
}

TEST(ZipFile, RefusesArchivesDeclaringTooMuchInAll) {
    // Each entry is within the per-entry limit, together they are not.
    std::vector<test::TZipSpec> entries;
    const uint32_t each = TZipFile::kMaxEntryBytes;
    for (uint64_t total = 0; total <= TZipFile::kMaxTotalBytes; total += each) {
        entries.push_back(
            {"e" + std::to_string(entries.size()), Bytes("x"), true, std::nullopt, each});
    }
    auto zip = MakeZip(entries);
    TZipFile file;
    EXPECT_THROW(file.LoadFromBuffer(zip.data(), zip.size()), EZipFileError);
    entries.pop_back();
    zip = MakeZip(entries);
    EXPECT_NO_THROW(file.LoadFromBuffer(zip.data(), zip.size()));
}
