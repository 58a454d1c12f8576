#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "decoders/uSongReader.h"

namespace celdomo {

// A section of a song, in ms from its start.
struct TSection {
    int32_t StartMs = 0;
    int32_t EndMs = 0;
};

// Power spectrum of real blocks of one size (a power of two, at least 4), with the tables
// for that size made once.
// Threading: not thread-safe; one owner.
class TRealFFT {
public:
    explicit TRealFFT(size_t Size);
    // Out[k] = |X[k]|^2 for bins 0 to Size/2 of the Size samples at In.
    void Power(const float* In, float* Out);

private:
    size_t FSize;
    size_t FHalf;
    std::vector<uint32_t> FBitReverse;
    std::vector<float> FTwiddleRe, FTwiddleIm;  // the half-size transform's
    std::vector<float> FPostRe, FPostIm;        // untangling the two half spectra
    std::vector<float> FRe, FIm;
};

// Pitch-class profiles (chroma, 12 values) of a song at ten frames a second, and its loudness
// every 10 ms, computed from the mix of its channels as it is pushed in.
// Threading: not thread-safe; one owner.
class TChromaFeatures {
public:
    static constexpr int32_t kFramesPerSecond = 10;
    static constexpr int32_t kEnvelopePerSecond = 100;

    explicit TChromaFeatures(int32_t SampleRate);
    // Mono samples at the song's rate, fractions of full scale.
    void Push(const float* Samples, int64_t Count);
    // Completes the last frames; call once after the last Push.
    void Finish();

    // Frame t's profile: Chroma()[12 * t ... 12 * t + 11], unit length or all zero (silence).
    const std::vector<float>& Chroma() const { return FChroma; }
    int32_t Frames() const { return static_cast<int32_t>(FChroma.size() / 12); }
    // Mean square of the mix per 10 ms.
    const std::vector<float>& Envelope() const { return FEnvelope; }
    int64_t SongFrames() const { return FSongFrames; }
    int32_t SampleRate() const { return FRate; }

private:
    void AnalyseFrame();

    int32_t FRate;
    int32_t FDecimation;
    int32_t FHop;  // decimated samples between frames
    int64_t FSongFrames = 0;
    // Decimation: two running sums of FDecimation samples (a triangular low-pass).
    double FSum1 = 0;
    int32_t FCount1 = 0;
    std::vector<float> FStage;  // first-stage outputs, FDecimation of them, in a ring
    int32_t FStagePos = 0;
    double FStageSum = 0;
    std::vector<float> FDecimated;  // the analysis window being filled
    int32_t FSinceFrame = 0;
    double FEnvSum = 0;
    int32_t FEnvCount = 0;
    int32_t FEnvLength;
    std::vector<float> FWindow;
    TRealFFT FFFT;
    std::vector<float> FWindowed;
    std::vector<float> FPower;
    std::vector<int32_t> FBinClass;  // pitch class of each spectrum bin, -1 outside the range
    std::vector<float> FChroma;
    std::vector<float> FEnvelope;
};

// One suggested section and how strongly it repeats beside the song's strongest repetition
// (1 for that one, 0 when nothing repeats and the loudest passage stands in).
struct TChorusCandidate {
    int32_t StartMs = 0;
    int32_t EndMs = 0;
    float Score = 0;
};

struct TChorusSearch {
    // 0: the chorus's own length, held within 15-40 s; else exactly this.
    int32_t LengthMs = 0;
    int32_t MaxCandidates = 1;
};

// The passages of the song that repeat most (its chorus), best first, none overlapping. The
// search runs on half-second steps and looks for repeats up to four minutes apart, so its
// cost grows with the song's length. A step scores by its (up to three) strongest distinct
// repetitions of at least 12 s, scaled by its level beside the song's; passages 10 dB under
// the song's level never score. A candidate starts where its run of high scores starts (the
// chorus's entry, after a verse that comes back less often), moved to the strongest rise of
// loudness within half a second, and lasts as long as that run. The first strong repetition
// comes first; a later one only when clearly stronger. Songs without repetition get their
// loudest passage; silent songs nothing. The same features always give the same answer.
std::vector<TChorusCandidate> FindChorusCandidates(const TChromaFeatures& Features,
                                                   const TChorusSearch& Search,
                                                   const std::atomic<bool>* Cancel = nullptr);
// The best candidate as a section of LengthMs (0: the chorus's own); empty for silence.
TSection FindChorus(const TChromaFeatures& Features, int32_t LengthMs = 30000);

// The 10 ms step of the envelope with the strongest rise of loudness (over 3 dB) within half
// a second of Step, else the quietest step there.
int32_t SnapToOnset(const std::vector<float>& Envelope, int32_t Step);

enum class TSuggestStatus { Ok, NoMusic, Cancelled, Failed };

struct TSuggestOptions {
    int32_t LengthMs = 0;  // as TChorusSearch
    int32_t Candidates = 1;
    // Starts on the chorus's first downbeat (the nearest within a second of the repetition's
    // start) and, with the chorus's own length, lasts whole bars, from the beats around it
    // (when the beat library is there and the beat is steady).
    bool UseBeats = true;
    const std::atomic<bool>* Cancel = nullptr;
    // Share done, 0 to 1, on the calling thread now and then.
    std::function<void(double)> OnProgress;
};

// Decodes the open song from its start and finds its chorus candidates. NoMusic when the
// song is silent, Cancelled once *Cancel is set, Failed when it cannot be read; Error says so.
TSuggestStatus SuggestCandidates(TSongReader& Song, const TSuggestOptions& Options,
                                 std::vector<TChorusCandidate>& Candidates, std::string& Error);

// The best candidate as a section of LengthMs (0: the chorus's own). False with Error when
// the song cannot be read, is silent or was cancelled.
bool SuggestSection(TSongReader& Song, TSection& Section, std::string& Error,
                    int32_t LengthMs = 30000, const std::atomic<bool>* Cancel = nullptr);

// Magnitudes of the spectrum of Samples (a power of two, at least 4), bins 0 to n/2.
std::vector<float> RealSpectrum(const std::vector<float>& Samples);

}  // namespace celdomo
