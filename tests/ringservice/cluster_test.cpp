// Several ringservice processes on one PostgreSQL cluster behind nginx, the standard front for
// such a service: uploads from many clients while one process is killed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/fixtures/uFixtures.h"
#include "tests/ringservice/uNginx.h"
#include "tests/ringservice/uServiceHarness.h"
#include "tests/ringservice/uStoreBackends.h"

using namespace celdomo;
namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr int kNodes = 3;
constexpr int kClients = 50;
constexpr int kUploadsEach = 6;

// Every ring a node lists, all pages.
std::set<std::string> ListedIds(httplib::Client& Client) {
    std::set<std::string> ids;
    for (int page = 1; page < 100; ++page) {
        const test::TReply reply =
            test::Get(Client, "/DaRingService/Search.aspx?sid=1&page=" + std::to_string(page));
        if (reply.Status != 200) return {};
        size_t before = ids.size();
        std::istringstream lines(reply.Body);
        for (std::string line; std::getline(lines, line);) {
            const std::string id = line.substr(0, line.find(';'));
            if (id.size() > 4) ids.insert(id);  // not the seeded demonstration rings
        }
        if (ids.size() == before) break;
    }
    return ids;
}

}  // namespace

TEST(ClusterTest, ThreeNodesBehindNginxKeepEveryAcknowledgedRingWhenOneIsKilled) {
    if (!fs::exists(test::kNginx)) GTEST_SKIP() << "no nginx (Debian package nginx-light)";
    test::TTempDir dir;
    const std::string database = test::TPostgresCluster::Get().Database(dir.Path());
    if (database.empty()) GTEST_SKIP() << test::TPostgresCluster::Get().Problem();

    // Each node on its own loopback address with its own folder: they share only PostgreSQL.
    auto args = [&](int Node) {
        const std::string data = dir.File("node" + std::to_string(Node));
        fs::create_directories(data);
        return std::vector<std::string>{
            "--host", "127.0.1." + std::to_string(Node + 1), "--data", data, "--database", database,
            "--quiet"};
    };
    std::vector<std::unique_ptr<test::TServiceProcess>> nodes;
    std::vector<int> ports;
    for (int n = 0; n < kNodes; ++n) {
        nodes.push_back(std::make_unique<test::TServiceProcess>(args(n), dir.File("node.log")));
        ASSERT_TRUE(nodes.back()->Started()) << test::ReadText(dir.File("node.log"));
        ports.push_back(nodes.back()->Port());
    }
    const int port = test::FreePort();
    chmod(dir.Path().c_str(), 0711);  // nginx's workers keep request bodies below it
    test::TNginx nginx(dir.File("nginx"), ports, port);
    httplib::Client front("127.0.0.1", port);
    front.set_read_timeout(20, 0);
    test::TReply health;
    for (int i = 0; i < 100 && health.Status != 200; ++i) {
        health = test::Get(front, "/health");
        if (health.Status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(health.Status, 200) << test::ReadText(dir.File("nginx/error.log"));

    std::mutex lock;
    std::map<std::string, std::string> acknowledged;  // id, audio; guarded by lock
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(20, 0);
            for (int i = 0; i < kUploadsEach; ++i) {
                const std::string audio =
                    test::RandomBytes(20000 + i, static_cast<uint32_t>(c * 100 + i));
                const test::TReply reply =
                    test::Upload(client, test::TUploadForm::For(audio, "cluster", "s"));
                if (reply.Status != 200) {
                    ++failed;
                    continue;
                }
                std::lock_guard<std::mutex> guard(lock);
                EXPECT_TRUE(acknowledged.emplace(reply.Body, audio).second)
                    << "identifier " << reply.Body << " given twice";
            }
        });
    }
    // One node dies in the middle, uploads in flight on it or not.
    for (int waited = 0; waited < 500; ++waited) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (acknowledged.size() >= kClients * kUploadsEach / 3) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    nodes[1]->Stop(SIGKILL);
    for (auto& t : clients) t.join();
    std::printf("%zu uploads acknowledged, %d failed with the killed node\n", acknowledged.size(),
                failed.load());
    // Only uploads that were on the killed node when it died can fail, at most one a client.
    EXPECT_LE(failed, kClients);
    EXPECT_GE(acknowledged.size(), static_cast<size_t>(kClients * kUploadsEach - kClients));

    // The killed node comes back; every node lists and serves every acknowledged ring.
    nodes[1] = std::make_unique<test::TServiceProcess>(args(1), dir.File("node.log"));
    ASSERT_TRUE(nodes[1]->Started());
    for (int n = 0; n < kNodes; ++n) {
        httplib::Client direct("127.0.1." + std::to_string(n + 1), nodes[n]->Port());
        direct.set_read_timeout(20, 0);
        const std::set<std::string> listed = ListedIds(direct);
        size_t differing = 0, missing = 0;
        for (const auto& [id, audio] : acknowledged) {
            missing += listed.count(id) == 0;
            differing += test::Get(direct, "/ring/" + id).Body != audio;
        }
        EXPECT_EQ(missing, 0u) << "node " << n;
        EXPECT_EQ(differing, 0u) << "node " << n;
        // An upload cut off after its commit is listed though its client saw an error.
        EXPECT_LE(listed.size(), acknowledged.size() + static_cast<size_t>(failed)) << n;
    }
    const std::set<std::string> viaFront = ListedIds(front);
    for (const auto& [id, audio] : acknowledged)
        EXPECT_EQ(viaFront.count(id), 1u) << "ring " << id << " not listed through nginx";
}
