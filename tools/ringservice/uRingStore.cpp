/*
 * Chooses the catalogue implementation from the form of the database setting, and supplies the
 * audio methods for stores that keep none: storing audio throws, copying it answers -1.
 */
#include "tools/ringservice/uRingStore.h"

#include <filesystem>
#include <stdexcept>

namespace celdomo {

int64_t TRingStore::InsertWithAudio(const TRingRow&, const std::string&, const std::string&) {
    throw std::logic_error("this catalogue keeps no audio");
}

int64_t TRingStore::CopyAudio(int64_t, int) { return -1; }

bool IsDefaultRingStore(const std::string& Database) {
    return Database.empty() || Database == "sqlite";
}

std::unique_ptr<TRingStore> OpenRingStore(const std::string& Database,
                                          const std::string& DataFolder) {
    if (IsDefaultRingStore(Database))
        return OpenSqliteRingStore((std::filesystem::path(DataFolder) / "rings.db").string());
    // The prefix has seven characters, so "sqlite:/srv/a.db" opens "/srv/a.db"; the bare word
    // "sqlite" was already taken above.
    if (Database.rfind("sqlite:", 0) == 0) return OpenSqliteRingStore(Database.substr(7));
    if (Database.rfind("postgresql://", 0) == 0 || Database.rfind("postgres://", 0) == 0)
        return OpenPostgresRingStore(Database);
    throw std::runtime_error(
        "unknown kind of database (sqlite, sqlite:FILE or postgresql://... expected)");
}

}  // namespace celdomo
