#include "ring/uLoudness.h"

#include <ebur128.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>

#include "ring/uFloatPcm.h"
#include "ring/uSampleOps.h"

namespace celdomo {
namespace {

double DbToGain(double Db) { return std::pow(10.0, Db / 20.0); }
double GainToDb(double Gain) { return Gain > 0 ? 20.0 * std::log10(Gain) : -HUGE_VAL; }

// Taps of a 4 x interpolator (a Kaiser-windowed sinc, 12 taps per phase), phases 1 ... 3;
// phase 0 is the sample itself.
constexpr int kTaps = 12;
using TPhases = std::array<std::array<float, kTaps>, 3>;

TPhases MakePhases() {
    TPhases phases{};
    for (int p = 1; p < 4; ++p) {
        for (int t = 0; t < kTaps; ++t) {
            const double x = (t - kTaps / 2 + 1) - p / 4.0;  // distance from the new point
            const double sinc = std::sin(M_PI * x) / (M_PI * x);
            const double w = x / (kTaps / 2.0);
            const double window =
                std::cyl_bessel_i(0.0, 6.0 * std::sqrt(std::max(0.0, 1 - w * w))) /
                std::cyl_bessel_i(0.0, 6.0);
            phases[static_cast<size_t>(p - 1)][static_cast<size_t>(t)] =
                static_cast<float>(sinc * window);
        }
    }
    return phases;
}

// The true peak (linear) around each frame of Samples (Channels interleaved): the largest
// magnitude of the frame and of the three points after it, over the channels. Points are
// interpolated only where the samples come within 6 dB of Threshold: music's intersample
// peaks lie well within that.
std::vector<float> TruePeaks(const std::vector<float>& Samples, int32_t Channels, float Threshold) {
    static const TPhases kPhases = MakePhases();
    const int64_t frames = static_cast<int64_t>(Samples.size()) / Channels;
    std::vector<float> peaks(static_cast<size_t>(frames), 0.0f);
    const float near = Threshold * 0.5f;
    for (int64_t f = 0; f < frames; ++f) {
        float peak = 0;
        for (int32_t c = 0; c < Channels; ++c) {
            peak = std::max(peak, std::fabs(Samples[static_cast<size_t>(f * Channels + c)]));
        }
        peaks[static_cast<size_t>(f)] = peak;
    }
    for (int64_t f = 0; f < frames; ++f) {
        const int64_t next = std::min(f + 1, frames - 1);
        if (std::max(peaks[static_cast<size_t>(f)], peaks[static_cast<size_t>(next)]) < near) {
            continue;
        }
        float peak = peaks[static_cast<size_t>(f)];
        for (int32_t c = 0; c < Channels; ++c) {
            for (const auto& phase : kPhases) {
                double v = 0;
                for (int t = 0; t < kTaps; ++t) {
                    const int64_t at = f + t - kTaps / 2 + 1;
                    if (at < 0 || at >= frames) continue;
                    v += phase[static_cast<size_t>(t)] *
                         Samples[static_cast<size_t>(at * Channels + c)];
                }
                peak = std::max(peak, static_cast<float>(std::fabs(v)));
            }
        }
        peaks[static_cast<size_t>(f)] = peak;
    }
    return peaks;
}

// The limiter's gain per frame: at most Ceiling / peak everywhere, reached over 5 ms before a
// peak (a minimum filter followed by a box average of the same width: every minimum in a
// frame's average saw that frame's peak) and recovering with a 50 ms release. Empty when no
// frame needs it.
std::vector<float> LimiterGains(const std::vector<float>& Peaks, float Ceiling, int32_t Rate) {
    const auto frames = static_cast<int64_t>(Peaks.size());
    std::vector<float> needed(Peaks.size(), 1.0f);
    bool any = false;
    for (int64_t f = 0; f < frames; ++f) {
        const float peak = Peaks[static_cast<size_t>(f)];
        if (peak > Ceiling) {
            needed[static_cast<size_t>(f)] = Ceiling / peak;
            any = true;
        }
    }
    if (!any) return {};
    const int64_t w = std::max<int64_t>(1, Rate / 200);
    // Padded by w frames of 1 on each side, so that the frames near the ends are averaged
    // over minimums that see their peaks too.
    const int64_t padded = frames + 2 * w;
    auto neededAt = [&](int64_t k) {
        return k < w || k >= frames + w ? 1.0f : needed[static_cast<size_t>(k - w)];
    };
    // Minimum over [k - w, k + w] with a deque of candidate indices.
    std::vector<float> lowest(static_cast<size_t>(padded), 1.0f);
    std::deque<int64_t> window;
    for (int64_t i = 0; i < padded + w; ++i) {
        if (i < padded) {
            while (!window.empty() && neededAt(window.back()) >= neededAt(i)) window.pop_back();
            window.push_back(i);
        }
        const int64_t centre = i - w;
        if (centre < 0) continue;
        while (window.front() < centre - w) window.pop_front();
        lowest[static_cast<size_t>(centre)] = neededAt(window.front());
    }
    // Box average over [f - w, f + w] of the padded minimums.
    std::vector<float> gains(Peaks.size(), 1.0f);
    const double width = static_cast<double>(2 * w + 1);
    double sum = 0;
    for (int64_t k = 0; k < 2 * w; ++k) sum += lowest[static_cast<size_t>(k)];
    for (int64_t f = 0; f < frames; ++f) {
        // Frame f sits at f + w of the padded run: its window is [f, f + 2w].
        sum += lowest[static_cast<size_t>(f + 2 * w)];
        gains[static_cast<size_t>(f)] = static_cast<float>(sum / width);
        sum -= lowest[static_cast<size_t>(f)];
    }
    // Release: the gain rises no faster than a 50 ms one-pole curve towards 1.
    const double step = 1.0 - std::exp(-1.0 / (0.05 * Rate));
    double last = 1.0;
    for (float& g : gains) {
        last = std::min<double>(g, last + (1.0 - last) * step);
        g = static_cast<float>(last);
    }
    return gains;
}

TLoudness Measure(const std::vector<float>& Samples, int32_t Channels, int32_t Rate) {
    TLoudnessMeter meter(Channels, Rate);
    meter.Add(Samples.data(), static_cast<int64_t>(Samples.size()) / Channels);
    return meter.Result();
}

}  // namespace

TLoudnessMeter::TLoudnessMeter(int32_t Channels, int32_t SampleRate) : FChannels(Channels) {
    FState = ebur128_init(static_cast<unsigned>(Channels), static_cast<unsigned long>(SampleRate),
                          EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    if (FState == nullptr) throw std::bad_alloc();
}

TLoudnessMeter::~TLoudnessMeter() {
    auto* state = static_cast<ebur128_state*>(FState);
    ebur128_destroy(&state);
}

void TLoudnessMeter::Add(const float* Samples, int64_t Frames) {
    auto* state = static_cast<ebur128_state*>(FState);
    constexpr int64_t kPiece = 1 << 16;
    for (int64_t done = 0; done < Frames; done += kPiece) {
        ebur128_add_frames_float(state, Samples + done * FChannels,
                                 static_cast<size_t>(std::min(kPiece, Frames - done)));
    }
}

TLoudness TLoudnessMeter::Result() const {
    auto* state = static_cast<ebur128_state*>(FState);
    TLoudness result;
    if (ebur128_loudness_global(state, &result.IntegratedLufs) != EBUR128_SUCCESS) {
        result.IntegratedLufs = -HUGE_VAL;
    }
    double peak = 0;
    for (int32_t c = 0; c < FChannels; ++c) {
        double p = 0;
        if (ebur128_true_peak(state, static_cast<unsigned>(c), &p) == EBUR128_SUCCESS) {
            peak = std::max(peak, p);
        }
    }
    result.TruePeakDbtp = GainToDb(peak);
    return result;
}

TLoudness MeasureSong(TDecoderModule& Song) {
    const TAudioInfo& info = Song.FInfo;
    const int32_t channels = std::min(info.Channels, 2);
    TLoudnessMeter meter(channels, info.SampleRate);
    const int32_t align = info.BitsPerSample / 8 * info.Channels;
    std::vector<uint8_t> pcm(65536 - 65536 % align);
    std::vector<float> samples;
    int empty = 0;
    for (;;) {
        auto size = static_cast<uint32_t>(pcm.size());
        const bool more = Song.Read(pcm.data(), size);
        const int32_t frames = static_cast<int32_t>(std::min<size_t>(size, pcm.size()) / align);
        if (frames > 0) {
            empty = 0;
            samples.resize(static_cast<size_t>(frames) * channels);
            PcmToFloat(pcm.data(), frames, info.BitsPerSample, info.Channels, channels,
                       samples.data());
            meter.Add(samples.data(), frames);
        } else if (more && ++empty > 4096) {
            break;  // a decoder that never delivers is at its end for us
        }
        if (!more) break;
    }
    return meter.Result();
}

double ClippedFraction(const uint8_t* Pcm, uint32_t Bytes, int32_t BitsPerSample, int32_t Channels,
                       int32_t Gain) {
    const int32_t bytes = BitsPerSample / 8;
    if (bytes <= 0 || Channels <= 0) return 0;
    const auto count =
        static_cast<int64_t>(Bytes / static_cast<uint32_t>(bytes * Channels)) * Channels;
    if (count == 0 || Gain <= 10000) return 0;
    std::vector<float> samples(static_cast<size_t>(count));
    PcmToFloat(Pcm, static_cast<int32_t>(count / Channels), BitsPerSample, Channels, Channels,
               samples.data());
    const float limit = 10000.0f / static_cast<float>(Gain);
    const auto clipped = std::count_if(samples.begin(), samples.end(),
                                       [&](float v) { return std::fabs(v) >= limit; });
    return static_cast<double>(clipped) / static_cast<double>(count);
}

TNormalizeResult NormalizeSection(std::vector<uint8_t>& Pcm, const TAudioInfo& Info,
                                  int32_t OutChannels, double TargetLufs, double CeilingDbtp,
                                  int32_t UserGain) {
    TNormalizeResult result;
    const int32_t channels = Info.Channels;
    const int32_t align = Info.BitsPerSample / 8 * channels;
    const int32_t frames = static_cast<int32_t>(Pcm.size() / static_cast<size_t>(align));
    const int32_t analysed = OutChannels == 1 || channels == 1 ? 1 : 2;
    std::vector<float> source(static_cast<size_t>(frames) * channels);
    PcmToFloat(Pcm.data(), frames, Info.BitsPerSample, channels, channels, source.data());
    std::vector<float> view(static_cast<size_t>(frames) * analysed);
    PcmToFloat(Pcm.data(), frames, Info.BitsPerSample, channels, analysed, view.data());
    const TLoudness measured = Measure(view, analysed, Info.SampleRate);
    result.MeasuredLufs = measured.IntegratedLufs;
    if (!std::isfinite(measured.IntegratedLufs)) return result;  // silence: nothing to bring up

    const float ceiling = static_cast<float>(DbToGain(CeilingDbtp));
    const double userDb = GainToDb(UserGain / 10000.0);
    double gainDb = TargetLufs - measured.IntegratedLufs + userDb;
    const double target = TargetLufs + userDb;
    std::vector<float> out(view.size());
    std::vector<float> gains;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const auto gain = static_cast<float>(DbToGain(gainDb));
        for (size_t i = 0; i < view.size(); ++i) out[i] = view[i] * gain;
        gains = LimiterGains(TruePeaks(out, analysed, ceiling), ceiling, Info.SampleRate);
        result.Limited = !gains.empty();
        if (!result.Limited) {
            result.ResultLufs = measured.IntegratedLufs + gainDb;
            break;
        }
        for (int32_t f = 0; f < frames; ++f) {
            for (int32_t c = 0; c < analysed; ++c) {
                out[static_cast<size_t>(f * analysed + c)] *= gains[static_cast<size_t>(f)];
            }
        }
        result.ResultLufs = Measure(out, analysed, Info.SampleRate).IntegratedLufs;
        if (std::fabs(result.ResultLufs - target) <= 0.3) break;
        gainDb += target - result.ResultLufs;
    }
    result.GainDb = gainDb;
    // The limited gain curve, with what the curve's own changes add to the peaks trimmed off.
    const auto gain = static_cast<float>(DbToGain(gainDb));
    float trim = 1.0f;
    if (result.Limited) {
        const std::vector<float> peaks = TruePeaks(out, analysed, ceiling);
        const float highest = *std::max_element(peaks.begin(), peaks.end());
        if (highest > ceiling) trim = ceiling / highest;
    }
    for (int32_t f = 0; f < frames; ++f) {
        const float g = gain * trim * (gains.empty() ? 1.0f : gains[static_cast<size_t>(f)]);
        for (int32_t c = 0; c < channels; ++c) source[static_cast<size_t>(f * channels + c)] *= g;
    }
    FloatToPcm(source.data(), static_cast<int64_t>(source.size()), Info.BitsPerSample, Pcm.data());
    std::vector<float> final(view.size());
    PcmToFloat(Pcm.data(), frames, Info.BitsPerSample, channels, analysed, final.data());
    const TLoudness after = Measure(final, analysed, Info.SampleRate);
    result.ResultLufs = after.IntegratedLufs;
    result.PeakDbtp = after.TruePeakDbtp;
    return result;
}

}  // namespace celdomo
