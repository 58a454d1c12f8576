#pragma once
#include <cstdint>

namespace celdomo {

// Version field values of an MPEG audio frame header.
constexpr uint8_t kMPEGVersion1 = 3;
constexpr uint8_t kMPEGVersion2 = 2;
constexpr uint8_t kMPEGVersion25 = 0;
// Layer field values (the field counts downwards).
constexpr uint8_t kMPEGLayer1 = 3;
constexpr uint8_t kMPEGLayer2 = 2;
constexpr uint8_t kMPEGLayer3 = 1;
constexpr uint8_t kMPEGSingleChannel = 3;

// The decoded fields of one 4-byte MPEG audio frame header (b0 = 0xFF). The decoder keeps
// one for the first audio frame of a file.
struct TMPEGFrameInfo {
    bool Valid = false;       // the first frame was located
    int32_t Offset = 0;       // offset of that frame inside the look-ahead window
    uint16_t FrameSize = 0;   // its length in bytes
    bool EmptyStart = false;  // six zero bytes after the header: an information frame
    uint8_t Raw[4] = {0, 0, 0, 0};
    uint8_t Version = 0;          // b1 bits 4-3: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
    uint8_t Layer = 0;            // b1 bits 2-1: 3 Layer I, 2 Layer II, 1 Layer III
    bool CRCProtected = false;    // NOT b1 bit 0
    uint8_t BitRateIndex = 0;     // b2 bits 7-4
    uint8_t SampleRateIndex = 0;  // b2 bits 3-2
    bool Padding = false;         // b2 bit 1
    bool PrivateBit = false;      // b2 bit 0
    uint8_t ChannelMode = 0;      // b3 bits 7-6, 3 = single channel
    uint8_t ModeExtension = 0;    // b3 bits 5-4
    bool Copyright = false;       // b3 bit 3
    bool Original = false;        // b3 bit 2
    uint8_t Emphasis = 0;         // b3 bits 1-0
};

// True when the four bytes at Bytes can be a frame header: sync, a known version and layer,
// a bit-rate index neither 0 nor 15, a sample-rate index other than 3, emphasis other than 2.
bool IsFrameHeader(const uint8_t* Bytes);

// Splits four header bytes into their fields (Valid, Offset, FrameSize, EmptyStart untouched).
void DecodeFrameHeader(const uint8_t* Bytes, TMPEGFrameInfo& Info);
TMPEGFrameInfo DecodeFrameHeader(const uint8_t* Bytes);

// kbit/s from the ISO/IEC 11172-3 / 13818-3 tables; 0 for index 0, 15 or a reserved field.
int32_t BitRateOf(uint8_t Version, uint8_t Layer, uint8_t BitRateIndex);
int32_t BitRateOf(const TMPEGFrameInfo& Info);
// Hz; 0 for index 3 or the reserved version.
int32_t SampleRateOf(uint8_t Version, uint8_t SampleRateIndex);
int32_t SampleRateOf(const TMPEGFrameInfo& Info);
// Bytes per (kbit/s / sample rate): 48 for Layer I, 144 for Layer II and MPEG-1 Layer III,
// 72 for MPEG-2/2.5 Layer III. Samples per frame are 8 times this.
int32_t FrameCoefficient(const TMPEGFrameInfo& Info);
int32_t SamplesPerFrame(const TMPEGFrameInfo& Info);
// 0 without the padding bit; 4 for Layer I, 1 otherwise.
int32_t PaddingBytes(const TMPEGFrameInfo& Info);
// Length of the frame in bytes, header included; 0 when the header is not valid.
uint16_t FrameSizeOf(const TMPEGFrameInfo& Info);
// Where a Xing or VBRI tag is looked for, counted from the header's first byte.
int32_t SideInfoOffset(const TMPEGFrameInfo& Info);
// The frame's length in the frame index: trunc(Size * 8 / kbit/s * 1000) microseconds.
int64_t FrameDurationUs(int32_t Size, int32_t Kbps);

}  // namespace celdomo
