#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "platform/uFileStream.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/platform/uBreakOpenFile.h"

using namespace celdomo;
using namespace celdomo::test;

// The end of a file and a failing medium both give a short count; only the error sets Failed.
TEST(FileStream, AReadErrorIsToldFromTheEnd) {
    TTempDir dir;
    WriteAll(dir.File("f.bin"), std::vector<uint8_t>(1000, 7));
    TFileStream s;
    ASSERT_TRUE(s.Open(dir.File("f.bin"), TFileStream::TMode::Read));
    std::vector<uint8_t> buf(600);
    EXPECT_EQ(s.Read(buf.data(), 600), 600);
    EXPECT_EQ(s.Read(buf.data(), 600), 400);
    EXPECT_EQ(s.Read(buf.data(), 600), 0);
    EXPECT_FALSE(s.Failed()) << "the end of the file is no error";
    EXPECT_EQ(s.ReadAt(900, buf.data(), 600), 100);
    EXPECT_FALSE(s.Failed());

    ASSERT_TRUE(s.Open(dir.File("f.bin"), TFileStream::TMode::Read));
    EXPECT_EQ(s.Read(buf.data(), 300), 300);
    ASSERT_EQ(BreakOpenFile(dir.File("f.bin")), 1);
    EXPECT_EQ(s.Read(buf.data(), 300), 0);
    EXPECT_TRUE(s.Failed());
    EXPECT_EQ(s.Error(), EISDIR);

    // ReadAt fails the same way; a fresh Open starts clean.
    ASSERT_TRUE(s.Open(dir.File("f.bin"), TFileStream::TMode::Read));
    EXPECT_FALSE(s.Failed());
    ASSERT_EQ(BreakOpenFile(dir.File("f.bin")), 1);
    EXPECT_EQ(s.ReadAt(0, buf.data(), 10), 0);
    EXPECT_TRUE(s.Failed());
}
