#include "ring/uLoudness.h"

#include <ebur128.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The phases tap by tap, four lanes to a tap (the fourth 0), so that one pass over the taps
// gives all three points.
using TQuad = float __attribute__((vector_size(16)));
std::array<TQuad, kTaps> MakeTapQuads() {
    const TPhases phases = MakePhases();
    std::array<TQuad, kTaps> quads{};
    for (size_t t = 0; t < kTaps; ++t)
        quads[t] = TQuad{phases[0][t], phases[1][t], phases[2][t], 0};
    return quads;
}

// Largest magnitude of the three points between Taps[kTaps / 2 - 1] and the next sample (one
// channel, its samples Stride floats apart).
float BetweenPeak(const float* Taps, int32_t Stride) {
    static const std::array<TQuad, kTaps> kQuads = MakeTapQuads();
    TQuad v{0, 0, 0, 0};
    for (size_t t = 0; t < kTaps; ++t) v += kQuads[t] * Taps[static_cast<int64_t>(t) * Stride];
    return std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
}

constexpr int kHopsPerBlock = 4;            // 400 ms blocks every 100 ms
constexpr int64_t kBefore = kTaps / 2 - 1;  // interpolator taps before the frame
constexpr int64_t kAfter = kTaps / 2;       // and after it

// The peak of each of Count frames: the largest magnitude of the frame's own samples and, where
// the pair of frames around the points between samples comes to Near, of those three points.
// Frames are counted from Base (Channels floats each): frame j's own samples are frame
// OwnAt + j, its pair PairAt + j and PairAt + j + 1; frames from Available on are silence.
// Blocks of 16 frames (j + 16 <= BlockEnd) whose samples all stay below Near take their
// loudest sample for each frame: none of their points between samples can come near.
void ScanPeaks(const float* Base, int64_t OwnAt, int64_t PairAt, int64_t Count, int64_t Available,
               int64_t BlockEnd, int32_t Channels, float Near, float* Peaks) {
    constexpr int64_t kBlock = 16;
    auto at = [&](int64_t Frame, int32_t Channel) {
        return Frame < Available ? Base[Frame * Channels + Channel] : 0.0f;
    };
    const int64_t blockFrom = std::min(OwnAt, PairAt);
    const int64_t blockTo = std::max(OwnAt + kBlock, PairAt + kBlock + 1);
    for (int64_t j = 0; j < Count;) {
        if (j + kBlock <= BlockEnd) {
            float loudest = 0;
            for (int64_t i = (blockFrom + j) * Channels; i < (blockTo + j) * Channels; ++i) {
                loudest = std::max(loudest, std::fabs(Base[i]));
            }
            if (loudest < Near) {
                std::fill(Peaks + j, Peaks + j + kBlock, loudest);
                j += kBlock;
                continue;
            }
        }
        const int64_t own = OwnAt + j;
        const int64_t pair = PairAt + j;
        float peak = 0;
        float around = 0;
        for (int32_t c = 0; c < Channels; ++c) {
            peak = std::max(peak, std::fabs(Base[own * Channels + c]));
            around = std::max({around, std::fabs(at(pair, c)), std::fabs(at(pair + 1, c))});
        }
        if (around >= Near && around > 0) {
            for (int32_t c = 0; c < Channels; ++c) {
                if (pair + kAfter < Available) {
                    peak = std::max(peak,
                                    BetweenPeak(Base + (pair - kBefore) * Channels + c, Channels));
                } else {
                    std::array<float, kTaps> taps{};
                    for (int t = 0; t < kTaps; ++t)
                        taps[static_cast<size_t>(t)] = at(pair + t - kBefore, c);
                    peak = std::max(peak, BetweenPeak(taps.data(), 1));
                }
            }
        }
        Peaks[j] = peak;
        ++j;
    }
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

// The channels a measure or limiter works on: 1 for a mix-down, every channel when the ring
// keeps more than two, else the front pair.
int32_t AnalysedChannels(int32_t Channels, int32_t OutChannels) {
    if (OutChannels == 1 || Channels == 1) return 1;
    return Channels > 2 && OutChannels >= Channels ? Channels : 2;
}

// Positions of the usual layouts, as libebur128 names them (its weights are BS.1770's).
std::vector<int> Ebur128Layout(int32_t Channels) {
    switch (Channels) {
        case 3:
            return {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER};
        case 4:
            return {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
        case 5:
            return {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_LEFT_SURROUND,
                    EBUR128_RIGHT_SURROUND};
        case 6:
            return {EBUR128_LEFT,   EBUR128_RIGHT,         EBUR128_CENTER,
                    EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
        case 7:
            return {EBUR128_LEFT,  EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED,
                    EBUR128_Mp180, EBUR128_Mp090, EBUR128_Mm090};
        case 8:
            return {EBUR128_LEFT,  EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED,
                    EBUR128_Mp135, EBUR128_Mm135, EBUR128_Mp090,  EBUR128_Mm090};
        default:
            return std::vector<int>(static_cast<size_t>(std::max(Channels, 0)), EBUR128_LEFT);
    }
}

constexpr int32_t kLowestMeteredRate = 1000;
constexpr int32_t kHighestMeteredRate = 768000;

}  // namespace

std::vector<double> ChannelWeights(int32_t Channels) {
    std::vector<double> weights;
    for (const int position : Ebur128Layout(Channels)) {
        switch (position) {
            case EBUR128_UNUSED:
                weights.push_back(0.0);
                break;
            case EBUR128_LEFT_SURROUND:
            case EBUR128_RIGHT_SURROUND:
            case EBUR128_Mp090:
            case EBUR128_Mm090:
                weights.push_back(1.41);
                break;
            default:
                weights.push_back(1.0);
        }
    }
    return weights;
}

TLoudnessMeter::TLoudnessMeter(int32_t Channels, int32_t SampleRate, bool TruePeak)
    : FChannels(Channels), FTruePeak(TruePeak) {
    if (Channels < 1 || SampleRate < kLowestMeteredRate || SampleRate > kHighestMeteredRate) {
        throw EStreamError("the loudness of " + std::to_string(Channels) + " channels at " +
                           std::to_string(SampleRate) + " Hz cannot be measured");
    }
    FState = ebur128_init(static_cast<unsigned>(Channels), static_cast<unsigned long>(SampleRate),
                          TruePeak ? EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK : EBUR128_MODE_I);
    if (FState == nullptr) throw std::bad_alloc();
    if (Channels > 2) {
        auto* state = static_cast<ebur128_state*>(FState);
        const std::vector<int> layout = Ebur128Layout(Channels);
        for (size_t c = 0; c < layout.size(); ++c) {
            ebur128_set_channel(state, static_cast<unsigned>(c), layout[c]);
        }
    }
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

TLoudness MeasureSong(TDecoderModule& Song, const std::atomic<bool>* Cancel) {
    const TAudioInfo& info = Song.FInfo;
    const int32_t channels = info.Channels;
    TLoudnessMeter meter(channels, info.SampleRate);
    const int32_t align = info.BitsPerSample / 8 * info.Channels;
    if (align <= 0) throw EStreamError("the song's sample format cannot be measured");
    std::vector<uint8_t> pcm(65536 - 65536 % align);
    std::vector<float> samples;
    int empty = 0;
    while (Cancel == nullptr || !Cancel->load()) {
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

// ---- TSectionMeasure

std::array<TSectionMeasure::TBiquad, 2> TSectionMeasure::KWeighting(int32_t SampleRate) {
    const double rate = SampleRate;
    // The shelf: 3.99984 dB above 1681.97 Hz, Q 0.7071752.
    double k = std::tan(M_PI * 1681.974450955533 / rate);
    const double vh = std::pow(10.0, 3.999843853973347 / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    double q = 0.7071752369554196;
    double a0 = 1.0 + k / q + k * k;
    const TBiquad shelf{(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0,
                        (vh - vb * k / q + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
                        (1.0 - k / q + k * k) / a0};
    // The high-pass: 38.13547 Hz, Q 0.5003270.
    k = std::tan(M_PI * 38.13547087602444 / rate);
    q = 0.5003270373238773;
    a0 = 1.0 + k / q + k * k;
    const TBiquad highPass{1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    return {shelf, highPass};
}

TSectionMeasure::TSectionMeasure(int32_t SampleRate, int32_t BitsPerSample, int32_t Channels,
                                 int32_t OutChannels, size_t MaxCells)
    : FRate(SampleRate),
      FBits(BitsPerSample),
      FChannels(Channels),
      FAnalysed(AnalysedChannels(Channels, OutChannels)),
      FMaxCells(std::max<size_t>(MaxCells, 2)),
      FAlign(BitsPerSample / 8 * Channels),
      FHop(std::max(1, SampleRate / 10)) {
    while (FCellsPerHop > 1 && FCellsPerHop > FHop) FCellsPerHop /= 2;
    while (FCellsPerHop > 1 && static_cast<size_t>(FCellsPerHop) * 2 > FMaxCells) {
        FCellsPerHop /= 2;
    }
    FCellEnd = FHop / FCellsPerHop;
    FState.assign(static_cast<size_t>(std::max(FAnalysed, 2)), {});
    FWeights = FAnalysed > 2 ? ChannelWeights(FAnalysed) : std::vector<double>(2, 1.0);
    const auto filters = KWeighting(SampleRate);
    FShelf = filters[0];
    FHighPass = filters[1];
}

namespace {

// Hands Take(Pcm, Frames) the whole frames of what is left of a frame in Carry from before
// followed by Pcm's Bytes, and keeps what is left of a frame at the end in Carry.
template <typename TTake>
void WholeFrames(std::vector<uint8_t>& Carry, const uint8_t* Pcm, size_t Bytes, size_t Align,
                 const TTake& Take) {
    if (!Carry.empty()) {
        const size_t take = std::min(Bytes, Align - Carry.size());
        Carry.insert(Carry.end(), Pcm, Pcm + take);
        Pcm += take;
        Bytes -= take;
        if (Carry.size() < Align) return;
        Take(Carry.data(), size_t{1});
        Carry.clear();
    }
    const size_t frames = Bytes / Align;
    if (frames > 0) Take(Pcm, frames);
    Carry.assign(Pcm + frames * Align, Pcm + Bytes);
}

}  // namespace

void TSectionMeasure::Add(const uint8_t* Pcm, size_t Bytes) {
    if (FAlign <= 0) return;
    const auto align = static_cast<size_t>(FAlign);
    WholeFrames(FCarry, Pcm, Bytes, align, [&](const uint8_t* Whole, size_t Frames) {
        constexpr size_t kPieceFrames = 4096;
        for (size_t done = 0; done < Frames; done += kPieceFrames) {
            const size_t n = std::min(kPieceFrames, Frames - done);
            FFloats.resize(n * static_cast<size_t>(FAnalysed));
            PcmToFloat(Whole + done * align, static_cast<int32_t>(n), FBits, FChannels, FAnalysed,
                       FFloats.data());
            AddFloat(FFloats.data(), static_cast<int64_t>(n));
        }
    });
}

void TSectionMeasure::AddFloat(const float* Samples, int64_t Frames) {
    const int32_t channels = FAnalysed;
    // The peak of each frame: its samples', and where they come within 6 dB of the loudest so
    // far, the points between samples (the gain, still unknown, may push any of them to the
    // ceiling; the quieter ones matter little). The points between frames i - 6 and i - 5
    // count for frame i, so the taps need no frames yet to come.
    constexpr int64_t kLag = kTaps - 1;
    const auto history = static_cast<size_t>(kLag * channels);
    if (FHistory.size() < history) FHistory.assign(history, 0.0f);
    FHistory.resize(history + static_cast<size_t>(Frames * channels));
    std::copy(Samples, Samples + Frames * channels, FHistory.begin() + history);
    float loudest = FLoudest;
    for (int64_t i = 0; i < Frames * channels; ++i)
        loudest = std::max(loudest, std::fabs(Samples[i]));
    FLoudest = loudest;
    const float near = 0.5f * loudest;
    FPeaks.resize(static_cast<size_t>(Frames));
    // FHistory starts kLag frames before frame 0: frame i's own samples are kLag + i there.
    ScanPeaks(FHistory.data(), kLag, kBefore, Frames, kLag + Frames, Frames, channels, near,
              FPeaks.data());
    FHistory.erase(FHistory.begin(), FHistory.end() - static_cast<std::ptrdiff_t>(history));
    int64_t f = 0;
    while (f < Frames) {
        const int64_t n = std::min(Frames - f, FCellEnd - FInHop);
        float peak = FCell.Peak;
        for (int64_t i = f; i < f + n; ++i) peak = std::max(peak, FPeaks[static_cast<size_t>(i)]);
        FCell.Peak = peak;
        FCell.Energy += static_cast<float>(channels > 2 ? FilterChannels(Samples + f * channels, n)
                                           : channels == 2 ? FilterStereo(Samples + f * 2, n)
                                                           : FilterMono(Samples + f, n));
        f += n;
        FInHop += n;
        if (FInHop == FCellEnd) EndCell();
    }
}

namespace {

// K-weighted energy of one channel's Frames samples, Stride floats apart, through the shelf S
// and the high-pass H (their two delays each in Z, carried on).
inline double FilterChannel(const float* Samples, int64_t Frames, int32_t Stride,
                            const TSectionMeasure::TBiquad& S, const TSectionMeasure::TBiquad& H,
                            std::array<double, 4>& Z) {
    std::array<double, 4> z = Z;
    double energy = 0;
    for (int64_t i = 0; i < Frames; ++i) {
        const double in = Samples[i * Stride];
        const double y1 = S.B0 * in + z[0];
        z[0] = S.B1 * in - S.A1 * y1 + z[1];
        z[1] = S.B2 * in - S.A2 * y1;
        const double y2 = y1 + z[2];
        z[2] = -2.0 * y1 - H.A1 * y2 + z[3];
        z[3] = y1 - H.A2 * y2;
        energy += y2 * y2;
    }
    Z = z;
    return energy;
}

}  // namespace

double TSectionMeasure::FilterMono(const float* Samples, int64_t Frames) {
    return FilterChannel(Samples, Frames, 1, FShelf, FHighPass, FState[0]);
}

double TSectionMeasure::FilterStereo(const float* Samples, int64_t Frames) {
    // Both channels at once, a pair of doubles in one register.
    using TPair = double __attribute__((vector_size(16)));
    TPair z[4];
    for (size_t d = 0; d < 4; ++d) z[d] = TPair{FState[0][d], FState[1][d]};
    const TBiquad s = FShelf;
    const TBiquad h = FHighPass;
    TPair energy{0, 0};
    for (int64_t i = 0; i < Frames; ++i) {
        const TPair in{Samples[2 * i], Samples[2 * i + 1]};
        const TPair y1 = s.B0 * in + z[0];
        z[0] = s.B1 * in - s.A1 * y1 + z[1];
        z[1] = s.B2 * in - s.A2 * y1;
        const TPair y2 = y1 + z[2];
        z[2] = -2.0 * y1 - h.A1 * y2 + z[3];
        z[3] = y1 - h.A2 * y2;
        energy += y2 * y2;
    }
    for (size_t d = 0; d < 4; ++d) {
        FState[0][d] = z[d][0];
        FState[1][d] = z[d][1];
    }
    return energy[0] + energy[1];
}

double TSectionMeasure::FilterChannels(const float* Samples, int64_t Frames) {
    double total = 0;
    for (int32_t c = 0; c < FAnalysed; ++c) {
        const double weight = FWeights[static_cast<size_t>(c)];
        if (weight == 0) continue;
        total += weight * FilterChannel(Samples + c, Frames, FAnalysed, FShelf, FHighPass,
                                        FState[static_cast<size_t>(c)]);
    }
    return total;
}

void TSectionMeasure::EndCell() {
    FCells.push_back(FCell);
    FCell = {};
    if (++FCellInHop == FCellsPerHop) {
        FCellInHop = 0;
        FInHop = 0;
        // Room for the next hop, or the cells merged in pairs (they are whole hops now).
        if (FCellsPerHop > 1 && FCells.size() + static_cast<size_t>(FCellsPerHop) > FMaxCells) {
            const size_t half = FCells.size() / 2;
            for (size_t i = 0; i < half; ++i) {
                const TCell& a = FCells[2 * i];
                const TCell& b = FCells[2 * i + 1];
                FCells[i] = {std::max(a.Peak, b.Peak), a.Energy + b.Energy};
            }
            FCells.resize(half);
            FCellsPerHop /= 2;
        }
    }
    FCellEnd = (FCellInHop + 1) * FHop / FCellsPerHop;
}

namespace {

// Integrated loudness of cells (CellsPerHop to a hop of Hop frames), each cell's energy
// scaled by Scale(cell); the partial hop at the end is left out, as are partial blocks.
template <typename TScale>
double CellsLufs(const std::vector<TSectionMeasure::TCell>& Cells, size_t Complete,
                 int32_t CellsPerHop, int64_t Hop, const TScale& Scale) {
    const size_t perHop = static_cast<size_t>(CellsPerHop);
    const size_t hops = Complete / perHop;
    if (hops < static_cast<size_t>(kHopsPerBlock)) return -HUGE_VAL;
    std::vector<double> hopEnergy(hops, 0.0);
    for (size_t h = 0; h < hops; ++h) {
        double sum = 0;
        for (size_t c = h * perHop; c < (h + 1) * perHop; ++c) sum += Cells[c].Energy * Scale(c);
        hopEnergy[h] = sum;
    }
    const double frames = static_cast<double>(Hop) * kHopsPerBlock;
    std::vector<double> blocks(hops - kHopsPerBlock + 1);
    for (size_t b = 0; b < blocks.size(); ++b) {
        double sum = 0;
        for (size_t h = b; h < b + kHopsPerBlock; ++h) sum += hopEnergy[h];
        blocks[b] = sum / frames;
    }
    return GatedLufs(blocks);
}

}  // namespace

double TSectionMeasure::Lufs() const {
    return CellsLufs(FCells, FCells.size() - static_cast<size_t>(FCellInHop), FCellsPerHop, FHop,
                     [](size_t) { return 1.0; });
}

double TSectionMeasure::PredictLufs(double Gain, float Ceiling) const {
    // The limiter of the second pass, run on the cells as they are read in order, in memory of
    // a window: a cell's peak stands for all its frames, so the prediction errs towards more
    // limiting.
    const auto count = static_cast<int64_t>(FCells.size());
    auto pad = [&](int64_t Cell) {
        if (Cell < 0 || Cell >= count) return 1.0;
        const double peak = FCells[static_cast<size_t>(Cell)].Peak * Gain;
        return peak > Ceiling ? Ceiling / peak : 1.0;
    };
    const size_t complete = FCells.size() - static_cast<size_t>(FCellInHop);
    const double gain2 = Gain * Gain;
    bool any = false;
    for (int64_t c = 0; c < count && !any; ++c) any = pad(c) < 1.0;
    if (!any) return CellsLufs(FCells, complete, FCellsPerHop, FHop, [&](size_t) { return gain2; });
    const double cellFrames = static_cast<double>(FHop) / FCellsPerHop;
    const auto w = static_cast<int64_t>(std::lround(0.005 * FRate / cellFrames));
    TGainCurve curve(w, 1.0 - std::exp(-cellFrames / (0.05 * FRate)));
    int64_t fed = 0;  // the next cell whose pad goes in
    double gain = 1.0;
    // CellsLufs asks for the cells in order: the curve's gain of cell Cell comes with the pad
    // of cell Cell + 2w.
    return CellsLufs(FCells, complete, FCellsPerHop, FHop, [&](size_t Cell) {
        for (; fed <= static_cast<int64_t>(Cell) + 2 * w; ++fed) {
            gain = curve.Next(static_cast<float>(pad(fed)));
        }
        return gain2 * gain * gain;
    });
}

TNormalizeResult TSectionMeasure::Plan(double TargetLufs, double CeilingDbtp,
                                       int32_t UserGain) const {
    TNormalizeResult result;
    result.MeasuredLufs = Lufs();
    if (!std::isfinite(result.MeasuredLufs)) return result;  // silence: nothing to bring up
    const auto ceiling = static_cast<float>(DbToGain(CeilingDbtp));
    const double target = TargetLufs + GainToDb(UserGain / 10000.0);
    double gainDb = target - result.MeasuredLufs;
    const double highestDb = gainDb + 12;
    result.ResultLufs = target;
    for (int attempt = 0; attempt < 8; ++attempt) {
        result.ResultLufs = PredictLufs(DbToGain(gainDb), ceiling);
        if (std::fabs(result.ResultLufs - target) <= 0.05 || gainDb >= highestDb) break;
        gainDb = std::min(highestDb, gainDb + target - result.ResultLufs);
    }
    result.GainDb = gainDb;
    float highest = 0;
    for (const TCell& cell : FCells) highest = std::max(highest, cell.Peak);
    result.Limited = highest * DbToGain(gainDb) > ceiling;
    result.PeakDbtp = GainToDb(std::min<double>(highest * DbToGain(gainDb), ceiling));
    return result;
}

// ---- TGainCurve

TGainCurve::TGainCurve(int64_t W, double Release) : FW(W), FRelease(Release) {
    FBox.assign(static_cast<size_t>(2 * FW + 1), 1.0f);
    FBoxSum = static_cast<double>(FBox.size());
    FInvSpan = 1.0 / FBoxSum;
}

// Inlined where it is called once per frame (the limiter's hot loop).
__attribute__((always_inline)) inline double TGainCurve::Next(float Pad) {
    const int64_t k = FNext++;
    const auto span = static_cast<int64_t>(FBox.size());
    // The minimum over the pads of [k - 2w, k] (those not stored are 1) is that of position
    // k - w's window; the average of those minimums over [k - 4w, k] is the gain of position
    // k - 2w: every minimum in it saw that position's pad.
    if (Pad < 1.0f || FLowsFirst < FLows.size()) {
        while (FLows.size() > FLowsFirst && FLows.back().second >= Pad) FLows.pop_back();
        if (Pad < 1.0f) FLows.emplace_back(k, Pad);
        while (FLowsFirst < FLows.size() && FLows[FLowsFirst].first < k - 2 * FW) ++FLowsFirst;
        if (FLowsFirst == FLows.size()) {
            FLows.clear();
            FLowsFirst = 0;
        }
    }
    const float lowest = FLowsFirst < FLows.size() ? FLows[FLowsFirst].second : 1.0f;
    const size_t here = FSlot;
    FSlot = FSlot + 1 == static_cast<size_t>(span) ? 0 : FSlot + 1;
    if (lowest < 1.0f || FBoxLows > 0) {
        FBoxLows += (lowest < 1.0f ? 1 : 0) - (FBox[here] < 1.0f ? 1 : 0);
        FBoxSum += static_cast<double>(lowest) - FBox[here];
        FBox[here] = lowest;
        // Exact again whenever the box is all 1, and resummed now and then while it is not,
        // so that rounding cannot gather.
        if (FBoxLows == 0) {
            FBoxSum = static_cast<double>(span);
        } else if (FSlot == 0 && ++FRounds % 64 == 0) {
            FBoxSum = 0;
            for (const float v : FBox) FBoxSum += v;
        }
    }
    // Away from any peak the box holds only 1 and the release has come back: no gain.
    if (FBoxLows == 0 && FLast >= 1.0) return 1.0;
    FLast = std::min(FBoxSum * FInvSpan, FLast + (1.0 - FLast) * FRelease);
    // Back at 1 for all the float gain can tell (the curve would only creep on).
    if (FLast > 1.0 - 1e-7) FLast = 1.0;
    return FLast;
}

// ---- TSectionLimiter

TSectionLimiter::TSectionLimiter(int32_t SampleRate, int32_t BitsPerSample, int32_t Channels,
                                 int32_t OutChannels, double GainDb, double CeilingDbtp)
    : FBits(BitsPerSample),
      FChannels(Channels),
      FAnalysed(AnalysedChannels(Channels, OutChannels)),
      FAlign(BitsPerSample / 8 * Channels),
      FGain(static_cast<float>(DbToGain(GainDb))),
      FCeiling(static_cast<float>(DbToGain(CeilingDbtp))),
      FNear(0.7f * FCeiling / FGain),
      FW(std::max(1, SampleRate / 200)),
      FCurve(FW, 1.0 - std::exp(-1.0 / (0.05 * SampleRate))) {
    FPadNext = -2 * FW;
    FSamplesFirst = -kBefore;
    FSamples.assign(static_cast<size_t>(kBefore * FAnalysed), 0.0f);
    Advance(nullptr, -FPadNext);
}

void TSectionLimiter::Push(const uint8_t* Pcm, size_t Bytes) {
    if (FAlign <= 0 || FFinished) return;
    const auto align = static_cast<size_t>(FAlign);
    WholeFrames(FCarry, Pcm, Bytes, align, [&](const uint8_t* Whole, size_t Frames) {
        // The measured channels are all the channels mostly: then Pull works from the floats.
        if (FAnalysed != FChannels) FSource.insert(FSource.end(), Whole, Whole + Frames * align);
        // The measured channels of the new frames.
        const size_t at = FSamples.size();
        FSamples.resize(at + Frames * static_cast<size_t>(FAnalysed));
        PcmToFloat(Whole, static_cast<int32_t>(Frames), FBits, FChannels, FAnalysed,
                   FSamples.data() + at);
        FIn += static_cast<int64_t>(Frames);
    });
    Analyse(false);
}

void TSectionLimiter::Finish() {
    if (FFinished) return;
    FFinished = true;
    FCarry.clear();
    Analyse(true);
    Advance(nullptr, 2 * FW);
}

void TSectionLimiter::Analyse(bool Final) {
    const int32_t channels = FAnalysed;
    // Frames whose taps all arrived; at the end the rest are zeros.
    const int64_t to = Final ? FIn : FIn - kAfter;
    if (to <= FPeakNext) return;
    const int64_t from = FPeakNext;
    const size_t at = FPeaks.size();
    FPeaks.resize(at + static_cast<size_t>(to - from));
    float* peaks = FPeaks.data() + at;
    // FSamples holds at least kBefore frames before from; what is not in yet is silence.
    const float* base = FSamples.data() + (from - FSamplesFirst) * channels;
    ScanPeaks(base, 0, 0, to - from, FIn - from, std::min(to, FIn - kAfter - 1) - from, channels,
              FNear, peaks);
    FPeakNext = to;
    Advance(peaks, to - from);
    Compact();
}

void TSectionLimiter::Advance(const float* Peaks, int64_t Count) {
    // The curve gives the gain of frame k - 2w once the pad of frame k is in.
    float highest = FHighest;
    bool limited = FLimited;
    const float* framePeaks = FPeaks.data() + FPeaksHead;  // from frame FFirst
    int64_t k = FPadNext;
    FGains.reserve(FGains.size() + static_cast<size_t>(Count));
    for (int64_t i = 0; i < Count; ++i, ++k) {
        float pad = 1.0f;
        if (Peaks != nullptr) {
            const float level = Peaks[i] * FGain;
            if (level > FCeiling) pad = FCeiling / level;
        }
        float gain = static_cast<float>(FCurve.Next(pad));
        const int64_t f = k - 2 * FW;
        if (f < 0 || f >= FIn) continue;
        const float peak = framePeaks[f - FFirst] * FGain;
        // The average rounds: the frame's own bound holds exactly.
        if (peak * gain > FCeiling) gain = FCeiling / peak;
        limited = limited || gain < 1.0f;
        highest = std::max(highest, peak * gain);
        FGains.push_back(gain);
    }
    FPadNext = k;
    FHighest = highest;
    FLimited = limited;
}

void TSectionLimiter::Compact() {
    // Consumed fronts go once they are half of a buffer, so that moving the rest costs no more
    // than filling it did. The samples stay from the first frame not pulled (Pull may use
    // them) and kBefore frames before the next peak (the interpolator needs them).
    auto drop = [](auto& Buffer, size_t& Head) {
        if (Head > 0 && Head * 2 >= Buffer.size()) {
            Buffer.erase(Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(Head));
            Head = 0;
        }
    };
    drop(FSource, FSourceHead);
    drop(FGains, FGainsHead);
    drop(FPeaks, FPeaksHead);
    const int64_t keepFrom = std::min(FFirst, FPeakNext - kBefore);
    if (keepFrom > FSamplesFirst) {
        auto head = static_cast<size_t>((keepFrom - FSamplesFirst) * FAnalysed);
        drop(FSamples, head);
        if (head == 0) FSamplesFirst = keepFrom;
    }
}

size_t TSectionLimiter::Ready() const {
    return (FGains.size() - FGainsHead) * static_cast<size_t>(FAlign);
}

size_t TSectionLimiter::Pull(uint8_t* Out, size_t Capacity) {
    if (FAlign <= 0) return 0;
    const size_t frames =
        std::min(FGains.size() - FGainsHead, Capacity / static_cast<size_t>(FAlign));
    if (frames == 0) return 0;
    const size_t bytes = frames * static_cast<size_t>(FAlign);
    const size_t count = frames * static_cast<size_t>(FChannels);
    const float* in = nullptr;
    if (FAnalysed == FChannels) {
        in = FSamples.data() + (FFirst - FSamplesFirst) * FChannels;  // converted already
    } else {
        // Every sample, whatever the channels: read as one channel of frames * channels.
        FConverted.resize(count);
        PcmToFloat(FSource.data() + FSourceHead, static_cast<int32_t>(count), FBits, 1, 1,
                   FConverted.data());
        in = FConverted.data();
    }
    const float* gains = FGains.data() + FGainsHead;
    size_t done = 0;
#if defined(__SSE2__)
    if (FBits == 16 && FChannels == 2) {
        // The common format four frames at a time: gain, scale, round as lrint does, clamp.
        const __m128 scale = _mm_set1_ps(FGain * 32768.0f);
        const __m128 low = _mm_set1_ps(-32768.0f);
        const __m128 high = _mm_set1_ps(32767.0f);
        for (; done + 4 <= frames; done += 4) {
            const __m128 g = _mm_mul_ps(_mm_loadu_ps(gains + done), scale);
            const __m128 a = _mm_mul_ps(_mm_loadu_ps(in + 2 * done), _mm_unpacklo_ps(g, g));
            const __m128 b = _mm_mul_ps(_mm_loadu_ps(in + 2 * done + 4), _mm_unpackhi_ps(g, g));
            const __m128i packed =
                _mm_packs_epi32(_mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(a, low), high)),
                                _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(b, low), high)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + done * 4), packed);
        }
    }
#endif
    const size_t rest = frames - done;
    FOut.resize(rest * static_cast<size_t>(FChannels));
    for (size_t f = done; f < frames; ++f) {
        const float g = FGain * gains[f];
        for (int32_t c = 0; c < FChannels; ++c) {
            const size_t i = f * static_cast<size_t>(FChannels) + static_cast<size_t>(c);
            FOut[i - done * static_cast<size_t>(FChannels)] = in[i] * g;
        }
    }
    FloatToPcm(FOut.data(), static_cast<int64_t>(FOut.size()), FBits,
               Out + done * static_cast<size_t>(FAlign));
    if (FAnalysed != FChannels) FSourceHead += bytes;
    FGainsHead += frames;
    FPeaksHead += frames;
    FFirst += static_cast<int64_t>(frames);
    Compact();
    return bytes;
}

double TSectionLimiter::PeakDbtp() const { return GainToDb(FHighest); }

void CompleteResult(TNormalizeResult& Result, const TSectionLimiter& Limiter) {
    Result.Limited = Limiter.Limited();
    Result.PeakDbtp = Limiter.PeakDbtp();
}

TNormalizeResult NormalizeSection(std::vector<uint8_t>& Pcm, const TAudioInfo& Info,
                                  int32_t OutChannels, double TargetLufs, double CeilingDbtp,
                                  int32_t UserGain) {
    TSectionMeasure measure(Info.SampleRate, Info.BitsPerSample, Info.Channels, OutChannels);
    measure.Add(Pcm.data(), Pcm.size());
    TNormalizeResult result = measure.Plan(TargetLufs, CeilingDbtp, UserGain);
    if (!std::isfinite(result.MeasuredLufs)) return result;
    TSectionLimiter limiter(Info.SampleRate, Info.BitsPerSample, Info.Channels, OutChannels,
                            result.GainDb, CeilingDbtp);
    // In place: what comes out never overtakes what went in.
    constexpr size_t kPiece = 1 << 16;
    size_t in = 0;
    size_t out = 0;
    while (in < Pcm.size()) {
        const size_t take = std::min(kPiece, Pcm.size() - in);
        limiter.Push(Pcm.data() + in, take);
        in += take;
        out += limiter.Pull(Pcm.data() + out, limiter.Ready());
    }
    limiter.Finish();
    out += limiter.Pull(Pcm.data() + out, limiter.Ready());
    CompleteResult(result, limiter);
    return result;
}

}  // namespace celdomo
