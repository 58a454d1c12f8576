#pragma once
// The rules that turn the main window's ring options into numbers: section bar positions,
// fade lengths, gain, bit rates and size estimates. Plain values and functions, so they are
// tested without a window (the options value itself is session/uRingOptions).
#include <cstdint>
#include <span>
#include <string>

#include "decoders/uDecoderModule.h"
#include "ring/uRingJob.h"

namespace celdomo {

// Section bar position <-> ms for a song of LengthMs (no overflow; halves to even).
int32_t PositionToMs(int32_t Position, int32_t Max, int32_t LengthMs);
int32_t MsToPosition(int32_t Ms, int32_t Max, int32_t LengthMs);

// Fade length handed to the ring maker: 0 when off, else the edit's number, at least 200 ms.
int32_t FadeMs(bool On, const std::string& Text);
// Gain in 1/10000 for the gain bar's position: 10000 when off.
int32_t GainFromPosition(bool On, int Position);
// The factor GainFromPosition applies at Position, for the gain label.
double GainFactor(int Position);

// Ring size estimate in KB (of 1024 bytes) for a section of DurationMs at BitrateKbps.
int32_t EstimateKB(int32_t DurationMs, int32_t BitrateKbps, bool HalveForMono);
// Ring size in KB of a WAV ring of DurationMs from a song of Info's format, as the WAV writer
// makes it: the 44-byte header and whole frames of the song's rate and sample width, one
// channel when MonoChosen mixes a stereo song down (other songs keep their channels).
int32_t EstimateWavKB(int32_t DurationMs, const TAudioInfo& Info, bool MonoChosen);
// The bit rate in kbit/s of such a ring (the WAV writer keeps the song's rate, channels and
// sample width).
int32_t WavRingKbps(const TAudioInfo& Info);

// The MP3 quality list: its texts (UTF-8) and the rate each gives; 0 stands for the song's
// own rate.
struct TRingQuality {
    const char* Text;
    int32_t Kbps;
};
inline constexpr TRingQuality kRingQualities[] = {
    {"默认", 0}, {"语音", 64}, {"中等", 96}, {"良好", 128}, {"很好", 192},
};
inline constexpr int kRingQualityCount = sizeof(kRingQualities) / sizeof(kRingQualities[0]);
// The rate of quality Entry for a song of SongKbps (-1 unknown). The song's own rate is
// BitrateIndexToKbps(KbpsToBitrateIndex(SongKbps, 7)): a rate of the MP3 table keeps its value,
// 24 gives 32, every other rate 128. -1 for an entry outside the list (the rate then stays as
// it was).
int32_t QualityKbps(int Entry, int32_t SongKbps);

// The other entries of the quality list: for AAC (M4R, M4A) and Opus a bit rate, for Ogg a
// quality (-1 ... 10, Kbps 0). MP3 has kRingQualities; WAV none.
struct TRingRate {
    int32_t Kbps;
    double Quality;
};
std::span<const TRingRate> RingRates(TRingFormat Format);
// The entry of Rates nearest to Kbps (by Quality when the entries are qualities); -1 for none.
int NearestRingRate(std::span<const TRingRate> Rates, int32_t Kbps, double Quality);

}  // namespace celdomo
