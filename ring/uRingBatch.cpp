/*
 * Plans and makes one ring per song on several threads. PlanBatch settles all output paths first,
 * on one thread, so that no two items aim at the same file; Run then lets its threads draw items
 * from a shared counter, and MakeOne carries one of them from Prepare to the written ring. What
 * stops a single song ends up as text in its item or result, and the others go on. The threads
 * share the counter, the results and the lock around OnDone.
 */
#include "ring/uRingBatch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/uDispatcher.h"
#include "platform/uSameFile.h"
#include "ring/uRingMaker.h"
#include "ring/uRingTags.h"

namespace celdomo {
namespace {

constexpr size_t kMaxNameBytes = 200;

// Only the last extension goes: "a/Song.v2.mp3" gives "Song.v2". A dot in first place is not taken
// for an extension, so ".mp3" stays whole.
std::string FileStem(const std::string& Path) {
    const size_t slash = Path.find_last_of('/');
    std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

bool Exists(const std::string& Path) {
    struct stat st {};
    // lstat looks at the link itself, so a symbolic link whose target is gone still counts as an
    // existing file.
    return lstat(Path.c_str(), &st) == 0;
}

}  // namespace

std::string RingFileBaseName(const std::string& Song, const std::string& Title) {
    std::string name = Title.empty() ? FileStem(Song) : Title;
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7F) c = '_';
    }
    // A leading dot would hide the ring; spaces around it are no part of a title.
    const size_t first = name.find_first_not_of(". ");
    name = first == std::string::npos ? "" : name.substr(first);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.size() > kMaxNameBytes) {
        // name[cut] is the first byte to go. While it is a UTF-8 continuation byte the cut moves
        // back to the character's lead byte: a three-byte character at bytes 199 to 201 is dropped
        // whole and leaves 199 bytes.
        size_t cut = kMaxNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name.empty() ? "ring" : name;
}

std::vector<TBatchItem> PlanBatch(const std::vector<std::string>& Songs, const std::string& Folder,
                                  TRingFormat Format, bool Force) {
    // An empty folder stays empty, which keeps the paths relative to the current directory; adding
    // "/" would point them at the root.
    const std::string folder = Folder.empty() || Folder.back() == '/' ? Folder : Folder + "/";
    const std::string ext = RingFormatExtension(Format);
    // On a memory card "Song.mp3" and "song.mp3" are one file.
    const bool folds = FolderFoldsCase(folder.empty() ? "." : folder);
    auto key = [folds](std::string Name) {
        if (folds) {
            for (char& c : Name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return Name;
    };
    std::vector<TBatchItem> items;
    std::set<std::string> taken;
    for (const std::string& song : Songs) {
        const std::string base = RingFileBaseName(song, SongTags(song).Title);
        std::string out = folder + base + ext;
        // Compares with the names planned so far, not with the files on disk. Three songs titled
        // "Song" get "Song", "Song (2)" and "Song (3)"; where case folds, "song" counts as the
        // same name.
        for (int n = 2; taken.count(key(out)) > 0; ++n) {
            out = folder + base + " (" + std::to_string(n) + ")" + ext;
        }
        taken.insert(key(out));
        TBatchItem item{song, out, {}};
        // Looks through all the songs, not just this one, because another item may still have to
        // read the file. This holds with Force too.
        const auto replaced = std::find_if(
            Songs.begin(), Songs.end(), [&](const std::string& S) { return IsSameFile(S, out); });
        if (replaced != Songs.end()) {
            item.Error = out + " would replace the song " + *replaced;
        } else if (!Force && Exists(out)) {
            item.Error = out + " is there already (--force replaces it)";
        }
        // Items with an error stay in the plan, so item i still belongs to song i.
        items.push_back(std::move(item));
    }
    return items;
}

TBatchResult TRingBatch::MakeOne(const TBatchItem& Item, const TPrepare& Prepare,
                                 const std::atomic<int>* Stop) {
    TBatchResult result;
    result.Song = Item.Song;
    result.Out = Item.Out;
    if (!Item.Error.empty()) {
        result.Reason = Item.Error;
        return result;
    }
    const auto began = std::chrono::steady_clock::now();
    auto stopped = [Stop] { return Stop != nullptr && Stop->load() != 0; };
    TBatchJob job;
    result.Reason = Prepare(Item.Song, job);
    // Copied before the reason is tested, so a song that Prepare turns down keeps its notes.
    result.Notes = job.Notes;
    if (!result.Reason.empty()) return result;
    // This thread's ring maker sends its events through this thread's dispatcher.
    TQueueDispatcher dispatcher;
    auto maker = std::make_unique<TRingMaker>();
    maker->FPauseAfterProgressMs = 0;
    bool finished = false;
    bool failed = false;
    maker->OnFinish = [&](void*) { finished = true; };
    std::string error;
    // The raw pointer is captured because an error may arrive while maker.reset() runs the
    // destructor, when the unique_ptr is already null.
    maker->OnError = [&, raw = maker.get()](void*) {
        failed = true;
        error = raw->LastError();
    };
    // A false return has two causes: OnError already ran during the call and set failed, or there
    // was nothing to convert.
    if (!StartRingJob(*maker, job.Decoders, job.Type, job.Options, Item.Out)) {
        result.Reason =
            failed ? "cannot write the ring: " + error : "nothing to convert in the section";
        return result;
    }
    while (!finished && !failed && !stopped()) dispatcher.PumpFor(50);
    if (!finished && !failed) {
        maker->Cancel();
        // Waits for the worker, which drops the unfinished ring; a ring that was complete
        // just before reports itself while it waits.
        maker.reset();
    }
    // Tested after the wait above, so a ring completed while the job was being cancelled counts as
    // written.
    if (finished) {
        result.Written = true;
    } else if (failed) {
        result.Reason = "writing the ring failed: " + error;
    } else {
        result.Reason = "interrupted, nothing written";
    }
    result.Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return result;
}

std::vector<TBatchResult> TRingBatch::Run(const std::vector<TBatchItem>& Items, int Jobs,
                                          const TPrepare& Prepare, const TDone& OnDone,
                                          const std::atomic<int>* Stop) {
    std::vector<TBatchResult> results(Items.size());
    std::atomic<size_t> next{0};
    std::mutex doneLock;
    auto work = [&] {
        for (;;) {
            // fetch_add gives each index to exactly one thread. After a stop the indexes are still
            // drawn to the end, so every item gets a result.
            const size_t i = next.fetch_add(1);
            if (i >= Items.size()) return;
            TBatchResult result;
            if (Stop != nullptr && Stop->load() != 0) {
                result.Song = Items[i].Song;
                result.Out = Items[i].Out;
                result.Reason = "not made: the batch was interrupted";
            } else {
                // An exception that left a std::thread's function would end the whole process;
                // here it becomes this item's reason.
                try {
                    result = MakeOne(Items[i], Prepare, Stop);
                } catch (const std::exception& Error) {
                    result.Song = Items[i].Song;
                    result.Out = Items[i].Out;
                    result.Reason = Error.what();
                }
            }
            // Held during OnDone as well, so a slow callback holds up the other threads as they
            // finish their songs.
            std::lock_guard<std::mutex> guard(doneLock);
            results[i] = result;
            if (OnDone) OnDone(i, results[i]);
        }
    };
    // Jobs below 1 counts as 1, and there are no more threads than items: 3 items with 8 jobs use
    // 3 threads, two of them from the pool.
    const size_t threads = std::min(Items.size(), static_cast<size_t>(std::max(1, Jobs)));
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();  // the calling thread is one of them
    for (std::thread& t : pool) t.join();
    return results;
}

}  // namespace celdomo
