#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace celdomo {

// Action identifiers the main window counts.
enum TUserAction : uint16_t {
    uaOpenSong = 1001,
    uaPlayPause = 1002,
    uaSaveRing = 1003,
    uaSendToPhone = 1004,
    uaCutStart = 1006,
    uaCutEnd = 1007,
    uaListenRing = 1008,
    uaShowOptions = 1009,
};

// One counted action; also the 4-byte little-endian record of "tonvell.dat".
struct TActionRecord {
    uint16_t ActionID = 0;
    uint16_t Count = 0;  // wraps past 65535
};

// Counts the main window's actions during one run and writes them to "tonvell.dat" at the
// end. The file is only written, never read: the suite collects it.
// Threading: every call takes FLock, so actions may be counted from any thread.
class TUserActionStatistics {
public:
    static constexpr const char* kFileName = "tonvell.dat";

    TUserActionStatistics() = default;
    ~TUserActionStatistics();
    TUserActionStatistics(const TUserActionStatistics&) = delete;
    TUserActionStatistics& operator=(const TUserActionStatistics&) = delete;

    // Adds Increment (16-bit, wrapping) to ActionID's count; returns the record's position in
    // the list, which stays sorted by ActionID.
    int AddAction(uint16_t ActionID, uint16_t Increment);
    // Kind 0: writes the counts to AppDataFolder() + "tonvell.dat"; any other Kind writes
    // nothing. See SaveToFileAt for the result.
    bool SaveToFile(int Kind, std::string* Error = nullptr);
    // Replaces FileName as a whole with the records in ascending ActionID order; with no
    // records it leaves the file as it was. False with a reason in *Error when the file could
    // not be written; an existing file is then left unchanged.
    bool SaveToFileAt(const std::string& FileName, std::string* Error = nullptr);
    void Clear();
    // A copy of the records, in list order.
    std::vector<TActionRecord> Records() const;

private:
    mutable std::mutex FLock;
    std::vector<TActionRecord> FRecords;  // guarded by FLock, sorted by ActionID
};

}  // namespace celdomo
