/*
 * Turns a ring's settings into byte counts in the source song, and supplies the sample arithmetic
 * that goes with them. RingSection does the planning: it converts milliseconds to bytes, keeps a
 * pass on frame boundaries and within 32 bits, and decides whether the passes get a crossfade.
 * MixJoin later carries that crossfade out from the section so planned. The fade functions turn a
 * position into a gain, and shape names are looked up in one table. No state is kept between
 * calls.
 */
#include "ring/uRingShape.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/uGlobalFunc.h"
#include "ring/uSampleOps.h"

namespace celdomo {
namespace {

struct TFadeShapeName {
    const char* Name;
    TFadeShape Shape;
};
// The order counts: FadeShapeNames lists the entries as they stand, and FadeShapeName falls back
// to the first. Names must be lower case, as FadeShapeOfName lowers its input before an exact
// comparison.
constexpr TFadeShapeName kFadeShapes[] = {{"linear", TFadeShape::Linear},
                                          {"log", TFadeShape::Log},
                                          {"exp", TFadeShape::Exp},
                                          {"scurve", TFadeShape::SCurve},
                                          {"equal-power", TFadeShape::EqualPower}};

// 16-bit stereo gives 2 * 2 = 4. No channels or fewer than 8 bits give 0, so code that divides by
// this checks it first.
int64_t FrameBytes(const TAudioInfo& Info) {
    return static_cast<int64_t>(Info.BitsPerSample / 8) * Info.Channels;
}

bool KnownWidth(int32_t Bits) { return Bits == 8 || Bits == 16 || Bits == 24 || Bits == 32; }

}  // namespace

std::optional<TFadeShape> FadeShapeOfName(const std::string& Name) {
    std::string lower = Name;
    // std::tolower is undefined for negative values other than EOF, which bytes beyond ASCII are
    // where char is signed; hence the cast.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const TFadeShapeName& f : kFadeShapes) {
        if (lower == f.Name) return f.Shape;
    }
    return {};
}

const char* FadeShapeName(TFadeShape Shape) {
    for (const TFadeShapeName& f : kFadeShapes) {
        if (f.Shape == Shape) return f.Name;
    }
    return kFadeShapes[0].Name;
}

std::string FadeShapeNames() {
    std::string names;
    for (const TFadeShapeName& f : kFadeShapes)
        names += (names.empty() ? "" : ", ") + std::string(f.Name);
    return names;
}

// At X = 0.5 Log gives ln(50.5) / ln(100) = 0.85, Exp 9 / 99 = 0.09, SCurve 0.5 and EqualPower
// 0.71. The first test is a negation so that NaN also yields 0.
double FadeCurve(TFadeShape Shape, double X) {
    // The ends exactly, so a fade starts from silence and ends at full gain whatever the
    // rounding inside the functions.
    if (!(X > 0.0)) return 0.0;
    if (X >= 1.0) return 1.0;
    constexpr double kPi = std::numbers::pi;
    switch (Shape) {
        case TFadeShape::Linear:
            return X;
        case TFadeShape::Log:
            return std::log1p(99.0 * X) / std::log(100.0);
        case TFadeShape::Exp:
            return std::expm1(X * std::log(100.0)) / 99.0;
        case TFadeShape::SCurve:
            return (1.0 - std::cos(kPi * X)) / 2.0;
        case TFadeShape::EqualPower:
            return std::sin(kPi * X / 2.0);
    }
    return X;
}

int32_t FadeFrameGain(TFadeShape Shape, double Done, int32_t Total) {
    // Linear keeps its own expression: the same quotient, truncated, as rings always had.
    const double g = Shape == TFadeShape::Linear
                         ? std::trunc(Done / Total * 10000.0)
                         : std::trunc(FadeCurve(Shape, Done / Total) * 10000.0);
    return static_cast<int32_t>(std::clamp(g, 0.0, 10000.0));
}

// 44100 Hz 16-bit stereo is 176400 bytes a second, so 3 ms is 529.2, cut to 529: not a whole
// frame. The product is a double, so a huge fade saturates at INT32_MAX instead of overflowing.
int32_t FadeInBytes(const TAudioInfo& Info, int32_t Ms) {
    if (Ms <= 0) return 0;
    const int64_t perSecond = FrameBytes(Info) * Info.SampleRate;
    const double bytes = std::trunc(static_cast<double>(perSecond) / 1000.0 * Ms);
    return static_cast<int32_t>(std::clamp(bytes, 0.0, static_cast<double>(INT32_MAX)));
}

int32_t FadeOutBytes(const TAudioInfo& Info, int32_t Ms) {
    int32_t bytes = FadeInBytes(Info, Ms);
    if (const int64_t align = FrameBytes(Info); align > 0) {
        // Rounds down: 529 bytes with 4-byte frames become 528.
        bytes -= static_cast<int32_t>(bytes % align);
    }
    return bytes;
}

int64_t SeekFrame(double Percent, int32_t DurationMs, int32_t SampleRate) {
    return FrameOfPercent(Percent, DurationMs, SampleRate);
}

TRingSection RingSection(const TAudioInfo& Info, const TRingShape& Shape, int64_t SongFrames) {
    TRingSection section;
    section.Repeats = std::max(1, Shape.Repeats);
    const int64_t align = FrameBytes(Info);
    const int64_t byteRate = static_cast<int64_t>(Info.SampleRate) * align;
    const int64_t length = static_cast<int64_t>(Shape.EndMs) - Shape.StartMs;
    const int32_t duration = Info.Duration;
    // Despite its name this is a fraction: a start at 30 s of a 120 s song gives 0.25.
    section.SeekPercent = duration > 0 ? static_cast<double>(Shape.StartMs) / duration : 0.0;
    section.StartFrame = SeekFrame(section.SeekPercent, duration, Info.SampleRate);
    // From here on an early return leaves PassBytes and TotalBytes at 0, while the seek point and
    // start frame are already valid.
    if (align <= 0 || byteRate <= 0 || length <= 0) return section;
    // One second of 44100 Hz 16-bit stereo is 176400 bytes here and (44100 + 1) * 4 = 176404 after
    // the rounding below.
    int64_t pass = Round(static_cast<double>(length * byteRate) / 1000.0);
    if (pass <= 0) return section;
    // Whole frames, always upwards and by at least one frame.
    pass = (pass / align + 1) * align;
    // A section that runs to the song's end ends at its last frame, not at the last whole ms.
    if (SongFrames > section.StartFrame && Shape.EndMs == duration) {
        // Replaces the rounded count, whose extra frame would lie beyond the song.
        pass = (SongFrames - section.StartFrame) * align;
    }
    // Keeps pass * Repeats within int32_t and on a frame boundary. Three passes of 4-byte frames
    // allow 715827880 bytes each, 2147483640 together. A very large Repeats brings this to 0,
    // which the check after it catches.
    const int64_t longest = INT32_MAX / section.Repeats / align * align;
    if (pass > longest) pass = longest;
    if (pass <= 0) return section;
    section.PassBytes = static_cast<int32_t>(pass);
    section.TotalBytes = static_cast<int32_t>(pass * section.Repeats);

    int64_t fadeIn = Shape.FadeInMs;
    int64_t fadeOut = Shape.FadeOutMs;
    if (section.Repeats == 1) {
        if (length < fadeIn + fadeOut) {
            // Uneven fades lose their proportion: 1000 ms in and 10000 ms out on a 10000 ms
            // section become 5000 ms each.
            fadeIn = length / 2;
            fadeOut = fadeIn;
        }
    } else {
        // The fade-in opens the first pass and the fade-out closes the last: each fits one.
        fadeIn = std::min(fadeIn, length);
        fadeOut = std::min(fadeOut, length);
    }
    section.FadeInMs = static_cast<int32_t>(fadeIn);
    section.FadeOutMs = static_cast<int32_t>(fadeOut);
    section.FadeInBytes = FadeInBytes(Info, section.FadeInMs);
    section.FadeOutBytes = FadeOutBytes(Info, section.FadeOutMs);

    if (Shape.SeamlessMs > 0 && duration > 0) {
        // A section starting at 30 ms cuts a 50 ms join to 30; one starting at 0 has nothing
        // before it and gets no join.
        const int64_t joinMs = std::min<int64_t>({Shape.SeamlessMs, Shape.StartMs, length / 2});
        if (joinMs > 0) {
            // The frames between where a seek to the earlier point lands and the section's
            // start: read right before the section, they are the song's own sound leading
            // into it.
            const double percent = static_cast<double>(Shape.StartMs - joinMs) / duration;
            // Taken from two landing points rather than from joinMs, because seeks truncate to a
            // frame and the lead-in must end exactly at StartFrame.
            const int64_t frames =
                section.StartFrame - SeekFrame(percent, duration, Info.SampleRate);
            if (frames > 0 && frames * align <= pass / 2) {
                // JoinBytes and SeekPercent must change together: a pass reads JoinBytes from the
                // seek point before its first section byte, so one without the other would shift
                // the section.
                section.JoinBytes = static_cast<int32_t>(frames * align);
                section.SeekPercent = percent;
            }
        }
    }
    return section;
}

int64_t LoadRingSample(const uint8_t* Data, int32_t Bits, size_t Index) {
    switch (Bits) {
        case 8:
            return Data[Index] - 128;
        case 16: {
            int16_t v;
            std::memcpy(&v, Data + 2 * Index, 2);
            return v;
        }
        case 24:
            return ReadSample24(Data + 3 * Index);
        // Any width but 8, 16 and 24 is read as 32-bit, so MixJoin checks KnownWidth before it
        // loads anything.
        default: {
            int32_t v;
            std::memcpy(&v, Data + 4 * Index, 4);
            return v;
        }
    }
}

void StoreRingSample(uint8_t* Data, int32_t Bits, size_t Index, int64_t Value) {
    switch (Bits) {
        case 8:
            // Clamped before narrowing: 200 becomes 127 and is stored as 255, where a bare cast
            // would wrap to 72.
            Data[Index] = static_cast<uint8_t>(std::clamp<int64_t>(Value, -128, 127) + 128);
            break;
        case 16: {
            const auto v = static_cast<int16_t>(std::clamp<int64_t>(Value, -32768, 32767));
            std::memcpy(Data + 2 * Index, &v, 2);
            break;
        }
        case 24:
            WriteSample24(Data + 3 * Index,
                          static_cast<int32_t>(std::clamp<int64_t>(Value, -8388608, 8388607)));
            break;
        default: {
            const int32_t v = ClampSample32(Value);
            std::memcpy(Data + 4 * Index, &v, 4);
            break;
        }
    }
}

// Positions come from the ring offset, not from the start of Data, so the result is the same
// however the ring is cut into chunks. Data may begin inside a join or span several passes.
void MixJoin(uint8_t* Data, int32_t Bytes, int64_t Offset, const TRingSection& Section,
             const uint8_t* PreRoll, const TAudioInfo& Info) {
    const int32_t bits = Info.BitsPerSample;
    const int64_t align = FrameBytes(Info);
    if (Section.JoinBytes <= 0 || Section.PassBytes <= 0 || PreRoll == nullptr || align <= 0 ||
        !KnownWidth(bits)) {
        return;
    }
    const int64_t joinFrames = Section.JoinBytes / align;
    const int64_t joinFrom = Section.PassBytes - Section.JoinBytes;  // offset in a pass
    const int64_t frames = Bytes / align;
    const auto channels = static_cast<size_t>(Info.Channels);
    for (int64_t f = 0; f < frames;) {
        const int64_t inPass = (Offset + f * align) % Section.PassBytes;
        if (inPass < joinFrom) {
            // Jumps to the first join frame, rounding up: with 400-byte passes, a 40-byte join and
            // 4-byte frames, offset 0 skips 360 / 4 = 90 frames.
            f += std::max<int64_t>(1, (joinFrom - inPass + align - 1) / align);
            continue;
        }
        const int64_t k = (inPass - joinFrom) / align;
        // Ten join frames run from 9 to 90 degrees in steps of 9. The squares of both weights add
        // up to 1, which holds the power steady for unrelated sounds.
        const double angle = std::numbers::pi / 2.0 * static_cast<double>(k + 1) / joinFrames;
        const double keep = std::cos(angle);
        const double take = std::sin(angle);
        for (size_t c = 0; c < channels; ++c) {
            const size_t at = static_cast<size_t>(f) * channels + c;
            const size_t from = static_cast<size_t>(k) * channels + c;
            const double v = keep * static_cast<double>(LoadRingSample(Data, bits, at)) +
                             take * static_cast<double>(LoadRingSample(PreRoll, bits, from));
            // Two full-scale samples at 45 degrees add up to 1.41 times full scale, so the clamp
            // in StoreRingSample is needed here.
            StoreRingSample(Data, bits, at, std::llrint(v));
        }
        ++f;
    }
}

}  // namespace celdomo
