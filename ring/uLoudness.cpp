#include "ring/uLoudness.h"

#include <ebur128.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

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

// A section in the song's PCM, read as floats in the ring's channels a piece at a time, so
// that no float copy of a whole (possibly long) section is made.
struct TSectionView {
    const uint8_t* Pcm;
    int32_t Bits;
    int32_t Channels;  // of the PCM
    int32_t Analysed;  // of the floats
    int64_t Frames;

    // Frames [From, From + Count) into Out (Count * Analysed floats).
    void Read(int64_t From, int64_t Count, std::vector<float>& Out) const {
        Out.resize(static_cast<size_t>(Count * Analysed));
        PcmToFloat(Pcm + From * (Bits / 8) * Channels, static_cast<int32_t>(Count), Bits, Channels,
                   Analysed, Out.data());
    }
};

constexpr int64_t kPieceFrames = 8192;

// The true peaks (linear) around each frame of a section (Channels interleaved): the
// largest magnitude of the frame and of the three points after it, over the channels. The
// points between samples are interpolated on demand, only where the samples come within
// 3 dB of the level asked about: music's intersample peaks lie well within that.
class TTruePeaks {
public:
    explicit TTruePeaks(const TSectionView& View) : FView(View) {
        FPeaks.assign(static_cast<size_t>(View.Frames), 0.0f);
        std::vector<float> piece;
        for (int64_t from = 0; from < View.Frames; from += kPieceFrames) {
            const int64_t count = std::min(kPieceFrames, View.Frames - from);
            View.Read(from, count, piece);
            for (int64_t f = 0; f < count; ++f) {
                float peak = 0;
                for (int32_t c = 0; c < View.Analysed; ++c) {
                    peak = std::max(peak,
                                    std::fabs(piece[static_cast<size_t>(f * View.Analysed + c)]));
                }
                FPeaks[static_cast<size_t>(from + f)] = peak;
            }
        }
        FDone.assign(FPeaks.size(), false);
    }

    // The peaks, exact wherever they may reach Level.
    const std::vector<float>& Upto(float Level) {
        static const TPhases kPhases = MakePhases();
        const float near = Level * 0.7f;
        const int64_t frames = FView.Frames;
        const int32_t channels = FView.Analysed;
        constexpr int64_t kBefore = kTaps / 2 - 1;  // taps before the frame
        constexpr int64_t kAfter = kTaps / 2;       // and after it
        std::vector<float> piece;
        for (int64_t from = 0; from < frames; from += kPieceFrames) {
            const int64_t to = std::min(frames, from + kPieceFrames);
            bool loaded = false;
            int64_t first = 0;
            for (int64_t f = from; f < to; ++f) {
                // The frame and its successor (their peaks as far as known: at least the
                // samples').
                const float around =
                    std::max(FPeaks[static_cast<size_t>(f)],
                             FPeaks[static_cast<size_t>(std::min(f + 1, frames - 1))]);
                if (around < near || FDone[static_cast<size_t>(f)]) continue;
                if (!loaded) {
                    first = std::max<int64_t>(0, from - kBefore);
                    FView.Read(first, std::min(frames, to + kAfter) - first, piece);
                    loaded = true;
                }
                FDone[static_cast<size_t>(f)] = true;
                float peak = FPeaks[static_cast<size_t>(f)];
                const int64_t last = first + static_cast<int64_t>(piece.size()) / channels;
                for (int32_t c = 0; c < channels; ++c) {
                    for (const auto& phase : kPhases) {
                        float v = 0;
                        for (int t = 0; t < kTaps; ++t) {
                            const int64_t at = f + t - kBefore;
                            if (at < first || at >= last) continue;
                            v += phase[static_cast<size_t>(t)] *
                                 piece[static_cast<size_t>((at - first) * channels + c)];
                        }
                        peak = std::max(peak, std::fabs(v));
                    }
                }
                FPeaks[static_cast<size_t>(f)] = peak;
            }
        }
        return FPeaks;
    }

private:
    const TSectionView& FView;
    std::vector<float> FPeaks;
    std::vector<bool> FDone;  // the points after the frame are in FPeaks
};

// The limiter's gain per frame for Peaks raised by Gain: at most Ceiling / peak everywhere,
// reached over 5 ms before a peak (a minimum filter followed by a box average of the same
// width: every minimum in a frame's average saw that frame's peak) and recovering with a
// 50 ms release. Empty when no frame needs it.
std::vector<float> LimiterGains(const std::vector<float>& Peaks, float Gain, float Ceiling,
                                int32_t Rate) {
    const auto frames = static_cast<int64_t>(Peaks.size());
    const int64_t w = std::max<int64_t>(1, Rate / 200);
    // Padded by w frames of 1 on each side, so that the frames near the ends are averaged
    // over minimums that see their peaks too.
    const int64_t padded = frames + 2 * w;
    std::vector<float> pad(static_cast<size_t>(padded), 1.0f);
    bool any = false;
    for (int64_t f = 0; f < frames; ++f) {
        const float peak = Peaks[static_cast<size_t>(f)] * Gain;
        if (peak > Ceiling) {
            pad[static_cast<size_t>(f + w)] = Ceiling / peak;
            any = true;
        }
    }
    if (!any) return {};
    // Minimum over [k - w, k + w]: running minimums within blocks of 2w + 1 frames, from the
    // left and from the right; any window is the end of one block and the start of the next.
    const int64_t span = 2 * w + 1;
    std::vector<float> fromLeft(pad);
    std::vector<float>& fromRight = pad;  // in place
    for (int64_t start = 0; start < padded; start += span) {
        const int64_t end = std::min(padded, start + span);
        for (int64_t k = start + 1; k < end; ++k) {
            fromLeft[static_cast<size_t>(k)] =
                std::min(fromLeft[static_cast<size_t>(k)], fromLeft[static_cast<size_t>(k - 1)]);
        }
        for (int64_t k = end - 2; k >= start; --k) {
            fromRight[static_cast<size_t>(k)] =
                std::min(fromRight[static_cast<size_t>(k)], fromRight[static_cast<size_t>(k + 1)]);
        }
    }
    // The minimums go into fromLeft: each reads fromLeft further on only, and fromRight
    // further back, which stays as it is.
    const float lastBlock = fromLeft[static_cast<size_t>(padded - 1)];
    std::vector<float>& lowest = fromLeft;
    for (int64_t k = 0; k < padded; ++k) {
        const float right = fromRight[static_cast<size_t>(std::max<int64_t>(0, k - w))];
        // A window cut by the end takes the rest of the run, however it falls into blocks.
        const float left = k + w < padded ? fromLeft[static_cast<size_t>(k + w)] : lastBlock;
        lowest[static_cast<size_t>(k)] = k < w ? left : std::min(right, left);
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

// The integrated loudness of the section with the gain curve Gain * Gains applied.
double IntegratedLufs(const TSectionView& View, int32_t Rate, float Gain,
                      const std::vector<float>& Gains) {
    TLoudnessMeter meter(View.Analysed, Rate, false);
    std::vector<float> piece;
    for (int64_t from = 0; from < View.Frames; from += kPieceFrames) {
        const int64_t count = std::min(kPieceFrames, View.Frames - from);
        View.Read(from, count, piece);
        for (int64_t f = 0; f < count; ++f) {
            const float g = Gain * Gains[static_cast<size_t>(from + f)];
            for (int32_t c = 0; c < View.Analysed; ++c) {
                piece[static_cast<size_t>(f * View.Analysed + c)] *= g;
            }
        }
        meter.Add(piece.data(), count);
    }
    return meter.Result().IntegratedLufs;
}

// The K-weighted energies of a section's 400 ms blocks (one every 100 ms), as the gating of
// the integrated loudness uses them, with the unweighted energy of each 100 ms hop: the
// loudness of the section with a slowly varying gain applied follows from them without
// filtering it again.
struct TBlocks {
    int64_t Hop = 0;                // frames
    std::vector<double> Weighted;   // block b covers hops b ... b + 3
    std::vector<double> HopEnergy;  // unweighted, all channels
};

constexpr int kHopsPerBlock = 4;

TBlocks MeasureBlocks(const TSectionView& View, int32_t Rate) {
    TBlocks blocks;
    blocks.Hop = std::max(1, Rate / 10);
    const int32_t channels = View.Analysed;
    auto* state = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(Rate),
                               EBUR128_MODE_M);
    if (state == nullptr) throw std::bad_alloc();
    std::vector<float> hop;
    for (int64_t at = 0, n = 0; at + blocks.Hop <= View.Frames; at += blocks.Hop, ++n) {
        View.Read(at, blocks.Hop, hop);
        ebur128_add_frames_float(state, hop.data(), static_cast<size_t>(blocks.Hop));
        double energy = 0;
        for (const float v : hop) energy += static_cast<double>(v) * v;
        blocks.HopEnergy.push_back(energy);
        double momentary = 0;
        if (n + 1 >= kHopsPerBlock &&
            ebur128_loudness_momentary(state, &momentary) == EBUR128_SUCCESS) {
            blocks.Weighted.push_back(
                std::isfinite(momentary) ? std::pow(10.0, (momentary + 0.691) / 10.0) : 0.0);
        }
    }
    ebur128_destroy(&state);
    return blocks;
}

// The integrated loudness of block energies: the absolute gate at -70 LUFS, then the
// relative one 10 LU below the mean of what passed it.
double GatedLufs(const std::vector<double>& Energies) {
    const double absolute = std::pow(10.0, (-70.0 + 0.691) / 10.0);
    double sum = 0;
    int count = 0;
    for (const double e : Energies) {
        if (e > absolute) {
            sum += e;
            ++count;
        }
    }
    if (count == 0) return -HUGE_VAL;
    const double relative = sum / count * 0.1;
    sum = 0;
    count = 0;
    for (const double e : Energies) {
        if (e > absolute && e > relative) {
            sum += e;
            ++count;
        }
    }
    return count == 0 ? -HUGE_VAL : -0.691 + 10.0 * std::log10(sum / count);
}

// The loudness of the section with Gain and the per-frame Gains (empty: none) applied: each
// block's weighted energy scaled by what the gains did to its unweighted energy.
double LoudnessWithGains(const TBlocks& Blocks, const TSectionView& View, double Gain,
                         const std::vector<float>& Gains) {
    const int32_t channels = View.Analysed;
    std::vector<double> ratio(Blocks.HopEnergy.size(), 1.0);
    std::vector<float> hop;
    if (!Gains.empty()) {
        for (size_t h = 0; h < ratio.size(); ++h) {
            const auto from = static_cast<int64_t>(h) * Blocks.Hop;
            View.Read(from, Blocks.Hop, hop);
            double energy = 0;
            for (int64_t f = 0; f < Blocks.Hop; ++f) {
                const double g = Gains[static_cast<size_t>(from + f)];
                for (int32_t c = 0; c < channels; ++c) {
                    const double v = hop[static_cast<size_t>(f * channels + c)];
                    energy += v * v * g * g;
                }
            }
            ratio[h] = Blocks.HopEnergy[h] > 0 ? energy : 0;
        }
    }
    std::vector<double> energies(Blocks.Weighted.size());
    for (size_t b = 0; b < energies.size(); ++b) {
        double before = 0;
        double after = 0;
        for (size_t h = b; h < b + kHopsPerBlock && h < ratio.size(); ++h) {
            before += Blocks.HopEnergy[h];
            after += Gains.empty() ? Blocks.HopEnergy[h] : ratio[h];
        }
        energies[b] = Blocks.Weighted[b] * Gain * Gain * (before > 0 ? after / before : 1.0);
    }
    return GatedLufs(energies);
}

}  // namespace

TLoudnessMeter::TLoudnessMeter(int32_t Channels, int32_t SampleRate, bool TruePeak)
    : FChannels(Channels), FTruePeak(TruePeak) {
    FState = ebur128_init(static_cast<unsigned>(Channels), static_cast<unsigned long>(SampleRate),
                          TruePeak ? EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK : EBUR128_MODE_I);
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
    for (int32_t c = 0; FTruePeak && c < FChannels; ++c) {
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
    const TSectionView view{Pcm.data(), Info.BitsPerSample, channels, analysed, frames};
    const TBlocks blocks = MeasureBlocks(view, Info.SampleRate);
    result.MeasuredLufs = GatedLufs(blocks.Weighted);
    if (!std::isfinite(result.MeasuredLufs)) return result;  // silence: nothing to bring up

    const float ceiling = static_cast<float>(DbToGain(CeilingDbtp));
    const double userDb = GainToDb(UserGain / 10000.0);
    const double target = TargetLufs + userDb;
    double gainDb = target - result.MeasuredLufs;
    const double highestDb = gainDb + 12;
    // Peaks scale with the gain: those of the section itself serve every attempt, exact
    // wherever the attempt's gain brings them near the ceiling.
    TTruePeaks truePeaks(view);
    const std::vector<float>& peaks =
        truePeaks.Upto(ceiling / static_cast<float>(DbToGain(gainDb)));
    std::vector<float> gains;
    // The block estimate misses what K-weighting makes of the limited parts: a real
    // measurement checks it, and its error corrects the next round.
    double bias = 0;
    for (int round = 0; round < 3; ++round) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            const auto gain = static_cast<float>(DbToGain(gainDb));
            truePeaks.Upto(ceiling / gain);
            gains = LimiterGains(peaks, gain, ceiling, Info.SampleRate);
            result.Limited = !gains.empty();
            if (!result.Limited) {
                result.ResultLufs = target;
                break;
            }
            result.ResultLufs = LoudnessWithGains(blocks, view, gain, gains) + bias;
            if (std::fabs(result.ResultLufs - target) <= 0.2 || gainDb >= highestDb) break;
            gainDb = std::min(highestDb, gainDb + target - result.ResultLufs);
        }
        if (!result.Limited) break;
        // Where the limiter changed the loudness by less than 0.3 LU, the estimate's error,
        // a part of that change, is too small to need a measurement.
        const double unlimited = result.MeasuredLufs + gainDb;
        if (round == 0 && std::fabs(unlimited - (result.ResultLufs - bias)) < 0.3) break;
        const double measured =
            IntegratedLufs(view, Info.SampleRate, static_cast<float>(DbToGain(gainDb)), gains);
        bias += measured - result.ResultLufs;
        result.ResultLufs = measured;
        if (std::fabs(measured - target) <= 0.3 || gainDb >= highestDb) break;
        gainDb = std::min(highestDb, gainDb + target - measured);
    }
    result.GainDb = gainDb;
    const auto gain = static_cast<float>(DbToGain(gainDb));
    float highest = 0;
    for (size_t f = 0; f < peaks.size(); ++f) {
        highest = std::max(highest, peaks[f] * gain * (gains.empty() ? 1.0f : gains[f]));
    }
    // What rounding of the limiter's curve leaves above the ceiling is trimmed off.
    const float trim = highest > ceiling ? ceiling / highest : 1.0f;
    result.ResultLufs += GainToDb(trim);
    result.PeakDbtp = GainToDb(highest * trim);
    // The gain curve applied in place, a piece at a time.
    const int32_t bytes = Info.BitsPerSample / 8;
    std::vector<float> piece;
    for (int64_t from = 0; from < frames; from += kPieceFrames) {
        const int64_t count = std::min<int64_t>(kPieceFrames, frames - from);
        uint8_t* at = Pcm.data() + from * bytes * channels;
        piece.resize(static_cast<size_t>(count * channels));
        PcmToFloat(at, static_cast<int32_t>(count), Info.BitsPerSample, channels, channels,
                   piece.data());
        for (int64_t f = 0; f < count; ++f) {
            const float g =
                gain * trim * (gains.empty() ? 1.0f : gains[static_cast<size_t>(from + f)]);
            for (int32_t c = 0; c < channels; ++c)
                piece[static_cast<size_t>(f * channels + c)] *= g;
        }
        FloatToPcm(piece.data(), count * channels, Info.BitsPerSample, at);
    }
    return result;
}

}  // namespace celdomo
