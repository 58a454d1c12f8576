// The ringservice program against hostile and unlucky clients, on every catalogue backend.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/fixtures/uFixtures.h"
#include "tests/ringservice/uServiceHarness.h"
#include "tests/ringservice/uStoreBackends.h"
#include "tools/ringservice/uRingFolder.h"
#include "tools/ringservice/uTsanSuppressions.h"

using namespace celdomo;
namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

namespace {

// Starts the real ringservice program for each test, talks to it over HTTP or raw sockets, and
// then checks its replies, its log, its data folder and its exit status. The fixture gives a test
// one temporary folder and one catalogue that outlive the service processes started on them, so
// starting again in a test is a restart on the same data. Tests run once per backend; those about
// the connection front skip all but SQLite. Raw sockets are used where timing or malformed input
// matters, and the time limits there tell a prompt refusal from a timeout.
double SecondsSince(TClock::time_point Start) {
    return std::chrono::duration<double>(TClock::now() - Start).count();
}

// Only text ended by a newline counts as a line: "a\nb\nc" gives "a" and "b". A list reply whose
// last row lacked its newline would therefore come out one row short.
std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = Text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(Text.substr(start, end - start));
    return out;
}

// The identifiers of a list reply, seeded rings (below 10000) left out.
std::vector<int64_t> ListedIds(const std::string& Reply) {
    std::vector<int64_t> ids;
    for (const std::string& line : Lines(Reply)) {
        // A row such as "10001;name;..." gives 10001. A row that does not start with a number
        // makes stoll throw, which fails the test.
        const int64_t id = std::stoll(line.substr(0, line.find(';')));
        // The reply's order and any repeated identifiers are kept, so callers can check sorting
        // and duplicates.
        if (id > 10000) ids.push_back(id);
    }
    return ids;
}

// Files of the ring folder by extension.
size_t CountFiles(const std::string& Folder, const std::string& Extension) {
    size_t n = 0;
    // extension() is only the last suffix, so "r0123.ring.part" counts as ".part" and not as
    // ".ring". A folder that does not exist throws.
    for (const auto& e : fs::directory_iterator(Folder)) n += e.path().extension() == Extension;
    return n;
}

// Two hours is past the hour for which the service keeps stray files, so a file aged this way may
// be cleaned up at the next start.
void MakeOld(const std::string& FileName) {
    const time_t twoHoursAgo = time(nullptr) - 7200;
    utimbuf times{twoHoursAgo, twoHoursAgo};
    utime(FileName.c_str(), &times);
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before a
// service is started on it. An existing file is replaced.
void WriteFile(const std::string& FileName, const std::string& Bytes) {
    std::ofstream(FileName, std::ios::binary) << Bytes;
}

// Runs with one store backend as its parameter. The folder and the catalogue belong to the fixture
// and the service processes to the test bodies, so a test can stop, kill or double a service while
// its data stays.
class ServiceTest : public ::testing::TestWithParam<test::TStoreBackend> {
protected:
    // An empty database string means that the backend cannot be used here. Skipping in SetUp also
    // keeps the test body from running.
    void SetUp() override {
        FDatabase = GetParam().Database(FDir);
        if (FDatabase.empty()) GTEST_SKIP() << GetParam().SkipReason();
        fs::create_directories(Data());
    }
    std::string Data() const { return FDir.File("data"); }
    std::string Log() const { return FDir.File("service.log"); }
    // Options in Extra follow the common ones. A failed start is only an EXPECT, as ASSERT needs a
    // function returning void, so the caller gets the object even then and has to look at
    // Started() if it cannot go on.
    std::unique_ptr<test::TServiceProcess> Start(std::vector<std::string> Extra = {}) {
        std::vector<std::string> args = {"--data", Data(), "--database", FDatabase};
        args.insert(args.end(), Extra.begin(), Extra.end());
        auto service = std::make_unique<test::TServiceProcess>(args, Log());
        EXPECT_TRUE(service->Started()) << test::ReadText(Log());
        return service;
    }
    // The port is read from the service, so this needs one that has started. The 20 second read
    // limit turns a hung request into a failure.
    static std::unique_ptr<httplib::Client> Client(const test::TServiceProcess& Service) {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", Service.Port());
        client->set_read_timeout(20, 0);
        return client;
    }

    // Locals of a test body are destroyed before fixture members, so services held there are gone
    // before this folder is.
    test::TTempDir FDir;
    // The value for --database; once SetUp has let a test run it is not empty.
    std::string FDatabase;
};

// The catalogue as another service on a wrong or unmounted folder would open it.
std::string SameCatalogue(const test::TStoreBackend& Backend, const std::string& Database,
                          const std::string& Data) {
    // For SQLite the file is named by its path, so that --data can point elsewhere while the
    // catalogue stays the same. The PostgreSQL string already names it independently of any
    // folder.
    return Backend.Name == "SQLite" ? "sqlite:" + Data + "/rings.db" : Database;
}

}  // namespace

TEST_P(ServiceTest, UploadedRingsAreListedServedAndSurviveARestart) {
    // In upload order, so sent[2] is the newest and should come first in the list.
    std::vector<std::pair<std::string, std::string>> sent;  // id, audio
    {
        auto service = Start();
        auto client = Client(*service);
        for (int i = 0; i < 3; ++i) {
            // The sizes 4000, 4001 and 4002 differ, so a row in the list can be matched to its
            // upload.
            const std::string audio = test::RandomBytes(4000 + i, i);
            const test::TReply reply = test::Upload(
                *client, test::TUploadForm::For(audio, "歌曲" + std::to_string(i), "歌手;A"));
            ASSERT_EQ(reply.Status, 200) << reply.Body;
            sent.emplace_back(reply.Body, audio);
        }
        // The service must be gone before the next Start, as an SQLite catalogue admits one
        // process at a time.
        EXPECT_EQ(service->Stop(SIGTERM), 0) << "a clean exit on SIGTERM";
    }
    auto service = Start();
    auto client = Client(*service);
    const test::TReply list = test::Get(*client, "/DaRingService/Search.aspx?sid=1");
    ASSERT_EQ(list.Status, 200);
    const auto lines = Lines(list.Body);
    // Three uploaded rings and three seeded ones.
    ASSERT_EQ(lines.size(), 6u) << list.Body;
    // The singer was sent as "歌手;A": a semicolon separates the fields of a row, so it has to come
    // back as a space. 4002 is the audio's size, 4000 + 2.
    EXPECT_EQ(lines[0], sent[2].first + ";歌曲2;歌手 A;5;4002;1");  // newest first
    EXPECT_EQ(lines[2], sent[0].first + ";歌曲0;歌手 A;5;4000;1");
    EXPECT_EQ(lines[3].substr(0, 5), "9001;") << "the seeded rings follow";
    for (const auto& [id, audio] : sent) {
        const test::TReply ring = test::Get(*client, "/ring/" + id);
        EXPECT_EQ(ring.Status, 200);
        // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of random bytes.
        EXPECT_TRUE(ring.Body == audio) << "ring " << id << " differs";
        const test::TReply page =
            test::Get(*client, "/daring/order/order.aspx?rid=" + id + "&rname=x&size=1");
        EXPECT_NE(page.Body.find("href=\"/ring/" + id + "\""), std::string::npos);
    }
    EXPECT_EQ(test::Get(*client, "/ring/99999").Status, 404);
    // The path decodes to "/x", a newline and then text shaped like another log entry. The log
    // check at the end expects the newline to have become a question mark.
    EXPECT_EQ(test::Get(*client, "/x%0A127.0.0.1%20GET%20/forged").Status, 404);
    EXPECT_EQ(test::Get(*client, "/DaRingService/Search.aspx?sid=2").Body, "");
    // The audio lives beside the embedded catalogue, or in PostgreSQL's rows.
    const size_t files = GetParam().Name == "SQLite" ? 3 : 0;
    EXPECT_EQ(CountFiles(Data(), ".ring"), files);
    EXPECT_EQ(CountFiles(Data(), ".txt"), files);
    // Stopped before the log is read, so no request is still being written to it.
    service->Stop(SIGTERM);
    // One access-log line per request: address, method, path, status, bytes, milliseconds.
    const std::string log = test::ReadText(Log());
    // The 5 is the size of the answer: an upload is answered with the bare identifier, which has
    // five digits here.
    EXPECT_TRUE(std::regex_search(
        log, std::regex("127\\.0\\.0\\.1 POST /ringupload/upload\\.asp 200 5 [0-9.]+ms\n")))
        << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("GET /ring/99999 404 [0-9]+ [0-9.]+ms\n")));
    EXPECT_NE(log.find("GET /x?127.0.0.1 GET /forged 404"), std::string::npos)
        << "a client's newline must not start a log line";
}

TEST_P(ServiceTest, RingAudioAnswersASingleRange) {
    auto service = Start();
    auto client = Client(*service);
    const std::string audio = test::RandomBytes(4000, 12);
    const test::TReply added = test::Upload(*client, test::TUploadForm::For(audio, "r", "s"));
    ASSERT_EQ(added.Status, 200);
    struct TCase {
        const char* Range;
        int Status;
        size_t First, Count;       // of the audio in the body
        const char* ContentRange;  // "" when none
    };
    // With 4000 bytes the last position is 3999. A suffix of 10 starts at 4000 - 10 = 3990, an end
    // of 99999 is cut to 3999, and a start of 4000 is already past the end, hence 416. A header
    // the service does not honour is ignored and answered with the whole ring, not with an error.
    const TCase cases[] = {
        {"bytes=0-99", 206, 0, 100, "bytes 0-99/4000"},
        {"bytes=100-", 206, 100, 3900, "bytes 100-3999/4000"},
        {"bytes=-10", 206, 3990, 10, "bytes 3990-3999/4000"},
        {"bytes=3990-99999", 206, 3990, 10, "bytes 3990-3999/4000"},
        {"bytes=4000-", 416, 0, 0, "bytes */4000"},
        {"bytes=0-1,5-6", 200, 0, 4000, ""},  // several ranges: the whole ring
        {"items=0-5", 200, 0, 4000, ""},
        {"bytes=x-5", 200, 0, 4000, ""},
    };
    for (const TCase& c : cases) {
        // Uses the httplib client directly because the request needs its own header and the check
        // needs one from the response.
        auto res = client->Get(("/ring/" + added.Body).c_str(), {{"Range", c.Range}});
        ASSERT_TRUE(res) << c.Range;
        EXPECT_EQ(res->status, c.Status) << c.Range;
        // For 416 First and Count are 0, so the body has to be empty.
        EXPECT_TRUE(res->body == audio.substr(c.First, c.Count)) << c.Range;
        // get_header_value gives an empty string for an absent header, so the cases with "" also
        // check that no Content-Range is sent.
        EXPECT_EQ(res->get_header_value("Content-Range"), c.ContentRange) << c.Range;
    }
}

TEST_P(ServiceTest, HostileUploadsAreRefusedAndLeaveNothingBehind) {
    struct TCase {
        const char* What;
        // Changes a form that was valid until then, so a refusal can be traced to this one change.
        std::function<void(test::TUploadForm&)> Spoil;
    };
    // The long file name is 296 + 4 = 300 bytes, and 8u << 20 is 8388608 bytes. "1e3" is a number
    // to some parsers, but only plain digits should pass as a song time.
    const TCase cases[] = {
        {"song of 8 MB", [](auto& f) { f.Fields["Song"] = std::string(8u << 20, 's'); }},
        {"song of 257 bytes", [](auto& f) { f.Fields["Song"] = std::string(257, 's'); }},
        {"singer of 257 bytes", [](auto& f) { f.Fields["Singer"] = std::string(257, 's'); }},
        {"file name of 300 bytes", [](auto& f) { f.FileName = std::string(296, 'n') + ".mp3"; }},
        {"song time not a number", [](auto& f) { f.Fields["SongTime"] = "1e3"; }},
        {"size not the file's", [](auto& f) { f.Fields["SongSize"] = "1"; }},
        {"hash not the file's", [](auto& f) { f.Fields["HashName"] = test::Md5Hex("x"); }},
        {"empty file",
         [](auto& f) {
             // Size and hash are made to fit the empty audio, so the refusal must come from the
             // emptiness and not from a mismatch.
             f.Audio.clear();
             f.Fields["SongSize"] = "0";
             f.Fields["HashName"] = test::Md5Hex("");
         }},
    };
    auto service = Start();
    auto client = Client(*service);
    for (const TCase& c : cases) {
        // A fresh form for each case; otherwise the faults would pile up and the later cases would
        // prove nothing.
        test::TUploadForm form = test::TUploadForm::For(test::RandomBytes(2000, 1), "a", "b");
        c.Spoil(form);
        EXPECT_EQ(test::Upload(*client, form).Status, 400) << c.What;
    }
    // A form of another content type, which has a field but no file part at all.
    auto noFile =
        client->Post("/ringupload/upload.asp", "Song=a", "application/x-www-form-urlencoded");
    ASSERT_TRUE(noFile);
    EXPECT_EQ(noFile->status, 400);
    const test::TReply list = test::Get(*client, "/DaRingService/Search.aspx?sid=1");
    EXPECT_TRUE(ListedIds(list.Body).empty()) << list.Body;
    // Just the seeded rows fit into this; a piece of one of the long names would exceed it.
    EXPECT_LT(list.Body.size(), 200u);
    // Unfinished .part files are counted too, so a refusal must also clear what it had begun to
    // write.
    EXPECT_EQ(
        CountFiles(Data(), ".ring") + CountFiles(Data(), ".txt") + CountFiles(Data(), ".part"), 0u);
}

TEST_P(ServiceTest, TheListIsPagedNewestFirst) {
    // Chosen as 500 + 500 + 203: two full pages and a partly filled one, with identifiers 20001 to
    // 21203.
    constexpr int64_t kRings = 1203;
    {
        // Seeded straight into the catalogue: uploading them one by one would take long.
        auto store = GetParam().Open(FDir, Data());
        // The store lives in this block only. It has to be closed before the service starts,
        // because the embedded catalogue is held by one process at a time.
        ASSERT_TRUE(store);
        std::vector<TRingRow> rows;
        for (int64_t i = 0; i < kRings; ++i) {
            TRingRow row;
            row.Id = 20001 + i;
            row.Name = "歌" + std::to_string(i);
            row.Singer = "s";
            row.SizeBytes = 1;
            row.Hash = test::Md5Hex("x");
            row.FileName = std::to_string(row.Id) + ".ring";
            // Each row needs its file, since the service refuses to start on a catalogue whose
            // files are missing. Size and hash above describe this one-byte content.
            WriteFile(Data() + "/" + row.FileName, "x");
            rows.push_back(row);
        }
        store->ImportLegacy(rows);
    }
    auto service = Start();
    auto client = Client(*service);
    std::vector<int64_t> all;
    // The page after the last is an empty list with status 200, not an error; a client can page
    // until it gets no rows.
    const size_t expectedRows[] = {500, 500, 203, 0};
    for (int page = 1; page <= 4; ++page) {
        const std::string path =
            "/DaRingService/Search.aspx?sid=1" + (page == 1 ? "" : "&page=" + std::to_string(page));
        const test::TReply reply = test::Get(*client, path);
        ASSERT_EQ(reply.Status, 200) << path;
        const auto ids = ListedIds(reply.Body);
        EXPECT_EQ(ids.size(), expectedRows[page - 1]) << "page " << page;
        // The seeded rings are on the first page alone, and in addition to its 500 rows.
        EXPECT_EQ(reply.Body.find("9001;") != std::string::npos, page == 1) << "page " << page;
        all.insert(all.end(), ids.begin(), ids.end());
    }
    ASSERT_EQ(all.size(), static_cast<size_t>(kRings));
    EXPECT_EQ(all.front(), 20001 + kRings - 1);
    // Each identifier is exactly one below the one before, from 21203 down to 20001. That rules
    // out gaps, repeats and wrong order, also where one page ends and the next begins.
    for (size_t i = 1; i < all.size(); ++i) ASSERT_EQ(all[i], all[i - 1] - 1);
    EXPECT_EQ(test::Get(*client, "/DaRingService/Search.aspx?sid=1&page=1").Body,
              test::Get(*client, "/DaRingService/Search.aspx?sid=1").Body);
    // Covers zero, a negative, text, digits followed by text, a number too large for 32 bits, and
    // a parameter that is present but empty.
    for (const char* bad : {"0", "-1", "x", "2a", "99999999999", ""})
        EXPECT_EQ(
            test::Get(*client, std::string("/DaRingService/Search.aspx?sid=1&page=") + bad).Status,
            400)
            << bad;
}

TEST_P(ServiceTest, SlowClientsDoNotStarveOthers) {
    struct TCase {
        const char* What;
        bool OneAddress;  // all from one address, else one address each
        int Clients;
    };
    // The first case puts all connections under one address's limit; the others spread them so
    // that no limit per address can help.
    for (const TCase c : {TCase{"40 slow clients from one address", true, 40},
                          TCase{"40 slow clients from 40 addresses", false, 40},
                          TCase{"400 slow clients from 400 addresses", false, 400}}) {
        auto service = Start({"--quiet"});
        std::vector<int> slow;
        for (int i = 0; i < c.Clients; ++i) {
            const std::string from = c.OneAddress ? std::string("127.0.0.2")
                                                  : "127.0." + std::to_string(3 + i / 250) + "." +
                                                        std::to_string(i % 250 + 1);
            const int fd = test::ConnectFrom(from, service->Port());
            ASSERT_GE(fd, 0);
            slow.push_back(fd);
        }
        std::atomic<bool> stop{false};
        // A header byte now and then from each, as a slow or hostile client would.
        std::thread trickle([&] {
            // There is no blank line in it, so the head is never complete: once its text is used
            // up, each further 'y' only lengthens the X header.
            const std::string head = "GET /DaRingService/Search.aspx?sid=1 HTTP/1.1\r\nX: ";
            for (size_t i = 0; !stop; ++i) {
                for (int fd : slow) {
                    // The send below neither blocks on a connection that takes no more nor raises
                    // SIGPIPE on one the service has closed, so the thread goes on feeding the
                    // rest.
                    const char byte = i < head.size() ? head[i] : 'y';
                    (void)send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                // Ten waits of 50 ms make one byte per connection every half second, while a stop
                // is still noticed within about 50 ms.
                for (int w = 0; w < 10 && !stop; ++w)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int i = 0; i < 5; ++i) {
            // A new client each time, so every request has to get through accepting and queuing
            // beside the slow connections.
            auto client = Client(*service);
            const auto start = TClock::now();
            const test::TReply reply = test::Get(*client, "/DaRingService/Search.aspx?sid=1");
            // A liveness bound: with the workers held by slow heads this takes many seconds.
            EXPECT_EQ(reply.Status, 200) << c.What;
            EXPECT_LT(SecondsSince(start), 2.0) << c.What;
        }
        // The thread has to end before the descriptors are closed; otherwise it could send to a
        // number that has been reused.
        stop = true;
        trickle.join();
        for (int fd : slow) close(fd);
    }
}

TEST_P(ServiceTest, AHeadThatTricklesInIsCutAtTheDeadline) {
    auto service = Start({"--header-timeout-ms", "1000"});
    const int fd = test::ConnectFrom("127.0.0.1", service->Port());
    ASSERT_GE(fd, 0);
    const auto start = TClock::now();
    bool closed = false;
    // These are 33 bytes. At about one every 100 ms they take more than 3 seconds, so the deadline
    // of 1 second falls inside the head.
    const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    for (size_t i = 0; SecondsSince(start) < 5.0 && !closed; ++i) {
        const char byte = i < head.size() ? head[i] : 'z';
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would
        // end the whole test program.
        if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1) break;
        pollfd p{fd, POLLIN, 0};
        // The poll is the pause between two bytes as well as the watch for the server: it waits up
        // to 100 ms and returns early when there is an answer or a close.
        if (poll(&p, 1, 100) > 0) {
            char buffer[512];
            // Whatever the server says last, it then closes the connection.
            while (recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
            closed = true;
        }
    }
    const double elapsed = SecondsSince(start);
    close(fd);
    EXPECT_TRUE(closed) << "the slow head was still being read after 5 s";
    // The lower bound shows that the connection was cut at the deadline and not refused at once.
    // The upper one shows that the deadline runs from the start of the head: a timeout renewed by
    // each byte would not have fired.
    EXPECT_GT(elapsed, 0.8);
    EXPECT_LT(elapsed, 3.0);
}

namespace {

// What the server says on Fd until it closes the connection, waiting at most Seconds; the
// seconds it took, or a negative number when it did not close.
double ReadUntilClosed(int Fd, std::string& Answer, double Seconds) {
    const auto start = TClock::now();
    char buffer[4096];
    // Polls in slices of 50 ms so that the limit is also kept when the peer stays silent.
    while (SecondsSince(start) < Seconds) {
        pollfd p{Fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = recv(Fd, buffer, sizeof buffer, 0);
        // 0 is an orderly close and -1 an error such as a reset; both count as closed. What came
        // before is already in Answer.
        if (n <= 0) return SecondsSince(start);
        Answer.append(buffer, static_cast<size_t>(n));
    }
    return -1;
}

}  // namespace

TEST_P(ServiceTest, AnImpossibleOrOversizedLengthIsRefusedAtOnce) {
    if (GetParam().Name != "SQLite") GTEST_SKIP() << "the front is the same for every catalogue";
    auto service = Start();
    // 2147483648 is 2^31, one more than a signed 32-bit number holds; 16777217 is 16 MiB + 1; the
    // one of 23 digits does not fit into 64 bits. Numbers that are too large get 413, text that is
    // no length gets 400.
    const std::pair<const char*, const char*> cases[] = {
        {"2147483648", "HTTP/1.1 413"},
        {"16777217", "HTTP/1.1 413"},
        {"12345678901234567890123", "HTTP/1.1 413"},
        {"-5", "HTTP/1.1 400"},
        {"12x", "HTTP/1.1 400"},
    };
    for (const auto& [length, status] : cases) {
        const int fd = test::ConnectFrom("127.0.0.1", service->Port());
        ASSERT_GE(fd, 0);
        const std::string head =
            std::string("POST /ringupload/upload.asp HTTP/1.1\r\nHost: x\r\n") +
            "Content-Type: multipart/form-data; boundary=b\r\n" + "Content-Length: " + length +
            "\r\n\r\n";
        // Just the head is sent and no byte of a body, so the answer must come from the length
        // alone.
        ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(head.size()));
        std::string answer;
        const double took = ReadUntilClosed(fd, answer, 5.0);
        close(fd);
        // rfind with position 0 looks only at the start, so this tests a prefix.
        EXPECT_EQ(answer.rfind(status, 0), 0u) << length << ": " << answer;
        // ReadUntilClosed gives a negative number when the connection was still open after its 5
        // seconds.
        EXPECT_GE(took, 0.0) << length << ": still open";
        EXPECT_LT(took, 1.0) << length << ": not at once";
    }
    auto client = Client(*service);
    EXPECT_TRUE(ListedIds(test::Get(*client, "/DaRingService/Search.aspx?sid=1").Body).empty());
}

TEST_P(ServiceTest, SlowBodiesAndIdleConnectionsAreClosedFairOnesServed) {
    if (GetParam().Name != "SQLite") GTEST_SKIP() << "the front is the same for every catalogue";
    auto service = Start({"--header-timeout-ms", "1000"});
    const test::TUploadForm form = test::TUploadForm::For(test::RandomBytes(40000, 8), "fair", "s");
    // A little over 40000 bytes with the form's fields. At 2000 bytes per 100 ms it takes about 2
    // seconds, twice the head's span; at 5 bytes it would take more than ten minutes.
    const std::string body = test::MultipartBody(form, "XyZbound");
    // Connection: close makes the end of the answer visible as the end of the connection, on which
    // ReadUntilClosed depends.
    const std::string head =
        "POST /ringupload/upload.asp HTTP/1.1\r\nHost: x\r\n"
        "Content-Type: multipart/form-data; boundary=XyZbound\r\nConnection: close\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n";
    struct TCase {
        const char* What;
        size_t Chunk;  // bytes every 100 ms
        bool Served;
    };
    for (const TCase c :
         {TCase{"a body of 50 bytes a second", 5, false},
          TCase{"a body of 20 KB a second, longer than the head's span", 2000, true}}) {
        const int fd = test::ConnectFrom("127.0.0.1", service->Port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(head.size()));
        const auto start = TClock::now();
        std::string answer;
        bool closed = false;
        for (size_t sent = 0; sent < body.size() && SecondsSince(start) < 6.0 && !closed;) {
            const size_t n = std::min(c.Chunk, body.size() - sent);
            if (send(fd, body.data() + sent, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
            sent += n;
            pollfd p{fd, POLLIN, 0};
            // Anything readable before the body is complete is an early answer or a close, so
            // sending stops. Until then the poll's 100 ms set the pace.
            if (poll(&p, 1, 100) > 0) closed = true;
        }
        const double took = ReadUntilClosed(fd, answer, 5.0) + SecondsSince(start);
        close(fd);
        if (c.Served) {
            EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << c.What << ": " << answer;
            // Guards the test itself: a body that went through faster than the head's span would
            // not show that the span leaves bodies alone.
            EXPECT_GT(SecondsSince(start), 1.5) << c.What << ": the body was not slow";
        } else {
            EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), std::string::npos) << c.What;
            EXPECT_LT(took, 3.0) << c.What << ": held too long";
        }
    }
    // A kept-alive connection that sends nothing more is closed after the head's span.
    const int fd = test::ConnectFrom("127.0.0.1", service->Port());
    ASSERT_GE(fd, 0);
    // An array and not a pointer, so that sizeof gives its length; the - 1 below drops the
    // terminating zero.
    static const char kHealth[] = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(send(fd, kHealth, sizeof kHealth - 1, MSG_NOSIGNAL),
              static_cast<ssize_t>(sizeof kHealth - 1));
    std::string answer;
    // Nothing follows the one request, so the time until the close is the answer plus the idle
    // span of about 1 second.
    const double idle = ReadUntilClosed(fd, answer, 5.0);
    close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_GT(idle, 0.8) << "closed before the span";
    EXPECT_LT(idle, 2.5) << "an idle connection kept open";
}

TEST_P(ServiceTest, ManyClientsBehindOneAddressAreAllServed) {
    if (GetParam().Name != "SQLite") GTEST_SKIP() << "the front is the same for every catalogue";
    auto service = Start({"--quiet"});
    // 200 users behind one carrier NAT, all at once.
    std::vector<int> fds;
    // All connections are open before the first request goes out, so the service has 200 from one
    // address at the same moment. No --per-client is given: its default has to allow this.
    for (int i = 0; i < 200; ++i) {
        const int fd = test::ConnectFrom("127.0.0.8", service->Port());
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
    }
    static const char kList[] =
        "GET /DaRingService/Search.aspx?sid=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    for (int fd : fds) {
        ASSERT_EQ(send(fd, kList, sizeof kList - 1, MSG_NOSIGNAL),
                  static_cast<ssize_t>(sizeof kList - 1));
    }
    int served = 0;
    // Read one after another; answers to the later ones wait in their sockets meanwhile, so the
    // order does not slow the service.
    for (int fd : fds) {
        std::string answer;
        ReadUntilClosed(fd, answer, 10.0);
        served += answer.rfind("HTTP/1.1 200", 0) == 0;
        close(fd);
    }
    EXPECT_EQ(served, 200);
}

namespace {

// CPU seconds process Pid has used.
double CpuSeconds(pid_t Pid) {
    std::istringstream stat(test::ReadText("/proc/" + std::to_string(Pid) + "/stat"));
    std::string field;
    // Skips the first 13 fields of the stat line; the next two are user and system time. Splitting
    // at blanks works as long as the program's name, the second field, contains none.
    for (int i = 1; i <= 13 && stat >> field; ++i) {
    }
    long user = 0, system = 0;
    stat >> user >> system;
    // The kernel counts in clock ticks: at 100 ticks a second, 120 user and 30 system ticks make
    // 1.5 seconds.
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

TEST_P(ServiceTest, OutOfDescriptorsTheServiceWaitsInsteadOfSpinning) {
    if (GetParam().Name != "SQLite") GTEST_SKIP() << "the front is the same for every catalogue";
    // A hard limit of 64 descriptors the service cannot raise.
    test::TServiceProcess service({"--data", Data(), "--database", FDatabase, "--quiet"}, Log(),
                                  SIGKILL, {"prlimit", "--nofile=64:64", "--"});
    ASSERT_TRUE(service.Started()) << test::ReadText(Log());
    std::vector<int> held;
    // More connections than the 64 descriptors allow. The kernel completes connections waiting in
    // the listen queue before the service accepts them, so a connect can succeed even when the
    // table is full; those that fail are not needed.
    for (int i = 0; i < 100; ++i) {
        const int fd = test::ConnectFrom("127.0.0.1", service.Port());
        if (fd >= 0) held.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double before = CpuSeconds(service.Pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // A connection that cannot be accepted keeps the listening socket readable, so a loop that
    // simply tries again would use close to a full second of CPU in this one.
    EXPECT_LT(CpuSeconds(service.Pid()) - before, 0.3) << "the service spins on its full table";
    for (int fd : held) close(fd);
    // Gives the service time to notice the closed connections and free their descriptors before it
    // is asked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto client = Client(service);
    EXPECT_EQ(test::Get(*client, "/health").Status, 200) << "served once descriptors are free";
}

TEST_P(ServiceTest, CutClientsDoNotFloodTheLog) {
    if (GetParam().Name != "SQLite") GTEST_SKIP() << "the front is the same for every catalogue";
    auto service = Start({"--header-timeout-ms", "300", "--quiet"});
    std::vector<int> slow;
    for (int i = 0; i < 60; ++i) {
        const int fd = test::ConnectFrom("127.0.4." + std::to_string(i + 1), service->Port());
        ASSERT_GE(fd, 0);
        static const char kPartial[] = "GET / HTTP/1.1\r\nX";
        (void)send(fd, kPartial, sizeof kPartial - 1, MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    // Three times the head's span of 300 ms, so all the heads have run out by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    for (int fd : slow) close(fd);
    service->Stop(SIGTERM);
    const std::string log = test::ReadText(Log());
    size_t lines = 0;
    // Stepping on by one after each match finds the next one. 60 clients were cut, and at most 12
    // lines may tell of it.
    for (size_t at = 0; (at = log.find("ringservice: http:", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_LE(lines, 12u) << log;
}

TEST_P(ServiceTest, ConnectionsOfOneAddressAreCapped) {
    auto service = Start({"--per-client", "2"});
    const int a = test::ConnectFrom("127.0.0.5", service->Port());
    const int b = test::ConnectFrom("127.0.0.5", service->Port());
    ASSERT_TRUE(a >= 0 && b >= 0);
    char buffer[256];
    // A connection is counted when a worker takes it: one answered request on each (kept
    // alive) shows both are, however slowly the workers start.
    for (const int fd : {a, b}) {
        // HTTP/1.1 keeps a connection open unless told otherwise, so both still count against the
        // address after their answers.
        static const char kHealth[] = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(send(fd, kHealth, sizeof kHealth - 1, MSG_NOSIGNAL),
                  static_cast<ssize_t>(sizeof kHealth - 1));
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 10000), 0);
        ASSERT_GT(recv(fd, buffer, sizeof buffer, 0), 0);
    }
    // The third connection from this address, one above the limit. It sends nothing, so the 503
    // must come from the connection itself and not from a request.
    const int c = test::ConnectFrom("127.0.0.5", service->Port());
    ASSERT_GE(c, 0);
    std::string answer;
    pollfd p{c, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 10000), 0);
    for (ssize_t n; (n = recv(c, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
    EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
    auto client = Client(*service);
    EXPECT_EQ(test::Get(*client, "/health").Status, 200) << "other addresses are served";
    close(a);
    close(b);
    close(c);
}

TEST_P(ServiceTest, AFullQueueIsAnsweredAtOnce) {
    // One worker and one waiting place: a third request at the same time is one too many.
    auto service = Start({"--threads", "1", "--queue", "1"});
    // Silent connections hold no worker: the front waits for their heads without one.
    std::vector<int> silent;
    for (int i = 0; i < 10; ++i) silent.push_back(test::ConnectFrom("127.0.0.6", service->Port()));
    {
        // The block ends the client and its kept-alive connection before the uploads are set up.
        auto client = Client(*service);
        EXPECT_EQ(test::Get(*client, "/health").Status, 200) << "served beside silent clients";
    }
    // With the catalogue's writes held, one upload holds the worker and one waits for it.
    auto hold = GetParam().HoldWrites(FDir, Data());
    ASSERT_TRUE(hold) << "cannot hold the catalogue";
    std::vector<std::thread> uploads;
    std::atomic<int> stored{0};
    for (int i = 0; i < 2; ++i) {
        uploads.emplace_back([&, i] {
            auto client = Client(*service);
            const auto form = test::TUploadForm::For(test::RandomBytes(1000, 90 + i), "w", "s");
            if (test::Upload(*client, form).Status == 200) ++stored;
        });
        // The pause puts the requests in order: the first upload is with the worker before the
        // second is sent, and the second is queued before /health is asked.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const auto start = TClock::now();
    {
        auto client = Client(*service);
        // Worker and queue are both taken, so even a request that needs no catalogue is turned
        // away.
        const test::TReply reply = test::Get(*client, "/health");
        EXPECT_EQ(reply.Status, 503);
        EXPECT_EQ(reply.Body, "busy\n");
    }
    EXPECT_LT(SecondsSince(start), 1.0) << "turned away without waiting for a worker";
    // Released before the join, which would otherwise wait for uploads that cannot be stored.
    hold.reset();
    for (auto& t : uploads) t.join();
    EXPECT_EQ(stored, 2) << "the held uploads finish once the catalogue is free";
    for (int fd : silent) close(fd);
}

TEST_P(ServiceTest, AKillDuringUploadsKeepsEveryAcknowledgedRing) {
    constexpr size_t kUploaders = 6;
    std::mutex lock;
    std::map<std::string, std::string> acknowledged;  // id, audio; guarded by lock
    {
        auto service = Start({"--quiet"});
        std::atomic<bool> stop{false};
        std::vector<std::thread> uploaders;
        for (size_t t = 0; t < kUploaders; ++t) {
            uploaders.emplace_back([&, t] {
                auto client = Client(*service);
                for (uint32_t i = 0; !stop; ++i) {
                    // Size and seed differ from upload to upload, so a ring served under the wrong
                    // identifier would be noticed.
                    const std::string audio =
                        test::RandomBytes(20000 + 37 * i, static_cast<uint32_t>(t * 1000 + i));
                    const test::TReply reply =
                        test::Upload(*client, test::TUploadForm::For(audio, "k", "s"));
                    if (reply.Status != 200) continue;  // cut off by the kill
                    std::lock_guard<std::mutex> guard(lock);
                    // Recorded only after a 200. An upload that was stored but whose answer was
                    // lost is not in the map, so the list may hold more rings than this.
                    acknowledged[reply.Body] = audio;
                }
            });
        }
        // Waits up to 300 x 20 ms = 6 seconds for 60 rings, so that the kill falls into steady
        // uploading.
        for (int waited = 0; waited < 300; ++waited) {
            {
                std::lock_guard<std::mutex> guard(lock);
                if (acknowledged.size() >= 60) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The kill comes before stop is set, so uploads are still under way when it strikes. The
        // threads use the service and are joined before it goes out of scope.
        service->Stop(SIGKILL);
        stop = true;
        for (auto& t : uploaders) t.join();
    }
    // With hardly any acknowledged ring the checks below would pass without showing anything.
    ASSERT_GE(acknowledged.size(), 10u);
    auto service = Start();
    auto client = Client(*service);
    const auto listed = ListedIds(test::Get(*client, "/DaRingService/Search.aspx?sid=1").Body);
    for (const auto& [id, audio] : acknowledged) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), std::stoll(id)), listed.end())
            << "acknowledged ring " << id << " is not listed";
        EXPECT_TRUE(test::Get(*client, "/ring/" + id).Body == audio) << "ring " << id;
    }
    // Half-written files must be gone after the restart although they are only seconds old.
    EXPECT_EQ(CountFiles(Data(), ".part"), 0u) << "an unfinished upload was left behind";
    if (GetParam().Name != "SQLite") {
        // The ring, its form and its row commit together: no file, no stray.
        EXPECT_EQ(CountFiles(Data(), ".ring") + CountFiles(Data(), ".txt"), 0u);
        return;
    }
    // Complete files of an upload cut off between its rename and its commit are strays,
    // kept for an hour as they could be an upload in flight: at most one per uploader.
    EXPECT_GE(CountFiles(Data(), ".ring"), listed.size());
    // An uploader has one upload in flight at a time, so the six of them can leave at most six
    // strays.
    EXPECT_LE(CountFiles(Data(), ".ring"), listed.size() + kUploaders);
    // Every listed ring has its form beside it; a stray may have been cut off between the two.
    EXPECT_GE(CountFiles(Data(), ".txt"), listed.size());
    EXPECT_LE(CountFiles(Data(), ".txt"), CountFiles(Data(), ".ring"));
}

TEST_P(ServiceTest, StartMendsTheFolderAndTakesOverTheOlderFormatOnce) {
    const std::string old = test::RandomBytes(3000, 9);
    // The older format is a pair named by the identifier: the audio in 10001.ring and its form
    // fields in 10001.txt.
    WriteFile(Data() + "/10001.ring", old);
    WriteFile(Data() + "/10001.txt",
              FormatSidecar({{{"Song", "晴天"}, {"Singer", "周杰伦"}, {"SongSize", "3000"}},
                             "周杰伦 - 晴天.mp3",
                             "audio/mpeg"}));
    // A form without audio, audio without a form, and an unfinished upload. They are aged so that
    // the start may remove them.
    for (const char* stray : {"10002.txt", "10003.ring", "r0123.ring.part"}) {
        WriteFile(Data() + "/" + stray, "stray");
        MakeOld(Data() + "/" + stray);
    }
    std::string later;
    {
        auto service = Start();
        auto client = Client(*service);
        const test::TReply list = test::Get(*client, "/DaRingService/Search.aspx?sid=1");
        // Matched at the very start of the reply with its newline, so the ring taken over comes
        // first and its row is complete.
        EXPECT_EQ(list.Body.rfind("10001;晴天;周杰伦;5;3000;1\n", 0), 0u) << list.Body;
        EXPECT_TRUE(test::Get(*client, "/ring/10001").Body == old);
        const test::TReply added =
            test::Upload(*client, test::TUploadForm::For(test::RandomBytes(100, 1), "new", "one"));
        ASSERT_EQ(added.Status, 200);
        // New identifiers must lie above those taken over, or an old ring's number could be given
        // out twice.
        EXPECT_GT(std::stoll(added.Body), 10001);
        later = added.Body;
        service->Stop(SIGTERM);
    }
    for (const char* gone : {"10002.txt", "10003.ring", "r0123.ring.part"})
        EXPECT_FALSE(fs::exists(Data() + "/" + gone)) << gone;
    EXPECT_TRUE(fs::exists(Data() + "/10001.txt"));
    const std::string log = test::ReadText(Log());
    EXPECT_NE(log.find("took over 1 rings"), std::string::npos) << log;
    EXPECT_NE(log.find("10003.ring"), std::string::npos) << log;
    EXPECT_NE(log.find("unfinished upload r0123.ring.part"), std::string::npos) << log;

    // Now the ring of 10001 loses its audio, and a file in the older format turns up: the
    // service refuses to start rather than lose the row; set aside, the row waits for its
    // file, and the newcomer is a stray, not a second take-over. A young stray is kept.
    const std::string young = TRingFolder::NewStem() + ".ring";
    WriteFile(Data() + "/" + young, "an upload in flight elsewhere");
    // Moved out of the data folder and not deleted, so it can come back for the last part of the
    // test.
    fs::rename(Data() + "/10001.ring", FDir.File("10001.ring"));
    WriteFile(Data() + "/10050.ring", "late");
    WriteFile(Data() + "/10050.txt", "Song=late\n");
    MakeOld(Data() + "/10050.ring");
    MakeOld(Data() + "/10050.txt");
    {
        // The two rings are 10001, now without its file, and the one uploaded above. A start
        // without the extra option has to stop here and say so.
        test::TServiceProcess refused({"--data", Data(), "--database", FDatabase}, Log());
        EXPECT_FALSE(refused.Started());
        EXPECT_NE(
            test::ReadText(Log()).find("1 of 2 rings have no file in the data folder " + Data()),
            std::string::npos)
            << test::ReadText(Log());
    }
    {
        auto service = Start({"--set-aside-missing"});
        auto client = Client(*service);
        const auto listed = ListedIds(test::Get(*client, "/DaRingService/Search.aspx?sid=1").Body);
        // 10001 is hidden while its file is missing, and 10050 is absent because the older format
        // is taken over once only.
        EXPECT_EQ(listed, std::vector<int64_t>{std::stoll(later)});
        EXPECT_EQ(test::Get(*client, "/ring/10001").Status, 404);
        service->Stop(SIGTERM);
    }
    EXPECT_FALSE(fs::exists(Data() + "/10050.ring"));
    EXPECT_TRUE(fs::exists(Data() + "/" + young)) << "a young stray may be an upload in flight";
    EXPECT_TRUE(fs::exists(Data() + "/10001.txt")) << "the sidecar of a row set aside";
    EXPECT_NE(test::ReadText(Log()).find("ring 10001 has no file 10001.ring"), std::string::npos);

    // The file is back: the ring is listed again at the next start, without being asked.
    fs::rename(FDir.File("10001.ring"), Data() + "/10001.ring");
    // Started without --set-aside-missing: with its file back, the row needs no option to be
    // listed again.
    auto service = Start();
    auto client = Client(*service);
    const auto listed = ListedIds(test::Get(*client, "/DaRingService/Search.aspx?sid=1").Body);
    // Newest first, so the later upload with the higher identifier leads.
    EXPECT_EQ(listed, (std::vector<int64_t>{std::stoll(later), 10001}));
    EXPECT_TRUE(test::Get(*client, "/ring/10001").Body == old);
}

TEST_P(ServiceTest, AWrongDataFolderCostsTheCatalogueNoRing) {
    // Rings whose audio is in the folder: every ring with SQLite; with PostgreSQL those that
    // older versions kept in a shared folder.
    std::map<std::string, std::string> sent;  // id, audio
    {
        std::vector<TRingRow> rows;
        for (int i = 0; i < 3; ++i) {
            TRingRow row;
            row.Id = 10001 + i;
            row.Name = "keep";
            const std::string audio = test::RandomBytes(3000 + i, 40 + i);
            row.SizeBytes = static_cast<int64_t>(audio.size());
            row.Hash = test::Md5Hex(audio);
            // Named by a stem from NewStem, not by the identifier, so these are not files of the
            // older format.
            row.FileName = TRingFolder::NewStem() + ".ring";
            WriteFile(Data() + "/" + row.FileName, audio);
            WriteFile(Data() + "/" + TRingFolder::SidecarOf(row.FileName), "Song=keep\n");
            rows.push_back(row);
            sent[std::to_string(row.Id)] = audio;
        }
        // The store is a temporary and closes at the end of this statement, before a service opens
        // the same catalogue.
        GetParam().Open(FDir, Data())->ImportLegacy(rows);
    }
    auto first = Start();
    const std::string catalogue = SameCatalogue(GetParam(), FDatabase, Data());
    struct TCase {
        const char* What;
        std::string Folder;
        // Run once, in the first loop; the second loop uses the folders as they were left.
        std::function<void()> Prepare;
        const char* Expected;  // in the refusal
    };
    const std::string partial = FDir.File("partial");
    const TCase cases[] = {
        {"a folder that does not exist", FDir.File("unmounted"), [] {}, "does not exist"},
        {"an empty folder", FDir.File("empty"), [&] { fs::create_directories(FDir.File("empty")); },
         "3 of 3 rings have no file"},
        {"a folder lacking one file", partial,
         [&] {
             fs::create_directories(partial);
             for (const auto& e : fs::directory_iterator(Data())) {
                 // Takes along the audio and the forms but not an SQLite catalogue that lies in
                 // the same folder.
                 if (e.path().extension() == ".ring" || e.path().extension() == ".txt")
                     fs::copy_file(e.path(), partial + "/" + e.path().filename().string());
             }
             for (const auto& e : fs::directory_iterator(partial)) {
                 if (e.path().extension() == ".ring") {
                     // Removes one of the three files, whichever the directory lists first, and
                     // stops; hence "1 of 3".
                     fs::remove(e.path());
                     break;
                 }
             }
         },
         "1 of 3 rings have no file"},
    };
    for (const TCase& c : cases) {
        c.Prepare();
        // A log of its own for each case, so that a message from an earlier one cannot satisfy the
        // check.
        const std::string log = FDir.File(std::string("second-") + c.What + ".log");
        test::TServiceProcess second({"--data", c.Folder, "--database", catalogue}, log);
        EXPECT_FALSE(second.Started()) << c.What;
        const std::string said = test::ReadText(log);
        if (GetParam().Name == "SQLite") {
            // The running service holds its catalogue, whatever folder the second one names.
            EXPECT_NE(said.find("another ringservice uses"), std::string::npos) << said;
        } else {
            EXPECT_NE(said.find(c.Expected), std::string::npos) << c.What << ": " << said;
            EXPECT_NE(said.find(c.Folder), std::string::npos) << "names the folder: " << said;
        }
    }
    // With SQLite as with PostgreSQL, a mistyped or unmounted folder must be reported and not
    // created.
    EXPECT_FALSE(fs::exists(FDir.File("unmounted"))) << "no empty folder made beside a catalogue";
    // Frees the catalogue, so that with SQLite too the next loop gets past the check for another
    // service and reaches the one for missing files.
    first->Stop(SIGTERM);
    first.reset();

    // The same with the first service stopped: nothing may be taken for lost.
    for (const TCase& c : cases) {
        const std::string log = FDir.File(std::string("alone-") + c.What + ".log");
        test::TServiceProcess alone({"--data", c.Folder, "--database", catalogue}, log);
        EXPECT_FALSE(alone.Started()) << c.What;
        const std::string said = test::ReadText(log);
        EXPECT_NE(said.find(c.Expected), std::string::npos) << c.What << ": " << said;
        EXPECT_NE(said.find(c.Folder), std::string::npos) << "names the folder: " << said;
    }
    EXPECT_FALSE(fs::exists(FDir.File("unmounted")));

    // Back on the right folder without --set-aside-missing: a row that one of the refused starts
    // had set aside or removed would show in the count.
    auto again = Start();
    auto client = Client(*again);
    const auto listed = ListedIds(test::Get(*client, "/DaRingService/Search.aspx?sid=1").Body);
    EXPECT_EQ(listed.size(), 3u);
    for (const auto& [id, audio] : sent)
        EXPECT_TRUE(test::Get(*client, "/ring/" + id).Body == audio) << "ring " << id;
    EXPECT_EQ(CountFiles(Data(), ".ring"), 3u);
    EXPECT_EQ(CountFiles(Data(), ".txt"), 3u);
}

TEST_P(ServiceTest, AFolderWithoutMostFilesIsRefusedNotEmptied) {
    std::vector<TRingRow> rows;
    for (int64_t i = 0; i < 20; ++i) {
        TRingRow row;
        row.Id = 30001 + i;
        row.FileName = std::to_string(row.Id) + ".ring";
        // Files for the first five rows only, which leaves the 15 of 20 that the message has to
        // name.
        if (i < 5) WriteFile(Data() + "/" + row.FileName, "x");
        rows.push_back(row);
    }
    GetParam().Open(FDir, Data())->ImportLegacy(rows);
    {
        test::TServiceProcess refused({"--data", Data(), "--database", FDatabase}, Log());
        EXPECT_FALSE(refused.Started());
        EXPECT_NE(test::ReadText(Log()).find("15 of 20 rings have no file in the data folder"),
                  std::string::npos)
            << test::ReadText(Log());
    }
    // Read through the store and not a service, because a service would refuse to start on this
    // folder again.
    EXPECT_EQ(GetParam().Open(FDir, Data())->All().size(), 20u) << "no row was removed";
}

TEST_P(ServiceTest, SigtermFinishesTheUploadInFlightThenEnds) {
    auto service = Start();
    const std::string audio = test::RandomBytes(50000, 5);
    const std::string body =
        test::MultipartBody(test::TUploadForm::For(audio, "in flight", "s"), "XyZbound");
    const std::string head =
        "POST /ringupload/upload.asp HTTP/1.1\r\nHost: x\r\n"
        "Content-Type: multipart/form-data; boundary=XyZbound\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n";
    // A kept-alive connection between requests is closed at once, not waited for.
    const int idle = test::ConnectFrom("127.0.0.1", service->Port());
    ASSERT_GE(idle, 0);
    static const char kHealth[] = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(send(idle, kHealth, sizeof kHealth - 1, MSG_NOSIGNAL),
              static_cast<ssize_t>(sizeof kHealth - 1));
    const int fd = test::ConnectFrom("127.0.0.1", service->Port());
    ASSERT_GE(fd, 0);
    // The complete head and half of the body, so the service knows how much is to come and has to
    // wait for it.
    const std::string first = head + body.substr(0, body.size() / 2);
    ASSERT_EQ(send(fd, first.data(), first.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(first.size()));
    // Time for the health request to be answered and the upload to be taken up; a signal before
    // that would test something else.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Only sends the signal; the end is awaited further down, after the upload has finished.
    service->Signal(SIGTERM);
    std::string idleAnswer;
    const double idleClosed = ReadUntilClosed(idle, idleAnswer, 5.0);
    close(idle);
    EXPECT_EQ(idleAnswer.rfind("HTTP/1.1 200", 0), 0u) << idleAnswer;
    EXPECT_GE(idleClosed, 0.0) << "an idle connection kept the service from ending";
    EXPECT_LT(idleClosed, 1.0) << "an idle connection was waited for";
    // Leaves the upload unfinished for a while after the signal, so a service that did not wait
    // for it would be gone by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Cut at the same offset as the first half, so no byte is lost or doubled when the size is
    // odd.
    const std::string rest = body.substr(body.size() / 2);
    ASSERT_EQ(send(fd, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
    std::string answer;
    char buffer[1024];
    // Reads until the service closes the connection, which it must do itself after this answer.
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
    close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << "the last answer says so";
    // Timed from the last answer, so the deliberate pauses above do not count.
    const auto waited = TClock::now();
    const int status = service->Wait();
    EXPECT_LT(SecondsSince(waited), 1.0) << "the service lingered after its last request";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The body follows the blank line; the + 4 steps over its "\r\n\r\n". What is left is the new
    // identifier.
    const std::string id = answer.substr(answer.rfind("\r\n\r\n") + 4);

    // The answer alone does not show that the ring was stored, so it is read back through a new
    // process.
    auto again = Start();
    auto client = Client(*again);
    EXPECT_TRUE(test::Get(*client, "/ring/" + id).Body == audio) << id;
}

TEST_P(ServiceTest, SeveralProcessesServeOneCatalogueWhenTheDatabaseIsShared) {
    auto first = Start();
    // Start only notes a failure and carries on, so the test has to stop here itself.
    if (!first->Started()) return;
    const std::vector<std::string> args = {"--data", Data(), "--database", FDatabase};
    if (GetParam().Name == "SQLite") {
        // The embedded database belongs to one process; a second one is refused.
        test::TServiceProcess second(args, Log());
        EXPECT_FALSE(second.Started());
        EXPECT_NE(test::ReadText(Log()).find("another ringservice uses"), std::string::npos);
        return;
    }
    // Its own folder: the processes share nothing but the database.
    const std::string own = FDir.File("second");
    fs::create_directories(own);
    test::TServiceProcess secondProcess({"--data", own, "--database", FDatabase}, Log());
    ASSERT_TRUE(secondProcess.Started()) << test::ReadText(Log());
    test::TServiceProcess* second = &secondProcess;
    const test::TServiceProcess* services[] = {first.get(), second};
    std::mutex lock;
    std::map<std::string, std::pair<size_t, std::string>> sent;  // id: service, audio
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Threads 0 and 2 upload to the first process, 1 and 3 to the second, so both give out
            // identifiers at the same time.
            auto client = Client(*services[t % 2]);
            for (uint32_t i = 0; i < 10; ++i) {
                const std::string audio =
                    test::RandomBytes(3000 + i, static_cast<uint32_t>(t * 100 + i));
                const test::TReply reply =
                    test::Upload(*client, test::TUploadForm::For(audio, "both", "s"));
                ASSERT_EQ(reply.Status, 200) << reply.Body << test::ReadText(Log());
                std::lock_guard<std::mutex> guard(lock);
                // emplace reports false when the identifier is already there, which would mean
                // that two processes had given out the same one.
                EXPECT_TRUE(sent.emplace(reply.Body, std::make_pair(t % 2, audio)).second)
                    << "identifier " << reply.Body << " given twice";
            }
        });
    }
    for (auto& t : threads) t.join();
    // 4 threads with 10 uploads each; fewer would mean a failed upload or a repeated identifier.
    ASSERT_EQ(sent.size(), 40u);
    std::string lists[2];
    for (size_t s = 0; s < 2; ++s) {
        auto client = Client(*services[s]);
        lists[s] = test::Get(*client, "/DaRingService/Search.aspx?sid=1").Body;
        EXPECT_EQ(ListedIds(lists[s]).size(), 40u);
        for (const auto& [id, where] : sent) {
            if (where.first == s) continue;  // each ring read through the other process
            EXPECT_TRUE(test::Get(*client, "/ring/" + id).Body == where.second) << id;
        }
    }
    // Compared as text, so both processes must also agree on the order and on the seeded rows.
    EXPECT_EQ(lists[0], lists[1]);
}

TEST_P(ServiceTest, AFullDiskIsAnswered507AndMakesTheServiceUnhealthy) {
    if (GetParam().Name != "SQLite") {
        // The rings fill the database server's disk: the server's own "disk full" error, raised
        // here by a trigger as the server raises it when a write finds no room.
        auto service = Start();
        auto client = Client(*service);
        // The test's own connection, beside those of the service; PQfinish closes it when the
        // block is left.
        std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(FDatabase.c_str()),
                                                          &PQfinish);
        // True only for commands that return no rows. Several statements in one PQexec form a
        // single transaction, so the function and its trigger are created together or not at all.
        auto exec = [&](const char* Sql) {
            std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn.get(), Sql), &PQclear);
            return PQresultStatus(r.get()) == PGRES_COMMAND_OK;
        };
        ASSERT_TRUE(
            exec("CREATE FUNCTION fill_up() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                 " RAISE EXCEPTION 'could not extend file' USING ERRCODE = 'disk_full';"
                 " END $$;"
                 "CREATE TRIGGER fill_up BEFORE INSERT ON ring_audio"
                 " FOR EACH ROW EXECUTE FUNCTION fill_up()"))
            << PQerrorMessage(conn.get());
        const auto form = test::TUploadForm::For(test::RandomBytes(3000, 4), "full", "s");
        EXPECT_EQ(test::Upload(*client, form).Status, 507);
        // The failure is remembered: /health stays at 503 until something has been stored again.
        const test::TReply health = test::Get(*client, "/health");
        EXPECT_EQ(health.Status, 503);
        EXPECT_EQ(health.Body, "the database's disk is full\n");
        EXPECT_TRUE(ListedIds(test::Get(*client, "/DaRingService/Search.aspx?sid=1").Body).empty())
            << "nothing of the failed ring is left";
        ASSERT_TRUE(exec("DROP TRIGGER fill_up ON ring_audio"));
        // The same form as before, so this also shows that the failed attempt left nothing that
        // stands in its way.
        EXPECT_EQ(test::Upload(*client, form).Status, 200);
        EXPECT_EQ(test::Get(*client, "/health").Status, 200) << "a stored ring ends it";
        return;
    }
    // The data folder becomes a small file system of its own, in a mount namespace of the
    // service's; the test reaches it through /proc/PID/root.
    const std::string mount = "mount -t tmpfs -o size=20m celdomo-full \"$0\" && exec \"$@\"";
    const std::vector<std::string> wrapper = {"unshare", "--mount", "--propagation", "private",
                                              "sh",      "-c",      mount,           Data()};
    std::string why;
    // Tries the same wrapper with a harmless command first. Mounting takes rights that the test
    // may not have, and the probe's mount ends with its namespace.
    std::vector<std::string> probe = wrapper;
    probe.push_back("true");
    if (test::RunProgram(probe, &why) != 0) GTEST_SKIP() << "cannot mount a tmpfs here: " << why;

    test::TServiceProcess service({"--data", Data(), "--database", FDatabase}, Log(), SIGKILL,
                                  wrapper);
    ASSERT_TRUE(service.Started()) << test::ReadText(Log());
    const std::string inside = "/proc/" + std::to_string(service.Pid()) + "/root" + Data();
    // Leaves room for about two rings.
    WriteFile(inside + "/filler", std::string(19u << 20, 'f'));
    auto client = Client(service);
    EXPECT_EQ(test::Get(*client, "/health").Status, 200);
    std::map<std::string, std::string> stored;  // id, audio
    int status = 0;
    // The filler leaves 20 - 19 = 1 MiB, part of which the catalogue needs. Ten rings of 300000
    // bytes would take almost three times that, so the loop has to meet the full disk, after three
    // rings at the latest.
    for (uint32_t i = 0; i < 10; ++i) {
        const std::string audio = test::RandomBytes(300000, 70 + i);
        const test::TReply reply =
            test::Upload(*client, test::TUploadForm::For(audio, "full", "s"));
        status = reply.Status;
        if (status != 200) break;
        stored[reply.Body] = audio;
    }
    EXPECT_EQ(status, 507) << "a full disk is not an internal error";
    EXPECT_GE(stored.size(), 1u);
    const test::TReply health = test::Get(*client, "/health");
    EXPECT_EQ(health.Status, 503);
    EXPECT_EQ(health.Body, "the data folder is full\n");
    const auto listed = ListedIds(test::Get(*client, "/DaRingService/Search.aspx?sid=1").Body);
    // Exactly the acknowledged rings: the refused one must not have left a row.
    EXPECT_EQ(listed.size(), stored.size());
    for (const auto& [id, audio] : stored)
        EXPECT_TRUE(test::Get(*client, "/ring/" + id).Body == audio) << "ring " << id;
    EXPECT_EQ(CountFiles(inside, ".part"), 0u);
    EXPECT_EQ(CountFiles(inside, ".ring"), stored.size()) << "the failed ring left a file";

    // Room again: healthy without waiting for an upload.
    fs::remove(inside + "/filler");
    // Here /health follows the free space itself, unlike the database case above, where a stored
    // ring is needed.
    EXPECT_EQ(test::Get(*client, "/health").Status, 200);
    EXPECT_EQ(
        test::Upload(*client, test::TUploadForm::For(test::RandomBytes(1000, 1), "a", "b")).Status,
        200);
}

TEST_P(ServiceTest, HealthAnswersAndHelpDescribesTheOptions) {
    auto service = Start();
    auto client = Client(*service);
    const test::TReply health = test::Get(*client, "/health");
    EXPECT_EQ(health.Status, 200);
    EXPECT_EQ(health.Body, "ok\n");
    std::string help;
    EXPECT_EQ(test::RunProgram({AppFolder() + "ringservice", "--help"}, &help), 0);
    for (const char* option : {"--host", "--port", "--data", "--database", "--per-client"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    // An option value that cannot be used must end the program with an error code; a service that
    // started anyway would leave this call waiting.
    EXPECT_NE(test::RunProgram({AppFolder() + "ringservice", "--port", "x"}), 0);
}

// Runs each TEST_P once per backend. The backend's name becomes part of the test's name, so it
// must be unique and consist of letters, digits and underscores; the tests also compare it with
// "SQLite".
INSTANTIATE_TEST_SUITE_P(Backends, ServiceTest, ::testing::ValuesIn(test::StoreBackends()),
                         [](const auto& Info) { return Info.param.Name; });
