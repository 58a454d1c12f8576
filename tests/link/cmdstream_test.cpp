/*
 * Checks the length-prefixed string blocks from both sides: hand-built bytes go through TCmdStream
 * and ReadCmdStrings, and what TCmdStreamWriter produces goes back through the same reader. A
 * string is one length byte followed by that many bytes, which is why 255 is the longest. The
 * cases fix above all what happens at the end of a block, where a read gives a default or an empty
 * string and the position stays inside the data.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/ZNCmdStream.h"

using namespace celdomo;

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Adds the text alone, without a length byte, so a case can state a length that does not match
// what follows.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::string& text) {
    a.insert(a.end(), text.begin(), text.end());
    return a;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(CmdStream, BlocksReadAsTheirNonEmptyStrings) {
    struct TCase {
        const char* what;
        std::vector<uint8_t> block;
        std::vector<std::string> strings;
    };
    const std::string long255(255, 'p');
    const TCase cases[] = {
        {"two strings around an empty one",
         Bytes({5}) + "hello" + Bytes({0}) + Bytes({3}) + "abc",
         {"hello", "abc"}},
        {"length 10 with only 4 bytes after it", Bytes({10}) + "abcd", {}},
        {"a good string, then a cut-short one", Bytes({3}) + "abc" + Bytes({10}) + "xyz", {"abc"}},
        // after a cut-short length the reader goes on byte by byte, so a byte inside the lost
        // string can act as a length of its own
        {"a cut-short string holding a length", Bytes({10, 2}) + "xyz", {"xy"}},
        {"nothing at all", {}, {}},
        {"only empty strings", Bytes({0, 0, 0}), {}},
        {"a string of 255 bytes", Bytes({255}) + long255, {long255}},
        {"GBK bytes pass unchanged", Bytes({4, 0xC1, 0xE5, 0xC9, 0xF9}), {"\xC1\xE5\xC9\xF9"}},
    };
    // In the case {10, 2} + "xyz", 10 exceeds the 4 bytes left and only that byte is consumed.
    // Then 2 yields "xy", and 'z' (122) is a length with nothing after it, so no further string
    // comes out.
    for (const TCase& c : cases) {
        EXPECT_EQ(ReadCmdStrings(c.block.data(), c.block.size()), c.strings) << c.what;
    }
}

TEST(CmdStream, ReadByteAndReadBufferNeverPassTheEnd) {
    const std::vector<uint8_t> block = Bytes({7, 8, 9});
    TCmdStream stream;
    stream.SetData(block.data(), block.size());

    uint8_t two[2] = {0xEE, 0xEE};
    EXPECT_TRUE(stream.ReadBuffer(two, 2));
    EXPECT_EQ(two[0], 7);
    EXPECT_EQ(two[1], 8);
    EXPECT_FALSE(stream.ReadBuffer(two, 2));  // one byte left: nothing copied, no advance
    // Still 7: a partial copy of the one byte left would have put 9 here.
    EXPECT_EQ(two[0], 7);
    EXPECT_EQ(stream.Position(), 2u);
    EXPECT_EQ(stream.ReadByte(0x55), 9);
    EXPECT_EQ(stream.ReadByte(0x55), 0x55);  // at the end: the default, no advance
    EXPECT_EQ(stream.Position(), 3u);
    // A count of zero succeeds even at the end, since nothing is missing.
    EXPECT_TRUE(stream.ReadBuffer(two, 0));
    EXPECT_EQ(stream.ReadString(), "");
    EXPECT_EQ(stream.Position(), 3u);

    stream.SetData(block.data(), block.size());  // rewinds
    EXPECT_EQ(stream.Position(), 0u);
    EXPECT_EQ(stream.ReadByte(0), 7);
}

TEST(CmdStream, ACutShortStringConsumesOnlyItsLength) {
    const std::vector<uint8_t> block = Bytes({10}) + "abcd";
    TCmdStream stream;
    stream.SetData(block.data(), block.size());
    EXPECT_EQ(stream.ReadString(), "");
    EXPECT_EQ(stream.Position(), 1u);
    EXPECT_EQ(stream.ReadByte(0), 'a');
}

TEST(CmdStream, AnEmptyOrMissingBlockReadsNothing) {
    TCmdStream stream;
    // A stream that was never given data behaves like an empty block.
    EXPECT_EQ(stream.ReadByte(42), 42);
    EXPECT_EQ(stream.ReadString(), "");
    stream.SetData(nullptr, 16);  // no data means no bytes, whatever the count says
    EXPECT_EQ(stream.Size(), 0u);
    EXPECT_EQ(stream.ReadByte(42), 42);
}

TEST(CmdStreamWriter, WritesWhatTheReaderReadsAndRefusesLongStrings) {
    TCmdStreamWriter writer;
    const std::string max(255, 'm');
    EXPECT_TRUE(writer.WriteString("/home/u/song.mp3"));
    EXPECT_TRUE(writer.WriteString(""));
    EXPECT_TRUE(writer.WriteString(max));
    const size_t before = writer.Bytes().size();
    EXPECT_FALSE(writer.WriteString(std::string(256, 'x')));
    EXPECT_EQ(writer.Bytes().size(), before);

    // The path takes 16 bytes after its length, so index 17 is the length byte of the empty
    // string. That byte is written, but ReadCmdStrings leaves empty strings out, hence two
    // expected strings for three writes.
    EXPECT_EQ(writer.Bytes()[0], 16);
    EXPECT_EQ(writer.Bytes()[17], 0);
    const std::vector<std::string> expected = {"/home/u/song.mp3", max};
    EXPECT_EQ(ReadCmdStrings(writer.Bytes().data(), writer.Bytes().size()), expected);
}
