/*
 * Picks the stretch of a song that best stands for it, by looking for the passage that repeats
 * most closely elsewhere. SuggestSection streams mono samples into TChromaFeatures, which lowers
 * the rate, turns overlapping windows into 12-value pitch profiles through TRealFFT, and records a
 * loudness envelope alongside. FindChorus then compares the profiles with themselves at many time
 * shifts, scores each start and moves the winner to a nearby jump in loudness; with little
 * repetition it takes the loudest stretch. Finish has to run after the last Push and before
 * FindChorus, since it adds the final frames.
 */
#include "analysis/uChorusFinder.h"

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

// Blocks may have any size: the partial sums and the unfinished window live in members and carry
// over to the next call.
void TChromaFeatures::Push(const float* Samples, int64_t Count) {
    for (int64_t i = 0; i < Count; ++i) {
        const float v = Samples[i];
        ++FSongFrames;
        // The envelope is the mean square of each FEnvLength samples. It has to be updated before
        // the decimation below, whose continue skips the rest of the loop body for most samples
        // when FDecimation is large. A step left incomplete at the end of the song is not stored.
        FEnvSum += double{v} * v;
        if (++FEnvCount == FEnvLength) {
            FEnvelope.push_back(static_cast<float>(FEnvSum / FEnvLength));
            FEnvSum = 0;
            FEnvCount = 0;
        }
        FSum1 += v;
        if (++FCount1 < FDecimation) continue;
        // First stage: the mean of FDecimation samples; second: the mean of the last
        // FDecimation first-stage values.
        const auto first = static_cast<float>(FSum1 / FDecimation);
        FSum1 = 0;
        FCount1 = 0;
        // Running sum: the value about to be overwritten leaves as the new one enters. The two
        // means in a row damp tones above half the new rate, which would otherwise fold back into
        // the pitch range.
        FStageSum += first - FStage[static_cast<size_t>(FStagePos)];
        FStage[static_cast<size_t>(FStagePos)] = first;
        FStagePos = (FStagePos + 1) % FDecimation;
        FDecimated.push_back(static_cast<float>(FStageSum / FDecimation));
        if (static_cast<int32_t>(FDecimated.size()) == kWindow) {
            AnalyseFrame();
            // Only FHop samples go, so successive windows overlap by the rest.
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

// The loudest stretch of Frames 10 ms steps; its first step.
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

// Moves a start (in 10 ms steps) to the strongest rise of loudness within half a second, or
// when there is none worth the name, to the quietest step there.
int32_t SnapToBeat(const std::vector<float>& Envelope, int32_t Step) {
    const auto n = static_cast<int32_t>(Envelope.size());
    if (n < 2) return Step;
    // Not below 1, because each rise is measured against the step before.
    const int32_t from = std::max(1, Step - TChromaFeatures::kEnvelopePerSecond / 2);
    const int32_t to = std::min(n - 1, Step + TChromaFeatures::kEnvelopePerSecond / 2);
    auto db = [&](int32_t i) {
        // The small addend keeps the logarithm finite and puts digital silence at -100 dB.
        return 10.0 * std::log10(double{Envelope[static_cast<size_t>(i)]} + 1e-10);
    };
    int32_t best = -1;
    // The envelope holds mean squares, so a rise has to roughly double the power to count.
    double bestRise = 3.0;  // dB from one step to the next
    int32_t quiet = Step;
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

}  // namespace

TSection FindChorus(const TChromaFeatures& Features, int32_t LengthMs) {
    const int64_t songMs = Features.SongFrames() * 1000 / Features.SampleRate();
    TSection section;
    const int32_t length = std::max(1, LengthMs);
    // A song no longer than the wanted section is taken whole.
    if (songMs <= length) {
        section.EndMs = static_cast<int32_t>(songMs);
        return section;
    }
    const int32_t fps = TChromaFeatures::kFramesPerSecond;
    const int32_t n = Features.Frames();
    // The compared window stays between 10 and 40 seconds whatever length is asked for: a 5 second
    // section is still judged on 10 seconds of music.
    const int32_t w = std::clamp(length, 10000, 40000) * fps / 1000;
    const std::vector<float> p = ContrastProfiles(Features);

    // For each start t: per bucket of lags (w wide) the best window similarity and its lag.
    const int32_t buckets = 2 * n / w + 2;
    // -1 is the lowest value a mean of unit profile products can take; a bucket that gets no offer
    // keeps it, with lag 0.
    std::vector<float> best(static_cast<size_t>(n) * buckets, -1.0f);
    std::vector<int32_t> bestLag(static_cast<size_t>(n) * buckets, 0);
    // Adding n makes negative lags usable as an index. With n = 3000 and w = 300, lag 450 goes to
    // bucket 11 and lag -450 to bucket 8.
    auto offer = [&](int32_t t, int32_t lag, float value) {
        const size_t at = static_cast<size_t>(t) * buckets + static_cast<size_t>((lag + n) / w);
        if (value > best[at]) {
            best[at] = value;
            bestLag[at] = lag;
        }
    };
    std::vector<double> prefix(static_cast<size_t>(n) + 1);
    // Lags start at w so that a window is not compared with a part of itself. A song with fewer
    // than 2 * w frames skips the loop, leaves top at 0 and ends up with the loudest passage.
    for (int32_t lag = w; lag + w <= n; ++lag) {
        // Prefix sums of the frame products give each window mean from two lookups instead of w
        // additions, whatever the window length.
        prefix[0] = 0;
        for (int32_t t = 0; t + lag < n; ++t) {
            const float* a = &p[static_cast<size_t>(12 * t)];
            const float* b = &p[static_cast<size_t>(12 * (t + lag))];
            float dot = 0;
            for (int32_t k = 0; k < 12; ++k) dot += a[k] * b[k];
            prefix[static_cast<size_t>(t) + 1] = prefix[static_cast<size_t>(t)] + dot;
        }
        for (int32_t t = 0; t + lag + w <= n; ++t) {
            const auto mean = static_cast<float>(
                (prefix[static_cast<size_t>(t + w)] - prefix[static_cast<size_t>(t)]) / w);
            // Each match is offered to both of its ends, so the later occurrence scores as well as
            // the earlier one.
            offer(t, lag, mean);
            offer(t + lag, -lag, mean);
        }
    }
    // A start's score: its best repetition plus its best other one (a lag at least w away).
    std::vector<float> score(static_cast<size_t>(n), 0.0f);
    float top = 0;
    for (int32_t t = 0; t + w <= n; ++t) {
        const size_t row = static_cast<size_t>(t) * buckets;
        int32_t first = -1;
        for (int32_t b = 0; b < buckets; ++b) {
            if (first < 0 || best[row + b] > best[row + first]) first = b;
        }
        // Starts at 0, so a passage with no second repetition gains nothing and loses nothing.
        float second = 0;
        for (int32_t b = 0; b < buckets; ++b) {
            // The lags are compared, not the buckets, because one repetition can straddle a
            // border: with n = 3000 and w = 300, lags 599 and 600 fall into buckets 11 and 12.
            if (b != first && std::abs(bestLag[row + b] - bestLag[row + first]) >= w) {
                second = std::max(second, best[row + b]);
            }
        }
        score[static_cast<size_t>(t)] = std::max(0.0f, best[row + first]) + second;
        top = std::max(top, score[static_cast<size_t>(t)]);
    }

    const int32_t steps = length * TChromaFeatures::kEnvelopePerSecond / 1000;
    int32_t startStep = 0;
    // Weak repetition everywhere: no chorus to speak of, take the loudest passage.
    if (top < 0.5f) {
        startStep = LoudestStart(Features.Envelope(), steps);
    } else {
        // The first start close to the best, then up its hill to the local summit.
        int32_t t = 0;
        while (score[static_cast<size_t>(t)] < kCloseToBest * top) ++t;
        int32_t summit = t;
        // Stops at the first score below the threshold, so the search stays on this hill and does
        // not jump to a later repeat. The margin of 0.002 keeps the earlier start on a nearly flat
        // top.
        for (; t + w <= n && score[static_cast<size_t>(t)] >= kCloseToBest * top; ++t) {
            if (score[static_cast<size_t>(t)] > score[static_cast<size_t>(summit)] + 0.002f)
                summit = t;
        }
        startStep =
            SnapToBeat(Features.Envelope(), summit * TChromaFeatures::kEnvelopePerSecond / fps);
    }
    section.StartMs = startStep * (1000 / TChromaFeatures::kEnvelopePerSecond);
    // Snapping or a late summit may leave too little song. With 180000 ms of song and a 30000 ms
    // section the start is capped at 150000.
    section.StartMs = static_cast<int32_t>(std::min<int64_t>(section.StartMs, songMs - length));
    section.EndMs = section.StartMs + length;
    return section;
}

// Section is written only on success; on failure or cancelling it keeps its old value. Cancel may
// be null.
bool SuggestSection(TSongReader& Song, TSection& Section, std::string& Error, int32_t LengthMs,
                    const std::atomic<bool>* Cancel) {
    const TAudioInfo& info = Song.Info();
    TChromaFeatures features(info.SampleRate);
    const bool ok = Song.ReadMono(
        0, -1, [&](const float* mono, int64_t frames) { features.Push(mono, frames); }, Error,
        Cancel);
    if (!ok) return false;
    // Catches a cancel that comes in after reading has succeeded, before the costly comparison in
    // FindChorus starts.
    if (Cancel != nullptr && Cancel->load()) {
        Error = "cancelled";
        return false;
    }
    features.Finish();
    Section = FindChorus(features, LengthMs);
    return true;
}

}  // namespace celdomo
