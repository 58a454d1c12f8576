#pragma once
// The catalogue backends the tests run against: SQLite in a temporary folder always,
// PostgreSQL when a throw-away server can be started.
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/uFixtures.h"
#include "tools/ringservice/uRingStore.h"

namespace celdomo::test {

struct TStoreBackend {
    std::string Name;
    // The --database value for a service whose data folder is Dir ("" when unavailable).
    std::function<std::string(const TTempDir& Dir)> Database;
    // Why the backend is unavailable ("" when it is).
    std::function<std::string()> SkipReason;

    // The store a service with data folder DataFolder would use (in Dir); nullptr when
    // unavailable.
    std::unique_ptr<TRingStore> Open(const TTempDir& Dir, const std::string& DataFolder) const {
        const std::string db = Database(Dir);
        if (db.empty()) return nullptr;
        return OpenRingStore(db, DataFolder);
    }
};

inline void PrintTo(const TStoreBackend& Backend, std::ostream* Out) { *Out << Backend.Name; }

inline std::vector<TStoreBackend> StoreBackends() {
    return {
        {"SQLite", [](const TTempDir&) { return std::string("sqlite"); },
         [] { return std::string(); }},
    };
}

}  // namespace celdomo::test
