// ringcut opens each song once: the decoder that the choice opened writes the ring.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

#include "platform/uGlobalFunc.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

// Counts the opens of one file while it lives.
class TOpenCounter {
public:
    explicit TOpenCounter(const std::string& FileName)
        : FFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // Identical events in a row are told as one: the reads and closes between two opens
        // keep them apart.
        if (FFd >= 0) {
            FWatch = inotify_add_watch(FFd, FileName.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE);
        }
    }
    ~TOpenCounter() {
        if (FFd >= 0) close(FFd);
    }
    TOpenCounter(const TOpenCounter&) = delete;
    TOpenCounter& operator=(const TOpenCounter&) = delete;

    bool Watching() const { return FWatch >= 0; }
    // The opens since the last call.
    int Opens() {
        int opens = 0;
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = read(FFd, buf, sizeof buf);
            if (n <= 0) return opens;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if ((e->mask & IN_OPEN) != 0) ++opens;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

private:
    int FFd;
    int FWatch = -1;
};

}  // namespace

// Every family that reads a file: WAV, MPEG (its frame index is built when it opens), WMA
// and an add-in family (FLAC). Where the family seeks to the very sample, the ring of a
// section is the same bytes as that part of the whole song's ring: the decoder the choice
// opened seeks as a fresh one does.
TEST(RingcutOpen, OpensTheSongOnceForEveryFamily) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
    TTempDir dir;
    const std::string wav = dir.File("song.wav");
    WriteWav(wav, MakeTone(44100, 2, 16, 44100 * 4, 0.4));
    struct TCase {
        const char* Name;
        std::vector<std::string> Encode;  // ffmpeg's arguments after the input
        // The extension names the family: the choice opens nothing else first.
        bool ByExtension;
        // The family seeks to the very sample.
        bool ExactSeek;
    };
    const TCase cases[] = {
        {"song.wav", {}, true, true},
        {"song.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, true, true},
        {"song.wma", {"-c:a", "wmav2", "-b:a", "128k"}, true, true},
        {"song.flac", {"-c:a", "flac"}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string song = dir.File(c.Name);
        if (!c.Encode.empty()) {
            std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-i", wav};
            args.insert(args.end(), c.Encode.begin(), c.Encode.end());
            args.push_back(song);
            ASSERT_EQ(RunProgram(args), 0);
        }
        TOpenCounter counter(song);
        ASSERT_TRUE(counter.Watching()) << std::strerror(errno);
        const std::string whole = dir.File("whole.wav");
        const std::string part = dir.File("part.wav");
        // The decoder choice alone (a section past the song's end: nothing is cut): the
        // decoders that refuse the song open it too.
        std::string output;
        ASSERT_EQ(RunProgram({AppFolder() + "ringcut", "--start", "2000000000", song,
                              dir.File("none.wav")},
                             &output),
                  4)
            << output;
        const int choiceOpens = counter.Opens();
        if (c.ByExtension) {
            EXPECT_EQ(choiceOpens, 1);
        }
        ASSERT_EQ(RunProgram({AppFolder() + "ringcut", song, whole}, &output), 0) << output;
        EXPECT_EQ(counter.Opens(), choiceOpens);
        ASSERT_EQ(
            RunProgram({AppFolder() + "ringcut", "--start", "1000", "--end", "2000", song, part},
                       &output),
            0)
            << output;
        EXPECT_EQ(counter.Opens(), choiceOpens);

        const std::vector<uint8_t> w = ReadAll(whole);
        const std::vector<uint8_t> p = ReadAll(part);
        ASSERT_EQ(p.size(), 44u + 176400 + 4);
        if (!c.ExactSeek) continue;
        // The section [1000, 2000) ms begins 176400 bytes into the song.
        ASSERT_GE(w.size(), 44u + 176400 + p.size() - 44);
        EXPECT_EQ(0, std::memcmp(p.data() + 44, w.data() + 44 + 176400, p.size() - 44));
    }
}
