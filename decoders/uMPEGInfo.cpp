/*
 * Reads the four-byte header of an MPEG audio frame and derives bit rate, sample rate, frame size
 * and duration from its fields. IsFrameHeader decides whether four bytes can be a header;
 * DecodeFrameHeader only splits the bits and checks nothing. The other functions work on the
 * decoded fields, and the rate and size functions return 0 for values the tables do not cover.
 */
#include "decoders/uMPEGInfo.h"

namespace celdomo {
namespace {

// Rows: MPEG-1 Layer I, II, III; MPEG-2/2.5 Layer I; MPEG-2/2.5 Layer II and III.
constexpr int16_t kBitRates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};

// MPEG-1 rates; SampleRateOf halves them for MPEG-2 and quarters them for MPEG-2.5, so 44100
// becomes 22050 and 11025.
constexpr int32_t kSampleRates[3] = {44100, 48000, 32000};

}  // namespace

// Needs four readable bytes. The sync is eleven set bits: all of the first byte and the top three
// of the second.
bool IsFrameHeader(const uint8_t* Bytes) {
    const uint8_t b1 = Bytes[1], b2 = Bytes[2], b3 = Bytes[3];
    if (Bytes[0] != 0xFF || b1 < 0xE0) return false;
    if (((b1 >> 3) & 3) == 1) return false;  // reserved version
    if (((b1 >> 1) & 3) == 0) return false;  // reserved layer
    // Refuses bit rate index 0 (free format) and 15 (invalid), so an accepted header has a rate in
    // the table.
    if (b2 <= 0x0F || b2 >= 0xF0) return false;
    if (((b2 >> 2) & 3) == 3) return false;
    if ((b3 & 3) == 2) return false;
    return true;
}

// FF FB 90 64 gives MPEG-1 Layer III without CRC, bit rate index 9 (128 kbit/s), sample rate index
// 0 (44100 Hz) and no padding.
void DecodeFrameHeader(const uint8_t* Bytes, TMPEGFrameInfo& Info) {
    for (int i = 0; i < 4; ++i) Info.Raw[i] = Bytes[i];
    const uint8_t b1 = Bytes[1], b2 = Bytes[2], b3 = Bytes[3];
    Info.Version = (b1 >> 3) & 3;
    Info.Layer = (b1 >> 1) & 3;
    Info.CRCProtected = (b1 & 1) == 0;
    Info.BitRateIndex = b2 >> 4;
    Info.SampleRateIndex = (b2 >> 2) & 3;
    Info.Padding = (b2 & 2) != 0;
    Info.PrivateBit = (b2 & 1) != 0;
    Info.ChannelMode = b3 >> 6;
    Info.ModeExtension = (b3 >> 4) & 3;
    Info.Copyright = (b3 & 8) != 0;
    Info.Original = (b3 & 4) != 0;
    Info.Emphasis = b3 & 3;
}

TMPEGFrameInfo DecodeFrameHeader(const uint8_t* Bytes) {
    TMPEGFrameInfo info;
    DecodeFrameHeader(Bytes, info);
    return info;
}

int32_t BitRateOf(uint8_t Version, uint8_t Layer, uint8_t BitRateIndex) {
    // Reserved versions and layers are refused before they can index a wrong row.
    if (Version == 1 || Version > 3 || Layer == 0 || Layer > 3 || BitRateIndex > 15) return 0;
    int row;
    if (Version == kMPEGVersion1) {
        row = 3 - Layer;  // Layer I -> 0, II -> 1, III -> 2
    } else {
        row = Layer == kMPEGLayer1 ? 3 : 4;
    }
    return kBitRates[row][BitRateIndex];
}

int32_t BitRateOf(const TMPEGFrameInfo& Info) {
    return BitRateOf(Info.Version, Info.Layer, Info.BitRateIndex);
}

int32_t SampleRateOf(uint8_t Version, uint8_t SampleRateIndex) {
    if (SampleRateIndex > 2) return 0;
    switch (Version) {
        case kMPEGVersion1:
            return kSampleRates[SampleRateIndex];
        case kMPEGVersion2:
            return kSampleRates[SampleRateIndex] / 2;
        case kMPEGVersion25:
            return kSampleRates[SampleRateIndex] / 4;
        default:
            return 0;
    }
}

int32_t SampleRateOf(const TMPEGFrameInfo& Info) {
    return SampleRateOf(Info.Version, Info.SampleRateIndex);
}

// Layer I frames hold 384 samples and Layer II frames 1152 in every version; only Layer III
// halves its granule count below MPEG-1.
int32_t FrameCoefficient(const TMPEGFrameInfo& Info) {
    // The coefficient is the samples per frame divided by 8, which turns bits into bytes: 1152
    // samples give 144, 576 give 72, 384 give 48.
    if (Info.Layer == kMPEGLayer1) return 48;
    if (Info.Layer == kMPEGLayer3 && Info.Version != kMPEGVersion1) return 72;
    return 144;
}

int32_t SamplesPerFrame(const TMPEGFrameInfo& Info) { return 8 * FrameCoefficient(Info); }

int32_t PaddingBytes(const TMPEGFrameInfo& Info) {
    if (!Info.Padding) return 0;
    return Info.Layer == kMPEGLayer1 ? 4 : 1;
}

uint16_t FrameSizeOf(const TMPEGFrameInfo& Info) {
    const int64_t kbps = BitRateOf(Info);
    const int64_t rate = SampleRateOf(Info);
    if (kbps == 0 || rate == 0) return 0;
    int64_t size;
    if (Info.Layer == kMPEGLayer1) {
        // Layer I counts in 4-byte slots: the slot count is truncated, not the byte count.
        size = 4 * (12 * kbps * 1000 / rate) + PaddingBytes(Info);
    } else {
        // 144 * 128000 / 44100 truncates to 417, or 418 with padding.
        size = FrameCoefficient(Info) * kbps * 1000 / rate + PaddingBytes(Info);
    }
    // The tables give at most 2881 bytes, so the result fits 16 bits.
    return static_cast<uint16_t>(size);
}

int32_t SideInfoOffset(const TMPEGFrameInfo& Info) {
    // The offset is the 4 header bytes plus the Layer III side information: 32 or 17 bytes in
    // MPEG-1, 17 or 9 below it. A CRC is not counted.
    const bool single = Info.ChannelMode == kMPEGSingleChannel;
    if (Info.Version == kMPEGVersion1) return single ? 21 : 36;
    return single ? 13 : 21;
}

int64_t FrameDurationUs(int32_t Size, int32_t Kbps) {
    if (Kbps <= 0) return 0;
    // Bits divided by kbit/s are milliseconds, hence the factor 1000: 417 bytes at 128 give 26062.
    // The 64-bit product keeps large sizes from overflowing.
    return static_cast<int64_t>(Size) * 8 * 1000 / Kbps;
}

}  // namespace celdomo
