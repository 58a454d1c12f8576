#include "decoders/uWaveformScan.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <system_error>

#include "decoders/uMPG123Decoder.h"
#include "decoders/uWAVDecoder.h"
#include "platform/uFileStream.h"

namespace celdomo {
namespace {

// Index frames one worker takes at a time: small enough that the picture fills in early and
// the workers stay busy to the end, large enough that the frames decoded only to refill the
// bit reservoir cost little.
constexpr int32_t kChunkFrames = 1024;
// Partial results are merged into the shared picture after this many decoded frames.
constexpr int64_t kPublishFrames = 32768;
// Each worker's buffers: a few compressed frames in (the codec copies what it is fed), a few
// decoded frames out; every worker holds its own, so they are kept small.
constexpr int32_t kReadBytes = 4096;
constexpr int32_t kOutBytes = 8192;  // a whole number of 16-bit frames of one or two channels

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
          FScale(1.0f / static_cast<float>(int64_t{1} << (std::clamp(Bits, 8, 32) - 1))) {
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
            for (int64_t s = k; s < k + run; ++s) {
                const int32_t v = Get(s);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            FMin = lo;
            FMax = hi;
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
        if (FMin <= FMax) {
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
    }

    int64_t FTotal;
    int32_t FSlices;
    int64_t FPos;
    float FScale;
    int32_t FSlice = 0;
    int32_t FFirst = 0;
    int32_t FDirty = 0;
    int64_t FSliceEnd = 0;
    int32_t FMin = std::numeric_limits<int32_t>::max();
    int32_t FMax = std::numeric_limits<int32_t>::min();
    std::vector<TPeak> FPeaks;
};

int32_t Le16(const uint8_t* p) { return int32_t{static_cast<int16_t>(p[0] | (p[1] << 8))}; }
int32_t Le24(const uint8_t* p) {
    return int32_t{p[0]} | (int32_t{p[1]} << 8) | (int32_t{static_cast<int8_t>(p[2])} * 65536);
}
int32_t Le32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                                (uint32_t{p[3]} << 24));
}

// Decodes index frames [First, Last) with the frames of PreRoll before them decoded first and
// their sound dropped, handing each block of 16-bit PCM to Sink (false from Sink stops).
// Returns the frames handed on.
template <typename TSink>
int64_t DecodeMPEGFrames(TFileStream& Stream, const TFrameTable& Index, int32_t First, int32_t Last,
                         int32_t PreRoll, int32_t FrameSamples, int32_t Channels,
                         const std::atomic<bool>& Cancel, TSink Sink) {
    const int32_t from = std::max(0, First - PreRoll);
    // One frame past the range lets the codec finish the last one.
    const int32_t feedEnd = std::min<int32_t>(Last + 1, static_cast<int32_t>(Index.size()));
    int64_t pos = Index[static_cast<size_t>(from)].Offset;
    const int64_t end = int64_t{Index[static_cast<size_t>(feedEnd - 1)].Offset} +
                        Index[static_cast<size_t>(feedEnd - 1)].Size;
    int64_t skip = int64_t{First - from} * FrameSamples;
    const int64_t wanted = int64_t{Last - First} * FrameSamples;
    const int32_t frameBytes = 2 * Channels;
    int64_t delivered = 0;
    TMPGDecoderPtr codec = PlayCommLibrary().GetMPGDecoderInterface(0);
    if (!codec) return 0;
    std::vector<uint8_t> in(kReadBytes);
    std::vector<uint8_t> out(kOutBytes);
    // Passes decoded bytes on; false once the range is complete.
    auto take = [&](int32_t bytes) {
        int64_t frames = bytes / frameBytes;
        const uint8_t* p = out.data();
        const int64_t dropped = std::min(skip, frames);
        skip -= dropped;
        frames -= dropped;
        p += dropped * frameBytes;
        frames = std::min(frames, wanted - delivered);
        if (frames > 0) {
            Sink(reinterpret_cast<const int16_t*>(p), frames);
            delivered += frames;
        }
        return delivered < wanted;
    };
    while (pos < end && !Cancel.load(std::memory_order_relaxed)) {
        const auto n = static_cast<int32_t>(
            Stream.ReadAt(pos, in.data(), std::min<int64_t>(kReadBytes, end - pos)));
        if (n <= 0) break;
        pos += n;
        int32_t count = 0;
        int32_t rc = codec->Decode(in.data(), n, out.data(), kOutBytes, &count);
        if (!take(count)) return delivered;
        int idle = 0;
        while (rc != kDecodeNeedMore && rc != kDecodeError && idle < 16) {
            rc = codec->Decode(nullptr, 0, out.data(), kOutBytes, &count);
            if (!take(count)) return delivered;
            idle = count > 0 ? 0 : idle + 1;
        }
        if (rc == kDecodeError) codec = PlayCommLibrary().GetMPGDecoderInterface(0);
        if (!codec) break;
    }
    return delivered;
}

std::string CannotOpen(const std::string& FileName) {
    return FileName + ": no decoder reads this file";
}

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

TSharedFrameIndex TWaveformScan::FrameIndex(const std::string& FileName) const {
    std::lock_guard lock(FLock);
    return FIndexFile == FileName ? FIndex : nullptr;
}

void TWaveformScan::KeepIndex(const std::string& FileName, TSharedFrameIndex Index) const {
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
                TPeak& shared = FState.Peaks[static_cast<size_t>(acc.FirstSlice() + i)];
                if (shared.Empty()) ++FState.SlicesFilled;
                shared.Min = std::min(shared.Min, p.Min);
                shared.Max = std::max(shared.Max, p.Max);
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
    TDecoderModule& song = *reader.Decoder();
    const TAudioInfo info = reader.Info();
    // Kept for the song's other readers; an index that no longer fits the file is dropped.
    const TSharedFrameIndex shared = reader.FrameIndex();
    KeepIndex(Job.FileName, shared);

    auto* mpeg = dynamic_cast<TMPG123Decoder*>(&song);
    const bool parallel = mpeg != nullptr && shared != nullptr;
    const int32_t frameSamples = parallel ? SamplesPerFrame(mpeg->FirstFrame()) : 0;
    int64_t total = 0;
    if (parallel) {
        total = static_cast<int64_t>(shared->Frames.size()) * frameSamples;
    } else if (auto* wav = dynamic_cast<TWAVDecoder*>(&song); wav != nullptr) {
        total = wav->DataSize() / (int64_t{info.Channels} * std::max(1, info.BitsPerSample / 8));
    } else {
        total = int64_t{info.Duration} * info.SampleRate / 1000;
    }
    if (Job.KnownFrames > 0) total = Job.KnownFrames;
    {
        std::lock_guard lock(FLock);
        FState.Opened = true;
        FState.TotalFrames = total;
        FState.SampleRate = info.SampleRate;
    }

    if (!parallel) {
        TSliceAccumulator acc(total, Job.Slices, 0, info.BitsPerSample);
        int64_t unpublished = 0;
        const bool ok = reader.Read(
            0, -1,
            [&](const int32_t* pcm, int64_t frames) {
                acc.Add(frames, info.Channels, [pcm](int64_t k) { return pcm[k]; });
                unpublished += frames;
                if (unpublished >= kPublishFrames) {
                    publish(acc, unpublished);
                    unpublished = 0;
                }
            },
            why, &FCancel);
        publish(acc, unpublished);
        return finish(ok || FCancel.load() ? std::string() : why);
    }

    // The workers read the file through the shared index with codecs of their own: the
    // opening decoder's codec and buffers are not needed while they run.
    reader.Close();
    const TFrameTable& index = shared->Frames;
    const int32_t preRoll = PreRollFrames(index);
    const auto chunks = static_cast<int32_t>((index.size() + kChunkFrames - 1) / kChunkFrames);
    std::atomic<int32_t> next{0};
    std::mutex errorLock;
    std::string error;
    auto work = [&]() {
        TFileStream stream;
        if (!stream.Open(Job.FileName, TFileStream::TMode::Read)) {
            std::lock_guard lock(errorLock);
            error = Job.FileName + ": " + std::strerror(errno);
            return;
        }
        for (int32_t c = next++; c < chunks && !FCancel.load(); c = next++) {
            const int32_t first = c * kChunkFrames;
            const int32_t last =
                std::min<int32_t>(first + kChunkFrames, static_cast<int32_t>(index.size()));
            TSliceAccumulator acc(total, Job.Slices, int64_t{first} * frameSamples, 16);
            int64_t unpublished = 0;
            DecodeMPEGFrames(stream, index, first, last, preRoll, frameSamples, info.Channels,
                             FCancel, [&](const int16_t* pcm, int64_t frames) {
                                 acc.Add(frames, info.Channels,
                                         [pcm](int64_t k) { return int32_t{pcm[k]}; });
                                 unpublished += frames;
                                 if (unpublished >= kPublishFrames) {
                                     publish(acc, unpublished);
                                     unpublished = 0;
                                 }
                             });
            publish(acc, unpublished);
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

TSongReader::TSongReader(TDecoderSet::TFactory Factory) : FDecoders(std::move(Factory)) {}

bool TSongReader::Open(const std::string& FileName, std::string& Error, TSharedFrameIndex Index) {
    Close();
    FFileName = FileName;
    TDecoderType type = dtNone;
    // A song indexed before was an MPEG song: tried as one first, with the index, as long as
    // the file is the one that was indexed.
    if (auto* mpeg = Index ? dynamic_cast<TMPG123Decoder*>(FDecoders.Get(dtMPEG)) : nullptr;
        mpeg != nullptr) {
        if (mpeg->Open(FileName, false, Index) && mpeg->SharedIndex() == Index) {
            type = dtMPEG;
        } else {
            mpeg->Close();
        }
    }
    try {
        if (type == dtNone) type = ChooseDecoder(FDecoders, FileName, false);
    } catch (const std::exception&) {
        type = dtNone;
    }
    FInfo = type != dtNone ? FDecoders.Get(type)->FInfo : TAudioInfo{};
    if (FInfo.Channels <= 0 || FInfo.SampleRate <= 0) {
        Error = CannotOpen(FileName);
        return false;
    }
    FSong = FDecoders.Get(type);
    return true;
}

void TSongReader::Close() {
    if (FSong != nullptr) FSong->Close();
    FSong = nullptr;
}

TSharedFrameIndex TSongReader::FrameIndex() const {
    auto* mpeg = dynamic_cast<TMPG123Decoder*>(FSong);
    return mpeg != nullptr ? mpeg->SharedIndex() : nullptr;
}

bool TSongReader::Read(int64_t StartFrame, int64_t Frames, const TSink& Sink, std::string& Error,
                       const std::atomic<bool>* Cancel) {
    if (FSong == nullptr) {
        Error = "no song is open";
        return false;
    }
    const std::string& FileName = FFileName;
    const TAudioInfo& Info = FInfo;
    TDecoderModule& song = *FSong;
    const std::atomic<bool> never{false};
    const std::atomic<bool>& cancel = Cancel != nullptr ? *Cancel : never;
    const int32_t channels = Info.Channels;
    const int64_t wanted = Frames < 0 ? std::numeric_limits<int64_t>::max() : Frames;
    int64_t delivered = 0;
    std::vector<int32_t> samples;
    // Drops Skip frames, then hands on at most what is still wanted; false when done.
    int64_t skip = 0;
    auto pass = [&](int64_t frames, auto get) {
        const int64_t dropped = std::clamp<int64_t>(skip, 0, frames);
        skip -= dropped;
        const int64_t keep = std::min(frames - dropped, wanted - delivered);
        if (keep > 0) {
            samples.resize(static_cast<size_t>(keep * channels));
            for (int64_t k = 0; k < keep * channels; ++k) {
                samples[static_cast<size_t>(k)] = get(dropped * channels + k);
            }
            Sink(samples.data(), keep);
            delivered += keep;
        }
        return delivered < wanted && !cancel.load(std::memory_order_relaxed);
    };

    auto* mpeg = dynamic_cast<TMPG123Decoder*>(&song);
    if (mpeg != nullptr && !mpeg->IndexBroken() && !mpeg->FrameList().empty()) {
        const TFrameTable& index = mpeg->FrameList();
        const int32_t frameSamples = SamplesPerFrame(mpeg->FirstFrame());
        const int64_t first = StartFrame / frameSamples;
        const int64_t last =
            Frames < 0 ? static_cast<int64_t>(index.size())
                       : std::min<int64_t>((StartFrame + Frames + frameSamples - 1) / frameSamples,
                                           static_cast<int64_t>(index.size()));
        TFileStream stream;
        if (first < last && !stream.Open(FileName, TFileStream::TMode::Read)) {
            Error = FileName + ": " + std::strerror(errno);
            return false;
        }
        skip = StartFrame - first * frameSamples;
        if (first < last) {
            DecodeMPEGFrames(stream, index, static_cast<int32_t>(first), static_cast<int32_t>(last),
                             PreRollFrames(index), frameSamples, channels, cancel,
                             [&](const int16_t* pcm, int64_t frames) {
                                 pass(frames, [pcm](int64_t k) { return int32_t{pcm[k]}; });
                             });
        }
    } else {
        // Half a frame past the start, so that a decoder counting whole frames lands on it.
        const double percent =
            StartFrame > 0 && Info.Duration > 0
                ? (static_cast<double>(StartFrame) + 0.5) * 1000.0 / Info.SampleRate / Info.Duration
                : 0.0;
        song.Seek(percent);
        // PCM WAV seeks to the frame itself; other decoders say where they are to the ms.
        auto* wav = dynamic_cast<TWAVDecoder*>(&song);
        const bool exact = StartFrame == 0 || (wav != nullptr && wav->FormatKind() == wfkPCM);
        skip = exact ? 0 : StartFrame - int64_t{song.GetPosition()} * Info.SampleRate / 1000;
        const int32_t bits = Info.BitsPerSample;
        const int32_t frameBytes = channels * std::max(1, bits / 8);
        std::vector<uint8_t> buffer(static_cast<size_t>(frameBytes) * 4096);
        size_t carry = 0;
        try {
            for (bool more = true; more;) {
                auto size = static_cast<uint32_t>(buffer.size() - carry);
                more = song.Read(buffer.data() + carry, size);
                const size_t have = carry + size;
                const int64_t frames = static_cast<int64_t>(have) / frameBytes;
                const uint8_t* d = buffer.data();
                bool go = true;
                switch (bits) {
                    case 8:
                        go = pass(frames, [d](int64_t k) { return int32_t{d[k]} - 128; });
                        break;
                    case 16:
                        go = pass(frames, [d](int64_t k) { return Le16(d + 2 * k); });
                        break;
                    case 24:
                        go = pass(frames, [d](int64_t k) { return Le24(d + 3 * k); });
                        break;
                    default:
                        go = pass(frames, [d](int64_t k) { return Le32(d + 4 * k); });
                        break;
                }
                carry = have - static_cast<size_t>(frames * frameBytes);
                std::memmove(buffer.data(), buffer.data() + frames * frameBytes, carry);
                if (!go || size == 0) break;
            }
        } catch (const std::exception& e) {
            Error = FileName + ": " + e.what();
            return false;
        }
    }
    if (delivered == 0 && Frames != 0) {
        Error = FileName + ": no sound at or after frame " + std::to_string(StartFrame);
        return false;
    }
    return true;
}

int64_t TSongReader::FrameOfMs(int32_t Ms) const {
    if (FSong == nullptr) return -1;
    const TAudioInfo& info = FInfo;
    // The fraction of the length the ring maker hands to Seek, with its rounding.
    const double percent =
        info.Duration > 0 ? std::min(1.0, std::max(0.0, static_cast<double>(Ms) / info.Duration))
                          : 0.0;
    if (auto* wav = dynamic_cast<TWAVDecoder*>(FSong);
        wav != nullptr && (wav->FormatKind() == wfkPCM || wav->FormatKind() == wfkFloat)) {
        return static_cast<int64_t>(std::trunc(info.Duration * percent / 1000.0 * info.SampleRate));
    }
    auto* mpeg = dynamic_cast<TMPG123Decoder*>(FSong);
    if (mpeg != nullptr && !mpeg->IndexBroken() && !mpeg->FrameList().empty()) {
        const TFrameTable& index = mpeg->FrameList();
        const auto t = static_cast<int64_t>(static_cast<double>(mpeg->DurationUs()) * percent);
        const auto it = std::lower_bound(
            index.begin(), index.end(), t,
            [](const TFrameIndexEntry& e, int64_t time) { return e.EndTime < time; });
        return (it - index.begin()) * SamplesPerFrame(mpeg->FirstFrame());
    }
    return std::llround(static_cast<double>(Ms) * info.SampleRate / 1000.0);
}

bool TSongReader::ReadMono(int64_t StartFrame, int64_t Frames, const TMonoSink& Sink,
                           std::string& Error, const std::atomic<bool>* Cancel) {
    const int32_t channels = std::max(1, FInfo.Channels);
    const float scale =
        1.0f / static_cast<float>(int64_t{1} << (std::clamp(FInfo.BitsPerSample, 8, 32) - 1)) /
        static_cast<float>(channels);
    std::vector<float> mono;
    return Read(
        StartFrame, Frames,
        [&](const int32_t* pcm, int64_t frames) {
            mono.resize(static_cast<size_t>(frames));
            for (int64_t f = 0; f < frames; ++f) {
                int64_t sum = 0;
                for (int32_t c = 0; c < channels; ++c) sum += pcm[f * channels + c];
                mono[static_cast<size_t>(f)] = static_cast<float>(sum) * scale;
            }
            Sink(mono.data(), frames);
        },
        Error, Cancel);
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
    if (TSharedFrameIndex index = reader.FrameIndex(); index) KeepIndex(FileName, index);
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
                                             TDecoderSet::TFactory Factory) {
    TWaveformScan scan(std::move(Factory), Workers);
    scan.Start(FileName, Slices);
    scan.Wait();
    TWaveformSnapshot result = scan.Snapshot();
    if (result.Error.empty() && !result.Exact && result.FramesDecoded > 0) {
        scan.Start(FileName, Slices, result.FramesDecoded);
        scan.Wait();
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
