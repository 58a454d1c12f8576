// Load figures of the ringservice program on loopback: the list with 20,000 rings stored,
// concurrent uploads, a normal request and uploads beside 1,000 slow clients from 1,000
// addresses, the memory an idle connection costs, 200 clients from one address, and a kill in
// the middle of uploads. Every phase is bounded in count and time; the figures are printed.
//   ringservice_load [--database DB]    (DB as ringservice takes it; default SQLite)
//   ringservice_load --database POSTGRESQL --through-nginx
//       the list only, through nginx in front of three service processes
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>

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
#include "tests/ringservice/uNginx.h"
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

std::unique_ptr<httplib::Client> Client(int Port) {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", Port);
    client->set_read_timeout(30, 0);
    return client;
}

// Runs Job(client, n) on kClients threads until Total jobs are done or Budget passes.
template <typename TJob>
void RunConcurrently(int Port, int Total, std::chrono::seconds Budget, TJob Job) {
    std::atomic<int> next{0};
    const auto end = TClock::now() + Budget;
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
        threads.emplace_back([&] {
            auto client = Client(Port);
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

// The resident memory of process Pid in KB.
long RssKb(pid_t Pid) {
    std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Slow clients, each from its own loopback address, sending a byte of a head now and then,
// and coming back at once when the service cuts them off, as an attacker would.
class TSlowClients {
public:
    TSlowClients(int Port, int Count, std::chrono::milliseconds Every) : FPort(Port) {
        for (int i = 0; i < Count; ++i) {
            FFrom.push_back("127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
            FFds.push_back(test::ConnectFrom(FFrom.back(), Port));
            FSent.push_back(0);
        }
        FThread = std::thread([this, Every] {
            const std::string head = "GET /DaRingService/Search.aspx?sid=1 HTTP/1.1\r\nX-Slow: ";
            while (!FStop) {
                for (size_t i = 0; i < FFds.size(); ++i) {
                    const char byte = FSent[i] < head.size() ? head[FSent[i]] : 'y';
                    if (FFds[i] < 0 || send(FFds[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
                        if (FFds[i] >= 0) close(FFds[i]);
                        FFds[i] = test::ConnectFrom(FFrom[i], FPort);
                        FSent[i] = 0;
                        ++FReconnects;
                        continue;
                    }
                    ++FSent[i];
                }
                FAttached = static_cast<size_t>(
                    std::count_if(FFds.begin(), FFds.end(), [](int fd) { return fd >= 0; }));
                for (auto waited = std::chrono::milliseconds(0); waited < Every && !FStop;
                     waited += std::chrono::milliseconds(50))
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~TSlowClients() {
        FStop = true;
        FThread.join();
        for (int fd : FFds) {
            if (fd >= 0) close(fd);
        }
    }
    size_t Attached() const { return FAttached; }
    int Reconnects() const { return FReconnects; }

private:
    int FPort;
    std::vector<std::string> FFrom;
    std::vector<int> FFds;  // slow thread only, after construction
    std::vector<size_t> FSent;
    std::atomic<bool> FStop{false};
    std::atomic<int> FReconnects{0};
    std::atomic<size_t> FAttached{0};
    std::thread FThread;
};

void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

// The list with 20,000 rings through nginx in front of three processes on one database.
int ThroughNginx(const std::string& Database) {
    test::TTempDir dir;
    chmod(dir.Path().c_str(), 0711);  // nginx's workers keep request bodies below it
    const std::string seedFolder = dir.File("seed");
    fs::create_directories(seedFolder);
    Seed(Database, seedFolder, 20000);
    std::vector<std::unique_ptr<test::TServiceProcess>> nodes;
    std::vector<int> ports;
    for (int n = 0; n < 3; ++n) {
        // The seeded rings' files are in the first folder; every node needs them.
        const std::string data = seedFolder;
        nodes.push_back(std::make_unique<test::TServiceProcess>(
            std::vector<std::string>{"--host", "127.0.1." + std::to_string(n + 1), "--data", data,
                                     "--database", Database, "--quiet", "--per-client", "4096"},
            dir.File("node.log")));
        if (!nodes.back()->Started()) {
            std::fprintf(stderr, "a node did not start: %s\n",
                         test::ReadText(dir.File("node.log")).c_str());
            return 1;
        }
        ports.push_back(nodes.back()->Port());
    }
    const int port = test::FreePort();
    test::TNginx nginx(dir.File("nginx"), ports, port);
    for (int i = 0; i < 100; ++i) {
        auto client = Client(port);
        const auto res = client->Get("/health");
        if (res && res->status == 200) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    TTimes times;
    RunConcurrently(port, 20000, std::chrono::seconds(120), [&](httplib::Client& c, int) {
        const auto start = TClock::now();
        const auto res = c.Get("/DaRingService/Search.aspx?sid=1");
        if (!res || res->status != 200 || res->body.size() < 500 * 20) ++times.Errors;
        times.Add(MsSince(start));
    });
    times.Print("list through nginx, three nodes, 20000 stored");
    return 0;
}

int main(int argc, char** argv) {
    std::string database = "sqlite";
    if (argc >= 3 && std::string(argv[1]) == "--database") database = argv[2];
    if (argc == 4 && std::string(argv[3]) == "--through-nginx") return ThroughNginx(database);
    test::TTempDir dir;
    const std::string data = dir.File("data");
    fs::create_directories(data);
    RaiseOpenFileLimit();
    const std::vector<std::string> args = {"--data", data, "--database", database, "--quiet"};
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
        RunConcurrently(service->Port(), 20000, std::chrono::seconds(120),
                        [&](httplib::Client& c, int) {
                            const auto start = TClock::now();
                            const auto res = c.Get("/DaRingService/Search.aspx?sid=1");
                            if (!res || res->status != 200 || res->body.size() < 500 * 20)
                                ++times.Errors;
                            times.Add(MsSince(start));
                        });
        times.Print("list, 20000 stored, newest 500 each");
    }
    {
        TTimes times;
        RunConcurrently(
            service->Port(), 2000, std::chrono::seconds(120), [&](httplib::Client& c, int n) {
                const std::string audio = test::RandomBytes(20000, static_cast<uint32_t>(n));
                const auto start = TClock::now();
                const test::TReply reply =
                    test::Upload(c, test::TUploadForm::For(audio, "load", "s"));
                if (reply.Status != 200) ++times.Errors;
                times.Add(MsSince(start));
            });
        times.Print("upload of 20 KB, synced before the answer");
    }
    {
        // 1,000 slow clients, each from its own address, a header byte every second.
        TSlowClients slow(service->Port(), 1000, std::chrono::milliseconds(1000));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const size_t attached = slow.Attached();
        TTimes lists, uploads;
        std::atomic<bool> stop{false};
        std::thread uploader([&] {
            auto client = Client(service->Port());
            for (uint32_t n = 0; n < 2000 && !stop; ++n) {
                const std::string audio = test::RandomBytes(20000, 500000 + n);
                const auto start = TClock::now();
                if (test::Upload(*client, test::TUploadForm::For(audio, "slow", "s")).Status != 200)
                    ++uploads.Errors;
                uploads.Add(MsSince(start));
            }
        });
        // Long enough for the service to cut every slow head and the clients to come back.
        const auto end = TClock::now() + std::chrono::seconds(12);
        for (int i = 0; i < 2000 && TClock::now() < end; ++i) {
            auto client = Client(service->Port());  // a fresh connection each time
            const auto start = TClock::now();
            const auto res = client->Get("/DaRingService/Search.aspx?sid=1");
            if (!res || res->status != 200) ++lists.Errors;
            lists.Add(MsSince(start));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop = true;
        uploader.join();
        std::printf(
            "(%zu slow clients attached from as many addresses, %d came back after a cut)\n",
            attached, slow.Reconnects());
        lists.Print("list on a new connection beside them");
        uploads.Print("upload of 20 KB beside them");
    }
    {
        // What an idle connection costs: 5,000 with half a head sent, from 20 addresses.
        const long before = RssKb(service->Pid());
        std::vector<int> idle;
        for (int i = 0; i < 5000; ++i) {
            const int fd =
                test::ConnectFrom("127.2.0." + std::to_string(i / 250 + 1), service->Port());
            if (fd < 0) continue;
            (void)send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
            idle.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const long after = RssKb(service->Pid());
        // Still served beside them.
        auto client = Client(service->Port());
        const auto res = client->Get("/health");
        std::printf(
            "idle connections: %zu held, service RSS %ld KB -> %ld KB, %.1f KB each; "
            "health %d\n",
            idle.size(), before, after,
            idle.empty() ? 0.0 : static_cast<double>(after - before) / idle.size(),
            res ? res->status : 0);
        for (int fd : idle) close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    {
        // 200 clients behind one address (a carrier NAT), all at once.
        std::vector<int> fds;
        for (int i = 0; i < 200; ++i)
            fds.push_back(test::ConnectFrom("127.3.0.1", service->Port()));
        static const char kList[] =
            "GET /DaRingService/Search.aspx?sid=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        const auto start = TClock::now();
        for (int fd : fds) {
            if (fd >= 0) (void)send(fd, kList, sizeof kList - 1, MSG_NOSIGNAL);
        }
        int served = 0;
        for (int fd : fds) {
            if (fd < 0) continue;
            std::string answer;
            char buffer[65536];
            for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
            served += answer.rfind("HTTP/1.1 200", 0) == 0;
            close(fd);
        }
        std::printf("200 clients from one address at once: %d served 200 in %.0f ms\n", served,
                    MsSince(start));
    }
    {
        // SIGKILL in the middle of 1000 uploads, then a restart on the same store.
        std::mutex lock;
        std::map<std::string, std::string> acknowledged;  // guarded by lock
        std::atomic<int> started{0};
        std::thread killer([&] {
            while (started < 500) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            service->Signal(SIGKILL);
        });
        RunConcurrently(service->Port(), 1000, std::chrono::seconds(60),
                        [&](httplib::Client& c, int n) {
                            const std::string audio = test::RandomBytes(20000 + n, 100000 + n);
                            ++started;
                            const test::TReply reply =
                                test::Upload(c, test::TUploadForm::For(audio, "kill", "s"));
                            if (reply.Status != 200) return;
                            std::lock_guard<std::mutex> guard(lock);
                            acknowledged[reply.Body] = audio;
                        });
        killer.join();
        service->Wait();
        service = std::make_unique<test::TServiceProcess>(args, dir.File("service.log"));
        if (!service->Started()) return 1;
        auto client = Client(service->Port());
        std::set<std::string> listed;
        for (int page = 1;; ++page) {
            const auto res = client->Get(
                ("/DaRingService/Search.aspx?sid=1&page=" + std::to_string(page)).c_str());
            if (!res || res->status != 200) return 1;
            size_t before = listed.size();
            std::istringstream lines(res->body);
            for (std::string line; std::getline(lines, line);)
                listed.insert(line.substr(0, line.find(';')));
            if (listed.size() - before <= 3) break;  // only the seeded rings were left
        }
        int missing = 0, differing = 0;
        for (const auto& [id, audio] : acknowledged) {
            if (listed.count(id) == 0) ++missing;
            const auto ring = client->Get(("/ring/" + id).c_str());
            if (!ring || ring->body != audio) ++differing;
        }
        size_t partial = 0;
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
