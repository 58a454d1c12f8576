#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decoders/uDecoderChoice.h"
#include "decoders/uMPG123Decoder.h"

namespace celdomo {

// Lowest and highest sample of a slice over all channels, as fractions of full scale
// (-1.0 to just under 1.0). A slice no sample has reached yet has Min > Max.
struct TPeak {
    float Min = 1.0f;
    float Max = -1.0f;
    bool Empty() const { return Min > Max; }
};

// Reads exact stretches of one song with a decoder of its own: MPEG songs through their frame
// index (sample-exact), others by seeking to the millisecond and reading on.
// Threading: not thread-safe; one owner thread (any thread, apart from the song's player).
class TSongReader {
public:
    // Interleaved samples as signed working values (full scale 2^(BitsPerSample-1)).
    using TSink = std::function<void(const int32_t* Samples, int64_t Frames)>;

    explicit TSongReader(TDecoderSet::TFactory Factory = {});
    // False with Error when no decoder reads FileName. Index: the frame index an earlier open
    // of the same MPEG file made (see FrameIndex), used while the file is unchanged.
    bool Open(const std::string& FileName, std::string& Error, TSharedFrameIndex Index = nullptr);
    // Closes the song's decoder; Info stays.
    void Close();
    // The open MPEG song's whole-file frame index, for other readers of the song; nullptr for
    // other songs.
    TSharedFrameIndex FrameIndex() const;
    const TAudioInfo& Info() const { return FInfo; }
    // The open song's decoder; nullptr before a successful Open.
    TDecoderModule* Decoder() const { return FSong; }
    // Hands frames [StartFrame, StartFrame + Frames) to Sink in blocks (Frames < 0: to the
    // end). False with Error when nothing could be read there; stops early once *Cancel is set.
    bool Read(int64_t StartFrame, int64_t Frames, const TSink& Sink, std::string& Error,
              const std::atomic<bool>* Cancel = nullptr);
    // The song frame a ring cut from Ms begins with: the frame its decoder lands on when
    // seeked to Ms of the song's length, as the ring maker seeks. PCM WAV lands on the frame of
    // Ms itself (rounded down), an indexed MPEG song on the start of the index frame that holds
    // Ms, other songs (not sample-exact) on the frame nearest Ms. -1 before a successful Open.
    int64_t FrameOfMs(int32_t Ms) const;
    // As Read, with the channels mixed to one (their mean, as fractions of full scale).
    using TMonoSink = std::function<void(const float* Samples, int64_t Frames)>;
    bool ReadMono(int64_t StartFrame, int64_t Frames, const TMonoSink& Sink, std::string& Error,
                  const std::atomic<bool>* Cancel = nullptr);

private:
    TDecoderSet FDecoders;
    TDecoderModule* FSong = nullptr;
    std::string FFileName;
    TAudioInfo FInfo;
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
// of each. MPEG songs with a frame index are decoded in parallel, in chunks of frames taken in
// song order by several workers, each with its own file handle and codec instance; every other
// song type is read in one pass by its own decoder from the factory. The overview's size is
// fixed by the slice count; Detail gives a finer picture of a short range on demand.
//
// Threading: Start, Cancel, Wait and the destructor belong to one owner thread. Start runs the
// scan on worker threads of its own; they merge what they found into FPeaks under FLock, so
// Snapshot may be called from any thread at any time. OnUpdate is called on a worker thread
// (never under FLock, possibly from two workers at once) each time new slices were merged; it
// must be set before Start. Detail opens its own decoder and may run on any thread, also while
// a scan runs. The MPEG frame index of the song being scanned (or, before any scan, of the
// first detail request's song) is kept under FLock for the song's other readers until a scan
// of another song starts.
class TWaveformScan {
public:
    static constexpr int32_t kOverviewSlices = 4096;
    static constexpr int32_t kMaxSlices = 1 << 20;

    // Factory makes the decoders (tests give their own); empty: CreateDecoder. Workers: the
    // number of MPEG decoding threads, 0 for one per processor this process may use.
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
    // The kept frame index of FileName (to open its readers with); nullptr when none is kept.
    TSharedFrameIndex FrameIndex(const std::string& FileName) const;

    // Runs a scan to its end and, when the song's true length differed from its decoder's
    // figure, once more over the true length: the exact peaks, or empty with Error (and
    // Unreadable set when no decoder accepted the song).
    static std::vector<TPeak> ExactPeaks(const std::string& FileName, int32_t Slices,
                                         std::string& Error, bool* Unreadable = nullptr,
                                         int32_t Workers = 0, TDecoderSet::TFactory Factory = {});

    std::function<void()> OnUpdate;

    struct TJob;

private:
    void Run(TJob& Job);
    // Keeps Index (the latest reading of the file) as the frame index of FileName unless the
    // scan is of another song (one that was never started takes FileName as its song).
    void KeepIndex(const std::string& FileName, TSharedFrameIndex Index) const;

    TDecoderSet::TFactory FFactory;
    int32_t FWorkers;
    std::thread FThread;
    std::atomic<bool> FCancel{false};
    mutable std::mutex FLock;
    TWaveformSnapshot FState;          // guarded by FLock
    mutable std::string FIndexFile;    // the scanned song; guarded by FLock
    mutable TSharedFrameIndex FIndex;  // its frame index; guarded by FLock
};

}  // namespace celdomo
