// Load figures of the ringservice program on loopback: the list with 20,000 rings stored,
// concurrent uploads, a normal request beside slow clients, and a kill in the middle of
// uploads. Every phase is bounded in count and time; the figures are printed.
//   ringservice_load [--database DB]    (DB as ringservice takes it; default SQLite)
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/fixtures/uFixtures.h"
#include "tests/ringservice/uServiceHarness.h"
#include "tools/ringservice/uRingStore.h"

using namespace celdomo;
namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

namespace {

constexpr int kClients = 50;

// The request times of one phase, in milliseconds. Failed requests are timed as well, so n counts
// them along with the good ones.
struct TTimes {
    std::mutex Lock;
    std::vector<double> Ms;  // guarded by Lock
    std::atomic<int> Errors{0};
    void Add(double Value) {
        std::lock_guard<std::mutex> guard(Lock);
        Ms.push_back(Value);
    }
    // Takes no lock and sorts Ms in place, so it may be called only after the threads that Add
    // have been joined.
    void Print(const char* What) {
        std::sort(Ms.begin(), Ms.end());
        // The value at index q * n, cut to a whole number and held inside the list. With 200
        // times, p50 is index 100, p99 index 198 and the maximum index 199.
        auto at = [&](double q) {
            return Ms.empty() ? 0.0
                              : Ms[std::min(Ms.size() - 1, static_cast<size_t>(q * Ms.size()))];
        };
        std::printf("%-44s n=%zu errors=%d p50=%.1fms p99=%.1fms max=%.1fms\n", What, Ms.size(),
                    Errors.load(), at(0.5), at(0.99), Ms.empty() ? 0.0 : Ms.back());
    }
};

double MsSince(TClock::time_point Start) {
    return std::chrono::duration<double, std::milli>(TClock::now() - Start).count();
}

// The read timeout turns a stalled answer into a failed request after 30 s instead of blocking the
// phase.
std::unique_ptr<httplib::Client> Client(const test::TServiceProcess& Service) {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", Service.Port());
    client->set_read_timeout(30, 0);
    return client;
}

// Runs Job(client, n) on kClients threads until Total jobs are done or Budget passes.
template <typename TJob>
void RunConcurrently(const test::TServiceProcess& Service, int Total, std::chrono::seconds Budget,
                     TJob Job) {
    // Each number is handed out once. With a Total of 2000 the jobs get 0 to 1999, and every
    // thread ends on a number past that or on the time limit. The limit is checked only before a
    // job, so one already begun runs to its end.
    std::atomic<int> next{0};
    const auto end = TClock::now() + Budget;
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
        // The threads share Job and the locals by reference. That holds because all are joined
        // before the return, and it means Job must guard whatever it writes.
        threads.emplace_back([&] {
            auto client = Client(Service);
            for (int n; (n = next++) < Total && TClock::now() < end;) Job(*client, n);
        });
    }
    for (auto& t : threads) t.join();
}

// Fills the store directly, without the service, so it has to run before the service is started.
// For 20000 rings the ids are 20001 to 40000.
void Seed(const std::string& Database, const std::string& Data, int Rings) {
    auto store = OpenRingStore(Database, Data);
    std::vector<TRingRow> rows;
    for (int i = 0; i < Rings; ++i) {
        TRingRow row;
        row.Id = 20001 + i;
        row.Name = "铃声 " + std::to_string(i);
        row.Singer = "歌手";
        // The size and the hash must match the file written below: "seed\n" is 5 bytes.
        row.SizeBytes = 5;
        row.Hash = test::Md5Hex("seed\n");
        row.FileName = std::to_string(row.Id) + ".ring";
        // The temporary stream closes at the end of the statement, so the file is written out
        // before its row is imported.
        std::ofstream(Data + "/" + row.FileName) << "seed\n";
        rows.push_back(row);
    }
    store->ImportLegacy(rows);
}

}  // namespace

// Runs the phases in order on one store, so later ones also see the rings uploaded earlier. The
// exit status is 1 when the service does not start or a list page fails after the restart; the
// measured figures do not affect it.
int main(int argc, char** argv) {
    std::string database = "sqlite";
    if (argc == 3 && std::string(argv[1]) == "--database") database = argv[2];
    test::TTempDir dir;
    const std::string data = dir.File("data");
    fs::create_directories(data);
    const std::vector<std::string> args = {"--data",       data, "--database", database,
                                           "--per-client", "64", "--quiet"};
    // For PostgreSQL only the kind is printed, so connection details in the argument stay out of
    // the output.
    std::printf("ringservice load on loopback, %d client threads, database %s\n", kClients,
                database.rfind("postgres", 0) == 0 ? "postgresql" : database.c_str());

    const auto seedStart = TClock::now();
    Seed(database, data, 20000);
    std::printf("seeded 20000 rings in %.0f ms\n", MsSince(seedStart));
    auto service = std::make_unique<test::TServiceProcess>(args, dir.File("service.log"));
    if (!service->Started()) {
        std::fprintf(stderr, "ringservice did not start: %s\n",
                     test::ReadText(dir.File("service.log")).c_str());
        return 1;
    }

    {
        TTimes times;
        RunConcurrently(*service, 20000, std::chrono::seconds(120), [&](httplib::Client& c, int) {
            const auto start = TClock::now();
            const auto res = c.Get("/DaRingService/Search.aspx?sid=1");
            // A full answer has 500 rings; at 20 bytes or more each, a body below 10,000 bytes
            // counts as an error.
            if (!res || res->status != 200 || res->body.size() < 500 * 20) ++times.Errors;
            times.Add(MsSince(start));
        });
        times.Print("list, 20000 stored, newest 500 each");
    }
    {
        TTimes times;
        RunConcurrently(*service, 2000, std::chrono::seconds(120), [&](httplib::Client& c, int n) {
            // The audio is made before the clock starts, and n varies it from one upload to the
            // next.
            const std::string audio = test::RandomBytes(20000, static_cast<uint32_t>(n));
            const auto start = TClock::now();
            const test::TReply reply = test::Upload(c, test::TUploadForm::For(audio, "load", "s"));
            if (reply.Status != 200) ++times.Errors;
            times.Add(MsSince(start));
        });
        times.Print("upload of 20 KB, synced before the answer");
    }
    {
        // 40 slow clients, each from its own address, a header byte every 2 s.
        std::vector<int> slow;
        for (int i = 0; i < 40; ++i) {
            const int fd = test::ConnectFrom("127.0.2." + std::to_string(i + 1), service->Port());
            if (fd >= 0) slow.push_back(fd);
        }
        std::atomic<bool> stop{false};
        std::thread trickle([&] {
            // There is no blank line in this text, so however often it is repeated the request's
            // header never ends and the connection stays busy.
            const std::string head = "GET /DaRingService/Search.aspx?sid=1 HTTP/1.1\r\n";
            for (size_t i = 0; !stop; ++i) {
                // MSG_NOSIGNAL keeps a connection the service has closed from ending this program
                // with SIGPIPE; the failed send is ignored.
                for (int fd : slow) (void)send(fd, &head[i % head.size()], 1, MSG_NOSIGNAL);
                // The 2 s pause is cut into 40 steps of 50 ms, so the thread notices stop quickly.
                for (int w = 0; w < 40 && !stop; ++w)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        TTimes times;
        const auto end = TClock::now() + std::chrono::seconds(30);
        for (int i = 0; i < 200 && TClock::now() < end; ++i) {
            // Creating the client opens no connection yet; that happens inside Get, so the
            // measured time includes connecting.
            auto client = Client(*service);  // a fresh connection each time
            const auto start = TClock::now();
            const auto res = client->Get("/DaRingService/Search.aspx?sid=1");
            if (!res || res->status != 200) ++times.Errors;
            times.Add(MsSince(start));
        }
        stop = true;
        // The trickle thread must be over before the sockets are closed, or it would send on
        // descriptors that are no longer its own.
        trickle.join();
        for (int fd : slow) close(fd);
        std::printf("(%zu slow clients attached)\n", slow.size());
        times.Print("list on a new connection beside slow clients");
    }
    {
        // SIGKILL in the middle of 1000 uploads, then a restart on the same store.
        std::mutex lock;
        // Maps the id the service answered with to the bytes that were sent, for the comparison
        // after the restart.
        std::map<std::string, std::string> acknowledged;  // guarded by lock
        std::atomic<int> started{0};
        std::thread killer([&] {
            while (started < 500) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            service->Signal(SIGKILL);
        });
        RunConcurrently(*service, 1000, std::chrono::seconds(60), [&](httplib::Client& c, int n) {
            // Sizes run from 20000 to 20999 bytes, and the second argument starts at 100000, clear
            // of the 0 to 1999 used in the upload phase.
            const std::string audio = test::RandomBytes(20000 + n, 100000 + n);
            // Counted before the request goes out, so the kill at 500 falls while uploads are
            // under way.
            ++started;
            const test::TReply reply = test::Upload(c, test::TUploadForm::For(audio, "kill", "s"));
            // An upload cut off by the kill is no error: only a ring confirmed with 200 has to
            // survive.
            if (reply.Status != 200) return;
            std::lock_guard<std::mutex> guard(lock);
            acknowledged[reply.Body] = audio;
        });
        killer.join();
        // The killed process has to be gone before a second one opens the same store.
        service->Wait();
        service = std::make_unique<test::TServiceProcess>(args, dir.File("service.log"));
        if (!service->Started()) return 1;
        auto client = Client(*service);
        std::set<std::string> listed;
        for (int page = 1;; ++page) {
            const auto res = client->Get(
                ("/DaRingService/Search.aspx?sid=1&page=" + std::to_string(page)).c_str());
            if (!res || res->status != 200) return 1;
            size_t before = listed.size();
            std::istringstream lines(res->body);
            for (std::string line; std::getline(lines, line);)
                listed.insert(line.substr(0, line.find(';')));
            // The set keeps each id once, so a page that repeats known rings hardly makes it grow.
            // The reading ends at the first page that adds three entries or fewer.
            if (listed.size() - before <= 3) break;  // only the seeded rings were left
        }
        int missing = 0, differing = 0;
        for (const auto& [id, audio] : acknowledged) {
            // The list and the download are checked separately, so one lost ring can count both as
            // missing and as differing.
            if (listed.count(id) == 0) ++missing;
            const auto ring = client->Get(("/ring/" + id).c_str());
            if (!ring || ring->body != audio) ++differing;
        }
        size_t partial = 0;
        // Each comparison adds 0 or 1, which counts the .part files lying directly in the data
        // directory.
        for (const auto& e : fs::directory_iterator(data))
            partial += e.path().extension() == ".part";
        std::printf(
            "kill during 1000 uploads: %zu acknowledged before the kill, %d missing, %d "
            "differing after restart, %zu partial files left\n",
            acknowledged.size(), missing, differing, partial);
    }
    service->Stop(SIGTERM);
    return 0;
}
