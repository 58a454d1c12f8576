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
    job.FadeInShape = FadeInShape;
    job.FadeOutShape = FadeOutShape;
    if (Seamless) job.SeamlessMs = kDefaultSeamlessMs;
    job.Type = Type;
    if (Type == TRingType::Notification) {
        job.MaxKB = job.MaxKB > 0 ? std::min(job.MaxKB, kNotificationMaxKB) : kNotificationMaxKB;
    }
    if (Type == TRingType::Alarm) {
        job.Repeats = std::clamp(Repeats, 1, kAlarmMaxRepeats);
        // The whole last pass fades out unless the user gave the fade its length.
        if (!FadeOutOn) job.FadeOutMs = std::max(0, EndMs - StartMs);
    }
    return job;
}

int32_t TRingOptionsState::RingMs(int32_t DurationMs) const {
    return RingLengthMs(JobOptions(0, DurationMs));
}

int32_t TRingOptionsState::PassMs(int32_t DurationMs) const {
    TRingJobOptions job = JobOptions(0, DurationMs);
    LimitRingType(job);
    return std::max(0, job.EndMs - job.StartMs);
}

int32_t TRingOptionsState::SizeHintKB(int32_t DurationMs) const {
    return RingSizeHintKB(JobOptions(0, DurationMs));
}

void TRingOptionsState::ChooseType(TRingType NewType) {
    TRingJobOptions job = JobOptions(0, 0);
    ApplyRingType(NewType, job);
    Type = NewType;
    if (job.FadeOutMs > 0) {
        FadeOutOn = true;
        FadeOutText = std::to_string(job.FadeOutMs);
    }
    if (job.NormalizeLufs) Normalize = true;
    if (NewType == TRingType::Alarm) {
        Repeats = job.Repeats;
        Seamless = job.SeamlessMs > 0;
        // The last pass fades out whole, as the type has it, until a length is given.
        FadeOutOn = false;
    }
}

int32_t TRingOptionsState::EstimateKB(int32_t DurationMs, const TAudioInfo& Info) const {
    const int32_t ms = RingMs(DurationMs);
    if (Format == TRingFormat::WAV) return EstimateWavKB(ms, Info, Channels == 1);
    TRingJobOptions job = JobOptions(0, DurationMs);
    if (Mp3() && job.MaxKB <= 0) return celdomo::EstimateKB(ms, BitrateKbps, false);
    TRingFit fit;
    if (!FitRingOptions(job, Info, fit)) {
        // Nothing fits the target: the size at the lowest rate tells by how much.
        job.BitrateKbps = RingRateRange(job.Format).MinKbps;
        job.Quality = TRingJobOptions::kNoQuality;
    }
    const int64_t bytes = EstimateJobBytes(job, Info);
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
    add(FadeShapeName(O.FadeInShape));
    add(FadeShapeName(O.FadeOutShape));
    add(O.Seamless ? "s" : "-");
    add(RingTypeName(O.Type));
    add(std::to_string(O.Repeats));
    return key;
}

}  // namespace celdomo
