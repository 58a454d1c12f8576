#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ring/uRingJob.h"

// ringcut's command line: what each option sets, how the arguments are read, which
// combinations make sense, and the --help text. A new option adds a field here, its reading
// in ReadArguments (a number, a time or a text goes into one of its tables), its checks in
// CheckCombinations and its lines in the help text, which the bash completion reads.
namespace celdomo {

struct TRingcutOptions {
    int32_t StartMs = 0;
    std::optional<int32_t> EndMs;
    int32_t FadeInMs = 0;
    int32_t FadeOutMs = 0;
    int32_t Gain = 10000;
    bool Mono = false;
    int32_t BitrateKbps = 128;
    bool BitrateGiven = false;
    std::optional<double> Quality;
    std::optional<TRingPreset> Preset;
    int32_t MaxKB = 0;
    bool MaxKBGiven = false;
    std::optional<double> NormalizeLufs;
    bool Loudness = false;
    bool Quiet = false;
    bool Info = false;
    int32_t PeakSlices = -1;  // -1: not asked for
    bool Suggest = false;
    int32_t SuggestLengthMs = -1;  // -1: the chorus's own
    int32_t Candidates = -1;       // -1: not asked for
    std::optional<double> TrimSilenceDb;
    bool FadeOutGiven = false;
    std::optional<TFadeShape> FadeInShape;
    std::optional<TFadeShape> FadeOutShape;
    std::optional<int32_t> SeamlessMs;
    std::optional<TRingType> Type;
    int32_t Repeats = 0;  // 0: not given
    std::string OutDir;   // empty: one SONG and OUT
    int32_t Jobs = 0;     // 0: the number of cores
    bool Force = false;
    bool Rms = false;
    std::string PeaksFormat;       // "dat" or "json"; empty: not asked for
    int32_t PixelsPerSecond = -1;  // -1: not given
    bool Help = false;
    bool Version = false;
    int32_t RecordMs = -1;  // -1: no recording
    std::string CaptureDevice;
    bool Json = false;
    std::optional<TRingFormat> Format;  // --format: for a ring on standard output
    std::vector<std::string> Files;
};

// Reads Args (the arguments after the program's name) into Options and checks that they go
// together; empty on success, else the usage error ("--start: a value is missing"). With
// --help or --version the other options are read but not checked together.
std::string ParseRingcutArguments(std::span<const std::string> Args, TRingcutOptions& Options);

// The text of ringcut --help.
std::string RingcutUsage();

}  // namespace celdomo
