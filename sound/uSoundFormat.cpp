/*
 * Builds PCM format records and tells whether the sound layer can play one. MakeWaveFormat derives
 * the two dependent fields without judging its input; CheckWaveFormat tests the ranges first and
 * then recomputes those fields.
 */
#include "sound/uSoundFormat.h"

namespace celdomo {

TWaveFormat MakeWaveFormat(int32_t SampleRate, int32_t Channels, int32_t BitsPerSample) {
    TWaveFormat f;
    f.FormatTag = kWaveFormatPcm;
    f.Channels = static_cast<uint16_t>(Channels);
    f.SamplesPerSec = static_cast<uint32_t>(SampleRate);
    f.BitsPerSample = static_cast<uint16_t>(BitsPerSample);
    // 16-bit stereo at 44100 Hz gives a block align of 4 and 176400 bytes per second.
    f.BlockAlign = static_cast<uint16_t>((Channels * BitsPerSample) >> 3);
    f.AvgBytesPerSec = static_cast<uint32_t>(f.BlockAlign) * f.SamplesPerSec;
    f.ExtraSize = 0;
    return f;
}

std::string CheckWaveFormat(const TWaveFormat& Format) {
    if (Format.FormatTag != kWaveFormatPcm) return "format tag is not PCM";
    if (Format.SamplesPerSec < 1000 || Format.SamplesPerSec > 384000) {
        return "sample rate " + std::to_string(Format.SamplesPerSec) + " Hz is not supported";
    }
    if (Format.Channels < 1 || Format.Channels > 8) {
        return std::to_string(Format.Channels) + " channels are not supported";
    }
    switch (Format.BitsPerSample) {
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            return std::to_string(Format.BitsPerSample) + " bits per sample are not supported";
    }
    // The limits above keep these products small: at most 32 bytes a frame and 12288000 bytes per
    // second.
    if (Format.BlockAlign != Format.Channels * Format.BitsPerSample / 8 ||
        Format.AvgBytesPerSec != Format.BlockAlign * Format.SamplesPerSec) {
        return "block align or byte rate does not match the format";
    }
    return {};
}

}  // namespace celdomo
