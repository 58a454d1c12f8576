/*
 * Tests the owner of a dlopen handle: opening, symbol lookup, error text, moving, reopening and
 * giving the handle up. The loader counts references per library, so ownership is checked from
 * outside by asking whether the library is still in the process. That works only if nothing else
 * holds the library and each test leaves it unloaded for the next.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "platform/uSharedLibrary.h"

using namespace celdomo;

namespace {

using TUnary = double (*)(double);

// Loaded by no test program otherwise, so closing it really unloads it.
constexpr const char* kUnlinkedLibrary = "libmpg123.so.0";

// RTLD_NOLOAD gives a handle only for a library already loaded, but success also adds a reference.
// Without the dlclose the question itself would keep the library in the process.
bool StillLoaded(const char* Name) {
    void* handle = dlopen(Name, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

}  // namespace

TEST(SharedLibrary, OpensASystemLibraryByNameAndCallsASymbol) {
    TSharedLibrary library;
    ASSERT_TRUE(library.Open("libm.so.6")) << library.Error();
    EXPECT_TRUE(library.IsOpen());
    EXPECT_EQ(library.Name(), "libm.so.6");
    EXPECT_TRUE(library.Error().empty());
    const auto cbrtEntry = library.Symbol<TUnary>("cbrt");
    ASSERT_NE(cbrtEntry, nullptr) << library.Error();
    EXPECT_DOUBLE_EQ(cbrtEntry(27.0), 3.0);
    // Bind takes the function type from the variable it fills, so the type need not be named as
    // with Symbol.
    TUnary floorEntry = nullptr;
    EXPECT_TRUE(library.Bind("floor", floorEntry));
    EXPECT_DOUBLE_EQ(floorEntry(2.75), 2.0);
}

TEST(SharedLibrary, MissingLibraryOrSymbolFailsWithTheLoadersText) {
    TSharedLibrary missing;
    EXPECT_FALSE(missing.Open("/nonexistent/libnothing.so"));
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_NE(missing.Error().find("libnothing.so"), std::string::npos) << missing.Error();
    // Lookup on an object that is not open gives null and an error text.
    EXPECT_EQ(missing.Symbol<TUnary>("cbrt"), nullptr);
    EXPECT_FALSE(missing.Error().empty());

    TSharedLibrary library;
    ASSERT_TRUE(library.Open("libm.so.6"));
    // Starts as a valid pointer to show that a failed Bind sets it to null, so callers can test
    // the pointer afterwards.
    TUnary slot = &::cbrt;
    EXPECT_FALSE(library.Bind("celdomo_no_such_entry", slot));
    EXPECT_EQ(slot, nullptr);
    EXPECT_NE(library.Error().find("celdomo_no_such_entry"), std::string::npos) << library.Error();
    // A later success clears the text, and the library stays usable.
    EXPECT_NE(library.Symbol<TUnary>("cbrt"), nullptr);
    EXPECT_TRUE(library.Error().empty());
}

TEST(SharedLibrary, ClosesOnDestructionAndMovingTransfersOwnership) {
    // If the library were loaded from elsewhere, the last check could not succeed, so the test
    // stops here.
    ASSERT_FALSE(StillLoaded(kUnlinkedLibrary)) << "the test program links it already";
    {
        TSharedLibrary first;
        ASSERT_TRUE(first.Open(kUnlinkedLibrary)) << first.Error();
        void* const handle = first.Handle();
        TSharedLibrary second(std::move(first));
        EXPECT_FALSE(first.IsOpen());
        EXPECT_TRUE(first.Name().empty());
        EXPECT_EQ(second.Handle(), handle);
        EXPECT_EQ(second.Name(), kUnlinkedLibrary);
        first.Close();  // the moved-from object owns nothing to close
        EXPECT_TRUE(StillLoaded(kUnlinkedLibrary));

        TSharedLibrary third;
        ASSERT_TRUE(third.Open("libm.so.6"));
        third = std::move(second);  // drops libm's reference, takes the other one
        EXPECT_EQ(third.Handle(), handle);
        EXPECT_FALSE(second.IsOpen());
        // This entry belongs to the library moved in, which shows that third no longer looks in
        // libm.
        EXPECT_NE(third.Symbol<void*>("mpg123_init"), nullptr);
        EXPECT_TRUE(StillLoaded(kUnlinkedLibrary));
    }
    EXPECT_FALSE(StillLoaded(kUnlinkedLibrary));
}

TEST(SharedLibrary, ReopeningClosesThePreviousLibrary) {
    TSharedLibrary library;
    ASSERT_TRUE(library.Open(kUnlinkedLibrary));
    ASSERT_TRUE(library.Open("libm.so.6"));
    // Checked while the object still lives: the old library was released by the second Open, not
    // by the destructor.
    EXPECT_FALSE(StillLoaded(kUnlinkedLibrary));
    // A failed Open does not keep the previous library either; the object ends up closed and
    // nameless.
    EXPECT_FALSE(library.Open("/nonexistent/libnothing.so"));
    EXPECT_FALSE(library.IsOpen());
    EXPECT_TRUE(library.Name().empty());
}

TEST(SharedLibrary, KeepLoadedLeavesTheLibraryInTheProcess) {
    {
        TSharedLibrary library;
        ASSERT_TRUE(library.Open(kUnlinkedLibrary));
        library.KeepLoaded();
        EXPECT_FALSE(library.IsOpen());
    }
    EXPECT_TRUE(StillLoaded(kUnlinkedLibrary));
    // The reference given up is dropped by hand so the other tests see it unloaded.
    void* handle = dlopen(kUnlinkedLibrary, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    // Two references are open: the one KeepLoaded left behind and the one from the dlopen just
    // above. Both must go before the library unloads.
    dlclose(handle);
    dlclose(handle);
    EXPECT_FALSE(StillLoaded(kUnlinkedLibrary));
}
