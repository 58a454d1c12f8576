#pragma once
#include <cstdint>

#include "ring/uRingJob.h"

namespace celdomo {

// Bytes of a ring of DurationMs from a song of SampleRate Hz, BitsPerSample and Channels
// (channels of the ring: 1 when mixed down), written as Format at Kbps (MP3, AAC, Opus, Ogg
// without a quality) or at Quality (Ogg, -1 ... 10, when at least -1). WAV and MP3 are exact to
// a few hundred bytes; the others follow each encoder's measured rate and overhead (on
// recorded music within 2 % of the written size; Ogg by quality is only a guide, its rate
// depends on the music). 0 for DurationMs <= 0.
int64_t EstimateRingBytes(TRingFormat Format, int32_t Kbps, double Quality, int32_t DurationMs,
                          int32_t Channels, int32_t SampleRate, int32_t BitsPerSample);

// The highest rate FFmpeg's AAC encoder writes music at, Channels of SampleRate Hz: it clamps
// the asked rate to 6144 bits a frame per channel, and towards that end its quantiser finds
// less to spend the bits on, the more so the higher the rate and with two channels (measured
// on recorded music, within 8 %). A mono 22 kHz song tops out near 110 kbit/s.
int32_t AacTopKbps(int32_t Channels, int32_t SampleRate);

// Bytes of the ring a job of Options makes from a song of Song's format, at the options' own
// rate (Ogg by its quality when it has one): the ring's whole length (RingLengthMs: the type's
// and the phone's limits, an alarm's passes) in the ring's channels.
int64_t EstimateJobBytes(const TRingJobOptions& Options, const TAudioInfo& Song);

// The bit rates a format can be written at, for the size target: the lowest and highest, and
// whether every whole rate between them is possible (MP3 takes only its table's rates).
struct TRateRange {
    int32_t MinKbps = 0;
    int32_t MaxKbps = 0;
    bool Continuous = false;
};
// Min = Max = 0 for WAV (no bit rate).
TRateRange RingRateRange(TRingFormat Format);

}  // namespace celdomo
