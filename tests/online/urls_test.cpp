/*
 * Checks the pure text and hashing helpers of the online code: percent-encoding, the building of
 * service addresses, the parsing of ring lists and MD5. The address tests steer the service base
 * through environment variables, which the builders read at call time, so a test must set or clear
 * them before each expectation that depends on them. The parsing tests feed hand-made replies,
 * then oversized and random-looking ones. The digest tests compare with known values and with the
 * system's md5sum program.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "online/ZNMD5.h"
#include "online/uRingSearchResult.h"
#include "online/uServiceUrls.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;

TEST(UrlEncode, KeepsTheSafeSetAndEncodesEveryOtherByte) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {
             // Encoding works on UTF-8 bytes, not characters: each Chinese character here becomes
             // three uppercase %XX groups, while a space becomes a plus sign.
             Case{"某歌手 - 某歌曲", "%E6%9F%90%E6%AD%8C%E6%89%8B+-+%E6%9F%90%E6%AD%8C%E6%9B%B2"},
             Case{"AZaz09@!$'()*-._", "AZaz09@!$'()*-._"},
             Case{"a b~c/d?&=%+,;:#\"<>", "a+b%7Ec%2Fd%3F%26%3D%25%2B%2C%3B%3A%23%22%3C%3E"},
             Case{"\xff\x01", "%FF%01"},
             Case{"", ""},
         }) {
        EXPECT_EQ(UrlEncode(c.in), c.out) << c.in;
    }
}

TEST(ServiceUrls, OrderAddressesCarryEncodedValuesOnly) {
    setenv("CELDOMO_RING_SERVICE", "ring.example.test:8080/", 1);
    EXPECT_EQ(
        OrderPageUrl("12345", "某歌手", "某歌曲", "300000"),
        "http://ring.example.test:8080/daring/order/order.aspx?rid=12345&rname="
        "%E6%9F%90%E6%AD%8C%E6%89%8B+-+%E6%9F%90%E6%AD%8C%E6%9B%B2&kid=0&size=300000&aid=101");
    // With no singer, rname is the song alone, without a dash. This page carries aid=106 where the
    // order page carries 101.
    EXPECT_EQ(MatchOrderUrl("123", "", "Song", 7),
              "http://ring.example.test:8080/daring/order/matchOrder.aspx?rid=123&rname=Song&kid=0"
              "&size=7&aid=106");
    // A reply cannot add parameters to the address.
    EXPECT_EQ(OrderPageUrl("1&aid=999#x", "", "", "0"),
              "http://ring.example.test:8080/daring/order/order.aspx?rid=1%26aid%3D999%23x&rname="
              "&kid=0&size=0&aid=101");
    // A base that already names its scheme keeps it, so https is not replaced by http.
    setenv("CELDOMO_RING_SERVICE", "https://secure.example.test", 1);
    EXPECT_EQ(HotListUrl(), "https://secure.example.test/DaRingService/Search.aspx?sid=1");
    // Without its own variable the upload address falls back to the ring service's base. A value
    // inherited from the environment would hide that.
    unsetenv("CELDOMO_UPLOAD_SERVICE");
    EXPECT_EQ(UploadUrl(), "https://secure.example.test/ringupload/upload.asp");
    unsetenv("CELDOMO_RING_SERVICE");
    EXPECT_EQ(RingServiceBase(), kDefaultRingService);
}

TEST(RingDisplayName, JoinsWithADashOnlyWhenBothAreGiven) {
    EXPECT_EQ(RingDisplayName("A", "B"), "A - B");
    EXPECT_EQ(RingDisplayName("", "B"), "B");
    EXPECT_EQ(RingDisplayName("A", ""), "A");
}

TEST(ParseRingList, SkipsShortLinesAndIgnoresExtraFields) {
    const std::string reply =
        "123;某歌曲;某歌手;5;300000;1\r\n"
        "a;b;c;d;e\n"                 // five fields: skipped
        "8;s;t;9;100;0;extra;more\n"  // eight fields: six used
        "\n"
        "x;;;notnum;12abc;2\n"  // numbers fall back to their defaults
        "y; s ;t;-4;+17;-1";    // no trailing newline; spaces are not separators
    // Six lines go in and four items come out: the five-field line and the blank one are dropped.
    // The count is asserted because the indexing below relies on it.
    const auto items = ParseRingList(reply);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].RingID, "123");
    EXPECT_EQ(items[0].Song, "某歌曲");
    EXPECT_EQ(items[0].Singer, "某歌手");
    EXPECT_EQ(items[0].Size, 300000);
    EXPECT_EQ(items[0].IsNew, 1);
    EXPECT_EQ(items[1].RingID, "8");
    EXPECT_EQ(items[1].Extra, 9);
    EXPECT_EQ(items[1].IsNew, 0);
    // Field four, "notnum", gives 5 and field five, "12abc", gives 0 rather than 12: a number with
    // trailing letters is rejected whole. The final 2 is not kept as it stands but reads as 1.
    EXPECT_EQ(items[2].Extra, 5);
    EXPECT_EQ(items[2].Size, 0);
    EXPECT_EQ(items[2].IsNew, 1);
    EXPECT_EQ(items[3].Song, " s ");
    EXPECT_EQ(items[3].Extra, -4);
    // A leading plus sign is accepted, so "+17" reads as 17.
    EXPECT_EQ(items[3].Size, 17);
    EXPECT_TRUE(ParseRingList("").empty());
}

TEST(ParseRingList, SurvivesHugeLinesAndBinaryGarbage) {
    std::string reply(100000, 'x');
    reply += ";a;b;1;2;3\n";
    // 37 is odd, so every 256 steps run through all byte values, NUL, newline and semicolon among
    // them.
    for (int i = 0; i < 5000; ++i) reply += static_cast<char>(i * 37 % 256);
    const auto items = ParseRingList(reply);
    ASSERT_GE(items.size(), 1u);
    EXPECT_EQ(items[0].RingID.size(), 100000u);
}

TEST(ParseRingList, ManyLinesWithoutSeparatorsParseInOnePass) {
    // As large as the biggest reply the client keeps, two million lines of one byte: a parser
    // that looks past each line's end for a separator never finishes.
    std::string reply;
    for (int i = 0; i < 2000000; ++i) reply += "x\n";
    reply += "7;s;t;5;9;1\n";
    const auto items = ParseRingList(reply);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].RingID, "7");
    EXPECT_EQ(items[0].Size, 9);
}

TEST(MD5, MatchesTheReferenceSuite) {
    struct Case {
        // Owns its text, because the 80-digit case is a concatenated temporary that a plain
        // pointer would outlive.
        std::string in;
        const char* digest;
    };
    for (const Case& c : {
             Case{"", "d41d8cd98f00b204e9800998ecf8427e"},
             Case{"a", "0cc175b9c0f1b6a831c399e269772661"},
             Case{"abc", "900150983cd24fb0d6963f7d28e17f72"},
             Case{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
             Case{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
             Case{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                  "d174ab98d277d9f5a5611c2c9f419d9f"},
             Case{std::string("1234567890") + "1234567890" + "1234567890" + "1234567890" +
                      "1234567890" + "1234567890" + "1234567890" + "1234567890",
                  "57edf4a22be3c955ac49da2e2107b67a"},
         }) {
        // A fresh object per case, since Update accumulates. For the 80-digit input the tenth
        // piece covers bytes 63 to 69 and so straddles the 64-byte block boundary; the empty input
        // reaches HexDigest with no Update at all.
        TMD5 md5;
        // Fed in uneven pieces so the block buffering is exercised.
        for (size_t i = 0; i < c.in.size(); i += 7)
            md5.Update(c.in.data() + i, std::min<size_t>(7, c.in.size() - i));
        EXPECT_EQ(md5.HexDigest(), c.digest) << c.in;
    }
}

TEST(MD5File, AgreesWithMd5sumAndHonoursAbort) {
    test::TTempDir dir;
    const std::string name = dir.File("ring.bin");
    // 49485 bytes, which is 13 more than a multiple of 64, so the last block is partial.
    std::vector<uint8_t> bytes(4096 * 12 + 333);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    test::WriteAll(name, bytes);
    std::string out;
    ASSERT_EQ(test::RunProgram({"md5sum", name}, &out), 0);
    // md5sum prints 32 hex digits followed by the file name; only the digits are compared.
    EXPECT_EQ(MD5File(name), out.substr(0, 32));
    // Raised before the call, so a readable file still yields kZeroDigest. A missing file gives
    // the same value, so the result alone does not tell the two apart.
    std::atomic<bool> abort{true};
    EXPECT_EQ(MD5File(name, &abort), kZeroDigest);
    EXPECT_EQ(MD5File(dir.File("missing")), kZeroDigest);
}
