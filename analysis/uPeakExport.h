#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "decoders/uWaveformScan.h"

namespace celdomo {

// The song's peaks in pixels of SamplesPerPixel frames each (the last one shorter), as BBC
// audiowaveform lays them. Songs whose decoder can decode ranges (indexed MPEG) are read by
// several workers at once, each with a reader of its own; others in one pass. False with Error
// when the song cannot be read, holds no sound, or *Cancel was set.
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
