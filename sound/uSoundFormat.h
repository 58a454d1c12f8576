#pragma once
#include <cstdint>
#include <string>

namespace celdomo {

// A PCM wave format record: tag 1 (PCM), interleaved little-endian samples, 8-bit unsigned,
// 16/24/32-bit signed.
struct TWaveFormat {
    uint16_t FormatTag = 0;
    uint16_t Channels = 0;
    uint32_t SamplesPerSec = 0;
    uint32_t AvgBytesPerSec = 0;
    uint16_t BlockAlign = 0;
    uint16_t BitsPerSample = 0;
    uint16_t ExtraSize = 0;

    bool operator==(const TWaveFormat&) const = default;
};

constexpr uint16_t kWaveFormatPcm = 1;

// The PCM record for the three values: block align = channels * bits / 8, average bytes
// per second = block align * rate. Values are taken as given (a bad format stays bad and
// is refused by CheckWaveFormat).
TWaveFormat MakeWaveFormat(int32_t SampleRate, int32_t Channels, int32_t BitsPerSample);

// Empty when the sound layer can play the format, else a text saying why not.
std::string CheckWaveFormat(const TWaveFormat& Format);

// The byte value of silence: 0x80 for 8-bit unsigned samples, else 0.
inline uint8_t SilenceByte(const TWaveFormat& Format) {
    return Format.BitsPerSample == 8 ? 0x80 : 0x00;
}

}  // namespace celdomo
