#pragma once
// The reference ringtone web service: the upload form, the list, the order pages and the ring
// audio, over a TRingStore and a TRingFolder.
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "tools/ringservice/uHttpFront.h"
#include "tools/ringservice/uRingFolder.h"
#include "tools/ringservice/uRingStore.h"

namespace celdomo {

inline constexpr int64_t kListPageRows = 500;
inline constexpr size_t kMaxTextFieldBytes = 256;

struct TRingServiceOptions {
    std::string DataFolder;
    std::string Database;  // see OpenRingStore
    // Start although rows lack their files: such rows leave the list until their files are
    // back (each start looks again). Without it the service refuses to start.
    bool SetAsideMissing = false;
    THttpFrontOptions Server;
};

// Checks the text fields of an upload against the audio: empty when acceptable, else the
// reason (answered 400).
std::string CheckUploadForm(const std::map<std::string, std::string>& Fields,
                            const std::string& Audio);

// The list reply for a page (1 = newest): "id;song;singer;5;size;1" lines.
std::string ListReply(TRingStore& Store, int64_t Page);

// What the start-up check found and mended.
struct TConsistencyReport {
    size_t Imported = 0;         // rings of the older folder format taken over
    size_t RowsSetAside = 0;     // rows without their file, out of the list
    size_t RowsRestored = 0;     // rows set aside before whose files are back
    size_t FilesWithoutRow = 0;  // files removed
    size_t Unfinished = 0;       // ".part" files of uploads never acknowledged, removed
};

// Threading: construction and Check run before the front serves; the handlers then run on
// the front's workers and share only the store, the folder and FDiskFull, all safe for that.
class TRingService {
public:
    // Opens the folder and the store, takes over an older folder once, checks both against
    // each other and registers the handlers. Throws std::runtime_error.
    TRingService(const TRingServiceOptions& Options, FILE* Report);
    ~TRingService();

    THttpFront& Server() { return *FServer; }
    const TConsistencyReport& Consistency() const { return FConsistency; }

private:
    void OpenFolder(const TRingServiceOptions& Options, FILE* Report);
    void ImportLegacy(FILE* Report);
    void Check(bool SetAsideMissing, FILE* Report);
    void Register();
    void Upload(const THttpRequest& Req, THttpResponse& Res);
    void List(const THttpRequest& Req, THttpResponse& Res);
    void Audio(const THttpRequest& Req, THttpResponse& Res);
    // Whether the last write failed for want of space and there is still too little.
    bool DiskFull();

    std::unique_ptr<TRingFolder> FFolder;
    std::unique_ptr<TRingStore> FStore;
    // Last, so it stops before the store and the folder go.
    std::unique_ptr<THttpFront> FServer;
    TConsistencyReport FConsistency;
    std::atomic<bool> FDiskFull{false};
    std::atomic<int64_t> FDiskFullSinceMs{0};
};

}  // namespace celdomo
