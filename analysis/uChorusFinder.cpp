#include "analysis/uChorusFinder.h"

#include "analysis/uBeats.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace celdomo {
namespace {

// Must stay a power of two, as TRealFFT needs it.
constexpr int32_t kWindow = 2048;         // decimated samples per analysis window
// The decimation is a whole number, so this rate is only approached: 44100 Hz is divided by 8 and
// gives exactly 5512.5, 48000 Hz by 9 and gives 5333.3.
constexpr double kAnalysisRate = 5512.5;  // decimated rate aimed at
// At 5512.5 Hz the bins lie 2.7 Hz apart, while a semitone at 80 Hz spans about 4.8 Hz, so
// neighbouring notes still fall into different bins.
constexpr double kLowestHz = 80.0;
constexpr double kHighestHz = 2400.0;
// Starts scoring within this fraction of the best one count as equally good.
constexpr float kCloseToBest = 0.9f;

}  // namespace

// Prepares all tables for one transform length. Size must be a power of two, because the
// butterflies in Power double their span until they reach Size / 2.
TRealFFT::TRealFFT(size_t Size) : FSize(Size), FHalf(Size / 2) {
    const size_t h = FHalf;
    FBitReverse.resize(h);
    // j counts upwards with its bits mirrored: the carry starts at the top bit and runs down. For
    // h = 8 it yields 0, 4, 2, 6, 1, 5, 3, 7.
    for (size_t i = 0, j = 0; i < h; ++i) {
        FBitReverse[i] = static_cast<uint32_t>(j);
        size_t bit = h >> 1;
        for (; bit > 0 && (j & bit) != 0; bit >>= 1) j ^= bit;
        j |= bit;
    }
    FTwiddleRe.resize(h / 2 + 1);
    FTwiddleIm.resize(h / 2 + 1);
    for (size_t k = 0; k <= h / 2; ++k) {
        const double angle =
            -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(h);
        FTwiddleRe[k] = static_cast<float>(std::cos(angle));
        FTwiddleIm[k] = static_cast<float>(std::sin(angle));
    }
    // Factors for untangling the two half spectra. Their angle is divided by Size, not h, so they
    // turn half as fast as the twiddles above; k = h is included for the topmost bin.
    FPostRe.resize(h + 1);
    FPostIm.resize(h + 1);
    for (size_t k = 0; k <= h; ++k) {
        const double angle =
            -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(Size);
        FPostRe[k] = static_cast<float>(std::cos(angle));
        FPostIm[k] = static_cast<float>(std::sin(angle));
    }
    // Work space that Power overwrites, so one object must not serve two threads at once.
    FRe.resize(h);
    FIm.resize(h);
}

// Reads Size samples and writes Size / 2 + 1 squared magnitudes, without scaling by the length.
void TRealFFT::Power(const float* In, float* Out) {
    // The n real samples as n/2 complex ones (even samples real, odd imaginary), one complex
    // transform, then the two interleaved half spectra untangled.
    const size_t h = FHalf;
    // Storing in bit-reversed order lets the butterflies work in place and leave the result in
    // natural order.
    for (size_t i = 0; i < h; ++i) {
        FRe[FBitReverse[i]] = In[2 * i];
        FIm[FBitReverse[i]] = In[2 * i + 1];
    }
    // Each pass joins pairs of transforms of length len / 2. The stride picks the matching angles
    // from the one table: for h = 1024 and len = 8 it is 128, so entries 0, 128, 256 and 384 are
    // used.
    for (size_t len = 2; len <= h; len <<= 1) {
        const size_t half = len / 2;
        const size_t stride = h / len;
        for (size_t i = 0; i < h; i += len) {
            for (size_t k = 0; k < half; ++k) {
                const float wr = FTwiddleRe[k * stride];
                const float wi = FTwiddleIm[k * stride];
                const size_t a = i + k;
                const size_t b = a + half;
                const float vr = FRe[b] * wr - FIm[b] * wi;
                const float vi = FRe[b] * wi + FIm[b] * wr;
                // The b half is written first because it needs the old value of a.
                FRe[b] = FRe[a] - vr;
                FIm[b] = FIm[a] - vi;
                FRe[a] += vr;
                FIm[a] += vi;
            }
        }
    }
    // The complex spectrum is periodic in h, so k = 0 and k = h both read element 0. There the
    // real part is the sum of the even samples and the imaginary part that of the odd ones: k = 0
    // gives their sum, k = h their difference, the highest frequency.
    for (size_t k = 0; k <= h; ++k) {
        const size_t i = k % h;
        const size_t j = (h - k) % h;
        // even = (Z[k] + conj Z[h-k]) / 2, odd = (Z[k] - conj Z[h-k]) / 2i
        const float er = 0.5f * (FRe[i] + FRe[j]);
        const float ei = 0.5f * (FIm[i] - FIm[j]);
        const float orr = 0.5f * (FIm[i] + FIm[j]);
        const float oi = -0.5f * (FRe[i] - FRe[j]);
        const float xr = er + FPostRe[k] * orr - FPostIm[k] * oi;
        const float xi = ei + FPostRe[k] * oi + FPostIm[k] * orr;
        Out[k] = xr * xr + xi * xi;
    }
}

// Magnitudes rather than powers, for a single transform. The number of samples must be a power of
// two.
std::vector<float> RealSpectrum(const std::vector<float>& Samples) {
    TRealFFT fft(Samples.size());
    std::vector<float> out(Samples.size() / 2 + 1);
    fft.Power(Samples.data(), out.data());
    for (float& v : out) v = std::sqrt(v);
    return out;
}

TChromaFeatures::TChromaFeatures(int32_t SampleRate)
    : FRate(std::max(1, SampleRate)),
      FDecimation(std::max(1, static_cast<int32_t>(std::lround(FRate / kAnalysisRate)))),
      FHop(0),
      FEnvLength(std::max(1, FRate / kEnvelopePerSecond)),
      FFFT(kWindow),
      FWindowed(kWindow),
      FPower(kWindow / 2 + 1) {
    const double rate = static_cast<double>(FRate) / FDecimation;
    // At least one sample, or the loop in Finish would not advance.
    FHop = std::max(1, static_cast<int32_t>(std::lround(rate / kFramesPerSecond)));
    // Ring of the latest first-stage means, preset to zero so that Push can subtract an old value
    // before the ring has filled.
    FStage.assign(static_cast<size_t>(FDecimation), 0.0f);
    FWindow.resize(kWindow);
    // A Hann window: fading both ends to zero keeps a tone from smearing across distant bins.
    for (int32_t i = 0; i < kWindow; ++i) {
        FWindow[static_cast<size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (kWindow - 1)));
    }
    // -1 marks bins outside the pitch range, which AnalyseFrame skips. Bin 0 keeps it too, as the
    // loop starts at 1 and so avoids the logarithm of zero.
    FBinClass.assign(kWindow / 2 + 1, -1);
    for (int32_t k = 1; k <= kWindow / 2; ++k) {
        const double hz = k * rate / kWindow;
        if (hz < kLowestHz || hz > kHighestHz || hz >= rate / 2) continue;
        // Note number with 440 Hz at 69. For a 44100 Hz song, bin 163 lies at 438.7 Hz, giving
        // 68.95, rounded to 69 and class 9. The lower limit of 80 Hz keeps the number positive, so
        // the remainder is never negative.
        const double midi = 69.0 + 12.0 * std::log2(hz / 440.0);
        FBinClass[static_cast<size_t>(k)] = static_cast<int32_t>(std::lround(midi)) % 12;
    }
    FDecimated.reserve(kWindow);
}

void TChromaFeatures::Push(const float* Samples, int64_t Count) {
    FSongFrames += Count;
    // The loudness envelope: mean squares of whole 10 ms blocks, in tight runs.
    for (int64_t i = 0; i < Count;) {
        const int64_t take = std::min<int64_t>(Count - i, FEnvLength - FEnvCount);
        float sum = 0;
        for (int64_t j = 0; j < take; ++j) sum += Samples[i + j] * Samples[i + j];
        FEnvSum += sum;
        FEnvCount += static_cast<int32_t>(take);
        i += take;
        if (FEnvCount == FEnvLength) {
            FEnvelope.push_back(static_cast<float>(FEnvSum / FEnvLength));
            FEnvSum = 0;
            FEnvCount = 0;
        }
    }
    for (int64_t i = 0; i < Count;) {
        const int64_t take = std::min<int64_t>(Count - i, FDecimation - FCount1);
        float sum = 0;
        for (int64_t j = 0; j < take; ++j) sum += Samples[i + j];
        FSum1 += sum;
        FCount1 += static_cast<int32_t>(take);
        i += take;
        if (FCount1 < FDecimation) continue;
        // First stage: the mean of FDecimation samples; second: the mean of the last
        // FDecimation first-stage values.
        const auto first = static_cast<float>(FSum1 / FDecimation);
        FSum1 = 0;
        FCount1 = 0;
        FStageSum += first - FStage[static_cast<size_t>(FStagePos)];
        FStage[static_cast<size_t>(FStagePos)] = first;
        FStagePos = (FStagePos + 1) % FDecimation;
        FDecimated.push_back(static_cast<float>(FStageSum / FDecimation));
        if (static_cast<int32_t>(FDecimated.size()) == kWindow) {
            AnalyseFrame();
            FDecimated.erase(FDecimated.begin(), FDecimated.begin() + FHop);
        }
    }
}

void TChromaFeatures::Finish() {
    // The song's last stretch: padded with silence so that every tenth of a second of sound
    // starts a frame.
    if (FDecimated.empty()) return;
    const int32_t have = static_cast<int32_t>(FDecimated.size());
    // Adds frames only while more than half a window of real samples remains. With a hop of 500
    // and 2000 samples left, frames start at 0 and 500; with 1024 or fewer there are none.
    for (int32_t done = 0; done < have - kWindow / 2; done += FHop) {
        FDecimated.resize(kWindow, 0.0f);
        AnalyseFrame();
        FDecimated.erase(FDecimated.begin(), FDecimated.begin() + FHop);
    }
    FDecimated.clear();
}

// Expects a full window in FDecimated and appends exactly 12 values, so frame t begins at index 12
// * t of FChroma.
void TChromaFeatures::AnalyseFrame() {
    for (int32_t i = 0; i < kWindow; ++i) {
        FWindowed[static_cast<size_t>(i)] =
            FDecimated[static_cast<size_t>(i)] * FWindow[static_cast<size_t>(i)];
    }
    FFFT.Power(FWindowed.data(), FPower.data());
    float chroma[12] = {};
    for (size_t k = 0; k < FPower.size(); ++k) {
        const int32_t pc = FBinClass[k];
        if (pc >= 0) chroma[pc] += FPower[k];
    }
    double norm = 0;
    for (float& c : chroma) {
        // The root keeps one strong note from drowning the others: energies of 100 and 1 become 10
        // and 1. Scaling to unit length afterwards takes the loudness out of the profile.
        c = std::sqrt(c);
        norm += double{c} * c;
    }
    norm = std::sqrt(norm);
    // Below about -90 dB the frame is silence: no profile.
    const bool silent = norm < 1e-3;
    // A silent frame is stored as zeros rather than left out, since the index of a frame stands
    // for its time.
    for (float c : chroma) FChroma.push_back(silent ? 0.0f : static_cast<float>(c / norm));
}

namespace {

// Profiles with the song's mean profile taken away and scaled to unit length, a little
// smoothed over time: unrelated passages then compare near zero, repeats near one.
std::vector<float> ContrastProfiles(const TChromaFeatures& Features) {
    const int32_t n = Features.Frames();
    const std::vector<float>& c = Features.Chroma();
    double mean[12] = {};
    for (int32_t t = 0; t < n; ++t) {
        for (int32_t k = 0; k < 12; ++k) mean[k] += c[static_cast<size_t>(12 * t + k)];
    }
    for (double& m : mean) m /= std::max(1, n);
    std::vector<float> out(c.size(), 0.0f);
    constexpr int32_t kSmooth = 2;  // frames either side
    for (int32_t t = 0; t < n; ++t) {
        double v[12] = {};
        bool sound = false;
        for (int32_t u = std::max(0, t - kSmooth); u <= std::min(n - 1, t + kSmooth); ++u) {
            for (int32_t k = 0; k < 12; ++k) v[k] += c[static_cast<size_t>(12 * u + k)];
        }
        // The frame itself decides, not its smoothed neighbours. Silent frames stay all zero, so
        // their products are 0 and two silences do not pass for a repeat.
        for (int32_t k = 0; k < 12; ++k) sound = sound || c[static_cast<size_t>(12 * t + k)] > 0;
        if (!sound) continue;
        double norm = 0;
        for (int32_t k = 0; k < 12; ++k) {
            v[k] = v[k] / (2 * kSmooth + 1) - mean[k];
            norm += v[k] * v[k];
        }
        norm = std::sqrt(norm);
        // A profile that equals the mean has no direction to scale, and dividing would only blow
        // up rounding noise.
        if (norm < 1e-6) continue;
        for (int32_t k = 0; k < 12; ++k)
            out[static_cast<size_t>(12 * t + k)] = static_cast<float>(v[k] / norm);
    }
    return out;
}

// The search runs on a coarse grid: two steps a second, each the mean of five profiles.
constexpr int32_t kStepsPerSecond = 2;
constexpr int32_t kProfilesPerStep = TChromaFeatures::kFramesPerSecond / kStepsPerSecond;
constexpr int32_t kEnvelopePerStep = TChromaFeatures::kEnvelopePerSecond / kStepsPerSecond;
// Repeats are looked for this far apart: a chorus comes back within a few minutes, so the
// search costs the song's length times this range, never its square.
constexpr int32_t kMinLagSteps = 15 * kStepsPerSecond;
constexpr int32_t kMaxLagSteps = 240 * kStepsPerSecond;
// A repetition counts when its smoothed similarity holds above this for this long.
constexpr float kRepeatSimilarity = 0.5f;
constexpr int32_t kMinRepeatSteps = 12 * kStepsPerSecond;
constexpr int32_t kSmoothSteps = 2;  // either side, along the repetition
// Partners of a step are told apart in buckets of lag this wide.
constexpr int32_t kBucketSteps = 10 * kStepsPerSecond;
constexpr int32_t kMaxPartners = 3;
// The default length: the chorus's own, held within these.
constexpr int32_t kShortestChorusMs = 15000;
constexpr int32_t kLongestChorusMs = 40000;
// Passages this much under the song's level (dB) are never suggested.
constexpr double kQuietPassageDb = 10.0;
// A later chorus this much louder than the first is its fuller version.
constexpr double kFullerDb = 3.0;
// A step of level this large (dB, 6 s before against 6 s after) parts two passages.
constexpr double kLevelStepDb = 4.0;
// A repetition this close to the strongest counts as strong.
constexpr float kStrongShare = 0.9f;

std::vector<float> CoarseProfiles(const std::vector<float>& Fine, int32_t Steps) {
    std::vector<float> out(static_cast<size_t>(Steps) * 12, 0.0f);
    const auto fineFrames = static_cast<int32_t>(Fine.size() / 12);
    for (int32_t s = 0; s < Steps; ++s) {
        float v[12] = {};
        for (int32_t f = s * kProfilesPerStep; f < std::min(fineFrames, (s + 1) * kProfilesPerStep);
             ++f) {
            for (int32_t k = 0; k < 12; ++k) v[k] += Fine[static_cast<size_t>(12 * f + k)];
        }
        double norm = 0;
        for (const float x : v) norm += double{x} * x;
        if (norm < 1e-9) continue;
        const auto scale = static_cast<float>(1.0 / std::sqrt(norm));
        for (int32_t k = 0; k < 12; ++k) out[static_cast<size_t>(12 * s + k)] = v[k] * scale;
    }
    return out;
}

// Level in dB of the mean square over [From, To) of the envelope; -200 for silence.
double LevelDb(const std::vector<float>& Envelope, int64_t From, int64_t To) {
    From = std::max<int64_t>(0, From);
    To = std::min<int64_t>(static_cast<int64_t>(Envelope.size()), To);
    if (To <= From) return -200.0;
    double sum = 0;
    for (int64_t i = From; i < To; ++i) sum += Envelope[static_cast<size_t>(i)];
    const double ms = sum / static_cast<double>(To - From);
    return ms > 1e-20 ? 10.0 * std::log10(ms) : -200.0;
}

// The song's level as loudness measures it, without the weighting: the mean square of its
// 400 ms blocks, those under -70 dB and then those 10 dB under the mean of the rest left out.
double GatedLevelDb(const std::vector<float>& Envelope) {
    constexpr int32_t kBlock = 40;  // 10 ms steps
    std::vector<double> blocks;
    for (size_t i = 0; i + kBlock <= Envelope.size(); i += kBlock) {
        double sum = 0;
        for (size_t j = i; j < i + kBlock; ++j) sum += Envelope[j];
        blocks.push_back(sum / kBlock);
    }
    auto gatedMean = [&](double Gate) {
        double sum = 0;
        int64_t count = 0;
        for (const double b : blocks) {
            if (b > Gate) {
                sum += b;
                ++count;
            }
        }
        return count > 0 ? sum / static_cast<double>(count) : 0.0;
    };
    const double absolute = gatedMean(1e-7);
    if (absolute <= 0) return -200.0;
    const double relative = gatedMean(absolute * 0.1);
    return 10.0 * std::log10(relative > 0 ? relative : absolute);
}

// The loudest stretch of Steps 10 ms steps; its first step.
int32_t LoudestStart(const std::vector<float>& Envelope, int32_t Steps) {
    const auto n = static_cast<int32_t>(Envelope.size());
    if (n <= Steps) return 0;
    double sum = 0;
    for (int32_t i = 0; i < Steps; ++i) sum += Envelope[static_cast<size_t>(i)];
    double best = sum;
    int32_t at = 0;
    for (int32_t i = Steps; i < n; ++i) {
        sum += Envelope[static_cast<size_t>(i)] - Envelope[static_cast<size_t>(i - Steps)];
        // The margin lets the earliest of equally loud stretches win despite rounding in the
        // running sum.
        if (sum > best + 1e-12) {
            best = sum;
            at = i - Steps + 1;
        }
    }
    return at;
}

// For each coarse step, the strongest repetition in each bucket of lags: what the step's
// partners elsewhere in the song are.
class TPartners {
public:
    TPartners(int32_t Steps, int32_t MaxLag)
        : FSteps(Steps), FBuckets(2 * (MaxLag / kBucketSteps + 1)), FMaxLag(MaxLag) {
        FBest.assign(static_cast<size_t>(Steps) * FBuckets, 0.0f);
        FLag.assign(static_cast<size_t>(Steps) * FBuckets, 0);
    }
    void Offer(int32_t Step, int32_t Lag, float Value) {
        const size_t at = static_cast<size_t>(Step) * FBuckets +
                          static_cast<size_t>((Lag + FMaxLag) / kBucketSteps);
        if (Value > FBest[at]) {
            FBest[at] = Value;
            FLag[at] = Lag;
        }
    }
    // How many partners the step has, each at least a repetition's length from the others.
    float Count(int32_t Step, float* Similarity = nullptr) const {
        const size_t row = static_cast<size_t>(Step) * FBuckets;
        int32_t chosen[kMaxPartners] = {};
        int32_t count = 0;
        float sum = 0;
        bool used[256] = {};
        for (; count < kMaxPartners; ++count) {
            int32_t pick = -1;
            for (int32_t b = 0; b < FBuckets && b < 256; ++b) {
                if (used[b] || FBest[row + b] <= 0) continue;
                bool apart = true;
                for (int32_t c = 0; c < count; ++c) {
                    apart = apart && std::abs(FLag[row + b] - chosen[c]) >= kMinRepeatSteps;
                }
                if (apart && (pick < 0 || FBest[row + b] > FBest[row + pick])) pick = b;
            }
            if (pick < 0) break;
            used[pick] = true;
            chosen[count] = FLag[row + pick];
            // Close variations count as much as exact copies: how often a passage comes back
            // matters more than how exactly.
            sum += 1.0f;
            if (Similarity != nullptr) *Similarity += FBest[row + pick];
        }
        return sum;
    }

private:
    int32_t FSteps;
    int32_t FBuckets;
    int32_t FMaxLag;
    std::vector<float> FBest;
    std::vector<int32_t> FLag;
};

// A run of steps that repeat together.
struct TRegion {
    int32_t From = 0;  // steps
    int32_t To = 0;
    float Strength = 0;
    double LevelDb = 0;
};

bool Cancelled(const std::atomic<bool>* Cancel) { return Cancel != nullptr && Cancel->load(); }

}  // namespace

std::vector<TChorusCandidate> FindChorusCandidates(const TChromaFeatures& Features,
                                                   const TChorusSearch& Search,
                                                   const std::atomic<bool>* Cancel) {
    std::vector<TChorusCandidate> out;
    const int64_t songMs = Features.SongFrames() * 1000 / Features.SampleRate();
    const std::vector<float>& envelope = Features.Envelope();
    const double songDb = GatedLevelDb(envelope);
    if (songDb <= -199.0) return out;  // no music
    const int32_t maxCount = std::max(1, Search.MaxCandidates);
    auto lengthOf = [&](int32_t ownMs) {
        if (Search.LengthMs > 0) return Search.LengthMs;
        return std::clamp(ownMs, kShortestChorusMs, kLongestChorusMs);
    };
    auto place = [&](int32_t startMs, int32_t lengthMs, float score) {
        TChorusCandidate c;
        c.StartMs = static_cast<int32_t>(
            std::clamp<int64_t>(startMs, 0, std::max<int64_t>(0, songMs - lengthMs)));
        c.EndMs = static_cast<int32_t>(std::min<int64_t>(songMs, c.StartMs + lengthMs));
        c.Score = score;
        return c;
    };
    if (songMs <= lengthOf(30000)) {
        out.push_back(place(0, static_cast<int32_t>(songMs), 0.0f));
        return out;
    }

    const int32_t steps = Features.Frames() / kProfilesPerStep;
    const std::vector<float> q = CoarseProfiles(ContrastProfiles(Features), steps);
    const int32_t maxLag = std::min(kMaxLagSteps, std::max(kMinLagSteps, steps - kMinRepeatSteps));
    TPartners partners(std::max(1, steps), maxLag);

    // Along each lag, runs where the smoothed similarity holds: repetitions.
    std::vector<float> sim(static_cast<size_t>(std::max(0, steps)));
    for (int32_t lag = kMinLagSteps; lag <= maxLag && lag < steps; ++lag) {
        if ((lag & 31) == 0 && Cancelled(Cancel)) return {};
        const int32_t len = steps - lag;
        for (int32_t t = 0; t < len; ++t) {
            const float* a = &q[static_cast<size_t>(12 * t)];
            const float* b = &q[static_cast<size_t>(12 * (t + lag))];
            float dot = 0;
            for (int32_t k = 0; k < 12; ++k) dot += a[k] * b[k];
            sim[static_cast<size_t>(t)] = dot;
        }
        int32_t runFrom = -1;
        double runSum = 0;
        double window = 0;
        auto close = [&](int32_t end) {
            // A passage overlapping its own copy is a loop inside one part, not a part heard
            // again.
            if (runFrom >= 0 && end - runFrom >= kMinRepeatSteps && end - runFrom <= lag + 1) {
                const auto mean = static_cast<float>(runSum / (end - runFrom));
                for (int32_t t = runFrom; t < end; ++t) {
                    partners.Offer(t, lag, mean);
                    partners.Offer(t + lag, -lag, mean);
                }
            }
            runFrom = -1;
            runSum = 0;
        };
        // Centred running mean over 2 * kSmoothSteps + 1 steps.
        for (int32_t t = 0; t < std::min(len, kSmoothSteps); ++t)
            window += sim[static_cast<size_t>(t)];
        for (int32_t t = 0; t < len; ++t) {
            if (t + kSmoothSteps < len) window += sim[static_cast<size_t>(t + kSmoothSteps)];
            if (t - kSmoothSteps - 1 >= 0) window -= sim[static_cast<size_t>(t - kSmoothSteps - 1)];
            const int32_t width =
                std::min(len - 1, t + kSmoothSteps) - std::max(0, t - kSmoothSteps) + 1;
            const auto smooth = static_cast<float>(window / width);
            if (smooth >= kRepeatSimilarity) {
                if (runFrom < 0) runFrom = t;
                runSum += smooth;
            } else {
                close(t);
            }
        }
        close(len);
    }

    // A step's count: how many times it comes back (up to three), short blips taken out by
    // a running median over 3.5 s. Quiet passages count nothing.
    std::vector<float> count(static_cast<size_t>(std::max(0, steps)), 0.0f);
    std::vector<float> similarity(count.size(), 0.0f);  // summed over the partners
    for (int32_t t = 0; t < steps; ++t) {
        count[static_cast<size_t>(t)] = partners.Count(t, &similarity[static_cast<size_t>(t)]);
    }
    std::vector<float> smooth(count.size(), 0.0f);
    {
        constexpr int32_t kHalf = 3;
        float window[2 * kHalf + 1];
        for (int32_t t = 0; t < steps; ++t) {
            int32_t n = 0;
            for (int32_t u = std::max(0, t - kHalf); u <= std::min(steps - 1, t + kHalf); ++u) {
                window[n++] = count[static_cast<size_t>(u)];
            }
            std::nth_element(window, window + n / 2, window + n);
            smooth[static_cast<size_t>(t)] = window[n / 2];
        }
    }

    // Stretches of one count: a chorus starts where its extra partners begin, after a verse
    // that comes back less often, and ends where they end. A verse and its chorus heard as
    // often are told apart where the level steps up or down. Each stretch scores by its
    // count and by how full it sounds beside the song.
    std::vector<TRegion> regions;
    const int32_t minSteps = 8 * kStepsPerSecond;
    auto add = [&](int32_t from, int32_t to, float k) {
        TRegion r{from, to, 0.0f, 0.0};
        r.LevelDb =
            LevelDb(envelope, int64_t{from} * kEnvelopePerStep, int64_t{to} * kEnvelopePerStep);
        const double relative = r.LevelDb - songDb;
        if (relative < -kQuietPassageDb) return;
        // Exact repeats weigh a little more than loose ones.
        double simSum = 0;
        double countSum = 0;
        for (int32_t u = from; u < to; ++u) {
            simSum += similarity[static_cast<size_t>(u)];
            countSum += count[static_cast<size_t>(u)];
        }
        const double closeness = countSum > 0 ? simSum / countSum : 0.0;
        r.Strength = static_cast<float>(k * std::clamp(1.0 + relative / 6.0, 0.4, 1.2) *
                                        (0.25 + 0.75 * closeness));
        regions.push_back(r);
    };
    // Splits [From, To) at its largest step of level (over 6 s either side) when it is large.
    std::function<void(int32_t, int32_t, float)> split = [&](int32_t from, int32_t to, float k) {
        constexpr int32_t kSide = 6 * kStepsPerSecond;
        int32_t at = -1;
        double largest = kLevelStepDb;
        for (int32_t t = from + minSteps; t + minSteps <= to; ++t) {
            const double before = LevelDb(envelope, int64_t{t - kSide} * kEnvelopePerStep,
                                          int64_t{t} * kEnvelopePerStep);
            const double after = LevelDb(envelope, int64_t{t} * kEnvelopePerStep,
                                         int64_t{t + kSide} * kEnvelopePerStep);
            if (std::abs(after - before) > largest) {
                largest = std::abs(after - before);
                at = t;
            }
        }
        if (at < 0) return add(from, to, k);
        split(from, at, k);
        split(at, to, k);
    };
    for (int32_t t = 0; t < steps;) {
        const float k = smooth[static_cast<size_t>(t)];
        int32_t end = t;
        while (end < steps && smooth[static_cast<size_t>(end)] == k) ++end;
        if (k >= 1.0f && end - t >= minSteps) split(t, end, k);
        t = end;
    }
    const int32_t fallbackMs = lengthOf(30000);
    if (regions.empty()) {
        // Nothing repeats: the loudest passage.
        const int32_t at = LoudestStart(envelope, fallbackMs / 10);
        out.push_back(place(at * 10, fallbackMs, 0.0f));
        return out;
    }

    // The first strong repetition wins; a later one only when it sounds clearly fuller.
    float best = 0;
    for (const TRegion& r : regions) best = std::max(best, r.Strength);
    size_t chosen = 0;
    while (regions[chosen].Strength < kStrongShare * best) ++chosen;
    for (size_t i = chosen + 1; i < regions.size(); ++i) {
        if (regions[i].Strength >= kStrongShare * best &&
            regions[i].LevelDb > regions[chosen].LevelDb + kFullerDb) {
            chosen = i;
        }
    }
    std::vector<size_t> order;
    order.push_back(chosen);
    std::vector<size_t> rest;
    for (size_t i = 0; i < regions.size(); ++i) {
        if (i != chosen) rest.push_back(i);
    }
    std::stable_sort(rest.begin(), rest.end(),
                     [&](size_t a, size_t b) { return regions[a].Strength > regions[b].Strength; });
    order.insert(order.end(), rest.begin(), rest.end());

    for (const size_t i : order) {
        if (static_cast<int32_t>(out.size()) >= maxCount) break;
        const TRegion& r = regions[i];
        const int32_t ownMs = (r.To - r.From) * (1000 / kStepsPerSecond);
        int32_t length = lengthOf(ownMs);
        const int32_t startStep = SnapToOnset(envelope, r.From * kEnvelopePerStep);
        if (Search.LengthMs <= 0) {
            // The chorus's own length ends in the quietest 10 ms within 0.75 s (a breath
            // between phrases, not a word); the beats, when found, put it on a bar line later.
            const int32_t nominal = startStep + length / 10;
            const int32_t from = std::max(startStep + kShortestChorusMs / 10, nominal - 75);
            const int32_t to = std::min({startStep + kLongestChorusMs / 10, nominal + 75,
                                         static_cast<int32_t>(envelope.size()) - 1});
            int32_t quiet = -1;
            for (int32_t i = from; i <= to; ++i) {
                if (quiet < 0 ||
                    envelope[static_cast<size_t>(i)] < envelope[static_cast<size_t>(quiet)]) {
                    quiet = i;
                }
            }
            if (quiet >= 0) length = (quiet - startStep) * 10;
        }
        TChorusCandidate c = place(startStep * 10, length, r.Strength / best);
        bool overlaps = false;
        for (const TChorusCandidate& o : out) {
            overlaps = overlaps || (c.StartMs < o.EndMs && o.StartMs < c.EndMs);
        }
        if (!overlaps) out.push_back(c);
    }
    return out;
}

TSection FindChorus(const TChromaFeatures& Features, int32_t LengthMs) {
    TChorusSearch search;
    search.LengthMs = LengthMs;
    const std::vector<TChorusCandidate> c = FindChorusCandidates(Features, search);
    if (c.empty()) return {};
    return {c[0].StartMs, c[0].EndMs};
}

int32_t SnapToOnset(const std::vector<float>& Envelope, int32_t Step) {
    // The strongest rise of loudness within half a second, or when there is none worth the
    // name, the quietest step there.
    const auto n = static_cast<int32_t>(Envelope.size());
    if (n < 2) return Step;
    const int32_t from = std::max(1, Step - TChromaFeatures::kEnvelopePerSecond / 2);
    const int32_t to = std::min(n - 1, Step + TChromaFeatures::kEnvelopePerSecond / 2);
    auto db = [&](int32_t i) {
        return 10.0 * std::log10(double{Envelope[static_cast<size_t>(i)]} + 1e-10);
    };
    int32_t best = -1;
    double bestRise = 3.0;  // dB from one step to the next
    int32_t quiet = std::clamp(Step, 0, n - 1);
    for (int32_t i = from; i <= to; ++i) {
        const double rise = db(i) - db(i - 1);
        if (rise > bestRise + 1e-9) {
            bestRise = rise;
            best = i;
        }
        if (Envelope[static_cast<size_t>(i)] < Envelope[static_cast<size_t>(quiet)]) quiet = i;
    }
    return best >= 0 ? best : quiet;
}

namespace {

// Moves each candidate's start to the chorus's first downbeat (within a second) and, when the
// length is the chorus's own, ends it after a whole number of bars. Candidates whose beats
// cannot be found (no beat library, no steady beat) stay as they are. False when cancelled.
bool PlaceOnBars(TSongReader& Song, const TSuggestOptions& Options,
                 std::vector<TChorusCandidate>& Candidates) {
    const int32_t rate = Song.Info().SampleRate;
    if (rate <= 0) return true;
    const int64_t songMs = Song.Info().Duration;
    for (TChorusCandidate& c : Candidates) {
        if (c.Score <= 0) continue;  // the loudest passage: no chorus to start on
        const int64_t start = int64_t{c.StartMs} * rate / 1000;
        const int64_t lead = int64_t{8} * rate;
        TBeats beats;
        std::string error;
        const int64_t frames = lead + int64_t{c.EndMs - c.StartMs + 2000} * rate / 1000;
        if (!TrackBeats(Song, start - lead, frames, beats, error, Options.Cancel)) {
            if (Cancelled(Options.Cancel)) return false;
            return true;  // no beat library: every candidate stays
        }
        if (beats.Bpm <= 0 || beats.Downbeats.size() < 2) continue;
        int64_t at = NearestOf(beats.Downbeats, start, rate);
        if (at < 0) at = NearestOf(beats.Frames, start, rate * 3 / 10);
        if (at < 0) continue;
        int32_t length = c.EndMs - c.StartMs;
        if (Options.LengthMs <= 0) {
            const double barMs = 4 * 60000.0 / beats.Bpm;
            auto bars = std::max<int64_t>(1, std::llround(length / barMs));
            while (bars * barMs < kShortestChorusMs) ++bars;
            while (bars > 1 && bars * barMs > kLongestChorusMs) --bars;
            length = static_cast<int32_t>(std::llround(bars * barMs));
        }
        c.StartMs = static_cast<int32_t>(at * 1000 / rate);
        c.EndMs = static_cast<int32_t>(std::min<int64_t>(songMs, int64_t{c.StartMs} + length));
    }
    return true;
}

}  // namespace

TSuggestStatus SuggestCandidates(TSongReader& Song, const TSuggestOptions& Options,
                                 std::vector<TChorusCandidate>& Candidates, std::string& Error) {
    Candidates.clear();
    const TAudioInfo& info = Song.Info();
    TChromaFeatures features(info.SampleRate);
    const int64_t total = int64_t{info.Duration} * info.SampleRate / 1000;
    int64_t done = 0;
    int64_t lastShown = 0;
    const bool ok = Song.ReadMono(
        0, -1,
        [&](const float* mono, int64_t frames) {
            features.Push(mono, frames);
            done += frames;
            if (Options.OnProgress && total > 0 && done - lastShown >= info.SampleRate * 10) {
                lastShown = done;
                Options.OnProgress(std::min(0.95, 0.95 * static_cast<double>(done) / total));
            }
        },
        Error, Options.Cancel);
    if (Cancelled(Options.Cancel)) {
        Error = "cancelled";
        return TSuggestStatus::Cancelled;
    }
    if (!ok) return TSuggestStatus::Failed;
    features.Finish();
    TChorusSearch search;
    search.LengthMs = Options.LengthMs;
    search.MaxCandidates = Options.Candidates;
    Candidates = FindChorusCandidates(features, search, Options.Cancel);
    if (Cancelled(Options.Cancel)) {
        Error = "cancelled";
        return TSuggestStatus::Cancelled;
    }
    if (Candidates.empty()) {
        Error = "no music: the song is silent";
        return TSuggestStatus::NoMusic;
    }
    if (Options.UseBeats && !PlaceOnBars(Song, Options, Candidates)) {
        Error = "cancelled";
        return TSuggestStatus::Cancelled;
    }
    if (Options.OnProgress) Options.OnProgress(1.0);
    return TSuggestStatus::Ok;
}

bool SuggestSection(TSongReader& Song, TSection& Section, std::string& Error, int32_t LengthMs,
                    const std::atomic<bool>* Cancel) {
    TSuggestOptions options;
    options.LengthMs = LengthMs;
    options.Cancel = Cancel;
    std::vector<TChorusCandidate> candidates;
    if (SuggestCandidates(Song, options, candidates, Error) != TSuggestStatus::Ok) return false;
    Section = {candidates[0].StartMs, candidates[0].EndMs};
    return true;
}

}  // namespace celdomo
