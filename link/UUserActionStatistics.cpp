/*
 * Counts user actions in a vector kept sorted by ActionID, with one record per ID, and writes it
 * out as a compact binary file. Adding an action looks its ID up by binary search, then either
 * raises the count found or inserts a new record at the place the search gives, which keeps the
 * order the next search needs. FLock guards the records; saving holds it through the disk write,
 * so adding waits until the save ends.
 */
#include "link/UUserActionStatistics.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/uDebugTrace.h"
#include "platform/uGlobalFunc.h"

namespace celdomo {
namespace {

// Position of ActionID, or of the record before which it belongs (as a negative -1 - pos).
int FindRecord(const std::vector<TActionRecord>& records, uint16_t id) {
    // The records must be non-empty and ascending by ActionID; AddAction handles the empty list
    // itself, since front and back need an element.
    const int count = static_cast<int>(records.size());
    // Actions arrive mostly in order, so the ends are worth a look before the search.
    if (id < records.front().ActionID) return -1;
    if (id == records.front().ActionID) return 0;
    if (id > records.back().ActionID) return -1 - count;
    if (id == records.back().ActionID) return count - 1;
    int low = 0;
    int high = count - 1;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        const uint16_t midId = records[mid].ActionID;
        if (midId == id) return mid;
        if (midId < id) {
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    // low is now the first record with a larger ID. For 5 in {3, 7, 9} it ends at 1, giving -2,
    // which AddAction turns back into position 1.
    return -1 - low;
}

std::string ErrnoText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

}  // namespace

TUserActionStatistics::~TUserActionStatistics() { Clear(); }

int TUserActionStatistics::AddAction(uint16_t ActionID, uint16_t Increment) {
    std::lock_guard<std::mutex> lock(FLock);
    int position;
    if (FRecords.empty()) {
        FRecords.push_back({ActionID, Increment});
        position = 0;
    } else {
        position = FindRecord(FRecords, ActionID);
        if (position >= 0) {
            // The sum is cut to 16 bits, so 65535 + 2 is stored as 1.
            FRecords[position].Count = static_cast<uint16_t>(FRecords[position].Count + Increment);
        } else {
            position = -1 - position;
            FRecords.insert(FRecords.begin() + position, TActionRecord{ActionID, Increment});
        }
    }
    DebugTrace("ActionID = " + std::to_string(ActionID) +
               "  Count = " + std::to_string(FRecords[position].Count));
    // The index holds only until a later insert or Clear shifts the records.
    return position;
}

bool TUserActionStatistics::SaveToFile(int Kind, std::string* Error) {
    if (Kind != 0) return true;
    return SaveToFileAt(AppDataFolder() + kFileName, Error);
}

bool TUserActionStatistics::SaveToFileAt(const std::string& FileName, std::string* Error) {
    std::lock_guard<std::mutex> lock(FLock);
    // With no records nothing is written, and an existing file stays as it is.
    if (FRecords.empty()) return true;

    std::vector<uint8_t> bytes;
    bytes.reserve(FRecords.size() * 4);
    // Four bytes per record, low byte first on any machine: ID 0x0102 with count 3 becomes 02 01
    // 03 00.
    for (const TActionRecord& r : FRecords) {
        bytes.push_back(static_cast<uint8_t>(r.ActionID & 0xFF));
        bytes.push_back(static_cast<uint8_t>(r.ActionID >> 8));
        bytes.push_back(static_cast<uint8_t>(r.Count & 0xFF));
        bytes.push_back(static_cast<uint8_t>(r.Count >> 8));
    }

    // Written beside the target and renamed over it, so a failure never leaves a cut-short
    // file where the old one was.
    static std::atomic<unsigned> serial{0};
    const std::string temp =
        FileName + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1));
    auto fail = [&](const std::string& text) {
        if (Error != nullptr) *Error = text;
        DebugTrace("TUserActionStatistics: " + text);
        return false;
    };
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail(ErrnoText("cannot create " + temp, errno));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so a full disk is reported instead.
            const int error = n < 0 ? errno : ENOSPC;
            close(fd);
            unlink(temp.c_str());
            return fail(ErrnoText("cannot write " + temp, error));
        }
        done += static_cast<size_t>(n);
    }
    const bool synced = fsync(fd) == 0;
    // Saved before close, which may overwrite errno.
    const int syncError = errno;
    const bool closed = close(fd) == 0;
    if (!synced || !closed) {
        const int error = synced ? errno : syncError;
        unlink(temp.c_str());
        return fail(ErrnoText("cannot write " + temp, error));
    }
    // Comes after fsync, so the new contents are flushed before they take over the name.
    if (rename(temp.c_str(), FileName.c_str()) != 0) {
        const int error = errno;
        unlink(temp.c_str());
        return fail(ErrnoText("cannot replace " + FileName, error));
    }
    return true;
}

void TUserActionStatistics::Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    FRecords.clear();
}

std::vector<TActionRecord> TUserActionStatistics::Records() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FRecords;
}

}  // namespace celdomo
