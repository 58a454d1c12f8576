/*
 * Works on blocks of interleaved PCM: TDCAmplify scales samples in place, TDCEqualizer replaces
 * them with a filtered, delayed signal, and TDCSpectrum only reads them to produce levels per
 * frequency bin. The equalizer and the spectrum convert samples to doubles with full scale at 1
 * and share the in-place FFT. The equalizer keeps history per channel between calls, so the blocks
 * of a stream must reach Process in order, with Flush before an unrelated stream. The spectrum
 * keeps no such history: a call measures its own block and hands the result on through Values and
 * OnSpectrumData.
 */
#include "player/uDSPComponents.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/uGlobalFunc.h"
#include "player/uPcmAccess.h"

namespace celdomo {
namespace {

int BytesOf(uint8_t Bits) { return Bits / 8; }

// A format outside this list makes each Process return without touching the buffer, which also
// keeps BytesOf from giving 0 as a divisor.
bool Supported(uint8_t Bits, bool Float) {
    return Float ? Bits == 32 : (Bits == 8 || Bits == 16 || Bits == 24 || Bits == 32);
}

// Full scale of the format, so integer and float samples meet on -1..1.
double FullScale(uint8_t Bits, bool Float) {
    // For 16 bits this is 32768, so the lowest sample maps to exactly -1. The shift is done in 64
    // bits because 2^31, needed for 32-bit samples, does not fit an int.
    return Float ? 1.0 : static_cast<double>(int64_t{1} << (Bits - 1));
}

double LoadNormalised(const uint8_t* P, uint8_t Bits, bool Float) {
    if (Float) return LoadFloat(P);
    return LoadSample(P, Bits) / FullScale(Bits, false);
}

void StoreNormalised(uint8_t* P, uint8_t Bits, bool Float, double Value) {
    if (Float) {
        StoreFloat(P, static_cast<float>(Value));
        return;
    }
    // A value of 1.0 at 16 bits gives 32768, one more than the format holds, so even full scale
    // needs the clamp.
    const int64_t v = std::clamp<int64_t>(Round(Value * FullScale(Bits, false)), SampleMin(Bits),
                                          SampleMax(Bits));
    StoreSample(P, Bits, static_cast<int32_t>(v));
}

}  // namespace

// An iterative radix-2 transform, so the length must be a power of two. The first loop puts the
// elements in bit-reversed order (for 8, index 1 swaps with 4 and 3 with 6), and the second merges
// pairs of half-length transforms in place. Only the inverse divides by the length, so a forward
// and an inverse run restore the data.
void FFT(std::vector<std::complex<double>>& Data, bool Inverse) {
    const size_t n = Data.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(Data[i], Data[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = 2 * std::numbers::pi / static_cast<double>(len) * (Inverse ? 1 : -1);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const auto u = Data[i + k];
                const auto v = Data[i + k + len / 2] * w;
                Data[i + k] = u + v;
                Data[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
    if (Inverse) {
        for (auto& x : Data) x /= static_cast<double>(n);
    }
}

// ---- TDCAmplify

TDCAmplify::TDCAmplify() {
    for (auto& v : FVolume) v.store(10000);
}

// Gain is in ten-thousandths: 10000 leaves a sample alone, 5000 halves it. Negative gains become
// 0, and a channel out of range is ignored.
void TDCAmplify::SetVolume(int Channel, int32_t Gain) {
    if (Channel < 0 || Channel >= kDCMaxChannels) return;
    FVolume[Channel].store(std::max(0, Gain));
}

int32_t TDCAmplify::Volume(int Channel) const {
    if (Channel < 0 || Channel >= kDCMaxChannels) return 0;
    return FVolume[Channel].load();
}

void TDCAmplify::Process(void* Buffer, uint32_t Size, uint8_t Bits, uint8_t Channels, bool Float) {
    if (!Enabled.load() || Channels == 0 || !Supported(Bits, Float)) return;
    std::array<double, kDCMaxChannels> gain{};
    const bool seperate = Seperate.load();
    for (int c = 0; c < kDCMaxChannels; ++c) gain[c] = FVolume[seperate ? c : 0].load() / 10000.0;
    const int width = BytesOf(Bits);
    auto* p = static_cast<uint8_t*>(Buffer);
    const uint32_t samples = Size / width;
    for (uint32_t i = 0; i < samples; ++i, p += width) {
        // Channels beyond kDCMaxChannels reuse the gains from the first one on.
        const double g = gain[(i % Channels) % kDCMaxChannels];
        if (g == 1.0) continue;
        if (Float) {
            StoreFloat(p, static_cast<float>(LoadFloat(p) * g));
        } else {
            const int64_t v = std::clamp<int64_t>(Round(LoadSample(p, Bits) * g), SampleMin(Bits),
                                                  SampleMax(Bits));
            StoreSample(p, Bits, static_cast<int32_t>(v));
        }
    }
}

// ---- TDCEqualizer

TDCEqualizer::TDCEqualizer() {
    for (auto& b : FBands) b.store(0.0);
}

void TDCEqualizer::SetBand(int Band, double GainDb) {
    if (Band < 0 || Band >= kBands) return;
    FBands[Band].store(std::clamp(GainDb, -20.0, 20.0));
    FBandsVersion.fetch_add(1);
}

double TDCEqualizer::Band(int Band) const {
    if (Band < 0 || Band >= kBands) return 0.0;
    return FBands[Band].load();
}

// A zero FBuiltRate cannot match the rate Process passes, which is at least 1, and the empty list
// differs from any channel count Process accepts, so the next Prepare rebuilds the response and
// the buffers for the new size.
void TDCEqualizer::SetFFTSize(TFFTSize Value) {
    FFFTSize = Value < fts256 ? fts256 : Value;
    FBuiltRate = 0;
    FChannels.clear();
}

void TDCEqualizer::Flush() {
    for (auto& ch : FChannels) {
        std::fill(ch.In.begin(), ch.In.end(), 0.0);
        std::fill(ch.Out.begin(), ch.Out.end(), 0.0);
        std::fill(ch.Overlap.begin(), ch.Overlap.end(), 0.0);
    }
    FBlockPos = 0;
}

// The band gains, interpolated in dB over the logarithm of the frequency, sampled at the
// transform's bins; the zero-phase response becomes a linear-phase FIR of N/2 + 1 taps
// (Hann-windowed) whose transform is kept for the convolution.
void TDCEqualizer::BuildFilter(int32_t Rate) {
    const size_t n = FFFTSize;
    const size_t taps = n / 2 + 1;
    std::vector<std::complex<double>> h(n);
    for (size_t k = 0; k <= n / 2; ++k) {
        const double hz = static_cast<double>(k) * Rate / static_cast<double>(n);
        double db;
        if (hz <= kBandHz[0]) {
            db = FBands[0].load();
        } else if (hz >= kBandHz[kBands - 1]) {
            db = FBands[kBands - 1].load();
        } else {
            int b = 0;
            while (hz > kBandHz[b + 1]) ++b;
            // Halfway between two bands on the logarithmic axis, gains of 0 and 6 dB give 3 dB.
            const double t = std::log2(hz / kBandHz[b]) / std::log2(kBandHz[b + 1] / kBandHz[b]);
            db = FBands[b].load() * (1 - t) + FBands[b + 1].load() * t;
        }
        h[k] = std::pow(10.0, db / 20.0);
        // Mirroring the bins makes the impulse response real; bins 0 and N/2 have no partner.
        if (k != 0 && k != n / 2) h[n - k] = h[k];
    }
    FFT(h, true);  // zero-phase impulse response, centred on sample 0
    FResponse.assign(n, {});
    const size_t half = taps / 2;
    for (size_t i = 0; i < taps; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                              static_cast<double>(taps - 1));
        // The centre tap, i = half, takes h[0] with weight 1, and the taps before it take the
        // negative times that wrapped to the end of h. This shift delays the output by N/4 frames.
        FResponse[i] = h[(i + n - half) % n].real() * w;
    }
    FFT(FResponse, false);
}

void TDCEqualizer::Prepare(uint8_t Channels, int32_t Rate) {
    // Read before building: a band changed during the build raises the version again, so the next
    // call rebuilds.
    const uint32_t version = FBandsVersion.load();
    if (Rate != FBuiltRate || version != FBuiltVersion) {
        BuildFilter(Rate);
        FBuiltRate = Rate;
        FBuiltVersion = version;
    }
    if (FChannels.size() != Channels) {
        const size_t block = FFFTSize / 2;
        FChannels.assign(Channels, TChannel{std::vector<double>(block), std::vector<double>(block),
                                            std::vector<double>(block)});
        FBlockPos = 0;
        FWork.assign(FFFTSize, {});
    }
}

// Convolves by overlap-add: N/2 input samples padded with zeros to N, filtered by N/2 + 1 taps,
// give exactly N output samples, so the circular convolution does not wrap. The first half is
// added to the tail of the previous block, and the second half becomes the next tail.
void TDCEqualizer::FilterBlock(TChannel& Channel) {
    const size_t block = FFFTSize / 2;
    for (size_t i = 0; i < FFFTSize; ++i) FWork[i] = i < block ? Channel.In[i] : 0.0;
    FFT(FWork, false);
    for (size_t i = 0; i < FFFTSize; ++i) FWork[i] *= FResponse[i];
    FFT(FWork, true);
    for (size_t i = 0; i < block; ++i) {
        Channel.Out[i] = FWork[i].real() + Channel.Overlap[i];
        Channel.Overlap[i] = FWork[i + block].real();
    }
}

void TDCEqualizer::Process(void* Buffer, uint32_t Size, uint8_t Bits, uint8_t Channels,
                           bool Float) {
    if (!Enabled.load() || Channels == 0 || !Supported(Bits, Float)) return;
    Prepare(Channels, std::max(1, SampleRate.load()));
    const int width = BytesOf(Bits);
    const uint32_t frames = Size / (width * Channels);
    const size_t block = FFFTSize / 2;
    auto* p = static_cast<uint8_t*>(Buffer);
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint8_t c = 0; c < Channels; ++c, p += width) {
            TChannel& ch = FChannels[c];
            const double in = LoadNormalised(p, Bits, Float);
            // Output lags input by one block: at size 1024 that is 512 frames, plus 256 from the
            // filter. The input has to be loaded first because this store overwrites it.
            StoreNormalised(p, Bits, Float, ch.Out[FBlockPos]);
            ch.In[FBlockPos] = in;
        }
        if (++FBlockPos == block) {
            for (auto& ch : FChannels) FilterBlock(ch);
            FBlockPos = 0;
        }
    }
}

// ---- TDCSpectrum

TDCSpectrum::TDCSpectrum() { SetFFTSize(fts1024); }

// FLock covers only FValues; the window and work buffers are unguarded, so the size must not
// change while Process runs.
void TDCSpectrum::SetFFTSize(TFFTSize Value) {
    FFFTSize = Value < fts256 ? fts256 : Value;
    const size_t n = FFFTSize;
    FWindow.resize(n);
    for (size_t i = 0; i < n; ++i) {
        FWindow[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                          static_cast<double>(n));
    }
    FMono.assign(n, 0.0);
    FWork.assign(n, {});
    std::lock_guard<std::mutex> guard(FLock);
    FValues.assign(n / 2, 0);
}

void TDCSpectrum::ClearData() {
    std::lock_guard<std::mutex> guard(FLock);
    std::fill(FValues.begin(), FValues.end(), 0);
}

std::vector<int32_t> TDCSpectrum::Values() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FValues;
}

void TDCSpectrum::Process(const void* Buffer, uint32_t Size, uint8_t Bits, uint8_t Channels,
                          bool Float) {
    if (Channels == 0 || !Supported(Bits, Float)) return;
    const size_t n = FFFTSize;
    const int width = BytesOf(Bits);
    const int64_t frames = Size / (width * Channels);
    const int64_t step = static_cast<int64_t>(SampleSkip) + 1;
    const auto* base = static_cast<const uint8_t*>(Buffer);
    // The newest frames are at the end of the block: gather backwards, pad the start.
    std::fill(FMono.begin(), FMono.end(), 0.0);
    int64_t frame = frames - 1;
    // With SampleSkip 1 the step is 2, so 1024 points span 2048 frames.
    for (size_t i = n; i-- > 0 && frame >= 0; frame -= step) {
        const uint8_t* p = base + frame * width * Channels;
        double sum = 0;
        for (int c = 0; c < Channels; ++c) sum += LoadNormalised(p + c * width, Bits, Float);
        FMono[i] = sum / Channels;
    }
    const double emphasis = std::clamp(PreEmphesis, 0, 100) / 100.0;
    double windowSum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double previous = i > 0 ? FMono[i - 1] : 0.0;
        FWork[i] = (FMono[i] - emphasis * previous) * FWindow[i];
        windowSum += FWindow[i];
    }
    // Without the pre-emphasis a full-scale sine on a bin reaches amplitude 1.
    FFT(FWork, false);
    std::vector<int32_t> values(n / 2);
    for (size_t k = 0; k < n / 2; ++k) {
        const double amplitude = std::abs(FWork[k]) * 2 / windowSum;
        double level;
        if (Logarithmic) {
            const double db = amplitude > 0 ? 20 * std::log10(amplitude) : -1000;
            // The scale covers 60 dB: amplitude 0.1 is -20 dB and gives two thirds of MaxY, while
            // silence, set to -1000, is clamped to 0 below.
            level = (db + 60) / 60 * MaxY;
        } else {
            level = amplitude * MaxY;
        }
        values[k] = static_cast<int32_t>(std::clamp<int64_t>(Round(level), 0, MaxY));
    }
    {
        std::lock_guard<std::mutex> guard(FLock);
        FValues = values;
    }
    // Called after the lock is released, so the handler can call Values without deadlock.
    if (OnSpectrumData) OnSpectrumData(values);
}

}  // namespace celdomo
