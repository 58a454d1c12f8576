#pragma once
#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace celdomo {

// Our own small effect components (amplifier, equalizer, spectrum analyser). Each works in
// place on interleaved little-endian PCM: 8-bit unsigned, 16/24/32-bit signed integers, or
// 32-bit floats when Float is true.

enum TFFTSize : uint32_t {
    fts256 = 256,
    fts512 = 512,
    fts1024 = 1024,
    fts2048 = 2048,
    fts4096 = 4096,
};

// In-place radix-2 transform of Data (its size a power of two); Inverse scales by 1/N.
void FFT(std::vector<std::complex<double>>& Data, bool Inverse);

constexpr int kDCMaxChannels = 8;

// Gain stage. Volume is per channel in units of 1/10000 (10000 = unchanged). Unless
// Seperate is set, channel 0's gain applies to every channel.
// Threading: Process runs on the filler thread; the settings are atomics written by the
// player's thread, so a change takes effect at the next block.
class TDCAmplify {
public:
    TDCAmplify();
    void Process(void* Buffer, uint32_t Size, uint8_t Bits, uint8_t Channels, bool Float);
    void SetVolume(int Channel, int32_t Gain);
    int32_t Volume(int Channel) const;

    std::atomic<bool> Enabled{false};
    std::atomic<bool> Seperate{false};
    std::atomic<uint32_t> SampleSize{8192};  // frames per piece

private:
    std::array<std::atomic<int32_t>, kDCMaxChannels> FVolume;
};

// Graphic equalizer of ten bands (31 Hz .. 16 kHz, one octave apart), gains in dB
// (-20..+20). It filters by fast convolution (overlap-add) with a linear-phase FIR of
// FFTSize/2 + 1 taps built from the band gains, so the sound is delayed by FFTSize/2 +
// FFTSize/4 frames; Flush clears that history.
// Threading: Process and Flush run on the filler thread under the player's control lock;
// Enabled and the band gains are atomics written by the player's thread, the filter is
// rebuilt at the next block after a change.
class TDCEqualizer {
public:
    static constexpr int kBands = 10;
    static constexpr double kBandHz[kBands] = {31.25, 62.5, 125,  250,  500,
                                               1000,  2000, 4000, 8000, 16000};

    TDCEqualizer();
    void Process(void* Buffer, uint32_t Size, uint8_t Bits, uint8_t Channels, bool Float);
    void Flush();
    // Band 0..9; the gain is clamped to -20..20 dB.
    void SetBand(int Band, double GainDb);
    double Band(int Band) const;
    // Changing the size clears the history; sizes below 256 become 256. Not while another
    // thread runs Process (the player sets it once, at creation).
    void SetFFTSize(TFFTSize Value);
    TFFTSize FFTSize() const { return FFFTSize; }

    std::atomic<bool> Enabled{false};
    std::atomic<uint32_t> SampleSize{8192};  // frames per piece

private:
    struct TChannel {
        std::vector<double> In;       // the block being gathered
        std::vector<double> Out;      // filtered block handed out while the next one gathers
        std::vector<double> Overlap;  // tail of the last convolution
    };
    void Prepare(uint8_t Channels, int32_t SampleRate);
    void BuildFilter(int32_t SampleRate);
    void FilterBlock(TChannel& Channel);

    TFFTSize FFFTSize = fts2048;
    std::array<std::atomic<double>, kBands> FBands;
    std::atomic<uint32_t> FBandsVersion{1};
    uint32_t FBuiltVersion = 0;
    int32_t FBuiltRate = 0;
    std::vector<std::complex<double>> FResponse;  // FFT of the FIR, FFTSize points
    std::vector<std::complex<double>> FWork;
    std::vector<TChannel> FChannels;
    uint32_t FBlockPos = 0;

public:
    // The sample rate the filter is designed for (the caller passes it with the block).
    std::atomic<int32_t> SampleRate{44100};
};

// Spectrum analyser: the channels of the latest FFTSize analysed frames are averaged, every
// (SampleSkip + 1)-th frame taken from the end of the block, pre-emphasised
// (y[n] = x[n] - PreEmphesis/100 * x[n-1]), Hann-windowed and transformed; FFTSize/2 values
// follow, 0..MaxY: linear (a full-scale sine gives MaxY) or, when Logarithmic, over a 60 dB
// range. OnSpectrumData receives them after every Process and after Clear.
// Threading: one thread at a time (the player's thread, from its visual timer); FLock
// guards FValues for readers elsewhere.
class TDCSpectrum {
public:
    TDCSpectrum();
    void Process(const void* Buffer, uint32_t Size, uint8_t Bits, uint8_t Channels, bool Float);
    // Sets every value to 0 (no event).
    void ClearData();
    std::vector<int32_t> Values() const;
    void SetFFTSize(TFFTSize Value);
    TFFTSize FFTSize() const { return FFFTSize; }

    bool Logarithmic = true;
    uint32_t SampleSkip = 0;
    int32_t PreEmphesis = 0;  // percent
    int32_t MaxY = 100;
    std::function<void(const std::vector<int32_t>&)> OnSpectrumData;

private:
    TFFTSize FFFTSize = fts1024;
    mutable std::mutex FLock;
    std::vector<int32_t> FValues;  // guarded by FLock
    std::vector<double> FMono;
    std::vector<double> FWindow;
    std::vector<std::complex<double>> FWork;
};

}  // namespace celdomo
