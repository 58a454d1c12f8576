#include "decoders/uWaveformScan.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <system_error>

namespace celdomo {
namespace {

// PCM frames one worker takes at a time: small enough that the picture fills in early and
// the workers stay busy to the end, large enough that what a decoder decodes before its
// range only to get into step (an MPEG bit reservoir, say) costs little. A whole number of
// MPEG frames of every layer (384, 576 and 1152 samples).
constexpr int64_t kChunkFrames = 1024 * 1152;
// Partial results are merged into the shared picture after this many decoded frames.
constexpr int64_t kPublishFrames = 32768;

// Every worker's codec takes about 76 KB of the codec library's own memory; beyond this many
// the scan is no faster (the frame index and the reading bound it) and a large machine would
// spend the song's memory budget on codecs.
constexpr int32_t kMaxWorkers = 8;

int32_t ProcessorsAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int32_t count = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
    if (count < 1) count = static_cast<int32_t>(std::thread::hardware_concurrency());
    return std::clamp(count, 1, kMaxWorkers);
}

// Lays decoded frames over slices and keeps the peaks of the slices it has touched.
class TSliceAccumulator {
public:
    // Total frames over Slices slices; Position is the song frame of the first frame added.
    TSliceAccumulator(int64_t Total, int32_t Slices, int64_t Position, int32_t Bits)
        : FTotal(std::max<int64_t>(Total, 1)),
          FSlices(Slices),
          FPos(Position),
          FScale(1.0f / static_cast<float>(int64_t{1} << (std::clamp(Bits, 8, 32) - 1))),
          FShift(std::max(0, std::clamp(Bits, 8, 32) - 16)) {
        const double step = static_cast<double>(FScale) * static_cast<double>(int64_t{1} << FShift);
        FSquareScale = step * step;
        FSlice = SliceOf(FPos);
        FFirst = FSlice;
        FDirty = FSlice;
        FSliceEnd = EndOf(FSlice);
    }

    // Frames of interleaved samples; Get(k) gives sample k as a signed working value.
    template <typename TGet>
    void Add(int64_t Frames, int32_t Channels, TGet Get) {
        int64_t k = 0;
        const int64_t samples = Frames * Channels;
        while (k < samples) {
            const int64_t run = std::min((samples - k) / Channels, FSliceEnd - FPos) * Channels;
            int32_t lo = FMin;
            int32_t hi = FMax;
            // Squares of the top 16 bits add up in integers, which the loop can keep in step.
            int64_t squares = 0;
            for (int64_t s = k; s < k + run; ++s) {
                const int32_t v = Get(s);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                const int64_t w = v >> FShift;
                squares += w * w;
            }
            FMin = lo;
            FMax = hi;
            FSquares += static_cast<double>(squares);
            FCount += run;
            k += run;
            FPos += run / Channels;
            if (FPos >= FSliceEnd) NextSlice();
        }
    }

    int64_t Position() const { return FPos; }
    int32_t FirstSlice() const { return FFirst; }
    // Peaks from FirstSlice on, the slice in progress included.
    const std::vector<TPeak>& Peaks() {
        Store();
        return FPeaks;
    }
    // Slices changed since the last call, as [first, end) of Peaks().
    std::pair<int32_t, int32_t> TakeDirty() {
        Store();
        const std::pair<int32_t, int32_t> range{FDirty - FFirst,
                                                static_cast<int32_t>(FPeaks.size())};
        FDirty = FSlice;
        return range;
    }
    // Slice I's squares (full scale 1) and samples added since the last call for it, for a
    // merge that adds them up.
    void TakeEnergy(int32_t I, double& Squares, int64_t& Samples) {
        TEnergy& e = FEnergy[static_cast<size_t>(I)];
        Squares = (e.Squares - e.SentSquares) * FSquareScale;
        Samples = e.Samples - e.SentSamples;
        e.SentSquares = e.Squares;
        e.SentSamples = e.Samples;
    }

private:
    int32_t SliceOf(int64_t Pos) const {
        if (Pos >= FTotal) return FSlices - 1;
        return static_cast<int32_t>(((Pos + 1) * FSlices - 1) / FTotal);
    }
    int64_t EndOf(int32_t Slice) const {
        if (Slice >= FSlices - 1) return std::numeric_limits<int64_t>::max();
        return (int64_t{Slice} + 1) * FTotal / FSlices;
    }
    void Store() {
        const auto at = static_cast<size_t>(FSlice - FFirst);
        if (FPeaks.size() <= at) FPeaks.resize(at + 1);
        if (FEnergy.size() <= at) FEnergy.resize(at + 1);
        FEnergy[at].Squares = FSquares;
        FEnergy[at].Samples = FCount;
        if (FMin <= FMax) {
            FPeaks[at].Rms = static_cast<float>(
                std::sqrt(FSquares * FSquareScale / static_cast<double>(FCount)));
            FPeaks[at].Min = static_cast<float>(FMin) * FScale;
            FPeaks[at].Max = static_cast<float>(FMax) * FScale;
        }
    }
    void NextSlice() {
        Store();
        FSlice = SliceOf(FPos);
        FSliceEnd = EndOf(FSlice);
        FMin = std::numeric_limits<int32_t>::max();
        FMax = std::numeric_limits<int32_t>::min();
        FSquares = 0;
        FCount = 0;
    }

    struct TEnergy {
        double Squares = 0;  // in steps of the top 16 bits
        int64_t Samples = 0;
        double SentSquares = 0;
        int64_t SentSamples = 0;
    };

    int64_t FTotal;
    int32_t FSlices;
    int64_t FPos;
    float FScale;
    int32_t FShift;
    double FSquareScale = 1;
    int32_t FSlice = 0;
    int32_t FFirst = 0;
    int32_t FDirty = 0;
    int64_t FSliceEnd = 0;
    int32_t FMin = std::numeric_limits<int32_t>::max();
    int32_t FMax = std::numeric_limits<int32_t>::min();
    double FSquares = 0;
    int64_t FCount = 0;
    std::vector<TPeak> FPeaks;
    std::vector<TEnergy> FEnergy;
};

}  // namespace

struct TWaveformScan::TJob {
    std::string FileName;
    int32_t Slices = 0;
    int64_t KnownFrames = 0;
};

TWaveformScan::TWaveformScan(TDecoderSet::TFactory Factory, int32_t Workers)
    : FFactory(std::move(Factory)), FWorkers(Workers > 0 ? Workers : ProcessorsAvailable()) {}

TWaveformScan::~TWaveformScan() { Cancel(); }

void TWaveformScan::Start(const std::string& FileName, int32_t Slices, int64_t KnownFrames) {
    Cancel();
    const int32_t slices = std::clamp(Slices, 1, kMaxSlices);
    {
        std::lock_guard lock(FLock);
        FState = TWaveformSnapshot{};
        FState.Peaks.assign(static_cast<size_t>(slices), TPeak{});
        FSquares.assign(static_cast<size_t>(slices), 0.0);
        FSamples.assign(static_cast<size_t>(slices), 0);
        if (FIndexFile != FileName) {
            FIndexFile = FileName;
            FIndex.reset();
        }
    }
    FCancel.store(false);
    FThread =
        std::thread([this, job = TJob{FileName, slices, KnownFrames}]() mutable { Run(job); });
}

void TWaveformScan::Cancel() {
    FCancel.store(true);
    if (FThread.joinable()) FThread.join();
}

void TWaveformScan::Wait() {
    if (FThread.joinable()) FThread.join();
}

TSharedSongIndex TWaveformScan::FrameIndex(const std::string& FileName) const {
    std::lock_guard lock(FLock);
    return FIndexFile == FileName ? FIndex : nullptr;
}

void TWaveformScan::KeepIndex(const std::string& FileName, TSharedSongIndex Index) const {
    std::lock_guard lock(FLock);
    // A scan that has not started one yet takes the song of its first detail request.
    if (FIndexFile.empty()) FIndexFile = FileName;
    if (FIndexFile == FileName) FIndex = std::move(Index);
}

TWaveformSnapshot TWaveformScan::Snapshot() const {
    std::lock_guard lock(FLock);
    return FState;
}

void TWaveformScan::Run(TJob& Job) {
    // Merges what an accumulator found since its last merge; tells the owner.
    auto publish = [this](TSliceAccumulator& acc, int64_t newFrames) {
        const auto [from, to] = acc.TakeDirty();
        const std::vector<TPeak>& peaks = acc.Peaks();
        {
            std::lock_guard lock(FLock);
            for (int32_t i = from; i < to; ++i) {
                const TPeak& p = peaks[static_cast<size_t>(i)];
                if (p.Empty()) continue;
                const auto at = static_cast<size_t>(acc.FirstSlice() + i);
                TPeak& shared = FState.Peaks[at];
                if (shared.Empty()) ++FState.SlicesFilled;
                shared.Min = std::min(shared.Min, p.Min);
                shared.Max = std::max(shared.Max, p.Max);
                double squares = 0;
                int64_t samples = 0;
                acc.TakeEnergy(i, squares, samples);
                FSquares[at] += squares;
                FSamples[at] += samples;
                if (FSamples[at] > 0) {
                    shared.Rms = static_cast<float>(
                        std::sqrt(FSquares[at] / static_cast<double>(FSamples[at])));
                }
            }
            FState.FramesDecoded += newFrames;
        }
        if (OnUpdate) OnUpdate();
    };
    auto finish = [this](const std::string& error) {
        {
            std::lock_guard lock(FLock);
            FState.Finished = true;
            FState.Error = error;
            if (error.empty() && FCancel.load()) FState.Error = "cancelled";
            FState.Exact = FState.Error.empty() && FState.FramesDecoded == FState.TotalFrames;
        }
        if (OnUpdate) OnUpdate();
    };

    TSongReader reader(FFactory);
    std::string why;
    if (!reader.Open(Job.FileName, why, FrameIndex(Job.FileName))) return finish(why);
    const TAudioInfo info = reader.Info();
    // Kept for the song's other readers; an index that no longer fits the file is dropped.
    const TSharedSongIndex shared = reader.FrameIndex();
    KeepIndex(Job.FileName, shared);

    const TDecoderModule& song = *reader.Decoder();
    int64_t total = song.FrameCount();
    const bool parallel = song.CanDecodeRanges() && shared != nullptr && total > 0;
    if (total < 0) total = int64_t{info.Duration} * info.SampleRate / 1000;
    if (Job.KnownFrames > 0) total = Job.KnownFrames;
    {
        std::lock_guard lock(FLock);
        FState.Opened = true;
        FState.TotalFrames = total;
        FState.SampleRate = info.SampleRate;
    }

    // Reads [First, First + Frames) of the song (Frames < 0: to its end) into slices.
    auto scan = [&](TSongReader& from, int64_t first, int64_t frames, std::string& error) {
        TSliceAccumulator acc(total, Job.Slices, first, info.BitsPerSample);
        int64_t unpublished = 0;
        const bool ok = from.Read(
            first, frames,
            [&](const int32_t* pcm, int64_t count) {
                acc.Add(count, info.Channels, [pcm](int64_t k) { return pcm[k]; });
                unpublished += count;
                if (unpublished >= kPublishFrames) {
                    publish(acc, unpublished);
                    unpublished = 0;
                }
            },
            error, &FCancel);
        publish(acc, unpublished);
        return ok;
    };

    if (!parallel) {
        const bool ok = scan(reader, 0, -1, why);
        return finish(ok || FCancel.load() ? std::string() : why);
    }

    // The workers read the song in chunks, each with a decoder of its own opened with the
    // shared index: the opening decoder's codec and buffers are not needed while they run.
    reader.Close();
    const auto chunks = static_cast<int32_t>((total + kChunkFrames - 1) / kChunkFrames);
    std::atomic<int32_t> next{0};
    std::mutex errorLock;
    std::string error;
    auto work = [&]() {
        TSongReader own(FFactory);
        std::string failure;
        if (!own.Open(Job.FileName, failure, shared)) {
            std::lock_guard lock(errorLock);
            error = failure;
            return;
        }
        for (int32_t c = next++; c < chunks && !FCancel.load(); c = next++) {
            const int64_t first = int64_t{c} * kChunkFrames;
            // The last chunk reads on to the song's end.
            const int64_t frames = c + 1 < chunks ? kChunkFrames : -1;
            if (!scan(own, first, frames, failure) && !FCancel.load()) {
                std::lock_guard lock(errorLock);
                error = failure;
            }
        }
    };
    const int32_t workers = std::clamp(FWorkers, 1, std::max(1, chunks));
    std::vector<std::thread> threads;
    try {
        for (int32_t i = 1; i < workers; ++i) threads.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads than asked: the ones there are share the chunks.
    }
    work();
    for (auto& t : threads) t.join();
    // The workers' codecs and buffers were freed in arenas of their own threads, where the
    // allocator would keep them resident for the life of the process: hand them back.
    malloc_trim(0);
    finish(error);
}

std::vector<TPeak> TWaveformScan::Detail(const std::string& FileName, int32_t StartMs,
                                         int32_t EndMs, int32_t Slices, std::string* Error) const {
    std::string why;
    auto fail = [&](const std::string& reason) {
        if (Error != nullptr) *Error = reason;
        return std::vector<TPeak>{};
    };
    if (StartMs < 0 || EndMs <= StartMs || Slices < 1 || Slices > kMaxSlices) {
        return fail("an empty or reversed range");
    }
    TSongReader reader(FFactory);
    if (!reader.Open(FileName, why, FrameIndex(FileName))) return fail(why);
    // The first request of a song before its scan has opened it leaves the index for the rest.
    if (TSharedSongIndex index = reader.FrameIndex(); index) KeepIndex(FileName, index);
    const TAudioInfo& info = reader.Info();
    const int64_t startFrame = int64_t{StartMs} * info.SampleRate / 1000;
    const int64_t total = int64_t{EndMs} * info.SampleRate / 1000 - startFrame;
    TSliceAccumulator acc(total, Slices, 0, info.BitsPerSample);
    const bool ok = reader.Read(
        startFrame, total,
        [&](const int32_t* pcm, int64_t frames) {
            acc.Add(frames, info.Channels, [pcm](int64_t k) { return pcm[k]; });
        },
        why);
    if (!ok) return fail(why);
    std::vector<TPeak> peaks = acc.Peaks();
    peaks.resize(static_cast<size_t>(Slices));
    return peaks;
}

std::vector<TPeak> TWaveformScan::ExactPeaks(const std::string& FileName, int32_t Slices,
                                             std::string& Error, bool* Unreadable, int32_t Workers,
                                             TDecoderSet::TFactory Factory,
                                             const std::atomic<bool>* Cancel) {
    TWaveformScan scan(std::move(Factory), Workers);
    // Waits for the scan, looking at Cancel now and then.
    auto wait = [&] {
        for (;;) {
            {
                std::lock_guard lock(scan.FLock);
                if (scan.FState.Finished) break;
            }
            if (Cancel != nullptr && Cancel->load()) {
                scan.Cancel();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        scan.Wait();
        return true;
    };
    scan.Start(FileName, Slices);
    if (!wait()) {
        Error = "cancelled";
        return {};
    }
    TWaveformSnapshot result = scan.Snapshot();
    if (result.Error.empty() && !result.Exact && result.FramesDecoded > 0) {
        scan.Start(FileName, Slices, result.FramesDecoded);
        if (!wait()) {
            Error = "cancelled";
            return {};
        }
        result = scan.Snapshot();
    }
    if (Unreadable != nullptr) *Unreadable = !result.Opened;
    if (!result.Error.empty()) {
        Error = result.Error;
        return {};
    }
    if (result.FramesDecoded == 0) {
        Error = FileName + ": the song holds no sound";
        return {};
    }
    if (!result.Exact) {
        Error = FileName + ": the song's length changed between two readings";
        return {};
    }
    // Slices without a frame of their own (more slices than frames) are silence.
    for (TPeak& p : result.Peaks) {
        if (p.Empty()) p = TPeak{0.0f, 0.0f};
    }
    return result.Peaks;
}

}  // namespace celdomo
