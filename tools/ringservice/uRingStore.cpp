#include "tools/ringservice/uRingStore.h"

#include <filesystem>
#include <stdexcept>

namespace celdomo {

std::unique_ptr<TRingStore> OpenRingStore(const std::string& Database,
                                          const std::string& DataFolder) {
    if (Database.empty() || Database == "sqlite")
        return OpenSqliteRingStore((std::filesystem::path(DataFolder) / "rings.db").string());
    if (Database.rfind("sqlite:", 0) == 0) return OpenSqliteRingStore(Database.substr(7));
    throw std::runtime_error("unknown kind of database (sqlite or sqlite:PATH expected)");
}

}  // namespace celdomo
