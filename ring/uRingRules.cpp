/*
 * Converts control positions and typed text into milliseconds, gain and bit rates, and predicts
 * the size of the resulting ring. The functions keep no state, so they can be called in any order.
 * Out-of-domain input gives a fallback value, not an exception. The bit-rate tables and the
 * nearest-entry search share one convention: a Quality below -1 marks an entry that is compared by
 * its rate.
 */
#include "ring/uRingRules.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/uGlobalFunc.h"
#include "ring/uMP3Encoder.h"
#include "ring/uRingEstimate.h"

namespace celdomo {
namespace {

// The bit-rate index the song's own rate falls back to: 128 kbit/s.
constexpr int32_t kDefaultBitrateIndex = 7;
constexpr int32_t kShortestFadeMs = 200;

// The whole text as a decimal integer (blanks around it allowed), else Default.
int32_t IntOrDefault(const std::string& Text, int32_t Default) {
    const size_t first = Text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return Default;
    const size_t last = Text.find_last_not_of(" \t\r\n");
    const char* begin = Text.data() + first;
    const char* end = Text.data() + last + 1;
    // from_chars accepts a minus sign but not a plus, so the plus is skipped here.
    if (*begin == '+') ++begin;
    int32_t value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    // Trailing characters ("12x") and numbers beyond int32_t both give Default.
    if (error != std::errc() || stop != end) return Default;
    return value;
}

}  // namespace

int32_t PositionToMs(int32_t Position, int32_t Max, int32_t LengthMs) {
    if (Max <= 0) return 0;
    // The product is formed in double because 32-bit arithmetic could overflow. Position 250 of
    // 1000 in a 200000 ms song gives 50000.
    return static_cast<int32_t>(Round(static_cast<double>(LengthMs) * Position / Max));
}

int32_t MsToPosition(int32_t Ms, int32_t Max, int32_t LengthMs) {
    if (LengthMs <= 0) return 0;
    return static_cast<int32_t>(Round(static_cast<double>(Max) * Ms / LengthMs));
}

int32_t FadeMs(bool On, const std::string& Text) {
    if (!On) return 0;
    // Unreadable text counts as 0 and is then raised to the minimum, so "abc" gives 200 while
    // "1500" stays 1500.
    return std::max(IntOrDefault(Text, 0), kShortestFadeMs);
}

// Position 0 leaves the level unchanged, 10 doubles it and -5 halves it.
double GainFactor(int Position) { return Position / 10.0 + 1.0; }

int32_t GainFromPosition(bool On, int Position) {
    if (!On) return 10000;
    return static_cast<int32_t>(std::trunc(GainFactor(Position) * 10000.0));
}

int32_t EstimateKB(int32_t DurationMs, int32_t BitrateKbps, bool HalveForMono) {
    const double kbps = HalveForMono ? BitrateKbps / 2.0 : BitrateKbps;
    // 0.9765625 is 1000/1024, turning kilobytes of 1000 bytes into KB. 30000 ms at 128 kbit/s: 30
    // * 16 * 0.9765625 = 468.75, so 469.
    return static_cast<int32_t>(Round(DurationMs / 1000.0 * (kbps / 8.0) * 0.9765625));
}

int32_t EstimateWavKB(int32_t DurationMs, const TAudioInfo& Info, bool MonoChosen) {
    const int64_t sourceAlign = int64_t{Info.BitsPerSample / 8} * Info.Channels;
    const int64_t byteRate = int64_t{Info.SampleRate} * sourceAlign;
    if (sourceAlign <= 0 || byteRate <= 0 || DurationMs <= 0) return 0;
    // The section in whole frames, as the ring maker counts it: rounded, then one frame more.
    const int64_t sectionBytes = Round(static_cast<double>(DurationMs) * byteRate / 1000.0);
    // Frames are counted in the source layout, so mixing down changes only the bytes per frame.
    // One second of 44100 Hz 16-bit stereo gives 44101 frames: 172 KB, or 86 KB in mono.
    const int64_t frames = sectionBytes / sourceAlign + 1;
    const int64_t channels = MonoChosen ? 1 : Info.Channels;
    const int64_t bytes = 44 + frames * (Info.BitsPerSample / 8) * channels;
    return static_cast<int32_t>(Round(static_cast<double>(bytes) / 1024.0));
}

int32_t WavRingKbps(const TAudioInfo& Info) {
    // The integer division before the multiplication drops bits beyond whole bytes.
    return static_cast<int32_t>(Round(static_cast<double>(Info.SampleRate) * Info.Channels *
                                      (Info.BitsPerSample / 8 * 8) / 1000.0));
}

int32_t QualityKbps(int Entry, int32_t SongKbps) {
    if (Entry < 0 || Entry >= kRingQualityCount) return -1;
    const int32_t kbps = kRingQualities[Entry].Kbps;
    if (kbps != 0) return kbps;
    return BitrateIndexToKbps(KbpsToBitrateIndex(SongKbps, kDefaultBitrateIndex));
}

std::span<const TRingRate> RingRates(TRingFormat Format) {
    // Static storage keeps the returned span valid after the call.
    static constexpr TRingRate kAac[] = {{64, -2},  {96, -2},  {128, -2},
                                         {160, -2}, {192, -2}, {256, -2}};
    static constexpr TRingRate kOpus[] = {{32, -2},  {48, -2},  {64, -2}, {96, -2},
                                          {128, -2}, {192, -2}, {256, -2}};
    static constexpr TRingRate kOgg[] = {{0, 1}, {0, 3}, {0, 5}, {0, 7}, {0, 9}};
    switch (Format) {
        case TRingFormat::M4R:
        case TRingFormat::M4A:
            return kAac;
        case TRingFormat::Opus:
            return kOpus;
        case TRingFormat::Ogg:
            return kOgg;
        case TRingFormat::MP3:
        case TRingFormat::WAV:
            break;
    }
    return {};
}

int NearestRingRate(std::span<const TRingRate> Rates, int32_t Kbps, double Quality) {
    int best = -1;
    double bestDistance = 0;
    for (size_t i = 0; i < Rates.size(); ++i) {
        const double distance = Rates[i].Quality >= -1 ? std::fabs(Rates[i].Quality - Quality)
                                                       : std::abs(Rates[i].Kbps - Kbps);
        // The strict comparison lets the earlier entry win a tie: 80 kbit/s lies 16 from both 64
        // and 96, and 64 is chosen.
        if (best < 0 || distance < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace celdomo
