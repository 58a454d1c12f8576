/*
 * Gives a job the defaults and limits of its ring type, and derives length, size hint, phone
 * folder and shape from the result. ApplyRingType writes the defaults; LimitRingType cuts the
 * options to what the type and preset allow. RingLengthMs and RingShapeOf run LimitRingType on a
 * copy, so they answer for the limited ring and leave the caller's options alone.
 */
#include "ring/uRingType.h"

#include <algorithm>
#include <cctype>

#include "ring/uRingJob.h"
#include "ring/uRingShape.h"

namespace celdomo {
namespace {

struct TRingTypeName {
    const char* Name;
    TRingType Type;
};
// The first entry is also the name RingTypeName gives for an unlisted value.
constexpr TRingTypeName kRingTypes[] = {{"ringtone", TRingType::Ringtone},
                                        {"notification", TRingType::Notification},
                                        {"alarm", TRingType::Alarm}};

// Repeats counts for alarms only; other types play once whatever it holds.
int32_t Passes(const TRingJobOptions& Options) {
    return Options.Type == TRingType::Alarm ? std::clamp(Options.Repeats, 1, kAlarmMaxRepeats) : 1;
}

}  // namespace

std::optional<TRingType> RingTypeOfName(const std::string& Name) {
    std::string lower = Name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const TRingTypeName& t : kRingTypes) {
        if (lower == t.Name) return t.Type;
    }
    return {};
}

const char* RingTypeName(TRingType Type) {
    for (const TRingTypeName& t : kRingTypes) {
        if (t.Type == Type) return t.Name;
    }
    return kRingTypes[0].Name;
}

// Overwrites the fields it names, so a caller's own choices for them must be set afterwards.
// Fields a case does not name keep their value: Alarm, for one, leaves FadeOutMs alone.
void ApplyRingType(TRingType Type, TRingJobOptions& Options) {
    Options.Type = Type;
    switch (Type) {
        case TRingType::Notification:
            Options.FadeOutMs = kNotificationFadeOutMs;
            Options.MaxKB = kNotificationMaxKB;
            Options.NormalizeLufs = kDefaultRingLufs;
            Options.Repeats = 1;
            break;
        case TRingType::Alarm:
            Options.Repeats = kAlarmDefaultRepeats;
            Options.SeamlessMs = kDefaultSeamlessMs;
            break;
        case TRingType::Ringtone:
            Options.Repeats = 1;
            break;
    }
}

// The order matters: the type's limits come first, because the iPhone check needs the shortened
// section and the corrected number of passes. Notices may be null; the return value reports a
// change either way.
bool LimitRingType(TRingJobOptions& Options, std::vector<std::string>* Notices) {
    bool changed = false;
    auto note = [&](const std::string& Text) {
        changed = true;
        if (Notices != nullptr) Notices->push_back(Text);
    };
    const int32_t length = Options.EndMs - Options.StartMs;
    if (Options.Type == TRingType::Notification) {
        if (length > kNotificationMaxMs) {
            Options.EndMs = Options.StartMs + kNotificationMaxMs;
            note("the section was shortened to " + std::to_string(kNotificationMaxMs / 1000) +
                 " s: a notification is at most that long");
        }
        // A MaxKB of zero or less also gets the cap; a smaller positive one stays.
        if (Options.MaxKB <= 0 || Options.MaxKB > kNotificationMaxKB) {
            Options.MaxKB = kNotificationMaxKB;
            note("a notification is kept within " + std::to_string(kNotificationMaxKB) + " KB");
        }
    }
    if (Options.Type == TRingType::Alarm && Options.Repeats != Passes(Options)) {
        Options.Repeats = Passes(Options);
        note("the alarm plays its section " + std::to_string(Options.Repeats) + " times");
    }
    const int32_t passes = Passes(Options);
    if (Options.Preset == TRingPreset::IPhone &&
        static_cast<int64_t>(Options.EndMs - Options.StartMs) * passes > kIPhoneMaxMs) {
        // The limit is shared among the passes, rounded down so that their sum never exceeds it: a
        // limit of 40000 ms over 3 passes would leave 13333 each, 39999 together.
        Options.EndMs = Options.StartMs + kIPhoneMaxMs / passes;
        note(passes == 1 ? "the section was shortened to " + std::to_string(kIPhoneMaxMs / 1000) +
                               " s: an iPhone takes rings of at most that length"
                         : "the section was shortened to " +
                               std::to_string((Options.EndMs - Options.StartMs) / 1000.0) +
                               " s: an iPhone takes rings of at most " +
                               std::to_string(kIPhoneMaxMs / 1000) + " s, all passes together");
    }
    return changed;
}

int32_t RingLengthMs(const TRingJobOptions& Options) {
    TRingJobOptions limited = Options;
    LimitRingType(limited);
    // Multiplied in 64 bits and then clamped, so a section that ends before it starts counts as 0.
    const int64_t ms = static_cast<int64_t>(limited.EndMs - limited.StartMs) * Passes(limited);
    return static_cast<int32_t>(std::clamp<int64_t>(ms, 0, INT32_MAX));
}

int32_t RingSizeHintKB(const TRingJobOptions& Options) {
    if (Options.Type == TRingType::Notification) return kNotificationMaxKB;
    return kRingtoneHintKB * Passes(Options);
}

bool IsAlertTone(const TRingJobOptions& Options) {
    if (Options.Format != TRingFormat::M4R) return false;
    // The length covers all passes: a 10 s alarm section played three times is compared as 30 s,
    // if no limit shortens it.
    return Options.Type == TRingType::Notification || RingLengthMs(Options) < kAlertToneMaxMs;
}

const char* RingPhoneFolder(const TRingJobOptions& Options) {
    // Tested before the alarm case, so an M4R alarm short enough to be an alert tone goes to
    // Notifications, not Alarms.
    if (Options.Type == TRingType::Notification || IsAlertTone(Options)) return "Notifications";
    if (Options.Type == TRingType::Alarm) return "Alarms";
    return "Ringtones";
}

TRingShape RingShapeOf(const TRingJobOptions& Options) {
    TRingJobOptions options = Options;
    // Limiting comes before the copying, so the shape holds the shortened section even if the
    // caller never called LimitRingType.
    LimitRingType(options);
    TRingShape shape;
    shape.StartMs = options.StartMs;
    shape.EndMs = options.EndMs;
    shape.FadeInMs = options.FadeInMs;
    shape.FadeOutMs = options.FadeOutMs;
    shape.Gain = options.Gain;
    shape.Channels = options.Channels;
    shape.NormalizeLufs = options.NormalizeLufs;
    // A lossy codec's reconstruction overshoots the peaks it was given: lossy rings are
    // limited with room for that.
    shape.CeilingDbtp = kRingPeakDbtp - CodecPeakRoomDb(options.Format);
    shape.FadeInShape = options.FadeInShape;
    shape.FadeOutShape = options.FadeOutShape;
    shape.SeamlessMs = options.SeamlessMs;
    shape.Repeats = Passes(options);
    return shape;
}

}  // namespace celdomo
