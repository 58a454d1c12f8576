/*
 * Reduces a song to the lowest and highest sample of each pixel, over all channels together, and
 * writes such pixels out as audiowaveform data, binary or JSON. PixelPeaks either lays out the
 * pixel starts beforehand and has ReadBuckets fill one TStats for each, or streams the song once
 * and closes a pixel whenever it is full. Extremes stay integers until ScaleOf's factor makes them
 * fractions of full scale, which the two writers turn into 16-bit values. The workers use no
 * locks: each writes only to its own buckets, error text and done flag.
 */
#include "analysis/uPeakExport.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace celdomo {
namespace {

// Full scale is 2^(bits - 1), so 16 bits give 1/32768. The 64-bit one keeps the shift by 31 for
// 32-bit samples from overflowing, and the clamp keeps the shift between 7 and 31 for odd bit
// counts.
float ScaleOf(int32_t Bits) {
    return 1.0f / static_cast<float>(int64_t{1} << (std::clamp(Bits, 8, 32) - 1));
}

bool Cancelled(const std::atomic<bool>* Cancel, std::string& Error) {
    if (Cancel == nullptr || !Cancel->load()) return false;
    Error = "cancelled";
    return true;
}

// Scaling by 32768 takes -1.0 to -32768 exactly, but 1.0 to 32768, one too many for 16 bits; the
// clamp brings that to 32767.
int16_t ToInt16(float V) {
    return static_cast<int16_t>(std::clamp(std::lround(V * 32768.0f), -32768L, 32767L));
}

// Shifting puts the lowest byte first whatever the byte order of the machine: 44100 (0xAC44) goes
// out as 44 AC 00 00.
void Put32(std::string& Out, uint32_t V) {
    for (int i = 0; i < 4; ++i) Out.push_back(static_cast<char>((V >> (8 * i)) & 0xff));
}

}  // namespace

namespace {

// Lowest and highest of some samples, as working values.
struct TStats {
    // Starting at the opposite ends of the range lets the first sample replace both. With no
    // samples Lo stays above Hi, so Count has to be checked before the two are used.
    int32_t Lo = INT32_MAX;
    int32_t Hi = INT32_MIN;
    int64_t Count = 0;  // samples
    void Add(const int32_t* Samples, int64_t Count_) {
        int32_t lo = Lo;
        int32_t hi = Hi;
        for (int64_t k = 0; k < Count_; ++k) {
            lo = std::min(lo, Samples[k]);
            hi = std::max(hi, Samples[k]);
        }
        Lo = lo;
        Hi = hi;
        Count += Count_;
    }
};

// Reads the song in buckets: bucket b holds frames [Starts[b], Starts[b + 1]) (the last one to
// the song's end), each gathered into Stats[b]. Buckets are shared out among workers in runs
// when the decoder can decode ranges, each worker with a reader of its own.
bool ReadBuckets(TSongReader& First, const std::string& FileName,
                 const std::vector<int64_t>& Starts, std::vector<TStats>& Stats, std::string& Error,
                 const std::atomic<bool>* Cancel) {
    const TAudioInfo info = First.Info();
    const int32_t channels = std::max(1, info.Channels);
    Stats.assign(Starts.size(), TStats{});
    // Reads buckets [From, To) with Reader.
    auto readRun = [&](TSongReader& reader, size_t from, size_t to, std::string& error) {
        const int64_t first = Starts[from];
        const int64_t frames = to < Starts.size() ? Starts[to] - first : -1;
        size_t bucket = from;
        int64_t pos = first;
        return reader.Read(
            first, frames,
            [&](const int32_t* samples, int64_t n) {
                for (int64_t f = 0; f < n;) {
                    while (bucket + 1 < Starts.size() && pos >= Starts[bucket + 1]) ++bucket;
                    // A block from the reader may span several buckets. With starts 0, 300 and
                    // 600, a block of 700 frames from 0 is split into runs of 300, 300 and 100.
                    const int64_t end = bucket + 1 < Starts.size() ? Starts[bucket + 1] : INT64_MAX;
                    const int64_t run = std::min(n - f, end - pos);
                    Stats[bucket].Add(samples + f * channels, run * channels);
                    f += run;
                    pos += run;
                }
            },
            error, Cancel);
    };
    const TDecoderModule& song = *First.Decoder();
    const auto threads =
        static_cast<size_t>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1u, 8u));
    if (!song.CanDecodeRanges() || song.FrameCount() <= 0 || Starts.size() < 2 * threads) {
        return readRun(First, 0, Starts.size(), Error);
    }
    // Runs of whole buckets, about equal in frames.
    const int64_t total = song.FrameCount();
    std::vector<size_t> cut = {0};
    for (size_t w = 1; w < threads; ++w) {
        // With 1000 frames, 4 threads and a bucket every 100 frames, the targets 250, 500 and 750
        // give buckets 3, 5 and 8, so the runs are [0, 3), [3, 5), [5, 8) and [8, 10). Moving up
        // to a bucket start keeps a bucket from being split between two workers.
        const int64_t target = total * static_cast<int64_t>(w) / static_cast<int64_t>(threads);
        const auto at = static_cast<size_t>(std::lower_bound(Starts.begin(), Starts.end(), target) -
                                            Starts.begin());
        if (at > cut.back() && at < Starts.size()) cut.push_back(at);
    }
    cut.push_back(Starts.size());
    const TSharedSongIndex index = First.FrameIndex();
    std::vector<std::string> errors(cut.size() - 1);
    // Chars and not bools: vector<bool> packs its elements into shared bytes, which workers could
    // not write at the same time without a race.
    std::vector<char> done(cut.size() - 1, 0);
    std::vector<std::thread> workers;
    for (size_t w = 0; w + 1 < cut.size(); ++w) {
        workers.emplace_back([&, w] {
            TSongReader reader;
            // The first run goes on with the reader already open; the others open their own,
            // handed the index taken from First above.
            if (w == 0) {
                done[w] = readRun(First, cut[w], cut[w + 1], errors[w]) ? 1 : 0;
                return;
            }
            if (!reader.Open(FileName, errors[w], index)) return;
            done[w] = readRun(reader, cut[w], cut[w + 1], errors[w]) ? 1 : 0;
        });
    }
    for (std::thread& t : workers) t.join();
    for (size_t w = 0; w < done.size(); ++w) {
        if (done[w] == 0) {
            Error = errors[w];
            return false;
        }
    }
    return true;
}

bool OpenSong(TSongReader& Reader, const std::string& FileName, std::string& Error) {
    if (!Reader.Open(FileName, Error)) return false;
    if (Reader.Decoder() == nullptr) {
        Error = "no song open";
        return false;
    }
    return true;
}

}  // namespace

bool PixelPeaks(const std::string& FileName, int32_t SamplesPerPixel, std::vector<TPeak>& Peaks,
                std::string& Error, const std::atomic<bool>* Cancel) {
    Peaks.clear();
    TSongReader song;
    if (SamplesPerPixel < 1 || !OpenSong(song, FileName, Error)) return false;
    const float scale = ScaleOf(song.Info().BitsPerSample);
    const int64_t total = song.Decoder()->FrameCount();
    if (total > 0 && song.Decoder()->CanDecodeRanges()) {
        // The pixels are known beforehand: read them in parallel.
        std::vector<int64_t> starts;
        for (int64_t at = 0; at < total; at += SamplesPerPixel) starts.push_back(at);
        std::vector<TStats> stats;
        const bool ok = ReadBuckets(song, FileName, starts, stats, Error, Cancel);
        // Asked before ok is looked at, so a cancelled read is reported as such whatever it
        // returned.
        if (Cancelled(Cancel, Error)) return false;
        if (!ok) return false;
        for (const TStats& s : stats) {
            if (s.Count == 0) continue;  // past a song shorter than its decoder said
            Peaks.push_back({static_cast<float>(s.Lo) * scale, static_cast<float>(s.Hi) * scale});
        }
    } else {
        const int32_t channels = std::max(1, song.Info().Channels);
        TStats pixel;
        int64_t inPixel = 0;
        const bool ok = song.Read(
            0, -1,
            [&](const int32_t* samples, int64_t frames) {
                for (int64_t f = 0; f < frames;) {
                    // Blocks need not end where pixels do, so pixel and inPixel carry over between
                    // calls: at 256 frames per pixel, a block of 600 gives two full pixels and 88
                    // frames of a third, which takes 168 more from the next block.
                    const int64_t run = std::min(frames - f, SamplesPerPixel - inPixel);
                    pixel.Add(samples + f * channels, run * channels);
                    f += run;
                    inPixel += run;
                    if (inPixel == SamplesPerPixel) {
                        Peaks.push_back({static_cast<float>(pixel.Lo) * scale,
                                         static_cast<float>(pixel.Hi) * scale});
                        pixel = TStats{};
                        inPixel = 0;
                    }
                }
            },
            Error, Cancel);
        if (Cancelled(Cancel, Error)) return false;
        if (!ok) return false;
        if (inPixel > 0) {
            Peaks.push_back(
                {static_cast<float>(pixel.Lo) * scale, static_cast<float>(pixel.Hi) * scale});
        }
    }
    if (Peaks.empty()) {
        Error = "the song holds no sound";
        return false;
    }
    return true;
}

std::string AudiowaveformDat(const std::vector<TPeak>& Peaks, int32_t SampleRate,
                             int32_t SamplesPerPixel) {
    std::string out;
    out.reserve(24 + Peaks.size() * 4);
    Put32(out, 2);  // version
    Put32(out, 0);  // flags: 16-bit values
    Put32(out, static_cast<uint32_t>(SampleRate));
    Put32(out, static_cast<uint32_t>(SamplesPerPixel));
    Put32(out, static_cast<uint32_t>(Peaks.size()));
    Put32(out, 1);  // channels
    for (const TPeak& p : Peaks) {
        for (const int16_t v : {ToInt16(p.Min), ToInt16(p.Max)}) {
            const auto u = static_cast<uint16_t>(v);
            out.push_back(static_cast<char>(u & 0xff));
            out.push_back(static_cast<char>(u >> 8));
        }
    }
    return out;
}

std::string AudiowaveformJson(const std::vector<TPeak>& Peaks, int32_t SampleRate,
                              int32_t SamplesPerPixel) {
    std::string out =
        "{\"version\":2,\"channels\":1,\"sample_rate\":" + std::to_string(SampleRate) +
        ",\"samples_per_pixel\":" + std::to_string(SamplesPerPixel) +
        ",\"bits\":16,\"length\":" + std::to_string(Peaks.size()) + ",\"data\":[";
    // The length above counts pixels while data holds two values for each, so 2 pixels give 4
    // numbers. The flag spans both loops, which puts a comma between pixels as well as inside
    // them.
    bool first = true;
    for (const TPeak& p : Peaks) {
        for (const int16_t v : {ToInt16(p.Min), ToInt16(p.Max)}) {
            if (!first) out += ',';
            first = false;
            out += std::to_string(v);
        }
    }
    out += "]}\n";
    return out;
}

}  // namespace celdomo
