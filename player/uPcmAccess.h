#pragma once
#include <cstdint>
#include <cstring>

namespace celdomo {

// Little-endian access to one interleaved PCM sample, shared by the effects.
// 8-bit samples are unsigned with a bias of 128 and are returned without it (-128..127).
inline int32_t LoadSample(const uint8_t* P, int Bits) {
    switch (Bits) {
        case 8:
            return static_cast<int32_t>(P[0]) - 128;
        case 16:
            return static_cast<int16_t>(static_cast<uint16_t>(P[0] | (P[1] << 8)));
        case 24: {
            const uint32_t v = P[0] | (P[1] << 8) | (static_cast<uint32_t>(P[2]) << 16);
            return static_cast<int32_t>(v << 8) >> 8;
        }
        case 32: {
            uint32_t v;
            std::memcpy(&v, P, 4);
            return static_cast<int32_t>(v);
        }
        default:
            return 0;
    }
}

// Stores Value (already within the format's range) at P.
inline void StoreSample(uint8_t* P, int Bits, int32_t Value) {
    switch (Bits) {
        case 8:
            P[0] = static_cast<uint8_t>(Value + 128);
            break;
        case 16:
            P[0] = static_cast<uint8_t>(Value);
            P[1] = static_cast<uint8_t>(Value >> 8);
            break;
        case 24:
            P[0] = static_cast<uint8_t>(Value);
            P[1] = static_cast<uint8_t>(Value >> 8);
            P[2] = static_cast<uint8_t>(Value >> 16);
            break;
        case 32: {
            const uint32_t v = static_cast<uint32_t>(Value);
            std::memcpy(P, &v, 4);
            break;
        }
        default:
            break;
    }
}

inline float LoadFloat(const uint8_t* P) {
    float v;
    std::memcpy(&v, P, 4);
    return v;
}

inline void StoreFloat(uint8_t* P, float Value) { std::memcpy(P, &Value, 4); }

// Smallest and largest value of a signed integer sample of Bits bits.
inline int64_t SampleMin(int Bits) { return -(int64_t{1} << (Bits - 1)); }
inline int64_t SampleMax(int Bits) { return (int64_t{1} << (Bits - 1)) - 1; }

}  // namespace celdomo
