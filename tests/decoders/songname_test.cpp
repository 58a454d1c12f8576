#include <gtest/gtest.h>

#include <string>

#include "decoders/uSongName.h"
#include "platform/uCodePage.h"

using namespace celdomo;

namespace {

struct TSplitCase {
    const char* name;
    const char* singer;
    const char* song;
};

std::string Gbk(const std::string& utf8) {
    auto gbk = Utf8ToGbk(utf8);
    EXPECT_TRUE(gbk.has_value()) << utf8;
    return gbk.value_or("");
}

}  // namespace

TEST(SplitSongName, SplitsSingerAndSongAndDropsDecoration) {
    const TSplitCase cases[] = {
        {"刘德华 - 忘情水.mp3", "刘德华", "忘情水"},
        // "歌曲" inside a short part marks it as decoration, so this one keeps a single part
        {"某歌手 - 某歌曲.mp3", "", "某歌手 - 某歌曲"},
        {"Vud Razi - Rice Field.mp3", "Vud Razi", "Rice Field"},
        {"01.刘德华-忘情水(remix).mp3", "刘德华", "忘情水"},
        {"/music/刘德华 - 忘情水.mp3", "刘德华", "忘情水"},  // the folder is not part of it
        // noise parts drop out and the next part moves up
        {"刘德华-串烧-忘情水.mp3", "刘德华", "忘情水"},
        {"Singer - remix - Title.mp3", "Singer", "Title"},
        {"TV-刘德华-忘情水.wma", "刘德华", "忘情水"},
        {"复件 刘德华 - 忘情水.mp3", "刘德华", "忘情水"},
        {"刘德华-经典老歌-忘情水.mp3", "刘德华", "忘情水"},
        {"张三-张三-歌名.mp3", "张三", "歌名"},  // a repeated part is dropped
        // numbers: two digits are a track number, four are a year and stay
        {"2008-刘德华-忘情水.mp3", "2008", "刘德华"},
        {"01.02 - Song Name.mp3", "01.02", "Song Name"},
        // brackets and separators
        {"[Live]刘德华_忘情水.mp3", "刘德华", "忘情水"},
        {"刘德华《忘情水》.mp3", "刘德华", "忘情水"},
        {"刘德华（现场版）、忘情水.mp3", "刘德华", "忘情水"},
        {"Singer (Title.mp3", "Singer", "Title"},  // unclosed: only the bracket goes
        {"Ab-[乚歌手]Cd.mp3", "Ab", "Cd"},         // 乚 ends in the byte of ']'
        // Latin details
        {"The  Band - Song.mp3", "The Band", "Song"},
        {"Don’t Stop - Queen.mp3", "Don't Stop", "Queen"},
        {"Hey!! - Jude.mp3", "Hey!", "Jude"},
        {"Sing*er - Ti?tle.mp3", "Singer", "Title"},
        {"周杰伦-K歌之王.mp3", "周杰伦", "K歌之王"},  // a letter inside a Chinese title
        {"刘德华abc.mp3", "刘德华", "abc"},
        // a second extension-like tail of four bytes is dropped
        {"Ab-Cd.xyz.wav", "Ab", "Cd"},
        // control characters are skipped
        {"刘德华\x01-\x1f忘情水.mp3", "刘德华", "忘情水"},
        // fewer than two parts: the whole name is the song
        {"忘情水.mp3", "", "忘情水"},
        {"忘情水2.mp3", "", "忘情水2"},
        {"remix.mp3", "", "remix"},
        {"刘德华-二十个汉字二十个汉字二十个汉字二十个汉字二十个汉.mp3", "",
         "刘德华-二十个汉字二十个汉字二十个汉字二十个汉字二十个汉"},
        {"", "", ""},
        {".mp3", "", ""},
        // a character GBK cannot hold keeps the whole name
        {"가수 - 노래.mp3", "", "가수 - 노래"},
        {"Singer - Song 😀.mp3", "", "Singer - Song 😀"},
    };
    for (const TSplitCase& c : cases) {
        std::string singer = "stale", song = "stale";
        SplitSongName(c.name, singer, song);
        EXPECT_EQ(singer, c.singer) << c.name;
        EXPECT_EQ(song, c.song) << c.name;
    }
}

TEST(SplitSongName, LongAndBrokenNamesFallBackWithoutReadingPastTheName) {
    struct TCase {
        std::string name;
        std::string singer;
        std::string song;
    };
    const std::string xs(300, 'x');
    const std::string as(1000, 'a');
    std::string wide;
    for (int i = 0; i < 500; ++i) wide += "歌";
    const TCase cases[] = {
        // only the first 255 bytes are parsed: the title after the long part is never seen
        {"刘德华-" + xs + "-忘情水.mp3", "", "刘德华-" + xs + "-忘情水"},
        {"刘德华 - " + as + ".mp3", "", "刘德华 - " + as},
        // cut in the middle of a character: the half character is skipped
        {"AB - CDE" + wide + ".mp3", "AB", "CDE"},
        // invalid UTF-8 is kept as given
        {"\xff\xfe - abc.mp3", "", "\xff\xfe - abc"},
        {"\xc3\x28-\xed\xa0\x80.mp3", "", "\xc3\x28-\xed\xa0\x80"},
    };
    for (const TCase& c : cases) {
        std::string singer, song;
        SplitSongName(c.name, singer, song);
        EXPECT_EQ(singer, c.singer) << c.name.substr(0, 40);
        EXPECT_EQ(song, c.song) << c.name.substr(0, 40);
    }
}

TEST(ParseSongName, KeepsAtMostFourPartsAndStopsAtTheFifth) {
    const TSongNameParts parts = ParseSongName("Aa-Bb-Cc-Dd-Ee-Ff");
    ASSERT_EQ(parts.PartCount, 4);
    EXPECT_EQ(parts.Parts[0], "Aa");
    EXPECT_EQ(parts.Parts[1], "Bb");
    EXPECT_EQ(parts.Parts[2], "Cc");
    EXPECT_EQ(parts.Parts[3], "Dd");
}

TEST(ParseSongName, ReadsGbkBytesAndStopsAtAZeroByte) {
    struct TCase {
        std::string gbk;
        std::vector<std::string> parts;  // UTF-8
    };
    const TCase cases[] = {
        {Gbk("刘德华-忘情水.wma"), {"刘德华", "忘情水"}},
        {std::string("Ab-Cd\0-Ef", 9), {"Ab", "Cd"}},
        {Gbk("刘德华") + "\xb3", {"刘德华"}},  // half a character at the end
        {Gbk("Ab€€-Cd"), {"Ab€€", "Cd"}},      // the single-byte euro sign is kept
        {Gbk("€€-Cd"), {"Cd"}},  // a part that starts as a number part and stays short
        {Gbk("1999, 2000"), {"1999", "2000"}},
        {Gbk("1999 2000"), {}},          // a space between digits goes on: nine digits are no year
        {Gbk("12345678-abc"), {"abc"}},  // eight digits are not a year
    };
    for (const TCase& c : cases) {
        const TSongNameParts parts = ParseSongName(c.gbk);
        ASSERT_EQ(parts.PartCount, static_cast<int>(c.parts.size())) << c.gbk;
        for (size_t k = 0; k < c.parts.size(); ++k) {
            EXPECT_EQ(parts.Parts[k], Gbk(c.parts[k])) << c.gbk;
        }
    }
}

TEST(IsNoisePart, LengthLimitsDependOnTheKind) {
    const TSongNameParts none;
    struct TCase {
        std::string part;
        TPartKind kind;
        bool noise;
    };
    const TCase cases[] = {
        {"123", pkDigit, true},
        {"1234", pkDigit, false},
        {"1234567", pkDigit, false},
        {"12345678", pkDigit, true},
        {std::string(59, 'a'), pkLatin, false},
        {std::string(60, 'a'), pkLatin, true},
        {Gbk("歌手歌手歌手歌手歌手歌手歌手歌手歌手一"), pkDoubleByte, false},   // 38 bytes
        {Gbk("歌手歌手歌手歌手歌手歌手歌手歌手歌手歌手"), pkDoubleByte, true},  // 40 bytes
        {Gbk("典藏版"), pkDoubleByte, true},
        {Gbk("我的音乐之声"), pkDoubleByte, false},  // words count in parts of 8 bytes or less
        {Gbk("音乐之声"), pkDoubleByte, true},
        {"Remix", pkLatin, false},  // case-sensitive
        {"remixes", pkLatin, true},
        {"DJ", pkLatin, false},
        {"dj", pkLatin, true},
        {"Tracker", pkLatin, true},
        {"TVs", pkLatin, false},  // exact words only match exactly
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(IsNoisePart(c.part, c.kind, none), c.noise) << c.part;
    }
}
