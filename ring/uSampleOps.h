#pragma once
#include <cstdint>

#include "ring/uRingShape.h"

namespace celdomo {

// In-place operations on interleaved little-endian PCM frames: gain, linear fades and the
// stereo-to-mono mix-down. Sample formats by bits per sample: 8 (unsigned, silence 128),
// 16, 24 (3 bytes) and 32 (signed); any other width leaves the buffer as it is. Only whole
// frames are touched; bytes after the last whole frame stay as they are.
// Gains are in units of 1/10000 (10000 = unchanged); div truncates towards zero.
// Preconditions: Channels >= 1 and BitsPerSample >= 8.
// Threading: pure functions on the caller's buffer.

int32_t ClampSample8(int32_t Value);   // -128..127
int32_t ClampSample16(int32_t Value);  // -32768..32767
int32_t ClampSample24(int32_t Value);  // -8388608..8388607
int32_t ClampSample32(int64_t Value);  // -2147483647..2147483647 (symmetric)

// byte0 + byte1 * 256 + (byte2 as signed) * 65536.
int32_t ReadSample24(const uint8_t* Bytes);
// Stores the low 24 bits of Value as 3 little-endian bytes.
void WriteSample24(uint8_t* Bytes, int32_t Value);

// Multiplies every sample of the whole frames in the first ByteCount bytes by Gain / 10000,
// with the product in 64 bits and saturation to the sample width.
void ApplyGain(void* Buffer, uint32_t ByteCount, int32_t BitsPerSample, int32_t Channels,
               int32_t Gain);

// Replaces each frame by the average of its first two samples (the front pair of more
// channels), packed from the start of the buffer: the mono data takes the first
// (frames * bits div 8) bytes.
void MixToMono(void* Buffer, uint32_t ByteCount, int32_t BitsPerSample, int32_t Channels);

// Fade-in over the first FadeInBytes source bytes of a section. Size is the chunk just read;
// FadeInDone (bytes already ramped) advances by one frame per frame. Frame k of the section
// gets FadeFrameGain(Shape, k * BlockAlign, FadeInBytes): linear, Trunc(k * BlockAlign /
// FadeInBytes * 10000).
void ApplyFadeIn(void* Buffer, uint32_t Size, int32_t BitsPerSample, int32_t Channels,
                 int32_t FadeInBytes, int32_t& FadeInDone, TFadeShape Shape = TFadeShape::Linear);

// Fade-out over the last FadeOutBytes source bytes. Remaining is the count of source bytes
// still to convert before this chunk; a frame p bytes before the end gets
// FadeFrameGain(Shape, p, FadeOutBytes): linear, Trunc(p / FadeOutBytes * 10000).
void ApplyFadeOut(void* Buffer, uint32_t Size, int32_t BitsPerSample, int32_t Channels,
                  int32_t FadeOutBytes, int32_t Remaining, TFadeShape Shape = TFadeShape::Linear);

}  // namespace celdomo
