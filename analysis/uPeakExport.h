#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "decoders/uWaveformScan.h"

namespace celdomo {

// A slice's lowest and highest sample and the root mean square of its samples, all channels,
// as fractions of full scale.
struct TPeakRms {
    float Min = 0;
    float Max = 0;
    float Rms = 0;
};

// The frames of the song FileName over Slices equal slices, as the waveform scan lays them
// (slice i holds frames floor(i*F/N) to floor((i+1)*F/N) of F), each with its RMS. Songs
// whose decoder can decode ranges (indexed MPEG) are read by several workers at once, each
// with a reader of its own; others in one pass (after a first that counts the frames when the
// decoder cannot tell them). False with Error when the song cannot be read, holds no sound,
// or *Cancel was set.
bool SlicePeaksWithRms(const std::string& FileName, int32_t Slices, std::vector<TPeakRms>& Peaks,
                       std::string& Error, const std::atomic<bool>* Cancel = nullptr);

// The song's peaks in pixels of SamplesPerPixel frames each (the last one shorter), as BBC
// audiowaveform lays them, read as SlicePeaksWithRms reads.
bool PixelPeaks(const std::string& FileName, int32_t SamplesPerPixel, std::vector<TPeak>& Peaks,
                std::string& Error, const std::atomic<bool>* Cancel = nullptr);

// BBC audiowaveform's binary format, version 2: a header of little-endian 32-bit fields
// (version 2, flags 0 for 16-bit values, sample rate, samples per pixel, pixel count, one
// channel), then each pixel's minimum and maximum as 16-bit signed values.
std::string AudiowaveformDat(const std::vector<TPeak>& Peaks, int32_t SampleRate,
                             int32_t SamplesPerPixel);
// Its JSON format (version 2) with the same values.
std::string AudiowaveformJson(const std::vector<TPeak>& Peaks, int32_t SampleRate,
                              int32_t SamplesPerPixel);

}  // namespace celdomo
