#pragma once
#include <cstdint>

namespace celdomo {

// Frames of interleaved little-endian PCM (8-bit unsigned, 16, 24 or 32-bit signed) as
// interleaved floats in [-1, 1). OutChannels 1 averages the first two channels (a mono source
// is taken as it is); 2 keeps the first two (a mono source feeds both); OutChannels equal to
// Channels keeps every channel.
// Threading: a pure function on the caller's buffers.
void PcmToFloat(const uint8_t* Pcm, int32_t Frames, int32_t BitsPerSample, int32_t Channels,
                int32_t OutChannels, float* Out);

}  // namespace celdomo

namespace celdomo {

// Stores Count floats as samples of BitsPerSample (as PcmToFloat reads them), rounded and
// kept within the sample width.
void FloatToPcm(const float* Samples, int64_t Count, int32_t BitsPerSample, uint8_t* Pcm);

}  // namespace celdomo
