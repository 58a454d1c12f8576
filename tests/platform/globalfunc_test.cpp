/*
 * Checks the free functions that round numbers, measure files, tidy path strings and work out
 * where the program lives and keeps its user data and cache. The folder rules are tested first on
 * explicit arguments, with given environment values or a small tree built in a temporary folder,
 * and then through the accessors that apply them to the running process. That second part depends
 * on where the test runs: the executable must be called platform_test and lie in a folder named
 * bin that has no lib/celdomo folder beside it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/uGlobalFunc.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;

TEST(Round, HalvesGoToTheEvenNeighbour) {
    struct Case {
        double in;
        int64_t out;
    };
    // Only an exact half is a tie: 1.5 and 2.5 both give 2, while 2.5001 gives 3. The last case
    // lies above the 32-bit signed range, so a result narrowed to int32_t would fail it.
    for (const Case& c : {Case{0.5, 0}, Case{1.5, 2}, Case{2.5, 2}, Case{-0.5, 0}, Case{-1.5, -2},
                          Case{-2.5, -2}, Case{2.4999, 2}, Case{2.5001, 3}, Case{-2.6, -3},
                          Case{1764000.0, 1764000}, Case{3e9 + 0.5, 3000000000}}) {
        EXPECT_EQ(Round(c.in), c.out) << c.in;
    }
}

TEST(FileSizeOf, SizesTrimmedNamesAndReportsZeroForMissing) {
    test::TTempDir dir;
    const std::string name = dir.File("a.bin");
    test::WriteAll(name, std::vector<uint8_t>(1234, 7));
    EXPECT_EQ(FileSizeOf(name), 1234u);
    // Blanks around the name are dropped before the lookup. A name of blanks alone therefore has
    // nothing left to find and counts as missing, with size 0.
    EXPECT_EQ(FileSizeOf("  " + name + "  "), 1234u);
    EXPECT_EQ(FileSizeOf("   "), 0u);
    EXPECT_EQ(FileSizeOf(dir.File("missing")), 0u);
    EXPECT_EQ(FileSizeOf(dir.Path()), 0u);  // a folder is not a file
}

TEST(WithSlash, AddsOneSlashAndTakesEmptyAsTheRoot) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A slash is added only where the text does not already end in one, so applying the function
    // twice changes nothing. Doubled slashes are kept, not merged.
    for (const Case& c :
         {Case{"", "/"}, Case{"/", "/"}, Case{"a", "a/"}, Case{"a/", "a/"},
          Case{"/mnt/usb", "/mnt/usb/"}, Case{"/mnt/usb/", "/mnt/usb/"}, Case{"a//", "a//"}}) {
        EXPECT_EQ(WithSlash(c.in), c.out) << '"' << c.in << '"';
    }
}

TEST(LowerExtension, IsTheLastPartsExtensionInLowerCase) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The dot must come after the last slash, so the one in music.d gives song no extension. A
    // leading dot counts as well: .hidden is its own extension, where std::filesystem would report
    // none.
    for (const Case& c :
         {Case{"/music/Song.MP3", ".mp3"}, Case{"a.tar.GZ", ".gz"}, Case{"song", ""},
          Case{"/music.d/song", ""}, Case{"/x/.hidden", ".hidden"}, Case{"name.", "."},
          Case{"", ""}, Case{"歌曲.WaV", ".wav"}}) {
        EXPECT_EQ(LowerExtension(c.in), c.out) << c.in;
    }
}

TEST(AppFolder, IsTheExecutableFolderWithSlash) {
    const std::string& folder = AppFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // "/bin/" is five characters long. A folder shorter than that would make substr throw instead
    // of failing the comparison.
    EXPECT_EQ(folder.substr(folder.size() - 5), "/bin/");
    // Never the program's folder, even though the build folder is writable.
    EXPECT_NE(AppDataFolder(), folder);
    // The expected value is worked out from the same environment, so the test holds whatever the
    // two variables contain.
    EXPECT_EQ(AppDataFolder(),
              UserDataFolderFor(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")));
}

TEST(UserDataFolderFor, XdgDataHomeThenHomeElseNothing) {
    struct Case {
        const char* xdg;
        const char* home;
        std::string out;
    };
    // A relative XDG value is passed over just like an empty or null one, and HOME decides. With
    // neither usable the result is empty, so a caller has to check for that before appending a
    // file name.
    for (const Case& c : {Case{"/x/data", "/home/a", "/x/data/celdomo/"},
                          Case{"/x/data/", "/home/a", "/x/data/celdomo/"},
                          Case{"relative", "/home/a", "/home/a/.local/share/celdomo/"},
                          Case{"", "/home/a/", "/home/a/.local/share/celdomo/"},
                          Case{nullptr, "/home/a", "/home/a/.local/share/celdomo/"},
                          Case{nullptr, "", ""}, Case{nullptr, nullptr, ""}}) {
        // A null char pointer must not be streamed, hence the substitute text.
        EXPECT_EQ(UserDataFolderFor(c.xdg, c.home), c.out) << (c.xdg ? c.xdg : "null");
    }
}

TEST(UserCacheFolderFor, XdgCacheHomeThenHomeElseNothing) {
    struct Case {
        const char* xdg;
        const char* home;
        std::string out;
    };
    for (const Case& c : {Case{"/x/cache", "/home/a", "/x/cache/celdomo/"},
                          Case{"/x/cache/", "/home/a", "/x/cache/celdomo/"},
                          Case{"relative", "/home/a", "/home/a/.cache/celdomo/"},
                          Case{"", "/home/a/", "/home/a/.cache/celdomo/"},
                          Case{nullptr, "/home/a", "/home/a/.cache/celdomo/"},
                          Case{nullptr, "", ""}, Case{nullptr, nullptr, ""}}) {
        EXPECT_EQ(UserCacheFolderFor(c.xdg, c.home), c.out) << (c.xdg ? c.xdg : "null");
    }
    // Ties the accessor to the rule above, so the two cannot drift apart.
    EXPECT_EQ(AppCacheFolder(),
              UserCacheFolderFor(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME")));
}

TEST(ProgramFolderFor, PrefixBinUsesLibCeldomoElseTheProgramFileFolder) {
    test::TTempDir dir;
    const std::string prefix = dir.File("usr");
    std::filesystem::create_directories(prefix + "/bin");
    // Without PREFIX/lib/celdomo/ (the build tree's bin/) the folder is the program file's.
    EXPECT_EQ(ProgramFolderFor(prefix + "/bin"), prefix + "/bin/");
    EXPECT_EQ(ProgramFolderFor(prefix + "/bin/"), prefix + "/bin/");

    std::filesystem::create_directories(prefix + "/lib/celdomo");
    // The same argument gave the bin folder a moment ago. The answer follows what is on the disk
    // at the time of the call, so the folder must be created between the two groups of checks.
    EXPECT_EQ(ProgramFolderFor(prefix + "/bin/"), prefix + "/lib/celdomo/");
    EXPECT_EQ(ProgramFolderFor(prefix + "/bin"), prefix + "/lib/celdomo/");
    // Only a folder named bin has an installed program folder beside it.
    std::filesystem::create_directories(prefix + "/sbin");
    // The lib/celdomo folder still exists here, so it is the name sbin alone that keeps the result
    // unchanged.
    EXPECT_EQ(ProgramFolderFor(prefix + "/sbin/"), prefix + "/sbin/");
    EXPECT_EQ(ProgramFolderFor(prefix + "/lib/celdomo/"), prefix + "/lib/celdomo/");

    // A file in the way is no program folder.
    const std::string other = dir.File("opt");
    std::filesystem::create_directories(other + "/bin");
    std::filesystem::create_directories(other + "/lib");
    test::WriteAll(other + "/lib/celdomo", std::vector<uint8_t>(1, 0));
    EXPECT_EQ(ProgramFolderFor(other + "/bin/"), other + "/bin/");
}

TEST(ProgramFile, IsTheRunningExecutableInsideItsFolder) {
    const std::string& file = ProgramFile();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.substr(file.find_last_of('/') + 1), "platform_test");
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    // In the build tree the program folder is the program file's own.
    EXPECT_EQ(AppFolder() + "platform_test", file);
}
