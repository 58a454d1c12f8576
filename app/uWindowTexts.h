#pragma once
// The main window's texts and the rules that make them, apart from the window so its companion
// units and the tests use them without it.
#include <QString>
#include <QStringList>
#include <cstdint>

#include "ring/uRingJob.h"

namespace celdomo {

// Time text from whole seconds: empty when negative; "m:ss" short, "mm:ss" long (three minute
// digits from 100 minutes on).
QString SecondsToText(int32_t Seconds, bool Long);
// The two halves of a section time: whole minutes "mm", seconds and truncated tenths "ss.t".
QString MinutesText(int32_t Ms);
QString TenthsText(int32_t Ms);
// Whether a dropped file's extension is one the open dialog lists (a substring test on the
// upper-cased pattern).
bool AcceptDroppedFile(const QString& FileName);
// The gain bar's label for its position: "(原始)" at 0, else the factor applied.
QString GainText(int Position);
// The channel word of the song information line: "单" for 1, "双" for 2, else the count.
QString ChannelWord(int32_t Channels);
// The formats the window offers, in the order of its format list, and each one's name there.
inline constexpr TRingFormat kWindowFormats[] = {TRingFormat::MP3, TRingFormat::WAV,
                                                 TRingFormat::M4R, TRingFormat::M4A,
                                                 TRingFormat::Ogg, TRingFormat::Opus};
const char* WindowFormatName(TRingFormat Format);
// The save dialog's filter for a ring of Format: "MP3音乐文件(*.mp3)|*.mp3".
QString RingFileFilter(TRingFormat Format);
// The presets in the order of the preset list.
inline constexpr TRingPreset kWindowPresets[] = {TRingPreset::Custom, TRingPreset::IPhone,
                                                 TRingPreset::Android, TRingPreset::Small};
// A size for the hints: "1.0M" from 1024 KB on, else "100KB".
QString SizeText(int32_t KB);
// The fade shapes and ring types in the order of their lists, and each one's name there.
inline constexpr TFadeShape kWindowFadeShapes[] = {TFadeShape::Linear, TFadeShape::Log,
                                                   TFadeShape::Exp, TFadeShape::SCurve,
                                                   TFadeShape::EqualPower};
inline constexpr const char* kWindowFadeShapeNames[] = {"线性", "对数", "指数", "S形", "等功率"};
inline constexpr TRingType kWindowRingTypes[] = {TRingType::Ringtone, TRingType::Notification,
                                                 TRingType::Alarm};
inline constexpr const char* kWindowRingTypeNames[] = {"铃声", "通知音", "闹钟"};
// The font family list of the program's texts: "SimSun", then an installed CJK font.
QStringList MainFontFamilies();

}  // namespace celdomo
