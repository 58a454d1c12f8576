#include "analysis/uPeakExport.h"

#include <algorithm>
#include <cmath>

namespace celdomo {
namespace {

float ScaleOf(int32_t Bits) {
    return 1.0f / static_cast<float>(int64_t{1} << (std::clamp(Bits, 8, 32) - 1));
}

bool Cancelled(const std::atomic<bool>* Cancel, std::string& Error) {
    if (Cancel == nullptr || !Cancel->load()) return false;
    Error = "cancelled";
    return true;
}

int16_t ToInt16(float V) {
    return static_cast<int16_t>(std::clamp(std::lround(V * 32768.0f), -32768L, 32767L));
}

void Put32(std::string& Out, uint32_t V) {
    for (int i = 0; i < 4; ++i) Out.push_back(static_cast<char>((V >> (8 * i)) & 0xff));
}

}  // namespace

bool SlicePeaksWithRms(TSongReader& Song, int32_t Slices, std::vector<TPeakRms>& Peaks,
                       std::string& Error, const std::atomic<bool>* Cancel) {
    Peaks.clear();
    if (Song.Decoder() == nullptr || Slices < 1) {
        Error = "no song open";
        return false;
    }
    const TAudioInfo& info = Song.Info();
    const int32_t channels = std::max(1, info.Channels);
    int64_t total = Song.Decoder()->FrameCount();
    if (total < 0) {
        total = 0;
        if (!Song.Read(
                0, -1, [&](const int32_t*, int64_t frames) { total += frames; }, Error, Cancel)) {
            return false;
        }
        if (Cancelled(Cancel, Error)) return false;
    }
    if (total <= 0) {
        Error = "the song holds no sound";
        return false;
    }
    const float scale = ScaleOf(info.BitsPerSample);
    std::vector<int32_t> lo(static_cast<size_t>(Slices), INT32_MAX);
    std::vector<int32_t> hi(static_cast<size_t>(Slices), INT32_MIN);
    std::vector<double> squares(static_cast<size_t>(Slices), 0.0);
    std::vector<int64_t> counts(static_cast<size_t>(Slices), 0);
    int64_t pos = 0;
    int32_t slice = 0;
    auto endOf = [&](int32_t s) {
        return s >= Slices - 1 ? INT64_MAX : (int64_t{s} + 1) * total / Slices;
    };
    int64_t sliceEnd = endOf(0);
    const bool ok = Song.Read(
        0, -1,
        [&](const int32_t* samples, int64_t frames) {
            for (int64_t f = 0; f < frames;) {
                while (pos >= sliceEnd) sliceEnd = endOf(++slice);
                const int64_t run = std::min(frames - f, sliceEnd - pos);
                const auto at = static_cast<size_t>(slice);
                int32_t l = lo[at];
                int32_t h = hi[at];
                double sq = 0;
                for (int64_t k = f * channels; k < (f + run) * channels; ++k) {
                    const int32_t v = samples[k];
                    l = std::min(l, v);
                    h = std::max(h, v);
                    const double x = static_cast<double>(v) * scale;
                    sq += x * x;
                }
                lo[at] = l;
                hi[at] = h;
                squares[at] += sq;
                counts[at] += run * channels;
                f += run;
                pos += run;
            }
        },
        Error, Cancel);
    if (Cancelled(Cancel, Error)) return false;
    if (!ok) return false;
    Peaks.resize(static_cast<size_t>(Slices));
    for (size_t i = 0; i < Peaks.size(); ++i) {
        // Slices without a frame of their own (more slices than frames) are silence.
        if (counts[i] == 0) continue;
        Peaks[i].Min = static_cast<float>(lo[i]) * scale;
        Peaks[i].Max = static_cast<float>(hi[i]) * scale;
        Peaks[i].Rms = static_cast<float>(std::sqrt(squares[i] / static_cast<double>(counts[i])));
    }
    return true;
}

bool PixelPeaks(TSongReader& Song, int32_t SamplesPerPixel, std::vector<TPeak>& Peaks,
                std::string& Error, const std::atomic<bool>* Cancel) {
    Peaks.clear();
    if (Song.Decoder() == nullptr || SamplesPerPixel < 1) {
        Error = "no song open";
        return false;
    }
    const TAudioInfo& info = Song.Info();
    const int32_t channels = std::max(1, info.Channels);
    const float scale = ScaleOf(info.BitsPerSample);
    int64_t inPixel = 0;
    int32_t lo = INT32_MAX;
    int32_t hi = INT32_MIN;
    auto flush = [&] {
        Peaks.push_back({static_cast<float>(lo) * scale, static_cast<float>(hi) * scale});
        lo = INT32_MAX;
        hi = INT32_MIN;
        inPixel = 0;
    };
    const bool ok = Song.Read(
        0, -1,
        [&](const int32_t* samples, int64_t frames) {
            for (int64_t f = 0; f < frames;) {
                const int64_t run = std::min(frames - f, SamplesPerPixel - inPixel);
                for (int64_t k = f * channels; k < (f + run) * channels; ++k) {
                    lo = std::min(lo, samples[k]);
                    hi = std::max(hi, samples[k]);
                }
                f += run;
                inPixel += run;
                if (inPixel == SamplesPerPixel) flush();
            }
        },
        Error, Cancel);
    if (Cancelled(Cancel, Error)) return false;
    if (!ok) return false;
    if (inPixel > 0) flush();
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
