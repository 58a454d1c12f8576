#pragma once
// The kinds of sound a phone plays, and what each makes of a ring job: a ringtone as the
// section stands, a short loud notification, an alarm that repeats its section and fades out
// at the end.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace celdomo {

struct TRingJobOptions;
struct TRingShape;

enum class TRingType { Ringtone, Notification, Alarm };

// ringcut's names "ringtone", "notification", "alarm" (case does not matter).
std::optional<TRingType> RingTypeOfName(const std::string& Name);
const char* RingTypeName(TRingType Type);

// A notification: 3 s unless the section is given, at most 5 s and 100 KB, a short fade-out
// and the loudness of every other ring (neither timid nor deafening).
inline constexpr int32_t kNotificationDefaultMs = 3000;
inline constexpr int32_t kNotificationMaxMs = 5000;
inline constexpr int32_t kNotificationMaxKB = 100;
inline constexpr int32_t kNotificationFadeOutMs = 300;
// An alarm: the section 3 times in a row (1 ... 20), the last pass fading out over the fade-out
// (the whole last pass unless it is given), the passes joined seamlessly.
inline constexpr int32_t kAlarmDefaultRepeats = 3;
inline constexpr int32_t kAlarmMaxRepeats = 20;
// An iPhone ring shorter than this is an alert tone (texts, mail, reminders).
inline constexpr int32_t kAlertToneMaxMs = 10000;
// The size a ringtone is best kept within; the hint of the other types follows from it.
inline constexpr int32_t kRingtoneHintKB = 1024;

// Sets Options for Type as its defaults, the way ApplyRingPreset does for a preset (the
// caller's own settings given after it win, within the type's limits): a notification gets
// its fade-out, the size limit and normalisation to kDefaultRingLufs; an alarm its repeats and
// the seamless join. The section is the caller's: kNotificationDefaultMs long when the user
// gave no end, and an alarm fades out over its whole last pass unless told otherwise.
void ApplyRingType(TRingType Type, TRingJobOptions& Options);
// Holds Options within the type's limits and the phone's: a notification's section to
// kNotificationMaxMs and its size target to kNotificationMaxKB, an alarm's repeats to
// 1 ... kAlarmMaxRepeats, an iPhone ring to kIPhoneMaxMs in all. Each change adds a text for
// the user to Notices; True when something changed.
bool LimitRingType(TRingJobOptions& Options, std::vector<std::string>* Notices = nullptr);

// The length of the ring of Options in ms: the section (as LimitRingType leaves it) times its
// passes.
int32_t RingLengthMs(const TRingJobOptions& Options);
// The size in KB the window suggests the ring of Options stays within: 1 MB for a ringtone,
// as much for every pass of an alarm, 100 KB for a notification.
int32_t RingSizeHintKB(const TRingJobOptions& Options);
// An iPhone ring (M4R) of less than kAlertToneMaxMs, or any iPhone notification: the phone
// offers it among its alert tones. The file stays an .m4r ring with the same tags; what
// changes is where it goes (RingPhoneFolder) and how it is announced.
bool IsAlertTone(const TRingJobOptions& Options);
// The folder of a phone's memory card for the ring: "Ringtones", "Notifications" (alert tones
// too) or "Alarms".
const char* RingPhoneFolder(const TRingJobOptions& Options);

// What the ring maker does for Options (the section within the limits, the fades, gain,
// normalisation with the ring job's peak ceiling for the format, the join and the passes).
TRingShape RingShapeOf(const TRingJobOptions& Options);

}  // namespace celdomo
