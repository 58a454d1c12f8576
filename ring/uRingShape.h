#pragma once
// What a ring does to its section of a song, and where that lands in the song's bytes: the one
// place the ring maker, its encoders and the preview take their counts from, so the preview
// cannot drift from the ring.
#include <cstdint>
#include <optional>
#include <string>

#include "decoders/uDecoderModule.h"

namespace celdomo {

// How a fade's amplitude runs from silence to full; a fade-out runs the same curve backwards
// in time. Linear is what every ring had before the others came.
enum class TFadeShape { Linear, Log, Exp, SCurve, EqualPower };

// ringcut's names: "linear", "log", "exp", "scurve", "equal-power" (case does not matter).
std::optional<TFadeShape> FadeShapeOfName(const std::string& Name);
const char* FadeShapeName(TFadeShape Shape);
// Every name, for messages: "linear, log, exp, scurve, equal-power".
std::string FadeShapeNames();

// The amplitude of a fade at X (0: the silent end, 1: full), X limited to 0..1:
//   Linear     X
//   Log        ln(1 + 99 X) / ln(100)    (rises fast, then slowly: the inverse of Exp)
//   Exp        (100^X - 1) / 99          (rises slowly, then fast)
//   SCurve     (1 - cos(pi X)) / 2       (raised cosine)
//   EqualPower sin(pi X / 2)             (with a cosine fade-out the power stays constant)
double FadeCurve(TFadeShape Shape, double X);
// The gain in 1/10000 of a frame Done bytes into a fade of Total bytes (a fade-out counts Done
// from its silent end): Trunc(FadeCurve(Done / Total) * 10000), limited to 0..10000. For
// Linear that is Trunc(Done / Total * 10000).
int32_t FadeFrameGain(TFadeShape Shape, double Done, int32_t Total);

// The crossfade of a seamless loop when its length is not given. A join crossfades at most
// half the section, and no more than the song holds before the section's start.
inline constexpr int32_t kDefaultSeamlessMs = 50;

// What a ring does to its section of the song: the ring maker's options for one job.
struct TRingShape {
    int32_t StartMs = 0;  // the section [StartMs, EndMs) of the song
    int32_t EndMs = 0;
    int32_t FadeInMs = 0;  // 0: none
    int32_t FadeOutMs = 0;
    int32_t Gain = 10000;  // 1/10000 units
    int32_t Channels = 2;  // 1 mixes a stereo song down
    // Brought to this loudness (LUFS) with peaks held at CeilingDbtp; none plays with Gain.
    std::optional<double> NormalizeLufs;
    double CeilingDbtp = -1.0;
    TFadeShape FadeInShape = TFadeShape::Linear;
    TFadeShape FadeOutShape = TFadeShape::Linear;
    // The last SeamlessMs of each pass crossfaded (equal power) with the song just before the
    // section, so the end flows into the start when the phone plays it again. 0: none.
    int32_t SeamlessMs = 0;
    // The section this many times in a row (an alarm); the fade-in opens the first pass, the
    // fade-out closes the last.
    int32_t Repeats = 1;

    bool operator==(const TRingShape&) const = default;
};

// Where a ring of Shape lies in a song of Info's format, in source bytes: the counts the ring
// maker's job and its encoder work with.
struct TRingSection {
    // One pass: the section's length rounded to nearest whole bytes, then up to a whole frame
    // and one frame more.
    int32_t PassBytes = 0;
    int32_t Repeats = 1;
    int32_t TotalBytes = 0;  // PassBytes * Repeats (0: nothing to convert)
    // The fades as the job applies them: each at most one pass; on a single pass both become
    // half the section when together they do not fit.
    int32_t FadeInMs = 0;
    int32_t FadeOutMs = 0;
    int32_t FadeInBytes = 0;
    int32_t FadeOutBytes = 0;  // whole frames
    // The crossfade at the end of each pass, whole frames (0: none), and where the decoder is
    // sought for a pass: the section's start, or JoinBytes before it.
    int32_t JoinBytes = 0;
    double SeekPercent = 0;
    // The song frame the ring begins with, where a seek to the sample lands (SeekToSample;
    // decoders that cannot seek so land near it).
    int64_t StartFrame = 0;
};
// SongFrames: the song's exact length in frames when its decoder knows it (FrameCount), so
// that a section running to the song's end ends at its last frame; -1 otherwise.
TRingSection RingSection(const TAudioInfo& Info, const TRingShape& Shape, int64_t SongFrames = -1);

// Source bytes of a fade of Ms: Trunc(SampleRate * (Bits div 8) * Channels / 1000 * Ms), the
// first product in integers; a fade-out in whole frames, as its chunk begins on a frame.
int32_t FadeInBytes(const TAudioInfo& Info, int32_t Ms);
int32_t FadeOutBytes(const TAudioInfo& Info, int32_t Ms);

// The frame a seek to Percent of a song of DurationMs lands on: Trunc(DurationMs * Percent /
// 1000 * SampleRate), as the WAV decoder places it (other decoders land near it).
int64_t SeekFrame(double Percent, int32_t DurationMs, int32_t SampleRate);

// Working value of sample Index of interleaved PCM (8-bit: byte - 128) and back, held within
// the sample width (32-bit: within -2147483647..2147483647).
int64_t LoadRingSample(const uint8_t* Data, int32_t Bits, size_t Index);
void StoreRingSample(uint8_t* Data, int32_t Bits, size_t Index, int64_t Value);

// Crossfades the pass ends within Data, Bytes (whole frames) of the ring from ring offset
// Offset (a whole frame) on, with PreRoll (Section.JoinBytes of the song before the section):
// frame k of the last N frames of a pass becomes cos(a) * itself + sin(a) * PreRoll frame k,
// a = pi/2 * (k + 1) / N, rounded and held within the sample width. Its last frame is thus the
// song's frame just before the section, which the next pass begins after.
void MixJoin(uint8_t* Data, int32_t Bytes, int64_t Offset, const TRingSection& Section,
             const uint8_t* PreRoll, const TAudioInfo& Info);

}  // namespace celdomo
