// The embedded catalogue: one SQLite file in WAL mode, every commit synced before it returns.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "tools/ringservice/uRingStore.h"

namespace celdomo {

namespace {

// The _v2 form tolerates statements not yet finalized: the connection then goes once the last of
// them does.
struct TSqliteClose {
    void operator()(sqlite3* Db) const { sqlite3_close_v2(Db); }
};
struct TSqliteFinalize {
    void operator()(sqlite3_stmt* Stmt) const { sqlite3_finalize(Stmt); }
};
using TSqlite = std::unique_ptr<sqlite3, TSqliteClose>;

// Reads the error from the connection itself, so it must be called before another call on Db
// replaces that error.
[[noreturn]] void Fail(sqlite3* Db, const std::string& What) {
    // Extended codes keep the primary code in their low byte, so the mask recognises a full disk
    // whichever variant is reported.
    if ((sqlite3_extended_errcode(Db) & 0xff) == SQLITE_FULL)
        throw TDiskFull("sqlite: " + What + ": " + sqlite3_errmsg(Db));
    throw std::runtime_error("sqlite: " + What + ": " + sqlite3_errmsg(Db));
}

// One prepared statement; values are always bound, never pasted into the text.
class TStatement {
public:
    // The text is not needed once the statement is prepared, so callers may pass the c_str() of a
    // temporary string.
    TStatement(sqlite3* Db, const char* Sql) : FDb(Db) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(Db, Sql, -1, &stmt, nullptr) != SQLITE_OK) Fail(Db, Sql);
        FStmt.reset(stmt);
    }
    TStatement& Bind(int Index, int64_t Value) {
        Check(sqlite3_bind_int64(FStmt.get(), Index, Value));
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so Value need not live until Step.
    // Parameters count from 1, while the result columns of Int and Text count from 0.
    TStatement& Bind(int Index, const std::string& Value) {
        Check(sqlite3_bind_text(FStmt.get(), Index, Value.data(), static_cast<int>(Value.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    // True while a row is available.
    bool Step() {
        const int rc = sqlite3_step(FStmt.get());
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        Fail(FDb, "step");
    }
    // For statements whose rows do not matter: steps to the end, and a failure throws from Step.
    void Run() {
        while (Step()) {
        }
    }
    int64_t Int(int Column) const { return sqlite3_column_int64(FStmt.get(), Column); }
    std::string Text(int Column) const {
        // The text is asked for before its size, because asking may convert the value and the size
        // must be that of the converted text. It is copied because the pointer does not outlast
        // the next step. A NULL column gives an empty string.
        const auto* text = sqlite3_column_text(FStmt.get(), Column);
        const int size = sqlite3_column_bytes(FStmt.get(), Column);
        return text == nullptr
                   ? std::string()
                   : std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
    }

private:
    void Check(int Rc) {
        if (Rc != SQLITE_OK) Fail(FDb, "bind");
    }
    // Borrowed: the connection must outlive the statement, which also needs it to report errors.
    sqlite3* FDb;
    std::unique_ptr<sqlite3_stmt, TSqliteFinalize> FStmt;
};

// Runs one or several statements without parameters. SQLite allocates the message, so it is copied
// and freed before the throw.
void Exec(sqlite3* Db, const char* Sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(Db, Sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const std::string text =
            std::string("sqlite: ") + (error != nullptr ? error : "unknown error");
        sqlite3_free(error);
        if ((rc & 0xff) == SQLITE_FULL) throw TDiskFull(text);
        throw std::runtime_error(text);
    }
}

// Rolls back unless committed, so a throw inside a transaction leaves no half-done work.
class TTransaction {
public:
    // IMMEDIATE takes the write lock at the start, so a wait for another writer happens here and
    // not halfway through the work. If BEGIN throws, no object exists and the destructor sends no
    // ROLLBACK.
    explicit TTransaction(sqlite3* Db) : FDb(Db) { Exec(Db, "BEGIN IMMEDIATE"); }
    ~TTransaction() {
        // Calls SQLite directly and ignores the result: Exec could throw, and a throw out of a
        // destructor ends the program.
        if (!FDone) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void Commit() {
        Exec(FDb, "COMMIT");
        // Set only after COMMIT succeeded; when it throws, the destructor still rolls back.
        FDone = true;
    }

private:
    sqlite3* FDb;
    bool FDone = false;
};

// The order is a contract with ReadRow, which reads these eight columns by position, 0 to 7.
constexpr const char* kColumns =
    "id, name, singer, size_bytes, hash, uploaded_at_ms, file_name, client_file_name";

TRingRow ReadRow(const TStatement& S) {
    TRingRow row;
    row.Id = S.Int(0);
    row.Name = S.Text(1);
    row.Singer = S.Text(2);
    row.SizeBytes = S.Int(3);
    row.Hash = S.Text(4);
    row.UploadedAtMs = S.Int(5);
    row.FileName = S.Text(6);
    row.ClientFileName = S.Text(7);
    return row;
}

// Fills parameters 1 to 7 and leaves out the identifier: Insert lets the database choose it,
// ImportLegacy binds it as parameter 8.
void BindRow(TStatement& S, const TRingRow& Row) {
    S.Bind(1, Row.Name)
        .Bind(2, Row.Singer)
        .Bind(3, Row.SizeBytes)
        .Bind(4, Row.Hash)
        .Bind(5, Row.UploadedAtMs)
        .Bind(6, Row.FileName)
        .Bind(7, Row.ClientFileName);
}

TSqlite OpenConnection(const std::string& FileName, int Flags) {
    sqlite3* db = nullptr;
    // NOMUTEX leaves out SQLite's own locking, so one connection must never be used by two threads
    // at once. FWriteLock ensures that for the writer, borrowing through TReader for the readers.
    const int rc = sqlite3_open_v2(FileName.c_str(), &db, Flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // Taken over before the check, because a failed open can still yield a handle that must be
    // closed.
    TSqlite owned(db);
    if (rc != SQLITE_OK) {
        throw std::runtime_error("sqlite: cannot open " + FileName + ": " +
                                 (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
    }
    // Waits up to 5 seconds for a lock held by another connection before the call fails as busy.
    sqlite3_busy_timeout(db, 5000);
    // FULL: the write-ahead log is synced at every commit, so a committed ring survives a
    // power loss and not only a crash of the process.
    Exec(db, "PRAGMA synchronous=FULL");
    return owned;
}

// Threading: one writing connection under FWriteLock; reads take a connection of their own
// from FReaders (under FReadersLock), so a list request never waits for an upload's commit.
class TSqliteRingStore final : public TRingStore {
public:
    explicit TSqliteRingStore(std::string FileName) : FFileName(std::move(FileName)) {
        // The catalogue belongs to one process, whatever data folder it was given: a second
        // service on it with another folder would take the first one's rings for lost.
        const std::string lockName = FFileName + ".lock";
        FLockFd = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (FLockFd < 0)
            throw std::runtime_error("sqlite: cannot open " + lockName + ": " +
                                     std::strerror(errno));
        // LOCK_NB refuses at once instead of waiting for the other process. The lock goes with the
        // descriptor, so a ".lock" file left behind by a crash blocks nobody.
        if (::flock(FLockFd, LOCK_EX | LOCK_NB) != 0) {
            ::close(FLockFd);
            throw std::runtime_error("another ringservice uses " + FFileName);
        }
        // The writer comes first because it creates the file and the tables; the readers open
        // read-only and could do neither.
        FWriter = OpenConnection(FFileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        Exec(FWriter.get(), "PRAGMA journal_mode=WAL");
        // Tables and starting number commit together, so an interrupted first start leaves nothing
        // half made.
        TTransaction t(FWriter.get());
        // AUTOINCREMENT never hands out an identifier twice, even after its row was removed or set
        // aside. Its counter table exists only once such a table was created, so the seeding comes
        // last; with 10000 seeded, the first ring gets 10001. rings_aside needs no counter, as its
        // identifiers come from rings.
        Exec(FWriter.get(),
             "CREATE TABLE IF NOT EXISTS rings("
             " id INTEGER PRIMARY KEY AUTOINCREMENT,"
             " name TEXT NOT NULL, singer TEXT NOT NULL, size_bytes INTEGER NOT NULL,"
             " hash TEXT NOT NULL, uploaded_at_ms INTEGER NOT NULL,"
             " file_name TEXT NOT NULL UNIQUE, client_file_name TEXT NOT NULL);"
             "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
             "CREATE TABLE IF NOT EXISTS rings_aside("
             " id INTEGER PRIMARY KEY,"
             " name TEXT NOT NULL, singer TEXT NOT NULL, size_bytes INTEGER NOT NULL,"
             " hash TEXT NOT NULL, uploaded_at_ms INTEGER NOT NULL,"
             " file_name TEXT NOT NULL UNIQUE, client_file_name TEXT NOT NULL);"
             // Identifiers start above the seeded demonstration rings.
             "INSERT INTO sqlite_sequence(name, seq) SELECT 'rings', 10000"
             " WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'rings');");
        t.Commit();
    }

    int64_t Insert(const TRingRow& Row) override {
        std::lock_guard<std::mutex> guard(FWriteLock);
        TStatement s(FWriter.get(),
                     "INSERT INTO rings(name, singer, size_bytes, hash, uploaded_at_ms, "
                     "file_name, client_file_name) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        BindRow(s, Row);
        s.Run();
        // The last identifier belongs to the connection, so it must be read while the lock still
        // keeps other inserts away.
        return sqlite3_last_insert_rowid(FWriter.get());
    }

    std::vector<TRingRow> Newest(int64_t Offset, int64_t Count) override {
        // Declared before the statement, so the statement is finalized first and only then does
        // the connection go back for another thread to use.
        TReader reader(*this);
        TStatement s(reader.Db(), (std::string("SELECT ") + kColumns +
                                   " FROM rings ORDER BY id DESC LIMIT ?1 OFFSET ?2")
                                      .c_str());
        s.Bind(1, Count).Bind(2, Offset);
        std::vector<TRingRow> out;
        while (s.Step()) out.push_back(ReadRow(s));
        return out;
    }

    std::optional<TRingRow> Find(int64_t Id) override {
        TReader reader(*this);
        TStatement s(reader.Db(),
                     (std::string("SELECT ") + kColumns + " FROM rings WHERE id = ?1").c_str());
        s.Bind(1, Id);
        if (!s.Step()) return std::nullopt;
        return ReadRow(s);
    }

    // SQLite takes a negative LIMIT as no limit.
    std::vector<TRingRow> All() override { return Newest(0, -1); }

    // Removing an identifier that has no row changes nothing and is no error.
    void Remove(int64_t Id) override {
        std::lock_guard<std::mutex> guard(FWriteLock);
        TStatement(FWriter.get(), "DELETE FROM rings WHERE id = ?1").Bind(1, Id).Run();
    }

    void SetAside(int64_t Id) override { Move(Id, "rings", "rings_aside"); }
    void Restore(int64_t Id) override { Move(Id, "rings_aside", "rings"); }

    std::vector<TRingRow> SetAsideRows() override {
        TReader reader(*this);
        TStatement s(reader.Db(),
                     (std::string("SELECT ") + kColumns + " FROM rings_aside ORDER BY id").c_str());
        std::vector<TRingRow> out;
        while (s.Step()) out.push_back(ReadRow(s));
        return out;
    }

    // The presence of the key is the answer; its value is not read.
    bool LegacyImported() override {
        TReader reader(*this);
        TStatement s(reader.Db(), "SELECT 1 FROM meta WHERE key = 'legacy_imported'");
        return s.Step();
    }

    void ImportLegacy(const std::vector<TRingRow>& Rows) override {
        std::lock_guard<std::mutex> guard(FWriteLock);
        TTransaction t(FWriter.get());
        for (const TRingRow& row : Rows) {
            TStatement s(
                FWriter.get(),
                "INSERT INTO rings(name, singer, size_bytes, hash, uploaded_at_ms, "
                "file_name, client_file_name, id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
            BindRow(s, row);
            s.Bind(8, row.Id).Run();
        }
        // The mark commits with the rows. A second import would meet the existing key, throw and
        // roll back whatever it had added.
        Exec(FWriter.get(), "INSERT INTO meta(key, value) VALUES ('legacy_imported', '1')");
        t.Commit();
    }

    bool Shared() const override { return false; }

    bool Healthy() override {
        try {
            TReader reader(*this);
            // count(*) yields a row even for an empty table, so trouble shows as an exception. The
            // check goes through a reader and does not wait for FWriteLock.
            return TStatement(reader.Db(), "SELECT count(*) FROM meta").Step();
        } catch (const std::exception&) {
            return false;
        }
    }

    ~TSqliteRingStore() override {
        // Readers close before the writer, so the last connection to go is one that may write and
        // can fold the log back into the database.
        FReaders.clear();
        FWriter.reset();
        ::close(FLockFd);  // only once the database is closed
    }

private:
    // Moves row Id from table From to table To in one transaction.
    void Move(int64_t Id, const char* From, const char* To) {
        std::lock_guard<std::mutex> guard(FWriteLock);
        TTransaction t(FWriter.get());
        // Table names cannot be bound, so they are pasted in, and callers pass only literals. The
        // copy must precede the delete, which removes its source. When From has no such row, both
        // statements do nothing.
        TStatement(FWriter.get(), (std::string("INSERT INTO ") + To + "(" + kColumns + ") SELECT " +
                                   kColumns + " FROM " + From + " WHERE id = ?1")
                                      .c_str())
            .Bind(1, Id)
            .Run();
        TStatement(FWriter.get(), (std::string("DELETE FROM ") + From + " WHERE id = ?1").c_str())
            .Bind(1, Id)
            .Run();
        t.Commit();
    }

    // A read connection borrowed for one call.
    class TReader {
    public:
        explicit TReader(TSqliteRingStore& Store) : FStore(Store) {
            {
                // The lock covers only the take from the pool; opening a new connection happens
                // outside it and holds up no other reader. The pool grows to the highest number of
                // simultaneous reads and is emptied only by the store's destructor.
                std::lock_guard<std::mutex> guard(Store.FReadersLock);
                if (!Store.FReaders.empty()) {
                    FDb = std::move(Store.FReaders.back());
                    Store.FReaders.pop_back();
                }
            }
            if (!FDb) FDb = OpenConnection(Store.FFileName, SQLITE_OPEN_READONLY);
        }
        // Runs also when a query throws, so the connection is not lost. If opening failed, the
        // constructor threw and this does not run, so no null connection enters the pool.
        ~TReader() {
            std::lock_guard<std::mutex> guard(FStore.FReadersLock);
            FStore.FReaders.push_back(std::move(FDb));
        }
        TReader(const TReader&) = delete;
        TReader& operator=(const TReader&) = delete;
        sqlite3* Db() const { return FDb.get(); }

    private:
        TSqliteRingStore& FStore;
        TSqlite FDb;
    };

    std::string FFileName;
    int FLockFd = -1;
    std::mutex FWriteLock;
    TSqlite FWriter;  // guarded by FWriteLock
    std::mutex FReadersLock;
    std::vector<TSqlite> FReaders;  // guarded by FReadersLock
};

}  // namespace

std::unique_ptr<TRingStore> OpenSqliteRingStore(const std::string& FileName) {
    return std::make_unique<TSqliteRingStore>(FileName);
}

}  // namespace celdomo
