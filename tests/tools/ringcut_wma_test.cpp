// ringcut on WMA songs made by ffmpeg: the ring's samples are ffmpeg's own decode of the song.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "platform/uGlobalFunc.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

std::vector<int16_t> Samples(const std::vector<uint8_t>& Bytes, size_t From) {
    std::vector<int16_t> s(Bytes.size() > From ? (Bytes.size() - From) / 2 : 0);
    if (!s.empty()) std::memcpy(s.data(), Bytes.data() + From, s.size() * 2);
    return s;
}

// First media-object time (ms) of each ASF packet holding the start of one, by ffprobe.
std::vector<int64_t> PacketTimes(const std::string& File) {
    std::string out;
    RunProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                "packet=pts,pos", "-of", "csv=p=0", File},
               &out);
    std::map<long long, long long> first;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        long long pts = 0, pos = 0;
        if (std::sscanf(line.c_str(), "%lld,%lld", &pts, &pos) == 2) first.emplace(pos, pts);
    }
    std::vector<int64_t> times;
    for (const auto& [pos, pts] : first) times.push_back(pts);
    return times;
}

}  // namespace

TEST(RingcutWma, CutsWmaSongsAsFfmpegDecodesThem) {
    if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "needs ffmpeg";
    TTempDir dir;
    struct TCase {
        std::string codec;
        int rate;
        int channels;
    };
    for (const TCase& c : {TCase{"wmav2", 44100, 2}, TCase{"wmav1", 22050, 1}}) {
        SCOPED_TRACE(c.codec);
        const std::string song = dir.File(c.codec + ".wma");
        ASSERT_EQ(
            RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=523:sample_rate=" + std::to_string(c.rate) + ":duration=3",
                        "-ac", std::to_string(c.channels), "-c:a", c.codec, song}),
            0);
        const std::string raw = dir.File(c.codec + ".raw");
        ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", song, "-f", "s16le", raw}), 0);
        const std::vector<int16_t> reference = Samples(ReadAll(raw), 0);
        ASSERT_GT(reference.size(), 2u * static_cast<size_t>(c.rate * c.channels));

        std::string info;
        ASSERT_EQ(RunProgram({AppFolder() + "ringcut", "--info", song}, &info), 0) << info;
        EXPECT_NE(info.find("type=wma\n"), std::string::npos) << info;
        EXPECT_NE(info.find("sample_rate=" + std::to_string(c.rate) + "\n"), std::string::npos);
        EXPECT_NE(info.find("channels=" + std::to_string(c.channels) + "\n"), std::string::npos);

        // The whole song: the ring holds exactly ffmpeg's samples, as long as the song's length.
        const std::string whole = dir.File("whole.wav");
        std::string output;
        ASSERT_EQ(RunProgram({AppFolder() + "ringcut", song, whole}, &output), 0) << output;
        const std::vector<int16_t> ring = Samples(ReadAll(whole), 44);
        ASSERT_GT(ring.size(), reference.size() * 9 / 10);
        ASSERT_LE(ring.size(), reference.size());
        EXPECT_TRUE(std::equal(ring.begin(), ring.end(), reference.begin()));

        // A section starts at the packet the seek lands on (the last one starting at or
        // before the start); after the first blocks, which decode from a fresh state, it is
        // ffmpeg's decode from that time on.
        const std::string part = dir.File("part.wav");
        ASSERT_EQ(
            RunProgram({AppFolder() + "ringcut", "--start", "1000", "--end", "2000", song, part},
                       &output),
            0)
            << output;
        const std::vector<int16_t> section = Samples(ReadAll(part), 44);
        EXPECT_EQ(section.size(), static_cast<size_t>((c.rate + 1) * c.channels));
        int64_t landing = 0;
        for (int64_t t : PacketTimes(song)) {
            if (t <= 1000) landing = std::max(landing, t);
        }
        EXPECT_GT(landing, 700);
        const size_t warmUp = 2 * 2048 * c.channels;
        ASSERT_GT(section.size(), warmUp + 1000);
        const int64_t near = landing * c.rate / 1000 * c.channels;
        bool found = false;
        for (int64_t shift = -4096 * c.channels; shift <= 4096 * c.channels && !found;
             shift += c.channels) {
            const int64_t at = near + shift + static_cast<int64_t>(warmUp);
            if (at < 0 || at + static_cast<int64_t>(section.size() - warmUp) >
                              static_cast<int64_t>(reference.size())) {
                continue;
            }
            found = std::equal(section.begin() + static_cast<ptrdiff_t>(warmUp), section.end(),
                               reference.begin() + at);
        }
        EXPECT_TRUE(found);
    }
}

// At 192 kbit/s and above the decoder's first reads deliver nothing while it fills up; that
// is no end of the song: the ring holds the whole section.
TEST(RingcutWma, HighBitRatesGiveTheWholeSection) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
    TTempDir dir;
    struct TCase {
        std::string Codec, Rate;
        int Channels;
    };
    const TCase cases[] = {{"wmav2", "192k", 2},
                           {"wmav2", "320k", 2},
                           {"wmav2", "192k", 1},
                           {"wmav1", "192k", 2},
                           {"wmav2", "160k", 2}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Codec + " " + c.Rate + " " + std::to_string(c.Channels));
        const std::string song = dir.File("song.wma");
        ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "sine=frequency=523:sample_rate=44100:duration=8", "-ac",
                              std::to_string(c.Channels), "-c:a", c.Codec, "-b:a", c.Rate, song}),
                  0);
        const std::string ring = dir.File("ring.wav");
        std::string output;
        ASSERT_EQ(RunProgram({AppFolder() + "ringcut", "--end", "5000", song, ring}, &output), 0)
            << output;
        EXPECT_EQ(ReadAll(ring).size(), 44u + (5u * 44100 + 1) * 2 * c.Channels);
    }
}
