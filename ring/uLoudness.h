#pragma once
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
    // TruePeak false measures the loudness alone (the 4 x oversampling costs the most).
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

// The whole song read from the decoder's current position to its end (for --info).
TLoudness MeasureSong(TDecoderModule& Song);

// Fraction (0 ... 1) of the samples in Bytes of PCM that a gain of Gain / 10000 would push
// beyond the sample width (the part that clips).
double ClippedFraction(const uint8_t* Pcm, uint32_t Bytes, int32_t BitsPerSample, int32_t Channels,
                       int32_t Gain);

// What a normalised section came out as.
struct TNormalizeResult {
    double MeasuredLufs = 0;  // the section as it came from the song
    double GainDb = 0;        // the gain applied before the limiter (normalisation and the
                              // user's gain)
    double ResultLufs = 0;    // after gain and limiter (estimated from the measured blocks)
    double PeakDbtp = 0;      // after gain and limiter (this limiter's own peak estimate)
    bool Limited = false;     // the limiter lowered some samples
};

// Brings a section held in memory (interleaved PCM in the song's format) to TargetLufs: the
// loudness is measured over the whole section as the ring's channels (OutChannels: 1 for a
// mix-down) will carry it, the gain that reaches the target is applied together with
// UserGain (1/10000 units), and a true-peak limiter (4 x oversampled peaks, a 5 ms look-ahead
// and a 50 ms release) keeps every peak at or below CeilingDbtp. Where the limiter has to
// work the gain is raised again, a few times at most (by at most 12 dB in all), until the
// loudness is within 0.3 LU of the target. Silence is left as it is.
TNormalizeResult NormalizeSection(std::vector<uint8_t>& Pcm, const TAudioInfo& Info,
                                  int32_t OutChannels, double TargetLufs, double CeilingDbtp,
                                  int32_t UserGain);

}  // namespace celdomo
