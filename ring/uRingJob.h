#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decoders/uDecoderModule.h"
#include "decoders/uPlayerDef.h"
#include "ring/uEncoderModule.h"
#include "ring/uRingShape.h"
#include "ring/uRingType.h"

namespace celdomo {

class TDecoderSet;
class TRingMaker;

// The kinds of ring file. A new kind adds a value here, a row to kRingFormats and a case to
// CreateRingEncoder; every caller of StartRingJob then offers it.
enum class TRingFormat { WAV, MP3, M4R, M4A, Ogg, Opus };

struct TRingFormatName {
    const char* Extension;  // lower case, with the dot
    TRingFormat Format;
};

inline constexpr TRingFormatName kRingFormats[] = {
    {".wav", TRingFormat::WAV}, {".mp3", TRingFormat::MP3}, {".m4r", TRingFormat::M4R},
    {".m4a", TRingFormat::M4A}, {".ogg", TRingFormat::Ogg}, {".opus", TRingFormat::Opus},
};

// The format a ring file's extension names (case does not matter); none for other names.
std::optional<TRingFormat> RingFormatOfFile(const std::string& FileName);
// The extension of a format, with the dot (".wav").
const char* RingFormatExtension(TRingFormat Format);
// Every extension of kRingFormats, for messages: ".wav, .mp3".
std::string RingFormatExtensions();

// The tag block rings of a format carry (None for WAV).
TTagFormat RingTagFormat(TRingFormat Format);

// Ready-made settings for a kind of phone; Custom leaves the options as they are.
enum class TRingPreset { Custom, IPhone, Android, Small };

// The loudness "normalise" aims at by default, and the highest true peak of a ring it makes.
inline constexpr double kDefaultRingLufs = -14.0;
inline constexpr double kRingPeakDbtp = -1.0;

// The longest section an iPhone takes as a ring.
inline constexpr int32_t kIPhoneMaxMs = 40000;
// The size the Small preset keeps a ring within.
inline constexpr int32_t kSmallMaxKB = 1024;

// Everything one ring job needs besides the song and the output file. A plain value: the
// window and ringcut fill it from their own controls or arguments.
struct TRingJobOptions {
    int32_t StartMs = 0;  // the section [StartMs, EndMs) of the song
    int32_t EndMs = 0;
    int32_t FadeInMs = 0;  // 0: none
    int32_t FadeOutMs = 0;
    int32_t Gain = 10000;  // in units of 1/10000: 10000 unchanged, 20000 doubled
    int32_t Channels = 2;  // 1 mixes a stereo song down
    TRingFormat Format = TRingFormat::WAV;
    // MP3: one of the rates of the bit-rate table (32 ... 320); others give 128. AAC (M4R,
    // M4A): 64 ... 256, Opus 32 ... 256, others are brought into that range. Ogg: the
    // nominal rate, when no Quality is set.
    int32_t BitrateKbps = 128;
    // Ogg only: quality -1 ... 10 (as oggenc's -q); below -1 (kNoQuality): by BitrateKbps.
    static constexpr double kNoQuality = -2;
    double Quality = kNoQuality;
    TRingPreset Preset = TRingPreset::Custom;
    // A ring of more KB (1024 bytes) fails, leaving no file; FitRingOptions picks the bit rate
    // that keeps it within. 0: no target.
    int32_t MaxKB = 0;
    // Brings the ring's integrated loudness to this many LUFS (EBU R128, measured over the
    // section first) with a true-peak limit of kRingPeakDbtp; Gain applies on top, before the
    // limiter. None: the section's own loudness (times Gain).
    std::optional<double> NormalizeLufs;
    // Title and artist written into the ring (not WAV). The StartRingJob that opens the song
    // itself fills empty ones from it (SongTags); callers with an opened decoder fill them.
    TRingTags Tags;
    // The curve of each fade (TFadeShape: linear unless chosen).
    TFadeShape FadeInShape = TFadeShape::Linear;
    TFadeShape FadeOutShape = TFadeShape::Linear;
    // The last SeamlessMs of the ring crossfaded into the song before the section, so a phone
    // playing it again and again has no step at the join. 0: none.
    int32_t SeamlessMs = 0;
    // What the ring is for (ApplyRingType sets the type's defaults, LimitRingType holds its
    // limits); an alarm plays its section Repeats times (1 ... kAlarmMaxRepeats).
    TRingType Type = TRingType::Ringtone;
    int32_t Repeats = 1;
};

// The preset a name gives ("iphone", "android", "small", "custom"; case does not matter).
std::optional<TRingPreset> RingPresetOfName(const std::string& Name);
// Sets Options for Preset: iPhone M4R AAC 256 kbit/s (and its 40 s limit, see
// FitRingOptions), Android Ogg quality 5, Small MP3 within kSmallMaxKB. Custom changes nothing.
void ApplyRingPreset(TRingPreset Preset, TRingJobOptions& Options);

// What FitRingOptions did: texts for the user about changed settings, or why it failed.
struct TRingFit {
    std::vector<std::string> Notices;
    std::string Error;
};
// Fits Options to the song: the type's and the phone's limits (LimitRingType: an iPhone
// section longer than kIPhoneMaxMs is shortened to it, with a notice), and with a size target the
// highest bit rate of the format whose estimate (with its tolerance) keeps the ring within MaxKB is
// chosen (Ogg then goes by bit rate). False with Fit.Error when no rate of the format fits.
bool FitRingOptions(TRingJobOptions& Options, const TAudioInfo& Song, TRingFit& Fit);

// How far below kRingPeakDbtp the limiter keeps a normalised ring of Format, so that the
// codec's reconstruction (which overshoots the peaks it was given) stays within it.
double CodecPeakRoomDb(TRingFormat Format);

// A fresh encoder for the options' format, configured from them.
std::unique_ptr<TEncoderModule> CreateRingEncoder(const TRingJobOptions& Options);

// Prepares Maker with a fresh decoder of the family opened on Song and an encoder from
// Options, and starts the job writing OutFile. Returns what TRingMaker::Convert returns: True
// when the job runs (OnFinish or OnError follow), False when there is nothing to convert or
// it could not start (then OnError was raised).
bool StartRingJob(TRingMaker& Maker, const std::string& Song, TDecoderType DecoderType,
                  const TRingJobOptions& Options, const std::string& OutFile);
// The same with a decoder already opened on the song and not read from since (the one the
// decoder choice opened), so the song is not opened and indexed a second time. A null
// Decoder finds nothing to convert.
bool StartRingJob(TRingMaker& Maker, std::unique_ptr<TDecoderModule> Decoder,
                  const TRingJobOptions& Options, const std::string& OutFile);
// The same with the decoder that ChooseDecoder opened in Decoders for the family Chosen; it
// leaves the set and belongs to the job.
bool StartRingJob(TRingMaker& Maker, TDecoderSet& Decoders, TDecoderType Chosen,
                  const TRingJobOptions& Options, const std::string& OutFile);

}  // namespace celdomo
