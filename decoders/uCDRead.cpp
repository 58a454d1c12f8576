/*
 * Finds CD drives and images, opens one of them through libcdio and reads ranges of audio sectors
 * from it. A drive is first looked up by path, then selected by its index, and only then can its
 * track table be queried and a range started. ReadBuffer moves FNextSector towards FEndSector, and
 * FReading drops to false at the end of the range or at a read error. Selecting another drive or
 * finalising stops the range before the handle is released.
 */
#include "decoders/uCDRead.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/uDebugTrace.h"

namespace celdomo {
namespace {

// Drives read at most this many sectors per request; a larger buffer takes several.
constexpr int64_t kSectorsPerRequest = 25;

// The header keeps the handle as void*, so its users need no libcdio headers.
CdIo_t* AsCdio(void* Handle) { return static_cast<CdIo_t*>(Handle); }

// libcdio writes its warnings to stderr; ours go to the diagnostic sink.
void LogToDebugTrace(cdio_log_level_t Level, const char* Message) {
    if (Level >= CDIO_LOG_WARN && Message != nullptr) DebugTrace(std::string("cdio: ") + Message);
}

// Resolves links so that two names of one device compare equal. Empty when the path does not
// exist; realpath allocates the result, which is freed here.
std::string Canonical(const std::string& Path) {
    char* resolved = realpath(Path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

}  // namespace

void TCDRead::TCdioDeleter::operator()(void* Cdio) const { cdio_destroy(AsCdio(Cdio)); }

TCDRead::TCDRead() { Initialise(); }

TCDRead::~TCDRead() { Finalise(); }

bool TCDRead::Initialise() {
    // The log handler and cdio_init serve the whole process, while each reader runs Initialise,
    // hence the once flag.
    static std::once_flag once;
    std::call_once(once, [] {
        cdio_log_set_handler(LogToDebugTrace);
        cdio_init();
    });
    // Starts from an empty list, so a repeated call does not list drives twice. It also drops
    // images added earlier, so old indexes no longer hold.
    Finalise();
    char** devices = cdio_get_devices(DRIVER_DEVICE);
    if (devices != nullptr) {
        for (char** d = devices; *d != nullptr; ++d) {
            std::string path = Canonical(*d);
            // Two device names may resolve to one path, which is listed once.
            if (!path.empty() && std::find(FDrives.begin(), FDrives.end(), path) == FDrives.end())
                FDrives.push_back(path);
        }
        cdio_free_device_list(devices);
    }
    return true;
}

void TCDRead::Finalise() {
    StopRead();
    FCdio.reset();
    FDrives.clear();
}

int32_t TCDRead::DriveIndexOf(const std::string& Path) {
    const std::string path = Canonical(Path);
    if (path.empty()) return -1;
    auto it = std::find(FDrives.begin(), FDrives.end(), path);
    if (it != FDrives.end()) return static_cast<int32_t>(it - FDrives.begin());
    struct stat st {};
    // Only regular files are added as images; a directory or an unlisted device gives -1. Images
    // go to the end of the list, so indexes given out before stay valid.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    FDrives.push_back(path);
    return static_cast<int32_t>(FDrives.size() - 1);
}

void TCDRead::SelectDrive(int32_t Index) {
    StopRead();
    FCdio.reset();
    if (Index < 0 || Index >= DriveCount()) return;
    const std::string& path = FDrives[Index];
    struct stat st {};
    const bool image = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // For an image, libcdio works out the format itself. A failed open leaves FCdio empty, and
    // TrackCount then reports 0.
    FCdio.reset(cdio_open(path.c_str(), image ? DRIVER_UNKNOWN : DRIVER_DEVICE));
}

bool TCDRead::DiscReady() {
    const int32_t count = TrackCount();
    if (count <= 0) return false;
    int64_t previous = -1;
    // The loop includes index count, the lead-out, so the last track must have a length too.
    // Starts of 0, 15000, 15000 are refused at the third.
    for (int32_t i = 0; i <= count; ++i) {
        const int64_t start = TrackAddress(i);
        if (start < 0 || start <= previous) return false;
        previous = start;
    }
    return true;
}

int32_t TCDRead::TrackCount() {
    if (!FCdio) return 0;
    const track_t count = cdio_get_num_tracks(AsCdio(FCdio.get()));
    if (count == CDIO_INVALID_TRACK) return 0;
    return count;
}

int64_t TCDRead::TrackAddress(int32_t Index) {
    const int32_t count = TrackCount();
    if (Index < 0 || Index > count) return -1;
    CdIo_t* cdio = AsCdio(FCdio.get());
    const track_t first = cdio_get_first_track_num(cdio);
    if (first == CDIO_INVALID_TRACK) return -1;
    // The first track on a disc need not be number 1. With first track 3 and two tracks, indexes 0
    // and 1 give tracks 3 and 4, and index 2 gives the lead-out.
    const track_t track = Index == count ? static_cast<track_t>(CDIO_CDROM_LEADOUT_TRACK)
                                         : static_cast<track_t>(first + Index);
    const lsn_t lsn = cdio_get_track_lsn(cdio, track);
    if (lsn == CDIO_INVALID_LSN) return -1;
    return lsn;
}

void TCDRead::StartRead(int64_t FirstSector, int64_t EndSector) {
    // An empty or negative range, or no open drive, leaves reading off, so ReadBuffer reports 0
    // bytes.
    FReading = FCdio != nullptr && FirstSector >= 0 && FirstSector < EndSector;
    FNextSector = FirstSector;
    FEndSector = EndSector;
}

void TCDRead::StopRead() {
    FReading = false;
    FNextSector = FEndSector = 0;
}

void TCDRead::ReadBuffer(uint8_t* Buffer, uint32_t Capacity, int32_t& Fill) {
    Fill = 0;
    if (!FReading || !FCdio) return;
    // Capacity is rounded down to whole sectors: 176400 bytes are 75 sectors, read as three
    // requests of 25. Near the end the rest of the range is the limit.
    int64_t wanted = std::min<int64_t>(Capacity / kSectorBytes, FEndSector - FNextSector);
    int64_t done = 0;
    while (done < wanted) {
        int64_t count = std::min(kSectorsPerRequest, wanted - done);
        uint8_t* at = Buffer + done * kSectorBytes;
        if (cdio_read_audio_sectors(AsCdio(FCdio.get()), at, static_cast<lsn_t>(FNextSector),
                                    static_cast<uint32_t>(count)) != DRIVER_OP_SUCCESS) {
            // Keep the sectors before a bad one; the stream ends at the bad one.
            const int64_t limit = count;
            // A failed request does not tell which sector was bad, so the block is read again one
            // sector at a time. If its third sector fails, count ends at 2 and those two are kept.
            count = 0;
            while (count < limit &&
                   cdio_read_audio_sectors(AsCdio(FCdio.get()), at + count * kSectorBytes,
                                           static_cast<lsn_t>(FNextSector + count),
                                           1) == DRIVER_OP_SUCCESS)
                ++count;
            DebugTrace("CD read error at sector " + std::to_string(FNextSector + count));
            // Later calls return 0 bytes instead of trying the bad sector again.
            FReading = false;
            done += count;
            FNextSector += count;
            break;
        }
        done += count;
        FNextSector += count;
    }
    if (FNextSector >= FEndSector) FReading = false;
    Fill = static_cast<int32_t>(done * kSectorBytes);
}

}  // namespace celdomo
