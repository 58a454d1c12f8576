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
