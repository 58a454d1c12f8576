#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace celdomo {

// LAME leaves out its information frame (the "Info" tag that tells players the exact length)
// when a frame at the ring's bit rate is too small to hold it: below 64 kbit/s at 44.1 kHz.
// Such rings get a frame of our own at a larger bit rate instead; players read the tag and
// skip the frame, so only the audio frames keep the chosen rate.

// Bytes LAME needs for its tag in one frame (header, side information, the tag itself).
int32_t InfoTagBytes(int32_t OutRateHz, bool Mono);
// True when LAME can write its own information frame for a constant-bit-rate ring.
bool LameTagFits(int32_t Kbps, int32_t OutRateHz, bool Mono);
// The length of the information frame we write for OutRateHz: the smallest standard bit rate
// whose frame holds the tag whatever the channel mode. 0 for a rate MPEG audio lacks.
int32_t OwnInfoFrameBytes(int32_t OutRateHz);

struct TInfoFrameFacts {
    const uint8_t* FirstAudioFrame = nullptr;      // its 4-byte header sets version, rate, mode
    uint32_t AudioFrames = 0;                      // frames after the information frame
    uint32_t StreamBytes = 0;                      // the whole file, information frame included
    int32_t EncoderDelay = 0;                      // samples before the first real one
    int32_t Padding = 0;                           // samples after the last real one
    int32_t Kbps = 0;                              // the audio frames' rate
    uint16_t MusicCrc = 0;                         // CRC-16 of the audio frames
    uint8_t VersionMajor = 3, VersionMinor = 100;  // of the LAME that encoded them
};

// The information frame, OwnInfoFrameBytes long; empty when the first frame's header is no
// Layer III header.
std::vector<uint8_t> BuildInfoFrame(const TInfoFrameFacts& Facts);

// CRC-16 (polynomial 0x8005, reflected, initial 0), as LAME's tag uses for the music and
// for its own first 190 bytes.
uint16_t Crc16Update(uint16_t Crc, const uint8_t* Bytes, size_t Size);

}  // namespace celdomo
