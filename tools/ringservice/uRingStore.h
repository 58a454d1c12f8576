#pragma once
// The catalogue of stored rings: one row per ring, the ring's files in a TRingFolder.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace celdomo {

struct TRingRow {
    int64_t Id = 0;
    std::string Name;
    std::string Singer;
    int64_t SizeBytes = 0;
    std::string Hash;  // MD5 of the audio, lower-case hexadecimal
    int64_t UploadedAtMs = 0;
    std::string FileName;        // the audio file inside the ring folder
    std::string ClientFileName;  // the name the client sent, for the content type only
    bool AudioInStore = false;   // the audio is in the catalogue, not in the ring folder
};

// A write failed for want of space (a full disk or quota, here or on the database server).
class TDiskFull : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Threading: every method may be called from any thread at once; implementations guard their
// connections themselves. Failures of the database throw std::runtime_error.
class TRingStore {
public:
    virtual ~TRingStore() = default;

    // Commits a new row for a ring whose files are already durable; returns its identifier
    // (greater than every identifier before it).
    virtual int64_t Insert(const TRingRow& Row) = 0;
    // Rows newest first, Count of them after skipping Offset.
    virtual std::vector<TRingRow> Newest(int64_t Offset, int64_t Count) = 0;
    virtual std::optional<TRingRow> Find(int64_t Id) = 0;
    // Every row (identifier and file name are what the start-up check needs).
    virtual std::vector<TRingRow> All() = 0;
    virtual void Remove(int64_t Id) = 0;
    // Moves a row out of the list into a table of rows waiting for their files, keeping its
    // identifier; Restore moves it back. Neither loses the row, whatever happens.
    virtual void SetAside(int64_t Id) = 0;
    virtual void Restore(int64_t Id) = 0;
    // The rows set aside, oldest first.
    virtual std::vector<TRingRow> SetAsideRows() = 0;
    // Whether rings of the older folder format were already taken over.
    virtual bool LegacyImported() = 0;
    // Adds Rows with their own identifiers and marks the import done, in one transaction.
    virtual void ImportLegacy(const std::vector<TRingRow>& Rows) = 0;
    // Whether the store keeps the audio itself, so that processes share nothing but it.
    virtual bool KeepsAudio() const { return false; }
    // Commits Row with its audio and sidecar text in one transaction (only when KeepsAudio);
    // returns its identifier.
    virtual int64_t InsertWithAudio(const TRingRow& Row, const std::string& Audio,
                                    const std::string& Sidecar);
    // Writes the audio of ring Id to Fd a piece at a time; its size, or -1 when the store
    // has no audio for it.
    virtual int64_t CopyAudio(int64_t Id, int Fd);
    // True when other service processes may use the same database at the same time.
    virtual bool Shared() const = 0;
    // A cheap round trip to the database.
    virtual bool Healthy() = 0;
};

// Opens the store named by Database: empty or "sqlite" for DataFolder/rings.db,
// "sqlite:PATH" for another file, "postgresql://..." (or "postgres://...") for a server.
// Throws std::runtime_error when it cannot be opened, or when another process holds the
// embedded database.
std::unique_ptr<TRingStore> OpenRingStore(const std::string& Database,
                                          const std::string& DataFolder);

// Whether Database names the embedded catalogue inside DataFolder (the default).
bool IsDefaultRingStore(const std::string& Database);

std::unique_ptr<TRingStore> OpenSqliteRingStore(const std::string& FileName);
std::unique_ptr<TRingStore> OpenPostgresRingStore(const std::string& ConnInfo);

}  // namespace celdomo
