/*
 * Checks how a song is handed to a running player over a Unix socket: the framing of messages, the
 * choice of socket folder, the text encodings taken and the errors a sender reports. A message is
 * an 8-byte header, dwData and then the byte count, followed by the block itself. Tests that
 * deliver a message open a listener first, send, and then call ReceiveAll, whose messages are
 * turned back into UTF-8 paths by SongsIn or SongToOpen. The socket path depends on the
 * environment, so tests that resolve it first point the variables at temporary folders.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/ZNCmdStream.h"
#include "link/uCopyData.h"
#include "platform/uCodePage.h"
#include "platform/uGlobalFunc.h"
#include "platform/uInstanceBlock.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;

namespace {

// A listening socket standing in for the main window's server.
class TTestListener {
public:
    // Binds and listens at once, so a client can connect, write and close before ReceiveAll
    // accepts. The kernel keeps the waiting connection and its bytes, which lets a test send and
    // then receive on the same thread.
    explicit TTestListener(const std::string& path) : FPath(path) {
        FFd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies one byte less than the field holds; the zeroed struct supplies the terminator.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // bind fails on a path that already exists, even when it is only a leftover socket file.
        unlink(path.c_str());
        if (bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(FFd, 4) != 0) {
            ADD_FAILURE() << "cannot listen at " << path << ": " << std::strerror(errno);
        }
        // bind creates the file with a mode that depends on the umask, so the owner-only mode is
        // set afterwards.
        chmod(path.c_str(), 0600);
    }
    // Closing a Unix socket leaves its file behind. With the unlink, a later sender finds no path
    // at all, which the tests for an ended program count on.
    ~TTestListener() {
        close(FFd);
        unlink(FPath.c_str());
    }
    // Accepts one connection and reads it to its end, framing what arrives.
    // Nothing within 5 s (the message went elsewhere) gives no messages.
    std::vector<TCopyDataMessage> ReceiveAll(bool* sameUser = nullptr) {
        pollfd waiting{FFd, POLLIN, 0};
        // A timeout returns 0 and an error -1; both end as an empty list, which the callers' size
        // checks then report.
        if (poll(&waiting, 1, 5000) != 1) return {};
        const int conn = accept(FFd, nullptr, nullptr);
        if (conn < 0) return {};
        if (sameUser != nullptr) *sameUser = IsSameUserPeer(conn);
        TCopyDataReader reader;
        std::vector<TCopyDataMessage> messages;
        // Seven bytes is one less than the message header, so even a header never arrives in one
        // read.
        char buf[7];  // small on purpose: messages arrive in pieces
        ssize_t n;
        // Ends when the sender closes its side. A sender that kept the connection open would block
        // here, because the 5 s limit covers only the wait for a connection.
        while ((n = read(conn, buf, sizeof buf)) > 0) {
            EXPECT_TRUE(reader.Feed(buf, static_cast<size_t>(n)));
            while (auto m = reader.Next()) messages.push_back(std::move(*m));
        }
        close(conn);
        return messages;
    }

private:
    std::string FPath;
    int FFd = -1;
};

// The song paths the main window would open from a message.
std::vector<std::string> SongsIn(const TCopyDataMessage& m) {
    std::vector<std::string> out;
    // Reads StreamSize() bytes rather than the whole block, as dwData may announce fewer.
    for (const std::string& gbk : ReadCmdStrings(m.Data.data(), m.StreamSize())) {
        // Text that cannot be converted stays in the list as a marker, so a comparison fails
        // visibly instead of coming out one entry short.
        out.push_back(GbkToUtf8(gbk).value_or("<not GBK>"));
    }
    return out;
}

}  // namespace

TEST(CopyDataReader, FramesMessagesWhateverPiecesTheyArriveIn) {
    std::vector<uint8_t> wire = EncodeCopyData(3, "abc", 3);
    // An empty block is still a message: its 8 header bytes alone must come out of Next().
    const std::vector<uint8_t> second = EncodeCopyData(99, "", 0);
    wire.insert(wire.end(), second.begin(), second.end());
    EXPECT_EQ(wire.size(), 8u + 3u + 8u);
    EXPECT_EQ(wire[0], 3);
    EXPECT_EQ(wire[4], 3);

    // A piece of 1 splits every field. With 5, bytes 10 to 14 carry the final 'c' of the first
    // message and four header bytes of the second. The full 19 bytes bring both messages in one
    // Feed, which is why Next() is called in a loop.
    for (size_t piece : {size_t{1}, size_t{5}, wire.size()}) {
        TCopyDataReader reader;
        std::vector<TCopyDataMessage> got;
        for (size_t at = 0; at < wire.size(); at += piece) {
            // The last piece may be shorter: with pieces of 5, only 4 bytes are left at offset 15.
            ASSERT_TRUE(reader.Feed(wire.data() + at, std::min(piece, wire.size() - at)));
            while (auto m = reader.Next()) got.push_back(std::move(*m));
        }
        ASSERT_EQ(got.size(), 2u) << piece;
        EXPECT_EQ(got[0].dwData, 3u);
        EXPECT_EQ(got[0].Data, (std::vector<uint8_t>{'a', 'b', 'c'}));
        EXPECT_EQ(got[1].dwData, 99u);
        EXPECT_TRUE(got[1].Data.empty());
    }
}

TEST(CopyDataReader, NeverBelievesTheByteCountPastTheBlock) {
    TCopyDataMessage m;
    m.Data = {5, 'h', 'e', 'l', 'l', 'o'};
    m.dwData = 1000;  // more than was sent
    // The stream size is the smaller of dwData and the block: min(1000, 6) = 6, a length byte of 5
    // and the five letters of "hello".
    EXPECT_EQ(m.StreamSize(), 6u);
    EXPECT_EQ(ReadCmdStrings(m.Data.data(), m.StreamSize()), std::vector<std::string>{"hello"});
    m.dwData = 3;  // less: only that much is the stream
    EXPECT_EQ(m.StreamSize(), 3u);
    // Three bytes are the length 5, 'h' and 'e'. The string is cut short, so it is dropped rather
    // than returned in part.
    EXPECT_TRUE(ReadCmdStrings(m.Data.data(), m.StreamSize()).empty());
}

TEST(CopyDataReader, RefusesAnOversizedAnnouncement) {
    uint8_t header[8] = {0, 0, 0, 0, 0, 0, 0, 0x10};  // cbData = 256 MiB
    TCopyDataReader reader;
    // The header alone is enough to refuse; no byte of the block has been sent yet.
    EXPECT_FALSE(reader.Feed(header, sizeof header));
    EXPECT_TRUE(reader.Failed());
    EXPECT_FALSE(reader.Next().has_value());
    const std::vector<uint8_t> fine = EncodeCopyData(1, "x", 1);
    EXPECT_FALSE(reader.Feed(fine.data(), fine.size()));  // the connection is done with
}

namespace {

// Every candidate folder of the sockets lives in test folders: the real ones of this user are
// never touched.
struct TSocketPlaces {
    // Order matters here: Shared and Cache are built from Tmp and Home, and the variables below
    // point into these folders. Members are destroyed in reverse, so the folders outlive the
    // variables that name them.
    test::TTempDir Runtime, Tmp, Home;
    std::string Shared = Tmp.File("celdomo-" + std::to_string(getuid()));
    std::string Cache = Home.File("cache/celdomo/sockets");
    test::TScopedEnv TmpDir{"TMPDIR", Tmp.Path().c_str()};
    test::TScopedEnv CacheHome{"XDG_CACHE_HOME", Home.File("cache").c_str()};
    test::TScopedEnv Name{"CELDOMO_INSTANCE_NAME", nullptr};
};

// Uses lstat, so a symbolic link reports its own mode and not its target's. A missing path gives
// 0, which lets a before-and-after comparison also show that nothing was created.
mode_t ModeOf(const std::string& Path) {
    struct stat st {};
    return lstat(Path.c_str(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace

// Each case spoils one or more candidate folders and names the one that must be used instead. The
// order is the runtime folder, then the shared one under TMPDIR, then the one under the cache
// folder.
TEST(CopyDataSocket, LivesInAFolderOnlyThisUserCouldHaveMade) {
    struct TCase {
        const char* what;
        bool runtime;  // XDG_RUNTIME_DIR set to the test's runtime folder
        std::function<void(TSocketPlaces&)> prepare;
        std::string TSocketPlaces::*expected;  // nullptr: the runtime folder
    };
    const TCase cases[] = {
        {"the private runtime folder", true, [](TSocketPlaces&) {}, nullptr},
        {"a runtime folder open to others", true,
         [](TSocketPlaces& p) { chmod(p.Runtime.Path().c_str(), 0755); }, &TSocketPlaces::Shared},
        {"a runtime folder of another user", true,
         [](TSocketPlaces& p) { ASSERT_EQ(chown(p.Runtime.Path().c_str(), 12345, -1), 0); },
         &TSocketPlaces::Shared},
        {"no runtime folder", false, [](TSocketPlaces&) {}, &TSocketPlaces::Shared},
        {"the shared folder made first by another user", false,
         [](TSocketPlaces& p) {
             ASSERT_EQ(mkdir(p.Shared.c_str(), 0700), 0);
             // Giving a folder to another user needs the privilege to do so, normally root;
             // without it this assertion fails. The -1 leaves the group alone.
             ASSERT_EQ(chown(p.Shared.c_str(), 12345, -1), 0);
         },
         &TSocketPlaces::Cache},
        {"a symbolic link planted as the shared folder", false,
         [](TSocketPlaces& p) { ASSERT_EQ(symlink(p.Home.Path().c_str(), p.Shared.c_str()), 0); },
         &TSocketPlaces::Cache},
        {"a shared folder of ours opened to others", false,
         [](TSocketPlaces& p) {
             ASSERT_EQ(mkdir(p.Shared.c_str(), 0700), 0);
             // mkdir's mode is cut down by the umask, so 0777 has to be set separately.
             chmod(p.Shared.c_str(), 0777);
         },
         &TSocketPlaces::Cache},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TSocketPlaces places;
        // Starts from a private folder whatever the umask; prepare then loosens it or gives it
        // away where the case asks for that.
        chmod(places.Runtime.Path().c_str(), 0700);
        chmod(places.Home.Path().c_str(), 0700);
        test::TScopedEnv runtime("XDG_RUNTIME_DIR",
                                 c.runtime ? places.Runtime.Path().c_str() : nullptr);
        c.prepare(places);
        // Taken after prepare but before the first path lookup, because the lookup itself may
        // create the shared folder.
        const mode_t shared = ModeOf(places.Shared);
        const std::string folder =
            c.expected == nullptr ? places.Runtime.Path() : places.*c.expected;
        // Stops the test on a wrong path, before a listener is bound there.
        ASSERT_EQ(CopyDataSocketPath(), folder + "/celdomo.sock");
        EXPECT_EQ(InstanceSocketPath(kDefaultInstanceName), folder + "/celdomo-instance.sock");
        // In the case without a runtime folder nothing was prepared, so this also checks the mode
        // of a folder the lookup made itself.
        EXPECT_EQ(ModeOf(folder) & 0777, 0700u);
        if (c.expected != &TSocketPlaces::Shared) {
            // A rejected folder is not repaired: one opened to 0777 must still be 0777, and one
            // that did not exist must still be missing (0 on both sides).
            EXPECT_EQ(ModeOf(places.Shared), shared);  // passed over, left as it was
        }

        // The program's side works from there: the main player's message arrives.
        TTestListener listener(CopyDataSocketPath());
        std::string error;
        ASSERT_TRUE(SendOpenSong("/歌.mp3", CopyDataSocketPath(), &error)) << error;
        const std::vector<TCopyDataMessage> got = listener.ReceiveAll();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(SongsIn(got[0]), std::vector<std::string>{"/歌.mp3"});
        // So the folder can be removed.
        EXPECT_EQ(chown(places.Runtime.Path().c_str(), getuid(), -1), 0);
    }
}

// A copy started with another name must not take over the sockets of the first, and the end
// of one leaves the other reachable.
TEST(CopyDataSocket, EachInstanceNameHasSocketsOfItsOwn) {
    TSocketPlaces places;
    chmod(places.Runtime.Path().c_str(), 0700);
    test::TScopedEnv runtime("XDG_RUNTIME_DIR", places.Runtime.Path().c_str());
    const std::string folder = places.Runtime.Path();
    // The name "instance" is the awkward one: simply appended to "celdomo-", it would give its
    // message socket the same path as the default copy's instance socket.
    const std::vector<std::string> paths = {
        CopyDataSocketPath(kDefaultInstanceName),
        InstanceSocketPath(kDefaultInstanceName),
        CopyDataSocketPath("instance"),
        InstanceSocketPath("instance"),
        CopyDataSocketPath("copy-2"),
        InstanceSocketPath("copy-2"),
    };
    EXPECT_EQ(paths[0], folder + "/celdomo.sock");  // what the main player already reaches
    EXPECT_EQ(paths[1], folder + "/celdomo-instance.sock");
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(paths[i].rfind(folder + "/", 0), 0u) << paths[i];
        for (size_t j = i + 1; j < paths.size(); ++j) EXPECT_NE(paths[i], paths[j]);
    }
    // A name holding a slash could lead out of the folder, so it gives an empty path instead of a
    // socket elsewhere.
    EXPECT_EQ(CopyDataSocketPath("../x"), "");
    EXPECT_EQ(InstanceSocketPath("a/b"), "");

    const std::string tool = AppFolder() + "zarnu-send";
    // The variable is set only while the tool runs and is inherited by it. The song is named after
    // the instance, so a message that reached the wrong listener shows by its text.
    const auto sendAs = [&](const char* name) {
        test::TScopedEnv as("CELDOMO_INSTANCE_NAME", name);
        return test::RunProgram({tool, std::string("/") + (name ? name : "default") + ".mp3"});
    };
    auto first = std::make_unique<TTestListener>(CopyDataSocketPath(kDefaultInstanceName));
    auto second = std::make_unique<TTestListener>(CopyDataSocketPath("copy-2"));
    ASSERT_EQ(sendAs(nullptr), 0);
    ASSERT_EQ(sendAs("copy-2"), 0);
    const auto songsAt = [](TTestListener& Listener) {
        const std::vector<TCopyDataMessage> got = Listener.ReceiveAll();
        return got.size() == 1 ? SongsIn(got[0]) : std::vector<std::string>{};
    };
    EXPECT_EQ(songsAt(*first), std::vector<std::string>{"/default.mp3"});
    EXPECT_EQ(songsAt(*second), std::vector<std::string>{"/copy-2.mp3"});
    first.reset();  // the default copy ends
    // The second listener is still running, yet the default name must report nobody (1) rather
    // than fall back to it.
    EXPECT_EQ(sendAs(nullptr), 1);
    ASSERT_EQ(sendAs("copy-2"), 0);
    EXPECT_EQ(songsAt(*second), std::vector<std::string>{"/copy-2.mp3"});
    // An unusable name gives 2, apart from the 1 for a program that is not running.
    EXPECT_EQ(sendAs("no/such"), 2);
}

TEST(CopyDataSocket, SendsASongPathAsTheMainPlayerDoes) {
    test::TTempDir dir;
    const std::string socketPath = dir.File("s.sock");
    TTestListener listener(socketPath);
    struct TCase {
        std::string song;
        std::string expected;
    };
    // A relative path is sent as an absolute one, since the receiver may run in another folder.
    const std::string cwd = std::filesystem::current_path().string();
    const TCase cases[] = {
        {"/音乐/刘德华 - 忘情水.mp3", "/音乐/刘德华 - 忘情水.mp3"},
        {"/a b/\"quoted\";x.wav", "/a b/\"quoted\";x.wav"},
        {"relative/song.mp3", cwd + "/relative/song.mp3"},
    };
    for (const TCase& c : cases) {
        std::string error;
        ASSERT_TRUE(SendOpenSong(c.song, socketPath, &error)) << error;
        bool sameUser = false;
        const std::vector<TCopyDataMessage> got = listener.ReceiveAll(&sameUser);
        EXPECT_TRUE(sameUser);
        ASSERT_EQ(got.size(), 1u) << c.song;
        // In the GBK form dwData is the length of the stream, here the whole block.
        EXPECT_EQ(got[0].dwData, got[0].Data.size());
        EXPECT_EQ(SongsIn(got[0]), std::vector<std::string>{c.expected});
    }
}

TEST(CopyDataSocket, TheProgramsOwnHandOverCarriesAnyUtf8Name) {
    test::TTempDir dir;
    const std::string socketPath = dir.File("s.sock");
    TTestListener listener(socketPath);
    const std::string cwd = std::filesystem::current_path().string();
    struct TCase {
        std::string song;
        std::string expected;
    };
    // Names the GBK form cannot carry, such as Hangul and an emoji, beside one it can. The
    // 300-letter name is also beyond the 255 bytes that form allows.
    const TCase cases[] = {
        {"/music/café ñ.mp3", "/music/café ñ.mp3"},
        {"/가수/노래.mp3", "/가수/노래.mp3"},
        {"/song 🎵.mp3", "/song 🎵.mp3"},
        {"/音乐/忘情水.mp3", "/音乐/忘情水.mp3"},
        {"rel/" + std::string(300, 'n') + ".mp3", cwd + "/rel/" + std::string(300, 'n') + ".mp3"},
    };
    for (const TCase& c : cases) {
        std::string error;
        ASSERT_TRUE(SendOpenSongUtf8(c.song, socketPath, &error)) << error;
        const std::vector<TCopyDataMessage> got = listener.ReceiveAll();
        ASSERT_EQ(got.size(), 1u) << c.song;
        EXPECT_EQ(SongToOpen(got[0]), c.expected);
    }
    // The main player's GBK stream still reads as before.
    std::string error;
    ASSERT_TRUE(SendOpenSong("/音乐/忘情水.mp3", socketPath, &error)) << error;
    const std::vector<TCopyDataMessage> got = listener.ReceiveAll();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(SongToOpen(got[0]), "/音乐/忘情水.mp3");

    // 0xff and 0xfe never occur in UTF-8, so the name is refused with an error that says so.
    EXPECT_FALSE(SendOpenSongUtf8("/\xff\xfe.mp3", socketPath, &error));
    EXPECT_NE(error.find("UTF-8"), std::string::npos) << error;
}

TEST(CopyDataMessage, NamesASongOnlyInItsOwnCodePage) {
    const auto message = [](uint32_t dwData, std::string_view Bytes) {
        TCopyDataMessage m;
        m.dwData = dwData;
        m.Data.assign(Bytes.begin(), Bytes.end());
        return m;
    };
    // The length byte is 6: two bytes for the character and four for ".mp3".
    const std::string gbkStream = std::string("\x06", 1) + "\xb8\xe8.mp3";  // "歌.mp3" in GBK
    struct TCase {
        TCopyDataMessage m;
        std::optional<std::string> song;
    };
    // dwData decides how the block is read: the tag means one plain UTF-8 path, another value the
    // byte count of a GBK stream. Malformed text, an embedded zero byte and an empty block name no
    // song.
    const TCase cases[] = {
        {message(kOpenSongUtf8Tag, "/歌.mp3"), "/歌.mp3"},
        {message(kOpenSongUtf8Tag, "/\xc0\xaf.mp3"), std::nullopt},  // overlong '/'
        {message(kOpenSongUtf8Tag, std::string("/a\0b", 4)), std::nullopt},
        {message(kOpenSongUtf8Tag, ""), std::nullopt},
        {message(static_cast<uint32_t>(gbkStream.size()), gbkStream), "歌.mp3"},
        // GBK bytes sent as UTF-8, and a UTF-8 name in a GBK stream: not text of that page
        {message(kOpenSongUtf8Tag, "/\xb8\xe8.mp3"), std::nullopt},
        {message(0, ""), std::nullopt},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(SongToOpen(c.m), c.song) << std::string(c.m.Data.begin(), c.m.Data.end());
    }
}

TEST(CopyDataSocket, ReportsWhatCannotBeSent) {
    test::TTempDir dir;
    const std::string regular = dir.File("plain");
    test::WriteAll(regular, {1});
    std::string stale = dir.File("stale.sock");
    { TTestListener gone(stale); }  // unlinked again: nobody there
    const std::string closed = dir.File("closed.sock");
    {
        // a socket file whose listener has gone away
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, closed.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Closing without unlink leaves a socket file that refuses connections, unlike the stale
        // path, where no file exists.
        close(fd);
    }
    // A listener really waits here, so the three cases that use it can fail only because of the
    // song's name.
    TTestListener live(dir.File("live.sock"));
    struct TCase {
        std::string song;
        std::string socket;
        const char* reason;
    };
    // The 200-letter folder does not fit in sun_path, which holds 108 bytes on Linux. A slash and
    // 255 letters make 256 bytes, one more than a length byte can state.
    const TCase cases[] = {
        {"/x.mp3", stale, "no running program"},
        {"/x.mp3", closed, "no running program"},
        {"/x.mp3", regular, "not this user's socket"},
        {"/x.mp3", "", "no usable socket path"},
        {"/x.mp3", "/" + std::string(200, 'd') + "/s.sock", "no usable socket path"},
        {"/가수/노래.mp3", dir.File("live.sock"), "GBK"},
        {"/\xff\xfe.mp3", dir.File("live.sock"), "GBK"},
        {"/" + std::string(255, 'n'), dir.File("live.sock"), "255"},
    };
    for (const TCase& c : cases) {
        std::string error;
        EXPECT_FALSE(SendOpenSong(c.song, c.socket, &error)) << c.song.substr(0, 20);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(CopyDataSocket, ZarnuSendReachesTheRunningProgram) {
    test::TTempDir dir;
    // The runtime folder is passed over when it is open to others, so its mode must not be left to
    // the umask.
    chmod(dir.Path().c_str(), 0700);
    test::TScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
    TTestListener listener(CopyDataSocketPath());
    const std::string tool = AppFolder() + "zarnu-send";
    ASSERT_EQ(test::RunProgram({tool, "/音乐/忘情水.mp3"}), 0);
    const std::vector<TCopyDataMessage> got = listener.ReceiveAll();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(SongsIn(got[0]), std::vector<std::string>{"/音乐/忘情水.mp3"});

    // Without a song the tool reports wrong usage (2), though a listener is there.
    EXPECT_EQ(test::RunProgram({tool}), 2);
    test::TTempDir empty;  // no program listens here
    // Must be private too: otherwise the tool would move on to the shared folder and could reach a
    // player this user really has running.
    chmod(empty.Path().c_str(), 0700);
    test::TScopedEnv nobody("XDG_RUNTIME_DIR", empty.Path().c_str());
    EXPECT_EQ(test::RunProgram({tool, "/x.mp3"}), 1);
}
