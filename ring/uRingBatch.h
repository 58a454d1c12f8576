#pragma once
// Rings of many songs at once: one ring per song into one folder, several at a time.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "decoders/uDecoderChoice.h"
#include "ring/uRingJob.h"

namespace celdomo {

// A ring's file name (without folder and extension) from the song's title, else its file
// name without extension: characters a file name cannot hold or that hide it ('/', control
// characters, leading dots and spaces) become '_' or go, and the name is kept within 200
// bytes (whole UTF-8 characters). Never empty ("ring").
std::string RingFileBaseName(const std::string& Song, const std::string& Title);

// One song of a batch and where its ring goes. Error: why it is not made at all (its ring
// file is there and may not be replaced); empty otherwise.
struct TBatchItem {
    std::string Song;
    std::string Out;
    std::string Error;
};
// The rings of Songs in Folder, named from each song's title (SongTags) or file name with the
// format's extension; two songs of one name get " (2)", " (3)" ... An existing file is
// replaced only with Force.
std::vector<TBatchItem> PlanBatch(const std::vector<std::string>& Songs, const std::string& Folder,
                                  TRingFormat Format, bool Force);

// What a song's job needs besides the ring maker, filled by the batch's Prepare.
struct TBatchJob {
    TDecoderSet Decoders;  // Prepare opens the song in it
    TDecoderType Type = dtNone;
    TRingJobOptions Options;
    std::vector<std::string> Notes;  // texts for the user about changed settings
};

struct TBatchResult {
    std::string Song;
    std::string Out;
    bool Written = false;
    std::string Reason;  // why not, when not written
    std::vector<std::string> Notes;
    double Seconds = 0;  // how long its job took
};

// Makes the ring of every item on Jobs threads at once (each with its own ring maker, in the
// order of the items as threads come free). Prepare opens an item's song into the job and
// sets its options (the section, the fit to the song); it returns why the ring cannot be made,
// or empty. OnDone reports each song as it ends (one call at a time, on the thread that made
// it). A Stop that turns non-zero cancels the running jobs (their targets stay as they were)
// and starts no more; the songs not made then say so.
// Threading: Run blocks the caller until every thread has ended; Prepare runs on the batch's
// threads, several at once, so it must touch nothing shared.
class TRingBatch {
public:
    using TPrepare = std::function<std::string(const std::string& Song, TBatchJob& Job)>;
    using TDone = std::function<void(size_t Index, const TBatchResult& Result)>;

    static std::vector<TBatchResult> Run(const std::vector<TBatchItem>& Items, int Jobs,
                                         const TPrepare& Prepare, const TDone& OnDone,
                                         const std::atomic<int>* Stop = nullptr);

private:
    static TBatchResult MakeOne(const TBatchItem& Item, const TPrepare& Prepare,
                                const std::atomic<int>* Stop);
};

}  // namespace celdomo
