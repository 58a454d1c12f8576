#pragma once
#include <cstdint>
#include <string>

#include "decoders/uDecoderModule.h"
#include "ring/uRingJob.h"
#include "ring/uRingRules.h"

namespace celdomo {

// The ring options as the user set them in the window. The window's controls show this value
// and its handlers change it; a ring job takes its numbers from it.
struct TRingOptionsState {
    TRingFormat Format = TRingFormat::MP3;
    int Quality = 0;  // entry of kRingQualities (MP3 only); -1 none
    // MP3: the quality's rate; WAV: the PCM rate of the song; AAC and Opus: the rate chosen.
    int32_t BitrateKbps = 128;
    double OggQuality = 5;  // Ogg rings are made at a quality
    TRingPreset Preset = TRingPreset::Custom;
    bool Normalize = false;  // brings the ring to kDefaultRingLufs
    int32_t Channels = 2;    // 1 mixes a stereo song down, 2 keeps the song's channels
    bool FadeInOn = false;
    std::string FadeInText = "2000";  // as typed, ms
    bool FadeOutOn = false;
    std::string FadeOutText = "2000";
    bool GainOn = false;
    int GainPosition = 0;  // 0..100 on the gain bar
    // The curve of each fade.
    TFadeShape FadeInShape = TFadeShape::Linear;
    TFadeShape FadeOutShape = TFadeShape::Linear;
    // The end of the ring flows into its start (kDefaultSeamlessMs crossfaded), so a phone
    // repeating it has no click at the join.
    bool Seamless = false;
    // What the ring is for; an alarm plays its section Repeats times, the last pass fading out
    // over the fade-out (its whole length while the fade-out is off).
    TRingType Type = TRingType::Ringtone;
    int32_t Repeats = kAlarmDefaultRepeats;

    bool Mp3() const { return Format == TRingFormat::MP3; }
    // What the ring maker is handed for the section [StartMs, EndMs), before FitRingOptions.
    TRingJobOptions JobOptions(int32_t StartMs, int32_t EndMs) const;
    // The length of the ring a section of DurationMs gives: a notification's at most
    // kNotificationMaxMs, an alarm's every pass, an iPhone's at most kIPhoneMaxMs in all.
    int32_t RingMs(int32_t DurationMs) const;
    // The length of one pass of that ring: the section as the type's and the phone's limits
    // leave it.
    int32_t PassMs(int32_t DurationMs) const;
    // The size in KB the window advises the ring of a section of DurationMs to stay within.
    int32_t SizeHintKB(int32_t DurationMs) const;
    // Chooses Type as the type list does: the type's own settings (ApplyRingType) become the
    // options shown, so the user sees and can change them; a ringtone keeps the others as they
    // are.
    void ChooseType(TRingType NewType);
    // The estimated size in KB of the ring of a section of DurationMs from a song of Info's
    // format, at the rate FitRingOptions picks for a size target.
    int32_t EstimateKB(int32_t DurationMs, const TAudioInfo& Info) const;
};

// Whether two option values make the same ring.
bool operator==(const TRingOptionsState& A, const TRingOptionsState& B);
// The options as one text, a part of the key the last ring made is known by.
std::string OptionsKey(const TRingOptionsState& Options);

}  // namespace celdomo
