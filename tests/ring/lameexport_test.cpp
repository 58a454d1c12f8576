/*
 * Checks how TLameLibrary walks a list of candidate names, binds the first library that has the
 * needed entry points, and otherwise stays unloaded with an empty file name. The default list is
 * checked as well.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/uGlobalFunc.h"
#include "ring/uLameExport.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

TEST(LameExport, BindsTheFirstCompleteCandidate) {
    TTempDir dir;
    const std::string missing = dir.File("InExtend/libmp3lame.so");
    // A missing file and a library without LAME's entry points are both passed over.
    const TLameLibrary lib({missing, "libm.so.6", "libmp3lame.so.0"});
    ASSERT_TRUE(lib.Loaded()) << "libmp3lame0 is needed (tools/setup.sh)";
    EXPECT_EQ(lib.FileName(), "libmp3lame.so.0");
    lame_version_t version{};
    lib.Api().get_lame_version_numerical(&version);
    EXPECT_EQ(version.major, 3);
    // Calling through the bound table shows that the pointers work, not merely that they were
    // found; lame_close then frees the handle.
    lame_global_flags* gf = lib.Api().lame_init();
    ASSERT_NE(gf, nullptr);
    EXPECT_EQ(lib.Api().lame_init_params(gf), 0);
    EXPECT_EQ(lib.Api().lame_close(gf), 0);
}

TEST(LameExport, NothingBoundWithoutACompleteLibrary) {
    TTempDir dir;
    const TLameLibrary none({dir.File("libmp3lame.so"), "libm.so.6"});
    EXPECT_FALSE(none.Loaded());
    EXPECT_TRUE(none.FileName().empty());
    const TLameLibrary empty(std::vector<std::string>{});
    EXPECT_FALSE(empty.Loaded());
}

TEST(LameExport, TheProgramsOwnCopyComesFirst) {
    const std::vector<std::string> candidates = LameCandidates();
    // The environment variable replaces the default list, so the order below holds just when it is
    // unset.
    if (std::getenv("CELDOMO_LAME_LIBRARY") != nullptr) GTEST_SKIP() << "overridden";
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], AppFolder() + "InExtend/libmp3lame.so");
    EXPECT_EQ(candidates[1], "libmp3lame.so.0");
}
