/*
 * Runs TUpLoadThr against loopback servers and checks the form it sends, the reply it keeps and
 * the way it reports failure or cancellation. Each upload test puts the service address in
 * CELDOMO_UPLOAD_SERVICE before it builds the thread, attaches a TOutcome and calls Start. Where
 * an answer is expected, it pumps FWindow until success or failure is recorded, then reads the
 * thread's result fields. One test uses the real ringservice program to follow a ring from upload
 * to listing, order page and download.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "online/ZNMD5.h"
#include "online/uHttpClient.h"
#include "online/uServiceUrls.h"
#include "online/uUpLoadThr.h"
#include "platform/uDispatcher.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/online/uTestServers.h"

using namespace celdomo;

namespace {

struct TOutcome {
    bool Success = false;
    bool Failure = false;
    // Keeps the reported values in order of arrival, so a test can check that progress does not go
    // backwards.
    std::vector<double> Progress;
    bool Done() const { return Success || Failure; }
};

// Holds outcome by reference, so outcome must stay alive while callbacks can still be raised.
void Attach(TUpLoadThr& thr, TOutcome& outcome) {
    thr.OnProgress = [&](TUpLoadThr*, double p) { outcome.Progress.push_back(p); };
    thr.OnSuccess = [&](TUpLoadThr*) { outcome.Success = true; };
    thr.OnFailure = [&](TUpLoadThr*) { outcome.Failure = true; };
}

// Writes a file of the given size into dir and returns its path. The name has spaces and non-ASCII
// characters, so the form's file name is tested with both.
std::string MakeRing(const test::TTempDir& dir, size_t bytes) {
    const std::string name = dir.File("某歌手 - 某歌曲.mp3");
    std::vector<uint8_t> data(bytes);
    // The byte at i is (i * 31 + 7) mod 256: 7, 38, 69, and at i = 9, 286 - 256 = 30. As 31 is
    // odd, any 256 bytes in a row hold each value once, zeros and line breaks included, so a
    // transfer that treated the file as text would show up.
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
    test::WriteAll(name, data);
    return name;
}

// FWindow and FDir exist before a test body builds its threads and outlive them.
class UploadTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT leaves the test early, so one test's server address does not reach
    // the next.
    void TearDown() override { unsetenv("CELDOMO_UPLOAD_SERVICE"); }
    TQueueDispatcher FWindow;  // this thread is the window thread
    test::TTempDir FDir;
};

}  // namespace

TEST(ContentTypeOfFile, FollowsTheExtensionInAnyCase) {
    struct Case {
        const char* file;
        const char* type;
    };
    // Only an extension on the last path component counts: "mp3" has no dot, and in "/r.mp3/ring"
    // the dot belongs to the folder. Both fall back to application/octet-stream, as does the
    // unlisted .flac.
    for (const Case& c : {Case{"/r/Ring.MP3", "audio/mpeg"}, Case{"a.wav", "audio/wav"},
                          Case{"a.Wma", "audio/x-ms-wma"}, Case{"x.ogg", "audio/ogg"},
                          Case{"notes.txt", "text/plain"}, Case{"mp3", "application/octet-stream"},
                          Case{"/r.mp3/ring", "application/octet-stream"},
                          Case{"a.flac", "application/octet-stream"}}) {
        EXPECT_EQ(ContentTypeOfFile(c.file), c.type) << c.file;
    }
}

TEST_F(UploadTest, SendsTheFormPartsInOrderWithTheFile) {
    test::TLocalHttpServer server;
    std::vector<std::string> names;
    std::map<std::string, httplib::MultipartFormData> parts;
    server.Server.Post(
        "/ringupload/upload.asp",
        [&](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
            // Parts in the order they arrive.
            std::string current;
            // The first callback runs once per part header, the second for each chunk of that
            // part's content, which may come in several pieces. So current remembers which part
            // the chunks belong to, and returning true keeps the reading going.
            reader(
                [&](const httplib::MultipartFormData& header) {
                    current = header.name;
                    names.push_back(current);
                    // Storing the whole header keeps the file name and content type for the checks
                    // on img.
                    parts[current] = header;
                    return true;
                },
                [&](const char* data, size_t length) {
                    parts[current].content.append(data, length);
                    return true;
                });
            res.set_content("12345", "text/plain");
        });
    server.Start();
    setenv("CELDOMO_UPLOAD_SERVICE", server.Base().c_str(), 1);

    const std::string ring = MakeRing(FDir, 300000);
    // The arguments arrive as ZarnuID, Song, the file, SongTone, SongTime and Singer. Size and
    // hash are not passed in; the thread has to take them from the file.
    TUpLoadThr thr("0", "某歌曲", ring, "128", "25", "某歌手");
    TOutcome outcome;
    Attach(thr, outcome);
    thr.Start();
    ASSERT_TRUE(FWindow.PumpUntil([&] { return outcome.Done(); }, 20000));
    // Lets the thread finish before its fields are read.
    thr.WaitFor();

    ASSERT_TRUE(outcome.Success);
    EXPECT_FALSE(thr.FFailed);
    EXPECT_EQ(thr.FReply, "12345");
    EXPECT_EQ(names, (std::vector<std::string>{"ZarnuID", "HashName", "Song", "Singer", "SongTime",
                                               "SongSize", "SongTone", "img"}));
    EXPECT_EQ(parts["ZarnuID"].content, "0");
    EXPECT_EQ(parts["Song"].content, "某歌曲");
    EXPECT_EQ(parts["Singer"].content, "某歌手");
    EXPECT_EQ(parts["SongTime"].content, "25");
    EXPECT_EQ(parts["SongSize"].content, "300000");
    EXPECT_EQ(parts["SongTone"].content, "128");
    std::string md5sum;
    ASSERT_EQ(test::RunProgram({"md5sum", ring}, &md5sum), 0);
    // md5sum prints 32 hex digits and then the file name, so the first 32 characters are the hash,
    // worked out independently of the program's own MD5 code.
    EXPECT_EQ(parts["HashName"].content, md5sum.substr(0, 32));
    EXPECT_EQ(thr.FHashName, md5sum.substr(0, 32));
    // Just the last path component is sent, not the local folder.
    EXPECT_EQ(parts["img"].filename, "某歌手 - 某歌曲.mp3");
    EXPECT_EQ(parts["img"].content_type, "audio/mpeg");
    const auto bytes = test::ReadAll(ring);
    EXPECT_EQ(parts["img"].content, std::string(bytes.begin(), bytes.end()));
    ASSERT_FALSE(outcome.Progress.empty());
    // Equal neighbours are allowed; a drop is not. The last report must be exactly 1.0.
    for (size_t i = 1; i < outcome.Progress.size(); ++i)
        EXPECT_GE(outcome.Progress[i], outcome.Progress[i - 1]);
    EXPECT_DOUBLE_EQ(outcome.Progress.back(), 1.0);
}

TEST_F(UploadTest, ReachesTheReferenceServiceWhichListsAndShowsTheRing) {
    test::TRingServiceProcess service(FDir.File("data"));
    ASSERT_FALSE(service.Base().empty()) << "ringservice did not start";
    setenv("CELDOMO_UPLOAD_SERVICE", service.Base().c_str(), 1);
    const std::string ring = MakeRing(FDir, 5000);
    TUpLoadThr thr("0", "某歌曲", ring, "128", "3", "某歌手");
    TOutcome outcome;
    Attach(thr, outcome);
    thr.Start();
    ASSERT_TRUE(FWindow.PumpUntil([&] { return outcome.Done(); }, 20000));
    ASSERT_TRUE(outcome.Success);
    // The reply is the ring's id, which the list line, the order page and the download path below
    // all use.
    ASSERT_FALSE(thr.FReply.empty());

    THttpClient http;
    auto list = http.Get(service.Base() + "/DaRingService/Search.aspx?sid=1");
    ASSERT_TRUE(list.Ok);
    // Position 0 means the new ring is the first line of the list.
    EXPECT_EQ(list.Body.find(thr.FReply + ";某歌曲;某歌手;5;5000;1\n"), 0u) << list.Body;
    // Needed only while OrderPageUrl builds the address. It is unset here because TearDown clears
    // just the upload variable.
    setenv("CELDOMO_RING_SERVICE", service.Base().c_str(), 1);
    auto page = http.Get(OrderPageUrl(thr.FReply, "某歌手", "<某歌曲>", "5000"));
    unsetenv("CELDOMO_RING_SERVICE");
    ASSERT_TRUE(page.Ok);
    EXPECT_NE(page.Body.find("某歌手 - &lt;某歌曲&gt;"), std::string::npos);  // escaped, not markup
    EXPECT_NE(page.Body.find("/ring/" + thr.FReply), std::string::npos);
    auto audio = http.Get(service.Base() + "/ring/" + thr.FReply);
    ASSERT_TRUE(audio.Ok);
    EXPECT_EQ(audio.Body.size(), 5000u);
}

TEST_F(UploadTest, FailuresEndInOnFailure) {
    test::TLocalHttpServer server;
    server.Server.Post("/ringupload/upload.asp",
                       [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    // A 307 makes the client repeat the POST, so the redirect lands on this same handler again and
    // no final reply is ever reached.
    server.Server.Post("/loop/ringupload/upload.asp",
                       [](const httplib::Request&, httplib::Response& res) {
                           res.set_redirect("/loop/ringupload/upload.asp", 307);
                       });
    server.Start();
    const std::string ring = MakeRing(FDir, 1000);
    using F = TUpLoadThr::TFailure;
    struct Case {
        std::string base;
        std::string file;
        F failure;
    };
    // Each case pairs a base address and file with the failure expected. The last one uses the
    // server that answers 500, so getting RingUnreadable instead of Rejected shows that the
    // missing file decides the result.
    for (const Case& c :
         {Case{test::UnreachableBase(), ring, F::NoReply}, Case{server.Base(), ring, F::Rejected},
          Case{server.Base() + "/loop", ring, F::BadReply},
          Case{server.Base(), FDir.File("missing.mp3"), F::RingUnreadable}}) {
        setenv("CELDOMO_UPLOAD_SERVICE", c.base.c_str(), 1);
        TUpLoadThr thr("0", "s", c.file, "128", "1", "");
        TOutcome outcome;
        Attach(thr, outcome);
        thr.Start();
        ASSERT_TRUE(FWindow.PumpUntil([&] { return outcome.Done(); }, 20000)) << c.base;
        EXPECT_TRUE(outcome.Failure) << c.base << " " << c.file;
        EXPECT_TRUE(thr.FFailed);
        EXPECT_EQ(thr.FFailure, c.failure) << c.base << " " << c.file;
    }
}

TEST_F(UploadTest, CancelBreaksAStalledTransferAndNeverStartsAfterwards) {
    test::TSilentListener stalled;
    setenv("CELDOMO_UPLOAD_SERVICE", stalled.Base().c_str(), 1);
    const std::string ring = MakeRing(FDir, 1000);
    // Declared outside the block so it can still be checked once the thread is destroyed.
    TOutcome outcome;
    {
        TUpLoadThr thr("0", "s", ring, "128", "1", "");
        Attach(thr, outcome);
        thr.Start();
        // Gives the upload time to connect and stall, so that Cancel meets a transfer under way.
        // The clock starts after this and times only Cancel and WaitFor.
        FWindow.PumpFor(300);
        const auto start = std::chrono::steady_clock::now();
        thr.Cancel();
        thr.WaitFor();
        // A hang would sit here for the whole stall limit (30 s); cancel must not wait for it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    EXPECT_FALSE(outcome.Done());  // the window asked it to stop; no answer is raised

    test::TLocalHttpServer server;
    int requests = 0;
    server.Server.Post("/ringupload/upload.asp",
                       [&](const httplib::Request&, httplib::Response& res) {
                           ++requests;
                           res.set_content("1", "text/plain");
                       });
    server.Start();
    setenv("CELDOMO_UPLOAD_SERVICE", server.Base().c_str(), 1);
    TUpLoadThr late("0", "s", ring, "128", "1", "");
    // Cancelling before Start must stick: Start then launches nothing and Started stays false.
    late.Cancel();
    late.Start();
    EXPECT_FALSE(late.Started());
    // Leaves time for a stray request to reach the handler before the count is checked.
    FWindow.PumpFor(100);
    EXPECT_EQ(requests, 0);
}
