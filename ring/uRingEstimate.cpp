#include "ring/uRingEstimate.h"

#include <algorithm>
#include <cmath>

#include "ring/uWAVEncoder.h"

namespace celdomo {
namespace {

// The nominal rate of an Ogg Vorbis quality for a stereo 44.1 kHz song, per whole step of
// libvorbisenc's table from -1 to 10; a mono ring takes about 60 % of it.
double VorbisQualityKbps(double Quality, int32_t Channels) {
    static constexpr double kKbps[] = {45, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 500};
    const double q = std::fmin(std::fmax(Quality, -1.0), 10.0) + 1.0;
    const int low = static_cast<int>(std::floor(q));
    const int high = low < 11 ? low + 1 : 11;
    const double kbps = kKbps[low] + (kKbps[high] - kKbps[low]) * (q - low);
    return Channels == 1 ? kbps * 0.6 : kbps;
}

}  // namespace

int32_t AacTopKbps(int32_t Channels, int32_t SampleRate) {
    const double khz = SampleRate / 1000.0;
    const double clamp = 6.0 * std::max(Channels, 1) * khz;  // 6144 bits per 1024 samples
    const double reached = Channels >= 2 ? 0.80 - 0.005 * khz : 0.93 - 0.0045 * khz;
    return static_cast<int32_t>(std::lround(clamp * std::max(reached, 0.5)));
}

int64_t EstimateRingBytes(TRingFormat Format, int32_t Kbps, double Quality, int32_t DurationMs,
                          int32_t Channels, int32_t SampleRate, int32_t BitsPerSample) {
    if (DurationMs <= 0) return 0;
    const double seconds = DurationMs / 1000.0;
    double bytesPerSecond = Kbps * 125.0;
    double bytes = 0;
    switch (Format) {
        case TRingFormat::WAV:
            return TWAVEncoder::kHeaderBytes +
                   static_cast<int64_t>(std::llround(seconds * SampleRate)) * Channels *
                       (BitsPerSample / 8);
        case TRingFormat::MP3:
            // LAME's frames at 44.1 kHz (the delay and the last frame add about 67 ms),
            // with the information frame and the ID3v2 tag.
            bytes = bytesPerSecond * (seconds + 0.067) + 1050;
            break;
        case TRingFormat::M4R:
        case TRingFormat::M4A:
            // The AAC encoder runs 0 ... 4 % over its nominal rate, by the music; the MP4
            // tables grow with the number of frames. A low sample rate holds fewer bits than
            // asked: the rate is the encoder's own top then.
            if (SampleRate > 0) {
                const int32_t top = AacTopKbps(Channels, SampleRate);
                if (Kbps > top) bytesPerSecond = top * 125.0 / 1.015;
            }
            bytes = bytesPerSecond * seconds * 1.015 + 180 * seconds + 1200;
            break;
        case TRingFormat::Ogg: {
            const double kbps = Quality >= -1 ? VorbisQualityKbps(Quality, Channels) : Kbps;
            // Vorbis's setup header takes about 3.5 KB.
            bytes = kbps * 125.0 * seconds * 1.0158 + 3500;
            break;
        }
        case TRingFormat::Opus:
            bytes = bytesPerSecond * seconds * 1.0048 + 79 * seconds + 460;
            break;
    }
    return static_cast<int64_t>(std::llround(bytes));
}

int64_t EstimateJobBytes(const TRingJobOptions& Options, const TAudioInfo& Song) {
    const int32_t channels = Options.Channels == 1 || Song.Channels == 1 ? 1 : Song.Channels;
    return EstimateRingBytes(Options.Format, Options.BitrateKbps, Options.Quality,
                             RingLengthMs(Options), channels, Song.SampleRate, Song.BitsPerSample);
}

TRateRange RingRateRange(TRingFormat Format) {
    switch (Format) {
        case TRingFormat::WAV:
            return {};
        case TRingFormat::MP3:
            return {32, 320, false};
        case TRingFormat::M4R:
        case TRingFormat::M4A:
            return {64, 256, true};
        case TRingFormat::Ogg:
            return {48, 500, true};
        case TRingFormat::Opus:
            return {32, 256, true};
    }
    return {};
}

}  // namespace celdomo
