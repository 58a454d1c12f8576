#include "ring/uFloatPcm.h"

#include <cstring>

#include "ring/uSampleOps.h"

namespace celdomo {
namespace {

float SampleAt(const uint8_t* P, int32_t Bits) {
    switch (Bits) {
        case 8:
            return static_cast<float>(P[0] - 128) / 128.0f;
        case 24:
            return static_cast<float>(ReadSample24(P)) / 8388608.0f;
        case 32: {
            int32_t v;
            std::memcpy(&v, P, 4);
            return static_cast<float>(static_cast<double>(v) / 2147483648.0);
        }
        default: {
            int16_t v;
            std::memcpy(&v, P, 2);
            return static_cast<float>(v) / 32768.0f;
        }
    }
}

}  // namespace

void PcmToFloat(const uint8_t* Pcm, int32_t Frames, int32_t BitsPerSample, int32_t Channels,
                int32_t OutChannels, float* Out) {
    const int32_t bytes = BitsPerSample / 8;
    const int32_t align = bytes * Channels;
    for (int32_t f = 0; f < Frames; ++f) {
        const uint8_t* frame = Pcm + static_cast<int64_t>(f) * align;
        const float left = SampleAt(frame, BitsPerSample);
        const float right = Channels > 1 ? SampleAt(frame + bytes, BitsPerSample) : left;
        if (OutChannels == 1) {
            Out[f] = Channels > 1 ? (left + right) * 0.5f : left;
        } else {
            Out[2 * f] = left;
            Out[2 * f + 1] = right;
        }
    }
}

}  // namespace celdomo
