#include "session/uRingOptions.h"

#include <algorithm>
#include <cmath>

#include "platform/uGlobalFunc.h"
#include "ring/uRingEstimate.h"

namespace celdomo {

TRingJobOptions TRingOptionsState::JobOptions(int32_t StartMs, int32_t EndMs) const {
    TRingJobOptions job;
    job.StartMs = StartMs;
    job.EndMs = EndMs;
    job.FadeInMs = FadeMs(FadeInOn, FadeInText);
    job.FadeOutMs = FadeMs(FadeOutOn, FadeOutText);
    job.Gain = GainFromPosition(GainOn, GainPosition);
    job.Channels = Channels;
    job.Format = Format;
    job.BitrateKbps = BitrateKbps;
    if (Format == TRingFormat::Ogg) job.Quality = OggQuality;
    job.Preset = Preset;
    if (Preset == TRingPreset::Small) job.MaxKB = kSmallMaxKB;
    if (Normalize) job.NormalizeLufs = kDefaultRingLufs;
    return job;
}

int32_t TRingOptionsState::RingMs(int32_t DurationMs) const {
    return Preset == TRingPreset::IPhone ? std::min(DurationMs, kIPhoneMaxMs) : DurationMs;
}

int32_t TRingOptionsState::EstimateKB(int32_t DurationMs, const TAudioInfo& Info) const {
    const int32_t ms = RingMs(DurationMs);
    if (Format == TRingFormat::WAV) return EstimateWavKB(ms, Info, Channels == 1);
    if (Mp3() && Preset != TRingPreset::Small) return celdomo::EstimateKB(ms, BitrateKbps, false);
    TRingJobOptions job = JobOptions(0, ms);
    TRingFit fit;
    if (!FitRingOptions(job, Info, fit)) {
        // Nothing fits the target: the size at the lowest rate tells by how much.
        job.BitrateKbps = RingRateRange(job.Format).MinKbps;
        job.Quality = TRingJobOptions::kNoQuality;
    }
    const int32_t channels = Channels == 1 || Info.Channels == 1 ? 1 : Info.Channels;
    const int64_t bytes = EstimateRingBytes(job.Format, job.BitrateKbps, job.Quality, ms, channels,
                                            Info.SampleRate, Info.BitsPerSample);
    return static_cast<int32_t>(Round(static_cast<double>(bytes) / 1024.0));
}

bool operator==(const TRingOptionsState& A, const TRingOptionsState& B) {
    return OptionsKey(A) == OptionsKey(B);
}

std::string OptionsKey(const TRingOptionsState& O) {
    // Every field, so a new option that is not named here cannot make two rings look alike
    // without a test saying so (the session test compares every field's change).
    std::string key;
    const auto add = [&key](const std::string& Part) {
        key += Part;
        key += '|';
    };
    add(std::to_string(static_cast<int>(O.Format)));
    add(std::to_string(O.Quality));
    add(std::to_string(O.BitrateKbps));
    add(std::to_string(O.OggQuality));
    add(std::to_string(static_cast<int>(O.Preset)));
    add(O.Normalize ? "n" : "-");
    add(std::to_string(O.Channels));
    add(O.FadeInOn ? "i" : "-");
    add(O.FadeInText);
    add(O.FadeOutOn ? "o" : "-");
    add(O.FadeOutText);
    add(O.GainOn ? "g" : "-");
    add(std::to_string(O.GainPosition));
    return key;
}

}  // namespace celdomo
