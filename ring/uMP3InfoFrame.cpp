/*
 * Builds a silent MPEG Layer III frame that carries the Info tag for a ring whose own frames are
 * too small for it. LameTagFits tells whether a frame at the ring's rate can hold the tag;
 * OwnInfoFrameBytes gives the length to reserve otherwise, and BuildInfoFrame later fills exactly
 * that length from the finished stream's facts. Both take the size from the sample rate alone, so
 * the reservation and the frame agree. Nothing is kept between calls; a running CRC lives with the
 * caller.
 */
#include "ring/uMP3InfoFrame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "decoders/uMPEGInfo.h"

namespace celdomo {

namespace {

// "Info" + flags + frames + bytes + 100-entry table + quality, then LAME's 36 bytes.
constexpr int32_t kXingBytes = 120;
constexpr int32_t kLameBytes = 36;

uint8_t VersionOfRate(int32_t Hz) {
    if (Hz >= 32000) return kMPEGVersion1;
    if (Hz >= 16000) return kMPEGVersion2;
    return kMPEGVersion25;
}

int32_t SideInfoBytes(uint8_t Version, bool Mono) {
    if (Version == kMPEGVersion1) return Mono ? 17 : 32;
    return Mono ? 9 : 17;
}

// Length without the padding byte, rounded down: 64 kbit/s at 44100 Hz gives 144 * 64000 / 44100 =
// 208 bytes, enough for the 192 of a stereo tag, while 56 kbit/s gives 182. A rate of 0 gives 0,
// which holds no tag.
int32_t FrameBytes(uint8_t Version, int32_t Kbps, int32_t Hz) {
    const int32_t coefficient = Version == kMPEGVersion1 ? 144 : 72;
    return Hz > 0 ? coefficient * Kbps * 1000 / Hz : 0;
}

// The smallest bit-rate index of Version whose frame holds Bytes.
uint8_t IndexHolding(uint8_t Version, int32_t Hz, int32_t Bytes) {
    // Indexes 0 (free format) and 15 (forbidden) name no bit rate, so 0 is free to mean that none
    // fits.
    for (uint8_t index = 1; index < 15; ++index) {
        if (FrameBytes(Version, BitRateOf(Version, kMPEGLayer3, index), Hz) >= Bytes) return index;
    }
    return 0;
}

void PutBE(uint8_t* At, uint32_t Value, int Bytes) {
    for (int i = Bytes - 1; i >= 0; --i) {
        At[i] = static_cast<uint8_t>(Value & 0xFF);
        Value >>= 8;
    }
}

}  // namespace

// Feed a stream in pieces by passing the previous result as Crc; 0xA001 is 0x8005 with its bits
// reversed, matching the shift to the right.
uint16_t Crc16Update(uint16_t Crc, const uint8_t* Bytes, size_t Size) {
    for (size_t i = 0; i < Size; ++i) {
        Crc ^= Bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            Crc = (Crc & 1) != 0 ? static_cast<uint16_t>((Crc >> 1) ^ 0xA001)
                                 : static_cast<uint16_t>(Crc >> 1);
        }
    }
    return Crc;
}

int32_t InfoTagBytes(int32_t OutRateHz, bool Mono) {
    return 4 + SideInfoBytes(VersionOfRate(OutRateHz), Mono) + kXingBytes + kLameBytes;
}

bool LameTagFits(int32_t Kbps, int32_t OutRateHz, bool Mono) {
    return FrameBytes(VersionOfRate(OutRateHz), Kbps, OutRateHz) >= InfoTagBytes(OutRateHz, Mono);
}

int32_t OwnInfoFrameBytes(int32_t OutRateHz) {
    const uint8_t version = VersionOfRate(OutRateHz);
    const uint8_t index = IndexHolding(version, OutRateHz, InfoTagBytes(OutRateHz, false));
    if (index == 0) return 0;
    return FrameBytes(version, BitRateOf(version, kMPEGLayer3, index), OutRateHz);
}

std::vector<uint8_t> BuildInfoFrame(const TInfoFrameFacts& Facts) {
    if (Facts.FirstAudioFrame == nullptr || !IsFrameHeader(Facts.FirstAudioFrame)) return {};
    TMPEGFrameInfo audio = DecodeFrameHeader(Facts.FirstAudioFrame);
    if (audio.Layer != kMPEGLayer3) return {};
    const int32_t hz = SampleRateOf(audio);
    const int32_t size = OwnInfoFrameBytes(hz);
    // The index was chosen for the version derived from the rate, so a header that disagrees would
    // get a wrong frame length.
    if (size == 0 || VersionOfRate(hz) != audio.Version) return {};
    const uint8_t index = IndexHolding(audio.Version, hz, InfoTagBytes(hz, false));

    std::vector<uint8_t> frame(static_cast<size_t>(size), 0);
    uint8_t* f = frame.data();
    // The audio frames' header with our bit rate, no CRC, no padding.
    f[0] = 0xFF;
    f[1] = static_cast<uint8_t>(Facts.FirstAudioFrame[1] | 0x01);
    // Keeps only the two sample-rate bits; a padding bit left set would announce one byte more
    // than the frame has.
    f[2] = static_cast<uint8_t>((index << 4) | (Facts.FirstAudioFrame[2] & 0x0C));
    f[3] = Facts.FirstAudioFrame[3];
    audio = DecodeFrameHeader(f);
    uint8_t* tag = f + SideInfoOffset(audio);

    std::memcpy(tag, "Info", 4);
    PutBE(tag + 4, 0x0F, 4);  // frames, bytes, table and quality follow
    PutBE(tag + 8, Facts.AudioFrames, 4);
    PutBE(tag + 12, Facts.StreamBytes, 4);
    // A constant bit rate: position in the song and in the file grow alike.
    for (int i = 0; i < 100; ++i) tag[16 + i] = static_cast<uint8_t>(i * 256 / 100);
    PutBE(tag + 116, 0, 4);

    uint8_t* lame = tag + kXingBytes;
    char version[16] = {};
    std::snprintf(version, sizeof version, "LAME%u.%u", Facts.VersionMajor, Facts.VersionMinor);
    // Copies nine characters without the terminator: "LAME3.100" fills the field, a shorter
    // version is followed by zeros.
    std::memcpy(lame, version, 9);
    lame[9] = 0x01;  // tag revision 0, constant bit rate
    lame[20] = static_cast<uint8_t>(std::clamp(Facts.Kbps, 0, 255));
    const uint32_t delay = static_cast<uint32_t>(std::clamp(Facts.EncoderDelay, 0, 4095));
    const uint32_t padding = static_cast<uint32_t>(std::clamp(Facts.Padding, 0, 4095));
    // Two 12-bit values share three bytes, hence the clamps to 4095: delay 576 and padding 1000
    // become 24 03 E8 in hex.
    PutBE(lame + 21, (delay << 12) | padding, 3);
    PutBE(lame + 28, Facts.StreamBytes, 4);
    PutBE(lame + 32, Facts.MusicCrc, 2);
    // Has to come last, as it covers every byte before it: 4 + 32 + 120 + 34 = 190 in MPEG-1
    // stereo.
    const size_t crcCovered = static_cast<size_t>(lame + 34 - f);
    PutBE(lame + 34, Crc16Update(0, f, crcCovered), 2);
    return frame;
}

}  // namespace celdomo
