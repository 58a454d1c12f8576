/*
 * Drives TLoadHotRingThr against loopback servers and checks which callbacks it raises and how
 * many attempts it makes. A test creates a TQueueDispatcher, builds the loader from a URL, hooks
 * its callbacks to a TListOutcome and then calls Start. It pumps the dispatcher until success or
 * failure is recorded or the limit runs out. The cases cover a reply after retries, empty replies,
 * giving up, and destroying the loader while a server stalls.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "online/uLoadHotRingThr.h"
#include "online/uRingSearchResult.h"
#include "platform/uDispatcher.h"
#include "tests/online/uTestServers.h"

using namespace celdomo;

namespace {

struct TListOutcome {
    bool Success = false;
    bool Failure = false;
    // Counted apart from Reply because an empty reply and no reply at all both leave Reply empty.
    int Replies = 0;
    std::string Reply;
    bool Done() const { return Success || Failure; }
};

// The callbacks hold outcome by reference, so it has to exist for as long as they can be raised.
// Call this before Start so that no event is missed.
void Attach(TLoadHotRingThr& thr, TListOutcome& outcome) {
    thr.OnReply = [&](const std::string& text) {
        ++outcome.Replies;
        outcome.Reply = text;
    };
    thr.OnSuccess = [&](TLoadHotRingThr*) { outcome.Success = true; };
    thr.OnFailure = [&](TLoadHotRingThr*) { outcome.Failure = true; };
}

}  // namespace

TEST(LoadHotRing, FillsFromA200ReplyAfterRetrying) {
    TQueueDispatcher window;
    test::TLocalHttpServer server;
    int calls = 0;
    server.Server.Get("/DaRingService/Search.aspx",
                      [&](const httplib::Request& req, httplib::Response& res) {
                          // Calls 1 and 2 get 503 and call 3 gets the list, so FAttempts must end
                          // at 3 while OnReply fires once.
                          if (++calls < 3) {
                              res.status = 503;  // fails twice, then answers
                              return;
                          }
                          EXPECT_EQ(req.get_param_value("sid"), "1");
                          res.set_content("123;某歌曲;某歌手;5;300000;1\n", "text/plain");
                      });
    server.Start();
    TLoadHotRingThr thr(server.Base() + "/DaRingService/Search.aspx?sid=1");
    thr.FRetryWaitMs = 1;
    TListOutcome outcome;
    Attach(thr, outcome);
    thr.Start();
    ASSERT_TRUE(window.PumpUntil([&] { return outcome.Done(); }, 20000));
    EXPECT_TRUE(outcome.Success);
    EXPECT_EQ(thr.FAttempts, 3);
    EXPECT_EQ(outcome.Replies, 1);
    // One line of six fields gives one item, and its fifth field, 300000, becomes Size.
    const auto items = ParseRingList(outcome.Reply);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].Size, 300000);
}

TEST(LoadHotRing, EmptyBodyIsAnEmptyListAndOtherStatusesFillNothing) {
    TQueueDispatcher window;
    test::TLocalHttpServer server;
    server.Server.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("", "text/plain");
    });
    server.Server.Get("/nocontent",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server.Start();
    for (const char* path : {"/empty", "/nocontent"}) {
        TLoadHotRingThr thr(server.Base() + path);
        TListOutcome outcome;
        Attach(thr, outcome);
        thr.Start();
        ASSERT_TRUE(window.PumpUntil([&] { return outcome.Done(); }, 20000));
        EXPECT_TRUE(outcome.Success) << path;
        // A 200 with an empty body still raises OnReply once; a 204 ends in success without
        // raising it.
        EXPECT_EQ(outcome.Replies, std::string(path) == "/empty" ? 1 : 0) << path;
        EXPECT_TRUE(outcome.Reply.empty());
    }
}

TEST(LoadHotRing, GivesUpAfterElevenAttempts) {
    TQueueDispatcher window;
    test::TLocalHttpServer garbage;
    const std::string tenMegabytes(10u << 20, '#');
    garbage.Server.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(tenMegabytes, "text/plain");
    });
    garbage.Server.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/loop");
    });
    garbage.Start();
    // Three URLs that fail on every attempt: a refused connection, a body of 10 * 2^20 = 10485760
    // bytes, and a redirect that leads back to itself. Each must use up all eleven attempts and
    // pass on no reply.
    for (const std::string& url : {test::UnreachableBase() + "/DaRingService/Search.aspx?sid=1",
                                   garbage.Base() + "/big", garbage.Base() + "/loop"}) {
        TLoadHotRingThr thr(url);
        thr.FRetryWaitMs = 1;  // the wait between attempts is a setting; a second in the program
        TListOutcome outcome;
        Attach(thr, outcome);
        thr.Start();
        ASSERT_TRUE(window.PumpUntil([&] { return outcome.Done(); }, 60000)) << url;
        EXPECT_TRUE(outcome.Failure) << url;
        EXPECT_EQ(thr.FAttempts, 11) << url;
        EXPECT_EQ(outcome.Replies, 0) << url;
    }
    // An empty URL ends in failure before any attempt is made, so the count stays 0.
    TLoadHotRingThr none("");
    TListOutcome outcome;
    Attach(none, outcome);
    none.Start();
    ASSERT_TRUE(window.PumpUntil([&] { return outcome.Done(); }, 5000));
    EXPECT_TRUE(outcome.Failure);
    EXPECT_EQ(none.FAttempts, 0);
}

TEST(LoadHotRing, DestroyingStopsAStalledLoaderPromptly) {
    TQueueDispatcher window;
    test::TSilentListener stalled;
    TListOutcome outcome;
    const auto start = std::chrono::steady_clock::now();
    {
        TLoadHotRingThr thr(stalled.Base() + "/DaRingService/Search.aspx?sid=1");
        Attach(thr, outcome);
        thr.Start();
        // Gives the loader time to connect and wait for an answer that never comes. The end of the
        // block then destroys it in mid-request, and the measured time covers both this pumping
        // and the destructor.
        window.PumpFor(200);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(outcome.Done());
}
