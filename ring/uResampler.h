#pragma once
#include <cstdint>
#include <vector>

namespace celdomo {

// Converts interleaved float audio from one sample rate to another through libsoxr (high
// quality band-limited interpolation). The output is aligned with the input: Frames in give
// about Frames * OutRate / InRate out over the whole run, Flush delivering the rest.
// Threading: one owner at a time.
class TResampler {
public:
    TResampler(int32_t InRate, int32_t OutRate, int32_t Channels);
    ~TResampler();
    TResampler(const TResampler&) = delete;
    TResampler& operator=(const TResampler&) = delete;

    // Appends the converted frames of In to Out (cleared first). Throws EStreamError when
    // libsoxr reports an error.
    void Process(const float* In, int32_t Frames, std::vector<float>& Out);
    // The frames still inside the filter, at the end of the input.
    void Flush(std::vector<float>& Out);

private:
    void Run(const float* In, int32_t Frames, std::vector<float>& Out);

    void* FSoxr = nullptr;
    int32_t FChannels;
    double FRatio;
};

}  // namespace celdomo
