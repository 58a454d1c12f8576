/*
 * Converts PCM samples to floats and back, holding no state between calls. Both directions scale a
 * given width by the same power of two, 32768 for 16 bits, so a 16-bit sample that is read and
 * stored unaltered comes back the same. On the way in, channels can be folded to one or two; on
 * the way out each float becomes one sample and the channel layout plays no part.
 */
#include "ring/uFloatPcm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "ring/uSampleOps.h"

namespace celdomo {
namespace {

// Divides by half the range of the width: byte 0 gives -1.0, 128 gives 0 and 192 gives 0.5. Any
// width other than 8, 24 or 32 is read as two bytes.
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
    if (BitsPerSample == 16 && Channels <= 2) {
        // The common width on its own, without a width test per sample (every normalised
        // section passes here three times).
        auto at = [Pcm](int64_t Index) {
            int16_t v;
            std::memcpy(&v, Pcm + Index * 2, 2);
            return static_cast<float>(v) * (1.0f / 32768.0f);
        };
        // Widened so that the index products below are formed in 64 bits.
        const int64_t frames = Frames;
        if (Channels == OutChannels) {
            for (int64_t i = 0; i < frames * Channels; ++i) Out[i] = at(i);
        } else if (OutChannels == 1) {
            // Halving the sum keeps the mix within the range of one channel: 0.5 and 0.25 give
            // 0.375.
            for (int64_t f = 0; f < frames; ++f) Out[f] = (at(2 * f) + at(2 * f + 1)) * 0.5f;
        } else {
            for (int64_t f = 0; f < frames; ++f) Out[2 * f] = Out[2 * f + 1] = at(f);
        }
        return;
    }
    if (Channels > 2 && OutChannels == Channels) {
        const int64_t count = static_cast<int64_t>(Frames) * Channels;
        for (int64_t i = 0; i < count; ++i) Out[i] = SampleAt(Pcm + i * bytes, BitsPerSample);
        return;
    }
    // Serves 8, 24 and 32-bit mono or stereo, and wider layouts folded to the front pair. The step
    // is a whole source frame: six 24-bit channels advance 18 bytes, of which only the first 6 are
    // read.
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

namespace celdomo {

void FloatToPcm(const float* Samples, int64_t Count, int32_t BitsPerSample, uint8_t* Pcm) {
    if (BitsPerSample == 16) {
        // The common width on its own: a whole section passes here after normalisation.
        for (int64_t i = 0; i < Count; ++i) {
            // The clamp must precede the cast: 1.0 scales to 32768, which int16_t cannot hold, and
            // is stored as 32767.
            const float v = std::clamp(Samples[i] * 32768.0f, -32768.0f, 32767.0f);
#if defined(__SSE__)
            // lrint's rounding (to nearest, ties to even) in one instruction, not a call.
            const auto s = static_cast<int16_t>(_mm_cvt_ss2si(_mm_set_ss(v)));
#else
            const auto s = static_cast<int16_t>(std::lrint(v));
#endif
            std::memcpy(Pcm + i * 2, &s, 2);
        }
        return;
    }
    const int32_t bytes = BitsPerSample / 8;
    for (int64_t i = 0; i < Count; ++i) {
        // The rounding below takes halves away from zero: 2.5 steps become 3, where the 16-bit
        // path gives 2.
        const double v = Samples[i];
        uint8_t* p = Pcm + i * bytes;
        switch (BitsPerSample) {
            case 8:
                // Clamping to one step beyond each end keeps the cast to int32_t in range and
                // leaves the last step to ClampSample8. Adding 128 restores the unsigned form, so
                // 0.5 is stored as 192.
                p[0] = static_cast<uint8_t>(ClampSample8(static_cast<int32_t>(
                                                std::clamp(std::lround(v * 128), -129L, 128L))) +
                                            128);
                break;
            case 24:
                WriteSample24(p, ClampSample24(static_cast<int32_t>(std::clamp(
                                     std::llround(v * 8388608.0), -8388609LL, 8388608LL))));
                break;
            case 32: {
                // Stays in 64 bits up to ClampSample32, because 2147483648 does not fit int32_t.
                const int32_t s = ClampSample32(
                    std::clamp(std::llround(v * 2147483648.0), -2147483649LL, 2147483648LL));
                std::memcpy(p, &s, 4);
                break;
            }
            default: {
                const auto s = static_cast<int16_t>(ClampSample16(
                    static_cast<int32_t>(std::clamp(std::lround(v * 32768.0), -32769L, 32768L))));
                std::memcpy(p, &s, 2);
                break;
            }
        }
    }
}

}  // namespace celdomo
