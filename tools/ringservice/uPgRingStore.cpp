// The shared catalogue: a PostgreSQL database that several service processes use at once.
#include <libpq-fe.h>

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "tools/ringservice/uRingStore.h"

namespace celdomo {

namespace {

// A PGconn must be given back through PQfinish, which also closes the socket, so the owning
// pointer needs this deleter instead of plain delete.
struct TPgFinish {
    void operator()(PGconn* Conn) const { PQfinish(Conn); }
};
// A result has its own memory, apart from the connection, so it has to be freed with PQclear even
// on a path that throws.
struct TPgClear {
    void operator()(PGresult* Result) const { PQclear(Result); }
};
using TPgConn = std::unique_ptr<PGconn, TPgFinish>;
using TPgResult = std::unique_ptr<PGresult, TPgClear>;

// A lock number of this service for creating the schema and for the one-time take-over.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(4721021)";

// The cap holds for one store object, so processes sharing the database add up at the server:
// three of them may keep 48 connections open. It equals the default number of workers in
// THttpFrontOptions.
constexpr size_t kMaxConnections = 16;
// A ring is read from its row this much at a time, so no request holds a whole ring twice.
constexpr int64_t kAudioChunk = 1 << 20;

// Runs Sql with Params bound as text ($1, $2, ...; nullopt is NULL); throws unless it
// succeeded.
// Binary: the parameters whose bytes go as they are (a ring's audio), and a result in binary.
TPgResult Run(PGconn* Conn, const char* Sql,
              const std::vector<std::optional<std::string>>& Params = {},
              const std::vector<bool>& Binary = {}, bool BinaryResult = false) {
    // These arrays only point into Params, which outlives the synchronous call below. Text
    // parameters are read up to their terminating zero and their length is ignored; the length
    // counts for binary ones.
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (size_t i = 0; i < Params.size(); ++i) {
        values.push_back(Params[i] ? Params[i]->data() : nullptr);
        lengths.push_back(Params[i] ? static_cast<int>(Params[i]->size()) : 0);
        // Binary may be shorter than Params, and what it doesn't cover goes as text. With the
        // default empty list every parameter is text.
        formats.push_back(i < Binary.size() && Binary[i] ? 1 : 0);
    }
    TPgResult result(PQexecParams(Conn, Sql, static_cast<int>(values.size()), nullptr,
                                  values.data(), lengths.data(), formats.data(),
                                  BinaryResult ? 1 : 0));
    const ExecStatusType status = PQresultStatus(result.get());
    // A statement without rows answers COMMAND_OK and a query TUPLES_OK, even with no rows found.
    // An empty result is therefore no error here, and callers check PQntuples themselves.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const std::string text = std::string("postgresql: ") + PQerrorMessage(Conn);
        // Class 53 is the server out of a resource; 53100 its disk, 53400 a quota.
        const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
        // The state is null when the failure did not come from the server, such as a lost
        // connection; that ends as the plain runtime_error.
        if (state != nullptr && (std::string(state) == "53100" || std::string(state) == "53400"))
            throw TDiskFull(text);
        throw std::runtime_error(text);
    }
    return result;
}

// Rolls back unless committed.
class TPgTransaction {
public:
    // If BEGIN throws, the object was never built and its destructor sends no ROLLBACK.
    explicit TPgTransaction(PGconn* Conn) : FConn(Conn) { Run(Conn, "BEGIN"); }
    ~TPgTransaction() {
        // Uses PQexec and not Run, because Run throws on failure and this may execute while
        // another exception is already unwinding. The temporary TPgResult frees the answer.
        if (!FDone) TPgResult(PQexec(FConn, "ROLLBACK"));
    }
    void Commit() {
        Run(FConn, "COMMIT");
        // Set only after COMMIT succeeded, so a COMMIT that throws is still followed by a
        // ROLLBACK.
        FDone = true;
    }

private:
    PGconn* FConn;
    bool FDone = false;
};

// ReadRows picks the columns by position, so this order and its indexes 0 to 8 must change
// together. Move uses the same list on both sides of its copy, which keeps a new column from being
// lost there.
constexpr const char* kColumns =
    "id, name, singer, size_bytes, hash, uploaded_at_ms, file_name, client_file_name,"
    " audio_in_store";

std::vector<TRingRow> ReadRows(PGresult* Result) {
    std::vector<TRingRow> out;
    for (int r = 0; r < PQntuples(Result); ++r) {
        // Copies the value out, so the rows stay valid after the result is cleared; callers pass
        // the pointer of a temporary result.
        auto text = [&](int c) { return std::string(PQgetvalue(Result, r, c)); };
        TRingRow row;
        row.Id = std::stoll(text(0));
        row.Name = text(1);
        row.Singer = text(2);
        row.SizeBytes = std::stoll(text(3));
        row.Hash = text(4);
        row.UploadedAtMs = std::stoll(text(5));
        row.FileName = text(6);
        row.ClientFileName = text(7);
        // PostgreSQL writes a boolean in text form as "t" or "f", though it accepts "true" and
        // "false" as input, which is what RowParams sends.
        row.AudioInStore = text(8) == "t";
        out.push_back(std::move(row));
    }
    return out;
}

// The id comes from the sequence and the Id in the given row is ignored. Since file_name is
// unique, a second row with the same one makes the statement fail and Run throw.
constexpr const char* kInsertRow =
    "INSERT INTO rings(id, name, singer, size_bytes, hash, uploaded_at_ms, file_name,"
    " client_file_name, audio_in_store)"
    " VALUES (nextval('rings_id'), $1, $2, $3, $4, $5, $6, $7, $8) RETURNING id";

// The order matches $1 to $8 of kInsertRow; ImportLegacy appends the id as $9, so a new field here
// shifts the numbers in both statements.
std::vector<std::optional<std::string>> RowParams(const TRingRow& Row) {
    return {Row.Name,
            Row.Singer,
            std::to_string(Row.SizeBytes),
            Row.Hash,
            std::to_string(Row.UploadedAtMs),
            Row.FileName,
            Row.ClientFileName,
            std::string(Row.AudioInStore ? "true" : "false")};
}

// Threading: each call borrows a connection of its own from FIdle (guarded by FLock; at most
// kMaxConnections open, further callers wait), so calls of different workers run at once.
class TPgRingStore final : public TRingStore {
public:
    explicit TPgRingStore(std::string ConnInfo) : FConnInfo(std::move(ConnInfo)) {
        // The lease is declared before the transaction here and in the other methods: destruction
        // runs in reverse, so the ROLLBACK is sent while the connection is still borrowed, and
        // Release then finds it idle and can keep it.
        TLease lease(*this);
        TPgTransaction t(lease.Conn());
        // Held until the transaction ends, so processes starting together create the schema one
        // after the other. IF NOT EXISTS alone doesn't protect two sessions creating the same
        // table at the same moment.
        Run(lease.Conn(), kSchemaLock);
        Run(lease.Conn(),
            "CREATE TABLE IF NOT EXISTS rings("
            " id BIGINT PRIMARY KEY,"
            " name TEXT NOT NULL, singer TEXT NOT NULL, size_bytes BIGINT NOT NULL,"
            " hash TEXT NOT NULL, uploaded_at_ms BIGINT NOT NULL,"
            " file_name TEXT NOT NULL UNIQUE, client_file_name TEXT NOT NULL)");
        // Identifiers start above the seeded demonstration rings.
        Run(lease.Conn(), "CREATE SEQUENCE IF NOT EXISTS rings_id START 10001");
        Run(lease.Conn(),
            "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
        Run(lease.Conn(),
            "CREATE TABLE IF NOT EXISTS rings_aside("
            " id BIGINT PRIMARY KEY,"
            " name TEXT NOT NULL, singer TEXT NOT NULL, size_bytes BIGINT NOT NULL,"
            " hash TEXT NOT NULL, uploaded_at_ms BIGINT NOT NULL,"
            " file_name TEXT NOT NULL UNIQUE, client_file_name TEXT NOT NULL)");
        // Rings of older versions stay in the shared folder; new ones live in ring_audio.
        for (const char* table : {"rings", "rings_aside"}) {
            Run(lease.Conn(), (std::string("ALTER TABLE ") + table +
                               " ADD COLUMN IF NOT EXISTS audio_in_store BOOLEAN NOT NULL"
                               " DEFAULT false")
                                  .c_str());
        }
        // to_regclass gives NULL for a missing table, so the answer is "f" on the first start. The
        // storage setting is thus applied once, along with the creation and before the table has a
        // row.
        TPgResult known = Run(lease.Conn(), "SELECT to_regclass('ring_audio') IS NOT NULL");
        if (std::string(PQgetvalue(known.get(), 0, 0)) != "t") {
            Run(lease.Conn(),
                "CREATE TABLE ring_audio("
                " id BIGINT PRIMARY KEY, audio BYTEA NOT NULL, sidecar TEXT NOT NULL)");
            // Uncompressed out of line, so a piece of a ring is read without the rest.
            Run(lease.Conn(), "ALTER TABLE ring_audio ALTER COLUMN audio SET STORAGE EXTERNAL");
        }
        t.Commit();
    }

    int64_t Insert(const TRingRow& Row) override {
        TLease lease(*this);
        // A single statement is its own transaction, so none is opened here.
        TPgResult r = Run(lease.Conn(), kInsertRow, RowParams(Row));
        return std::stoll(PQgetvalue(r.get(), 0, 0));
    }

    bool KeepsAudio() const override { return true; }

    int64_t InsertWithAudio(const TRingRow& Row, const std::string& Audio,
                            const std::string& Sidecar) override {
        TLease lease(*this);
        TPgTransaction t(lease.Conn());
        // Works on a copy so that the flag is true whatever the caller passed, in step with the
        // audio written below.
        TRingRow row = Row;
        row.AudioInStore = true;
        TPgResult r = Run(lease.Conn(), kInsertRow, RowParams(row));
        const std::string id = PQgetvalue(r.get(), 0, 0);
        // Both inserts share the transaction, so no ring is visible without its audio. Only $2 is
        // binary: audio may contain zero bytes, which would cut a text parameter short.
        Run(lease.Conn(), "INSERT INTO ring_audio(id, audio, sidecar) VALUES ($1, $2, $3)",
            {id, Audio, Sidecar}, {false, true, false});
        t.Commit();
        return std::stoll(id);
    }

    int64_t CopyAudio(int64_t Id, int Fd) override {
        TLease lease(*this);
        const std::string id = std::to_string(Id);
        TPgResult size =
            Run(lease.Conn(), "SELECT length(audio) FROM ring_audio WHERE id = $1", {id});
        // No stored audio gives -1, while an empty one gives 0 without touching Fd. The lookup
        // asks ring_audio alone, so it also finds the audio of a ring set aside.
        if (PQntuples(size.get()) != 1) return -1;
        const int64_t total = std::stoll(PQgetvalue(size.get(), 0, 0));
        // Rings never change once stored, so the pieces need no transaction around them.
        for (int64_t done = 0; done < total;) {
            // A ring of 2500000 bytes is read in pieces of 1048576, 1048576 and 402848. SQL counts
            // bytes from 1, hence done + 1 below: the pieces start at 1, 1048577 and 2097153.
            const int64_t want = std::min(kAudioChunk, total - done);
            TPgResult piece = Run(lease.Conn(),
                                  "SELECT substring(audio FROM $2 FOR $3) FROM ring_audio"
                                  " WHERE id = $1",
                                  {id, std::to_string(done + 1), std::to_string(want)}, {}, true);
            // A Remove between two pieces leaves no row to read. Throwing then keeps the caller
            // from taking a partly filled Fd for a whole ring.
            if (PQntuples(piece.get()) != 1 || PQgetlength(piece.get(), 0, 0) != want)
                throw std::runtime_error("postgresql: ring " + id + " changed while read");
            const char* bytes = PQgetvalue(piece.get(), 0, 0);
            for (int64_t written = 0; written < want;) {
                // write may take less than asked, so the inner loop goes on from what was written,
                // and an interrupted call is simply repeated. Fd stays open in every case; closing
                // it is up to the caller.
                const ssize_t n = ::write(Fd, bytes + written, static_cast<size_t>(want - written));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    const std::string why = std::strerror(errno);
                    if (errno == ENOSPC) throw TDiskFull("cannot spool ring " + id + ": " + why);
                    throw std::runtime_error("cannot spool ring " + id + ": " + why);
                }
                written += n;
            }
            done += want;
        }
        return total;
    }

    std::vector<TRingRow> Newest(int64_t Offset, int64_t Count) override {
        TLease lease(*this);
        const std::string sql =
            std::string("SELECT ") + kColumns + " FROM rings ORDER BY id DESC LIMIT $1 OFFSET $2";
        std::optional<std::string> limit;  // NULL: no limit
        // A negative Count leaves the limit NULL, which means all rows; a Count of 0 gives an
        // empty list.
        if (Count >= 0) limit = std::to_string(Count);
        return ReadRows(Run(lease.Conn(), sql.c_str(), {limit, std::to_string(Offset)}).get());
    }

    std::optional<TRingRow> Find(int64_t Id) override {
        TLease lease(*this);
        const std::string sql = std::string("SELECT ") + kColumns + " FROM rings WHERE id = $1";
        auto rows = ReadRows(Run(lease.Conn(), sql.c_str(), {std::to_string(Id)}).get());
        if (rows.empty()) return std::nullopt;
        return rows.front();
    }

    // Takes no lease of its own, as Newest borrows one. A method that held a lease while calling
    // another leasing method could wait forever once all connections are lent.
    std::vector<TRingRow> All() override { return Newest(0, -1); }

    void Remove(int64_t Id) override {
        TLease lease(*this);
        TPgTransaction t(lease.Conn());
        // Deleting nothing succeeds, so an unknown id, or a ring without audio in the store,
        // passes quietly. A row in rings_aside is not touched.
        Run(lease.Conn(), "DELETE FROM rings WHERE id = $1", {std::to_string(Id)});
        Run(lease.Conn(), "DELETE FROM ring_audio WHERE id = $1", {std::to_string(Id)});
        t.Commit();
    }

    // Only the catalogue row moves; the audio stays in ring_audio under the same id, so Restore
    // has nothing to copy back.
    void SetAside(int64_t Id) override { Move(Id, "rings", "rings_aside"); }
    void Restore(int64_t Id) override { Move(Id, "rings_aside", "rings"); }

    std::vector<TRingRow> SetAsideRows() override {
        TLease lease(*this);
        const std::string sql = std::string("SELECT ") + kColumns + " FROM rings_aside ORDER BY id";
        return ReadRows(Run(lease.Conn(), sql.c_str()).get());
    }

    bool LegacyImported() override {
        TLease lease(*this);
        return PQntuples(
                   Run(lease.Conn(), "SELECT 1 FROM meta WHERE key = 'legacy_imported'").get()) > 0;
    }

    void ImportLegacy(const std::vector<TRingRow>& Rows) override {
        TLease lease(*this);
        PGconn* conn = lease.Conn();
        TPgTransaction t(conn);
        // The same lock as at schema creation. A process that waited here sees the other's
        // committed marker in the check below and returns, its transaction rolled back by the
        // destructor.
        Run(conn, kSchemaLock);
        // Another process starting at the same time may have taken the folder over already.
        if (PQntuples(Run(conn, "SELECT 1 FROM meta WHERE key = 'legacy_imported'").get()) > 0)
            return;
        for (const TRingRow& row : Rows) {
            auto params = RowParams(row);
            // Imported rings keep their own ids instead of drawing from the sequence.
            params.push_back(std::to_string(row.Id));
            Run(conn,
                "INSERT INTO rings(name, singer, size_bytes, hash, uploaded_at_ms, file_name,"
                " client_file_name, audio_in_store, id)"
                " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
                params);
        }
        if (!Rows.empty()) {
            // Moves the sequence past the imported ids but never back. With a highest id of 10500
            // and last_value 10001 the next ring gets 10501; with a highest id of 50 it gets
            // 10002.
            Run(conn,
                "SELECT setval('rings_id', GREATEST((SELECT max(id) FROM rings),"
                " (SELECT last_value FROM rings_id)))");
        }
        // Written even when Rows is empty, so an empty take-over counts as done too. Being in the
        // same transaction, the marker exists only if every row went in.
        Run(conn, "INSERT INTO meta(key, value) VALUES ('legacy_imported', '1')");
        t.Commit();
    }

    bool Shared() const override { return true; }

    bool Healthy() override {
        // Any failure, whether to connect or to run the query, becomes false, so the caller needs
        // no handler.
        try {
            TLease lease(*this);
            return PQntuples(Run(lease.Conn(), "SELECT 1").get()) == 1;
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    // Moves row Id from table From to table To in one transaction.
    void Move(int64_t Id, const char* From, const char* To) {
        TLease lease(*this);
        TPgTransaction t(lease.Conn());
        const std::string id = std::to_string(Id);
        // An unknown id copies and deletes nothing and still commits. If the target already has
        // the id or file name, the insert throws and the row stays where it was.
        Run(lease.Conn(),
            (std::string("INSERT INTO ") + To + "(" + kColumns + ") SELECT " + kColumns + " FROM " +
             From + " WHERE id = $1")
                .c_str(),
            {id});
        Run(lease.Conn(), (std::string("DELETE FROM ") + From + " WHERE id = $1").c_str(), {id});
        t.Commit();
    }

    // A connection borrowed for one call; a broken one is dropped instead of returned.
    class TLease {
    public:
        explicit TLease(TPgRingStore& Store) : FStore(Store) {
            std::unique_lock<std::mutex> lock(Store.FLock);
            // Wakes for either of two reasons: a connection lies idle, or there is room to open
            // one more.
            Store.FFree.wait(lock,
                             [&] { return !Store.FIdle.empty() || Store.FOpen < kMaxConnections; });
            if (!Store.FIdle.empty()) {
                FConn = std::move(Store.FIdle.back());
                Store.FIdle.pop_back();
                return;
            }
            // The place is counted before the lock is let go, so callers connecting at the same
            // time can't exceed the cap, and a slow connect doesn't hold up the others.
            ++Store.FOpen;
            lock.unlock();
            FConn.reset(PQconnectdb(Store.FConnInfo.c_str()));
            if (PQstatus(FConn.get()) != CONNECTION_OK) {
                // The message names host and database, never the password.
                const std::string why =
                    FConn ? PQerrorMessage(FConn.get()) : std::string("out of memory");
                FConn.reset();
                // A constructor that throws gets no destructor call, so the place must be given
                // back by hand. With FConn already empty, Release takes the branch that lowers
                // FOpen and wakes a waiter.
                Release();
                throw std::runtime_error("postgresql: cannot connect: " + why);
            }
            // "already exists, skipping" and the like are no news for the log.
            PQsetNoticeProcessor(
                FConn.get(), [](void*, const char*) {}, nullptr);
        }
        ~TLease() {
            if (FConn) Release();
        }
        TLease(const TLease&) = delete;
        TLease& operator=(const TLease&) = delete;
        PGconn* Conn() const { return FConn.get(); }

    private:
        void Release() {
            std::lock_guard<std::mutex> guard(FStore.FLock);
            // A connection still inside a transaction is closed as well, or the next borrower
            // would run its statements within someone else's transaction.
            if (FConn && PQstatus(FConn.get()) == CONNECTION_OK &&
                PQtransactionStatus(FConn.get()) == PQTRANS_IDLE) {
                FStore.FIdle.push_back(std::move(FConn));
            } else {
                FConn.reset();
                --FStore.FOpen;
            }
            // Both branches make room for exactly one caller, through an idle connection or a free
            // place, so waking one is enough.
            FStore.FFree.notify_one();
        }
        TPgRingStore& FStore;
        TPgConn FConn;
    };

    std::string FConnInfo;
    std::mutex FLock;
    std::condition_variable FFree;
    std::vector<TPgConn> FIdle;  // guarded by FLock
    // Includes connections still being opened; it drops only when one is closed or fails to open.
    size_t FOpen = 0;            // connections open, idle or lent; guarded by FLock
};

}  // namespace

std::unique_ptr<TRingStore> OpenPostgresRingStore(const std::string& ConnInfo) {
    // The constructor connects and prepares the schema, so an unreachable database throws here and
    // not at the first request. That first connection then stays idle in the pool for later calls.
    return std::make_unique<TPgRingStore>(ConnInfo);
}

}  // namespace celdomo
