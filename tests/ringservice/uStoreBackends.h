#pragma once
// The catalogue backends the tests run against: SQLite in a temporary folder always,
// PostgreSQL when a throw-away server can be started.
#include <libpq-fe.h>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/uFixtures.h"
#include "tests/ringservice/uServiceHarness.h"
#include "tools/ringservice/uRingStore.h"

namespace celdomo::test {

struct TStoreBackend {
    std::string Name;
    // The --database value for a service whose data folder is Dir ("" when unavailable).
    std::function<std::string(const TTempDir& Dir)> Database;
    // Why the backend is unavailable ("" when it is).
    std::function<std::string()> SkipReason;
    // Holds the catalogue of a service with data folder DataFolder so that its writes wait
    // (reads go on) until the holder is destroyed; nullptr when it cannot.
    std::function<std::shared_ptr<void>(const TTempDir& Dir, const std::string& DataFolder)>
        HoldWrites;

    // The store a service with data folder DataFolder would use (in Dir); nullptr when
    // unavailable.
    std::unique_ptr<TRingStore> Open(const TTempDir& Dir, const std::string& DataFolder) const {
        const std::string db = Database(Dir);
        if (db.empty()) return nullptr;
        return OpenRingStore(db, DataFolder);
    }
};

inline void PrintTo(const TStoreBackend& Backend, std::ostream* Out) { *Out << Backend.Name; }

// A throw-away PostgreSQL server for this test program: its own cluster in a temporary
// folder, reached only through a unix socket there, stopped and removed at exit. initdb
// refuses to run as root, so under root the server runs as "nobody".
class TPostgresCluster {
public:
    static TPostgresCluster& Get() {
        static TPostgresCluster cluster;
        return cluster;
    }
    const std::string& Problem() const { return FProblem; }  // "" when running
    // A fresh database for Key (the same one for the same key); "" when not running.
    std::string Database(const std::string& Key) {
        std::lock_guard<std::mutex> guard(FLock);
        if (!FProblem.empty()) return "";
        auto it = FDatabases.find(Key);
        if (it != FDatabases.end()) return it->second;
        const std::string name = "t" + std::to_string(FDatabases.size() + 1);
        std::unique_ptr<PGconn, decltype(&PQfinish)> conn(
            PQconnectdb(
                ("host=" + FDir + " port=" + kPort + " user=celdomo dbname=postgres").c_str()),
            &PQfinish);
        std::unique_ptr<PGresult, decltype(&PQclear)> created(
            PQexec(conn.get(), ("CREATE DATABASE " + name).c_str()), &PQclear);
        if (PQresultStatus(created.get()) != PGRES_COMMAND_OK) {
            FProblem = std::string("CREATE DATABASE failed: ") + PQerrorMessage(conn.get());
            return "";
        }
        return FDatabases[Key] =
                   "postgresql:///" + name + "?host=" + FDir + "&port=" + kPort + "&user=celdomo";
    }

private:
    static constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";
    static constexpr const char* kPort = "54329";  // names the socket file only

    TPostgresCluster() {
        if (!std::filesystem::exists(std::string(kBin) + "initdb")) {
            FProblem = std::string("no PostgreSQL 15 server programs in ") + kBin +
                       " (Debian package postgresql)";
            return;
        }
        char folder[] = "/tmp/celdomo-pg-XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            FProblem = "cannot make a temporary folder";
            return;
        }
        FDir = folder;
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (nobody == nullptr || chown(folder, nobody->pw_uid, nobody->pw_gid) != 0) {
                FProblem = "running as root and cannot hand the cluster folder to nobody";
                return;
            }
            FAs = {"runuser", "-u", "nobody", "--"};
        }
        std::string output;
        if (Run({std::string(kBin) + "initdb", "-D", FDir + "/db", "-U", "celdomo", "-A", "trust",
                 "-E", "UTF8", "--no-locale", "--no-sync"},
                &output) != 0) {
            FProblem = "initdb failed: " + output;
            return;
        }
        // Durability is not under test here; without fsync the cluster is quick. No output
        // capture: the server would inherit the pipe and hold it open.
        if (Run({std::string(kBin) + "pg_ctl", "-D", FDir + "/db", "-l", FDir + "/server.log", "-w",
                 "-t", "30", "-o", "-k " + FDir + " -p " + kPort + " -c listen_addresses='' -F",
                 "start"}) != 0) {
            FProblem = "pg_ctl start failed: " + ReadText(FDir + "/server.log");
            return;
        }
        FStarted = true;
    }
    ~TPostgresCluster() {
        if (FStarted)
            Run({std::string(kBin) + "pg_ctl", "-D", FDir + "/db", "-m", "immediate", "stop"});
        std::error_code ignored;
        if (!FDir.empty()) std::filesystem::remove_all(FDir, ignored);
    }
    int Run(std::vector<std::string> Args, std::string* Output = nullptr) const {
        Args.insert(Args.begin(), FAs.begin(), FAs.end());
        return RunProgram(Args, Output);
    }

    std::mutex FLock;
    std::string FDir;
    std::string FProblem;
    std::vector<std::string> FAs;  // how to run the server's programs as a user it accepts
    bool FStarted = false;
    std::map<std::string, std::string> FDatabases;  // guarded by FLock
};

// A write transaction on the embedded catalogue, from a connection of the test's own.
inline std::shared_ptr<void> HoldSqliteWrites(const TTempDir&, const std::string& DataFolder) {
    sqlite3* db = nullptr;
    if (sqlite3_open((DataFolder + "/rings.db").c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return std::shared_ptr<void>(db, [](void* Db) {
        sqlite3_exec(static_cast<sqlite3*>(Db), "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(static_cast<sqlite3*>(Db));
    });
}

// A lock on the rings table that lets reads through and makes inserts wait.
inline std::shared_ptr<void> HoldPostgresWrites(const TTempDir& Dir, const std::string&) {
    const std::string uri = TPostgresCluster::Get().Database(Dir.Path());
    if (uri.empty()) return nullptr;
    PGconn* conn = PQconnectdb(uri.c_str());
    PGresult* r = PQexec(conn, "BEGIN; LOCK TABLE rings IN EXCLUSIVE MODE");
    const bool held = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!held) {
        PQfinish(conn);
        return nullptr;
    }
    return std::shared_ptr<void>(conn, [](void* Conn) { PQfinish(static_cast<PGconn*>(Conn)); });
}

inline std::vector<TStoreBackend> StoreBackends() {
    return {
        {"SQLite", [](const TTempDir&) { return std::string("sqlite"); },
         [] { return std::string(); }, HoldSqliteWrites},
        {"PostgreSQL",
         [](const TTempDir& Dir) { return TPostgresCluster::Get().Database(Dir.Path()); },
         [] { return "PostgreSQL unavailable: " + TPostgresCluster::Get().Problem(); },
         HoldPostgresWrites},
    };
}

}  // namespace celdomo::test
