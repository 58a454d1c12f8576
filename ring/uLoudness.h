#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "decoders/uDecoderModule.h"

namespace celdomo {

// Integrated loudness (EBU R128, LUFS) and true peak (dBTP) of some audio; the loudness is
// -HUGE_VAL for silence.
struct TLoudness {
    double IntegratedLufs = 0;
    double TruePeakDbtp = 0;
};

// Measures interleaved float audio with libebur128.
// Threading: one owner at a time.
class TLoudnessMeter {
public:
    // TruePeak false measures the loudness alone (the 4 x oversampling costs the most). More
    // than two channels are weighted as ChannelWeights says. Throws EStreamError for a rate
    // outside 1 ... 768 kHz or no channels.
    TLoudnessMeter(int32_t Channels, int32_t SampleRate, bool TruePeak = true);
    ~TLoudnessMeter();
    TLoudnessMeter(const TLoudnessMeter&) = delete;
    TLoudnessMeter& operator=(const TLoudnessMeter&) = delete;

    void Add(const float* Samples, int64_t Frames);
    TLoudness Result() const;

private:
    void* FState = nullptr;
    int32_t FChannels;
    bool FTruePeak;
};

// The weight of each channel in the loudness (BS.1770) of a song of Channels in the WAVE
// order of its usual layout (3: L R C; 4: L R Ls Rs; 5: L R C Ls Rs; 6: 5.1 with the LFE
// fourth; 7: 6.1; 8: 7.1): 1 for the front channels, 0 for the LFE, 1.41 for the surround
// channels at the sides. Others weigh 1.
std::vector<double> ChannelWeights(int32_t Channels);

// The whole song read from the decoder's current position to its end (for --info), every
// channel weighted as BS.1770 does; stops early, with what it measured so far, once *Cancel is
// set. Throws EStreamError for a format no meter takes (a rate outside 1 ... 768 kHz, no
// channels).
TLoudness MeasureSong(TDecoderModule& Song, const std::atomic<bool>* Cancel = nullptr);

// Fraction (0 ... 1) of the samples in Bytes of PCM that a gain of Gain / 10000 would push
// beyond the sample width (the part that clips).
double ClippedFraction(const uint8_t* Pcm, uint32_t Bytes, int32_t BitsPerSample, int32_t Channels,
                       int32_t Gain);

// What a normalised section came out as.
struct TNormalizeResult {
    double MeasuredLufs = 0;  // the section as it came from the song
    double GainDb = 0;        // the gain applied before the limiter (normalisation and the
                              // user's gain)
    double ResultLufs = 0;    // after gain and limiter (predicted from the first pass)
    double PeakDbtp = 0;      // after gain and limiter (this limiter's own peak estimate)
    bool Limited = false;     // the limiter lowered some samples
};

// First pass of normalising a section: its loudness (EBU R128 gating over 400 ms blocks
// every 100 ms) and what the limiter's prediction needs, the K-weighted energy and peak of
// cells of about 0.8 ms (128 to a 100 ms hop). The cells keep to MaxCells: when a
// hop would pass it, neighbouring cells are merged in pairs, so a long section is described
// more coarsely, never in more memory (2 MB with the default; beyond that one cell per hop,
// for sections over MaxCells hops: 7 hours).
// Threading: one owner at a time.
class TSectionMeasure {
public:
    static constexpr size_t kDefaultMaxCells = size_t{1} << 18;

    // Channels: those of the PCM; OutChannels 1 measures the mix-down the ring will carry, 2
    // the front pair, Channels (of more than two) every channel with the weights of BS.1770
    // for its layout (ChannelWeights).
    TSectionMeasure(int32_t SampleRate, int32_t BitsPerSample, int32_t Channels,
                    int32_t OutChannels, size_t MaxCells = kDefaultMaxCells);
    // Any byte count of the song's PCM; a partial frame waits for the rest.
    void Add(const uint8_t* Pcm, size_t Bytes);
    // Frames of floats in the measured channels (1 or 2, as OutChannels chose).
    void AddFloat(const float* Samples, int64_t Frames);
    // Integrated loudness of what was added; -HUGE_VAL for silence (and less than 400 ms).
    double Lufs() const;
    // The gain that brings the section to TargetLufs + the user's gain (1/10000 units) once
    // a true-peak limiter at CeilingDbtp has done its work, predicted from the cells (the
    // limiter lowers the loudness where it works, so the gain is raised again, by at most
    // 12 dB). Silence gets no gain.
    TNormalizeResult Plan(double TargetLufs, double CeilingDbtp, int32_t UserGain) const;

    size_t Cells() const { return FCells.size(); }
    size_t CellCapacity() const { return FCells.capacity(); }
    int32_t CellsPerHop() const { return FCellsPerHop; }

    struct TCell {
        float Peak = 0;    // largest magnitude (with the points between samples within 6 dB of
                           // the loudest so far)
        float Energy = 0;  // sum of the K-weighted squares over the channels
    };
    // One stage of the K-weighting filter (a0 = 1).
    struct TBiquad {
        double B0, B1, B2, A1, A2;
    };
    // The shelf and high-pass stages for SampleRate.
    static std::array<TBiquad, 2> KWeighting(int32_t SampleRate);

private:
    void EndCell();
    // K-weighted energy of Frames (1 or 2 channels), the filters' state carried on.
    double FilterMono(const float* Samples, int64_t Frames);
    double FilterStereo(const float* Samples, int64_t Frames);
    // Of more channels: each one filtered on its own state and weighted.
    double FilterChannels(const float* Samples, int64_t Frames);
    double PredictLufs(double Gain, float Ceiling) const;

    int32_t FRate;
    int32_t FBits;
    int32_t FChannels;
    int32_t FAnalysed;
    size_t FMaxCells;
    int32_t FAlign;
    int64_t FHop;  // frames
    int32_t FCellsPerHop = 128;
    TBiquad FShelf{};
    TBiquad FHighPass{};
    std::vector<std::array<double, 4>> FState;  // per channel: two stages' two delays
    std::vector<double> FWeights;               // per measured channel
    std::vector<TCell> FCells;
    TCell FCell;                  // the cell being filled
    int64_t FInHop = 0;           // frames of the current hop so far
    int64_t FCellEnd = 0;         // frame (within the hop) that ends the current cell
    int32_t FCellInHop = 0;       // index of the current cell within its hop
    std::vector<uint8_t> FCarry;  // a partial frame from the last Add
    std::vector<float> FFloats;
    std::vector<float> FHistory;  // the last frames of the previous piece, then this one's
    std::vector<float> FPeaks;    // of this piece's frames
    float FLoudest = 0;           // sample magnitude so far
};

// The limiter's gain curve over a run of positions (frames, or the cells of the prediction):
// each position's pad goes in (1, or the gain that brings its peak to the ceiling), and the
// gain of the position 2w before comes out: the average, over the 2w + 1 windows of 2w + 1
// pads around it, of each window's lowest pad (so the gain eases in over 2w positions before
// a peak and out after it), rising again no faster than the release allows. Positions before
// the first have pad 1.
// Threading: one owner at a time.
class TGainCurve {
public:
    // W: half the window in positions; Release: the step towards 1 per position.
    TGainCurve(int64_t W, double Release);
    // The pad of the next position in, the gain of the one 2w before it out.
    double Next(float Pad);

private:
    int64_t FW;
    double FRelease;
    int64_t FNext = 0;  // the position whose pad comes in next
    // Minimum over 2w + 1 pads: the pads below 1 that may still be a minimum, oldest first.
    std::vector<std::pair<int64_t, float>> FLows;
    size_t FLowsFirst = 0;
    std::vector<float> FBox;  // the last 2w + 1 minimums, a ring
    double FBoxSum = 0;
    double FInvSpan = 1;
    size_t FSlot = 0;  // where the next minimum goes
    int64_t FRounds = 0;
    int64_t FBoxLows = 0;  // minimums below 1 in FBox
    double FLast = 1;      // the release's state
};

// Second pass: the section streamed through the gain and a true-peak limiter (4 x
// oversampled peaks, a 5 ms look-ahead and a 50 ms release) that keeps every peak at or below
// CeilingDbtp. Frames come out in the song's PCM format some look-ahead after they went in,
// all of them after Finish; the limiter holds that look-ahead and what was pushed but not
// pulled, never the section.
// Threading: one owner at a time.
class TSectionLimiter {
public:
    TSectionLimiter(int32_t SampleRate, int32_t BitsPerSample, int32_t Channels,
                    int32_t OutChannels, double GainDb, double CeilingDbtp);
    // Any byte count of the song's PCM; a partial frame waits for the rest.
    void Push(const uint8_t* Pcm, size_t Bytes);
    // No more input: every frame pushed becomes ready (a trailing partial frame is dropped).
    void Finish();
    // Bytes Pull can hand out now (whole frames).
    size_t Ready() const;
    // Up to Capacity bytes (whole frames) of limited PCM into Out; the bytes written.
    size_t Pull(uint8_t* Out, size_t Capacity);

    bool Limited() const { return FLimited; }
    double PeakDbtp() const;

private:
    void Analyse(bool Final);
    // Count pads into the minimum and box (from Peaks, nullptr: 1 beyond the section's ends),
    // and the gains that become final into FGains.
    void Advance(const float* Peaks, int64_t Count);
    void Compact();

    int32_t FBits;
    int32_t FChannels;
    int32_t FAnalysed;
    int32_t FAlign;
    float FGain;
    float FCeiling;
    float FNear;  // sample level from which the points between samples are checked
    int64_t FW;   // 5 ms in frames
    bool FFinished = false;
    bool FLimited = false;
    float FHighest = 0;
    std::vector<uint8_t> FCarry;
    // Frames are numbered from the section's start; each buffer starts with a consumed
    // front (its head). FSource holds the PCM of frames [FFirst, FIn) where the measured
    // channels are not all of them (empty otherwise), FGains the final gains from frame
    // FFirst on, FSamples the measured channels' floats of [FSamplesFirst, FIn), FPeaks the
    // peaks of [FFirst, FPeakNext).
    std::vector<uint8_t> FSource;
    std::vector<float> FGains;
    std::vector<float> FSamples;
    std::vector<float> FPeaks;
    size_t FSourceHead = 0;  // consumed bytes at the front of FSource
    size_t FGainsHead = 0;   // and values of FGains and FPeaks
    size_t FPeaksHead = 0;
    int64_t FFirst = 0;
    int64_t FIn = 0;
    int64_t FSamplesFirst = 0;
    int64_t FPeakNext = 0;
    int64_t FPadNext = -1;  // next frame whose pad enters the minimum (starts before 0)
    TGainCurve FCurve;
    std::vector<float> FConverted;  // every channel of the frames Pull hands out
    std::vector<float> FOut;
};

// What the limiter did, into Result (planned by TSectionMeasure::Plan): whether it worked,
// and the peak.
void CompleteResult(TNormalizeResult& Result, const TSectionLimiter& Limiter);

// A section held in memory (interleaved PCM in the song's format) brought to TargetLufs in
// place, by the two passes above: the loudness is measured as the ring's channels
// (OutChannels: 1 for a mix-down) will carry it, the planned gain is applied together with
// UserGain (1/10000 units) and the limiter keeps the peaks at or below CeilingDbtp. Silence
// is left as it is.
TNormalizeResult NormalizeSection(std::vector<uint8_t>& Pcm, const TAudioInfo& Info,
                                  int32_t OutChannels, double TargetLufs, double CeilingDbtp,
                                  int32_t UserGain);

}  // namespace celdomo
