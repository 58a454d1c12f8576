#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decoders/uDecoderChoice.h"
#include "decoders/uSongReader.h"

namespace celdomo {

// Lowest and highest sample of a slice over all channels, as fractions of full scale
// (-1.0 to just under 1.0), and the root mean square of its samples on the same scale. A slice
// no sample has reached yet has Min > Max.
struct TPeak {
    float Min = 1.0f;
    float Max = -1.0f;
    float Rms = 0.0f;
    bool Empty() const { return Min > Max; }
};

// What a scan has found so far.
struct TWaveformSnapshot {
    std::vector<TPeak> Peaks;   // one per slice; slices not reached yet are Empty()
    int32_t SlicesFilled = 0;   // slices that hold at least one sample
    int64_t TotalFrames = 0;    // frames the slices are laid over (known or estimated)
    int64_t FramesDecoded = 0;  // frames delivered so far
    int32_t SampleRate = 0;
    bool Opened = false;    // a decoder accepted the song
    bool Finished = false;  // the whole song was read (or it failed: see Error)
    bool Exact = false;     // finished, and the song had exactly TotalFrames frames
    std::string Error;      // why the scan failed; empty otherwise
};

// The peak overview of a song: the song's frames split into a fixed number of equal slices
// (slice i holds frames floor(i*F/N) to floor((i+1)*F/N) of F), the lowest and highest sample
// of each. Songs whose decoder can decode ranges independently (MPEG songs with a frame index)
// are decoded in parallel, in chunks of frames taken in song order by several workers, each
// with a decoder of its own sharing the song's index; every other song is read in one pass by
// its own decoder from the factory. The overview's size is
// fixed by the slice count; Detail gives a finer picture of a short range on demand.
//
// Threading: Start, Cancel, Wait and the destructor belong to one owner thread. Start runs the
// scan on worker threads of its own; they merge what they found into FPeaks under FLock, so
// Snapshot may be called from any thread at any time. OnUpdate is called on a worker thread
// (never under FLock, possibly from two workers at once) each time new slices were merged; it
// must be set before Start. Detail opens its own decoder and may run on any thread, also while
// a scan runs. The index of the song being scanned (an MPEG frame index; or, before any scan,
// the first detail request's song's) is kept under FLock for the song's other readers until a
// scan of another song starts.
class TWaveformScan {
public:
    static constexpr int32_t kOverviewSlices = 4096;
    static constexpr int32_t kMaxSlices = 1 << 20;

    // Factory makes the decoders (tests give their own); empty: CreateDecoder. Workers: the
    // number of decoding threads for songs decoded in parallel, 0 for one per processor this
    // process may use (at most 8).
    explicit TWaveformScan(TDecoderSet::TFactory Factory = {}, int32_t Workers = 0);
    ~TWaveformScan();
    TWaveformScan(const TWaveformScan&) = delete;
    TWaveformScan& operator=(const TWaveformScan&) = delete;

    // Cancels a running scan and starts scanning FileName into Slices slices (1 to
    // kMaxSlices). KnownFrames > 0 lays the slices over that many frames instead of the
    // decoder's own figure (for songs whose length is known only after a first pass).
    // Returns at once; the song is opened on the scan's thread.
    void Start(const std::string& FileName, int32_t Slices = kOverviewSlices,
               int64_t KnownFrames = 0);
    // Stops the scan and returns when its threads have ended; the snapshot keeps what it had.
    void Cancel();
    // Blocks until the scan has finished or was cancelled.
    void Wait();
    TWaveformSnapshot Snapshot() const;

    // Peaks of Slices equal slices of the range [StartMs, EndMs) of FileName, read by a
    // decoder of its own. Empty with Error set when the song cannot be read there.
    std::vector<TPeak> Detail(const std::string& FileName, int32_t StartMs, int32_t EndMs,
                              int32_t Slices, std::string* Error = nullptr) const;
    // The kept index of FileName (to open its readers with); nullptr when none is kept.
    TSharedSongIndex FrameIndex(const std::string& FileName) const;

    // Runs a scan to its end and, when the song's true length differed from its decoder's
    // figure, once more over the true length: the exact peaks, or empty with Error (and
    // Unreadable set when no decoder accepted the song).
    // Once *Cancel is set the scan stops and the answer is empty with Error "cancelled".
    static std::vector<TPeak> ExactPeaks(const std::string& FileName, int32_t Slices,
                                         std::string& Error, bool* Unreadable = nullptr,
                                         int32_t Workers = 0, TDecoderSet::TFactory Factory = {},
                                         const std::atomic<bool>* Cancel = nullptr);

    std::function<void()> OnUpdate;

    struct TJob;

private:
    void Run(TJob& Job);
    // Keeps Index (the latest reading of the file) as the frame index of FileName unless the
    // scan is of another song (one that was never started takes FileName as its song).
    void KeepIndex(const std::string& FileName, TSharedSongIndex Index) const;

    TDecoderSet::TFactory FFactory;
    int32_t FWorkers;
    std::thread FThread;
    std::atomic<bool> FCancel{false};
    mutable std::mutex FLock;
    TWaveformSnapshot FState;  // guarded by FLock
    // Each slice's sum of squared samples (full scale 1) and sample count, so that the parts
    // of a slice two workers read add up to its RMS; guarded by FLock.
    std::vector<double> FSquares;
    std::vector<int64_t> FSamples;
    mutable std::string FIndexFile;   // the scanned song; guarded by FLock
    mutable TSharedSongIndex FIndex;  // its index; guarded by FLock
};

}  // namespace celdomo
