// ringcut: the ring maker on the command line. Writes a section of a song as a ringtone.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/uBeats.h"
#include "analysis/uChorusFinder.h"
#include "analysis/uPeakExport.h"
#include "analysis/uSnap.h"
#include "decoders/uDecoderChoice.h"
#include "decoders/uWaveformScan.h"
#include "platform/uDispatcher.h"
#include "platform/uGlobalFunc.h"
#include "ring/uLoudness.h"
#include "ring/uRingJob.h"
#include "ring/uRingMaker.h"

using namespace celdomo;

namespace {

enum TExitCode {
    kExitOk = 0,
    kExitUsage = 2,
    kExitCannotOpen = 3,
    kExitNothing = 4,
    kExitFailed = 5,
    kExitTooBig = 6,
};

const char* const kUsage =
    "Usage: ringcut [--start MS] [--end MS] [--fade-in MS] [--fade-out MS] [--gain N] [--mono]\n"
    "               [--bitrate KBPS] [--quality Q] [--preset NAME] [--max-kb N]\n"
    "               [--normalize LUFS] [--trim-silence[=DB]] [--quiet] SONG OUT\n"
    "       ringcut --info [--loudness] SONG\n"
    "       ringcut --peaks N [--rms] SONG\n"
    "       ringcut --peaks-format dat|json --pixels-per-second N SONG\n"
    "       ringcut --suggest [--length MS] [--candidates N] [options] SONG [OUT]\n"
    "\n"
    "Writes the section [start, end) of SONG as the ringtone OUT; the format follows OUT's\n"
    "extension (%s).\n"
    "  --start MS     section start in milliseconds (default 0)\n"
    "  --end MS       section end in milliseconds (default, and at most: the song's length)\n"
    "  --fade-in MS   fade-in length (default 0: none)\n"
    "  --fade-out MS  fade-out length (default 0: none)\n"
    "  --gain N       volume in units of 1/10000 (default 10000: unchanged; 20000 doubles)\n"
    "  --mono         mix a stereo song down to one channel\n"
    "  --bitrate KBPS bit rate of lossy rings (default 128). MP3: 32, 40, 64, 80, 96, 112,\n"
    "                 128, 160, 192, 224, 256 or 320 (other values give 128); AAC (.m4r,\n"
    "                 .m4a) 64-256; Opus 32-256; Ogg: the nominal rate\n"
    "  --quality Q    Ogg Vorbis quality -1 ... 10 (default 5 when no --bitrate is given)\n"
    "  --preset NAME  iphone (.m4r, AAC 256 kbit/s, at most 40 s: a longer section is\n"
    "                 shortened), android (.ogg, quality 5), small (.mp3 within 1024 KB),\n"
    "                 custom; --bitrate, --quality and --max-kb given as well take precedence\n"
    "  --max-kb N     the ring's size limit in KB (1024 bytes): the highest bit rate whose\n"
    "                 estimate fits is chosen, and a ring that comes out larger fails\n"
    "  --normalize LUFS  bring the ring's integrated loudness (EBU R128) to LUFS (-14 is\n"
    "                 usual), with a true-peak limit of -1 dBTP; --gain applies on top\n"
    "  --trim-silence[=DB]  move the start past leading and the end before trailing\n"
    "                 silence: sound under DB dBFS (default -50), told on standard error\n"
    "  --quiet        no progress bar\n"
    "  --info SONG    print the song's decoder type, stream format and tempo (tempo_bpm: none\n"
    "                 without a steady beat); with --loudness also its integrated loudness\n"
    "                 (loudness_lufs) and true peak (true_peak_dbtp)\n"
    "  --peaks N      print N lines MIN MAX: the lowest and highest sample (-1 to 1, all\n"
    "                 channels) of each of N equal slices of the whole song; with --rms a\n"
    "                 third column, the slice's RMS\n"
    "  --peaks-format dat|json  write the song's peaks in BBC audiowaveform's binary (.dat,\n"
    "                 version 2, 16-bit) or JSON format to standard output, N pixels a second\n"
    "                 (--pixels-per-second N)\n"
    "  --suggest      find the song's most repeated passage (its chorus): print START_MS\n"
    "                 END_MS, or with OUT make the ring of it (--start and --end then unused);\n"
    "                 exit 4 when the song holds no music\n"
    "  --length MS    length of the suggested section (default: the chorus's own, 15-40 s)\n"
    "  --candidates N print up to N suggestions START_MS END_MS SCORE, best first (SCORE 1 for\n"
    "                 the strongest repetition, 0 when nothing repeats)\n"
    "Notes about changed settings go to standard error.\n"
    "Exit status: 0 written, 2 usage error, 3 the song cannot be opened, 4 nothing to\n"
    "convert, 5 the job failed (the song delivered less than the section, an encoder library\n"
    "is missing, a write or encoder error, or the ring came out over --max-kb), 6 no bit rate\n"
    "keeps the ring within --max-kb, 128+N interrupted by signal N (130 for Ctrl-C). A failed\n"
    "or interrupted job leaves OUT as it was.\n";

std::atomic<int> gSignal{0};
// Set with gSignal: the long steps outside the ring job (the analysis, the loudness
// measurement) watch it.
std::atomic<bool> gCancel{false};

void OnSignal(int Signal) {
    gSignal.store(Signal);
    gCancel.store(true);
}

struct TOptions {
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
    bool Rms = false;
    std::string PeaksFormat;       // "dat" or "json"; empty: not asked for
    int32_t PixelsPerSecond = -1;  // -1: not given
    bool Help = false;
    std::vector<std::string> Files;
};

int Fail(int Code, const std::string& Subject, const std::string& Reason) {
    std::fprintf(stderr, "ringcut: %s: %s\n", Subject.c_str(), Reason.c_str());
    return Code;
}

bool ParseNumber(const std::string& Text, int32_t& Value) {
    if (Text.empty() || Text[0] == '-' || Text[0] == '+' || Text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(Text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < 0 || v > INT32_MAX) return false;
    Value = static_cast<int32_t>(v);
    return true;
}

std::string CheckPeakOptions(const TOptions& Options);
std::string CheckSuggestOptions(const TOptions& Options);
bool ParseDecimal(const std::string& Text, double& Value) {
    if (Text.empty() || Text[0] == ' ') return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(Text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    Value = v;
    return true;
}

// Empty on success, else the usage error.
std::string ParseArguments(int argc, char** argv, TOptions& Options) {
    struct TNumberOption {
        const char* Name;
        int32_t* Target;
    };
    int32_t end = 0;
    const TNumberOption numbers[] = {
        {"--start", &Options.StartMs},
        {"--end", &end},
        {"--fade-in", &Options.FadeInMs},
        {"--fade-out", &Options.FadeOutMs},
        {"--gain", &Options.Gain},
        {"--bitrate", &Options.BitrateKbps},
        {"--peaks", &Options.PeakSlices},
        {"--length", &Options.SuggestLengthMs},
        {"--max-kb", &Options.MaxKB},
        {"--candidates", &Options.Candidates},
        {"--pixels-per-second", &Options.PixelsPerSecond},
    };
    // Options whose value is no whole number.
    static constexpr const char* kTextOptions[] = {"--quality", "--preset", "--normalize",
                                                   "--peaks-format"};
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (onlyFiles || arg.size() < 2 || arg[0] != '-') {
            Options.Files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyFiles = true;
            continue;
        }
        std::optional<std::string> inlineValue;
        if (const auto eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        const auto number = std::find_if(std::begin(numbers), std::end(numbers),
                                         [&](const TNumberOption& o) { return arg == o.Name; });
        const auto text = std::find_if(std::begin(kTextOptions), std::end(kTextOptions),
                                       [&](const char* o) { return arg == o; });
        std::string value;
        if (number != std::end(numbers) || text != std::end(kTextOptions)) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                return arg + ": a value is missing";
            }
        }
        if (number != std::end(numbers)) {
            if (!ParseNumber(value, *number->Target)) {
                return arg + ": '" + value + "' is not a whole number from 0 to 2147483647";
            }
            if (number->Target == &end) Options.EndMs = end;
            if (number->Target == &Options.BitrateKbps) Options.BitrateGiven = true;
            if (number->Target == &Options.MaxKB) {
                if (Options.MaxKB == 0) return arg + ": the size must be above 0";
                Options.MaxKBGiven = true;
            }
            if (number->Target == &Options.BitrateKbps && Options.BitrateKbps == 0) {
                return arg + ": the bit rate must be above 0";
            }
            continue;
        }
        if (text != std::end(kTextOptions)) {
            double number = 0;
            if (arg == "--peaks-format") {
                if (value != "dat" && value != "json") {
                    return arg + ": '" + value + "' is neither dat nor json";
                }
                Options.PeaksFormat = value;
            } else if (arg == "--preset") {
                Options.Preset = RingPresetOfName(value);
                if (!Options.Preset) {
                    return arg + ": '" + value + "' is none of iphone, android, small, custom";
                }
            } else if (arg == "--quality") {
                if (!ParseDecimal(value, number) || number < -1 || number > 10) {
                    return arg + ": '" + value + "' is not a quality from -1 to 10";
                }
                Options.Quality = number;
            } else {
                if (!ParseDecimal(value, number) || number < -70 || number > 0) {
                    return arg + ": '" + value + "' is not a loudness from -70 to 0 LUFS";
                }
                Options.NormalizeLufs = number;
            }
            continue;
        }
        if (arg == "--trim-silence") {
            double db = -50.0;
            if (inlineValue && (!ParseDecimal(*inlineValue, db) || db < -120 || db > 0)) {
                return arg + ": '" + *inlineValue + "' is not a level from -120 to 0 dBFS";
            }
            Options.TrimSilenceDb = db;
            continue;
        }
        if (inlineValue) return arg + ": takes no value";
        if (arg == "--mono") {
            Options.Mono = true;
        } else if (arg == "--quiet" || arg == "-q") {
            Options.Quiet = true;
        } else if (arg == "--suggest") {
            Options.Suggest = true;
        } else if (arg == "--info") {
            Options.Info = true;
        } else if (arg == "--loudness") {
            Options.Loudness = true;
        } else if (arg == "--rms") {
            Options.Rms = true;
        } else if (arg == "--help" || arg == "-h") {
            Options.Help = true;
        } else {
            return arg + ": unknown option";
        }
    }
    if (Options.Help) return {};
    if (!Options.PeaksFormat.empty() || Options.PixelsPerSecond >= 0) {
        if (Options.PeaksFormat.empty()) return "--pixels-per-second: only with --peaks-format";
        if (Options.PixelsPerSecond < 1)
            return "--peaks-format: give --pixels-per-second N (N > 0)";
        if (Options.PeakSlices >= 0 || Options.Rms) {
            return "--peaks-format: not with --peaks or --rms";
        }
        if (Options.Files.size() != 1) return "--peaks-format: give exactly one SONG";
        return {};
    }
    if (Options.Rms && Options.PeakSlices < 0) return "--rms: only with --peaks N";
    if (Options.PeakSlices >= 0) return CheckPeakOptions(Options);
    if (Options.TrimSilenceDb &&
        (Options.Info || Options.PeakSlices >= 0 || Options.Files.size() != 2)) {
        return "--trim-silence: only when a ring is made (SONG OUT)";
    }
    if (Options.Candidates >= 0 && !Options.Suggest) return "--candidates: only with --suggest";
    if (Options.Suggest) return CheckSuggestOptions(Options);
    if (Options.Info) {
        if (Options.Files.size() != 1) return "--info: give exactly one SONG";
        return {};
    }
    if (Options.Loudness) return "--loudness: only with --info";
    if (Options.Files.size() != 2) return "give SONG and OUT (see ringcut --help)";
    return {};
}

const char* TypeName(TDecoderType Type) {
    switch (Type) {
        case dtMPEG:
            return "mpeg";
        case dtWMA:
            return "wma";
        case dtWAV:
            return "wav";
        case dtCD:
            return "cd";
        case dtExtend:
            return "extend";
        default:
            return "none";
    }
}

// Why a song cannot be read at all, or empty when the file is there.
std::string MissingReason(const std::string& FileName) {
    // A CD track (<drive>/TrackNN.cda) is no file; its decoder tells whether it is there.
    if (LowerExtension(FileName) == ".cda") return {};
    struct stat st {};
    if (stat(FileName.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "is a folder";
    if (access(FileName.c_str(), R_OK) != 0) return std::strerror(errno);
    return {};
}

// Chooses the song's decoder family; dtNone with the reason when none can read it.
TDecoderType OpenSong(TDecoderSet& Decoders, const std::string& Song, std::string& Why) {
    const TDecoderType type = ChooseDecoder(Decoders, Song, false);
    if (type == dtNone) {
        Why = MissingReason(Song);
        if (Why.empty()) Why = "no decoder reads this file";
    }
    return type;
}

bool SameFile(const std::string& A, const std::string& B) {
    struct stat a {
    }, b{};
    return stat(A.c_str(), &a) == 0 && stat(B.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

class TProgressBar {
public:
    explicit TProgressBar(bool Enabled) : FEnabled(Enabled) {}
    void Show(unsigned Percent) {
        if (!FEnabled) return;
        Percent = std::min(Percent, 100u);
        constexpr unsigned kWidth = 40;
        const unsigned filled = Percent * kWidth / 100;
        std::string bar(filled, '#');
        bar.append(kWidth - filled, '-');
        std::fprintf(stderr, "\r[%s] %3u%%", bar.c_str(), Percent);
        std::fflush(stderr);
        FShown = true;
    }
    void End() {
        if (FShown) std::fputc('\n', stderr);
        FShown = false;
    }

private:
    bool FEnabled;
    bool FShown = false;
};

int PrintInfo(const std::string& Song, bool Loudness) {
    TDecoderSet decoders;
    std::string why;
    const TDecoderType type = OpenSong(decoders, Song, why);
    if (type == dtNone) return Fail(kExitCannotOpen, Song, "cannot open: " + why);
    const TAudioInfo& info = decoders.Get(type)->FInfo;
    std::printf("type=%s\nduration_ms=%d\nbitrate=%d\nsample_rate=%d\nchannels=%d\nbits=%d\n",
                TypeName(type), info.Duration, info.BitRate, info.SampleRate, info.Channels,
                info.BitsPerSample);
    // The loudness reads the whole song from its start, then the tempo a minute in its
    // middle, through the decoder the choice opened: the song is opened once.
    TLoudness loudness;
    if (Loudness) {
        loudness = MeasureSong(*decoders.Get(type), &gCancel);
        if (gCancel.load()) {
            std::fprintf(stderr, "ringcut: %s: interrupted\n", Song.c_str());
            return 128 + gSignal.load();
        }
    }
    std::string error;
    double bpm = 0;
    if (!SongTempo(*decoders.Get(type), bpm, error, &gCancel)) {
        if (gCancel.load()) {
            std::fprintf(stderr, "ringcut: %s: interrupted\n", Song.c_str());
            return 128 + gSignal.load();
        }
        std::fprintf(stderr, "ringcut: note: no tempo: %s\n", error.c_str());
        std::printf("tempo_bpm=unknown\n");
    } else if (bpm > 0) {
        std::printf("tempo_bpm=%.1f\n", bpm);
    } else {
        std::printf("tempo_bpm=none\n");
    }
    if (Loudness) {
        if (std::isfinite(loudness.IntegratedLufs)) {
            std::printf("loudness_lufs=%.1f\n", loudness.IntegratedLufs);
        } else {
            std::printf("loudness_lufs=silent\n");
        }
        std::printf("true_peak_dbtp=%.1f\n", loudness.TruePeakDbtp);
    }
    return kExitOk;
}

std::string CheckPeakOptions(const TOptions& Options) {
    if (Options.PeakSlices < 1 || Options.PeakSlices > TWaveformScan::kMaxSlices) {
        return "--peaks: give 1 to " + std::to_string(TWaveformScan::kMaxSlices) + " slices";
    }
    if (Options.Files.size() != 1) return "--peaks: give exactly one SONG";
    return {};
}

// Opens a song for the peak outputs; the exit status and message when it cannot be read.
int OpenForPeaks(TSongReader& Reader, const std::string& Song) {
    std::string error;
    if (Reader.Open(Song, error)) return kExitOk;
    std::string why = MissingReason(Song);
    if (why.empty()) why = "no decoder reads this file";
    return Fail(kExitCannotOpen, Song, "cannot open: " + why);
}

int WriteStdout(const std::string& Text) {
    std::fwrite(Text.data(), 1, Text.size(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : Fail(kExitFailed, "stdout", std::strerror(errno));
}

// --peaks N --rms: a third column, each slice's RMS, from a pass of our own.
int PrintPeaksWithRms(const TOptions& Options) {
    const std::string& song = Options.Files[0];
    TSongReader reader;
    if (const int code = OpenForPeaks(reader, song); code != kExitOk) return code;
    std::vector<TPeakRms> peaks;
    std::string error;
    if (!SlicePeaksWithRms(song, Options.PeakSlices, peaks, error, &gCancel)) {
        if (gCancel.load()) {
            std::fprintf(stderr, "ringcut: %s: interrupted\n", song.c_str());
            return 128 + gSignal.load();
        }
        return Fail(kExitFailed, song, error);
    }
    std::string text;
    text.reserve(peaks.size() * 30);
    char line[96];
    for (const TPeakRms& p : peaks) {
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", p.Min, p.Max, p.Rms);
        text += line;
    }
    return WriteStdout(text);
}

// --peaks-format dat|json --pixels-per-second N: BBC audiowaveform's formats on stdout.
int PrintPeakFormat(const TOptions& Options) {
    const std::string& song = Options.Files[0];
    TSongReader reader;
    if (const int code = OpenForPeaks(reader, song); code != kExitOk) return code;
    const int32_t rate = reader.Info().SampleRate;
    if (Options.PixelsPerSecond > rate) {
        return Fail(kExitUsage, song,
                    "--pixels-per-second: at most the sample rate (" + std::to_string(rate) + ")");
    }
    const auto perPixel = static_cast<int32_t>(
        std::max<long>(1, std::lround(static_cast<double>(rate) / Options.PixelsPerSecond)));
    std::vector<TPeak> peaks;
    std::string error;
    if (!PixelPeaks(song, perPixel, peaks, error, &gCancel)) {
        if (gCancel.load()) {
            std::fprintf(stderr, "ringcut: %s: interrupted\n", song.c_str());
            return 128 + gSignal.load();
        }
        return Fail(kExitFailed, song, error);
    }
    return WriteStdout(Options.PeaksFormat == "dat" ? AudiowaveformDat(peaks, rate, perPixel)
                                                    : AudiowaveformJson(peaks, rate, perPixel));
}

int PrintPeaks(const TOptions& Options) {
    if (Options.Rms) return PrintPeaksWithRms(Options);
    const std::string& song = Options.Files[0];
    std::string error;
    bool unreadable = false;
    const std::vector<TPeak> peaks =
        TWaveformScan::ExactPeaks(song, Options.PeakSlices, error, &unreadable, 0, {}, &gCancel);
    if (gCancel.load()) {
        std::fprintf(stderr, "ringcut: %s: interrupted\n", song.c_str());
        return 128 + gSignal.load();
    }
    if (peaks.empty() && unreadable) {
        std::string why = MissingReason(song);
        if (why.empty()) why = "no decoder reads this file";
        return Fail(kExitCannotOpen, song, "cannot open: " + why);
    }
    if (peaks.empty()) return Fail(kExitFailed, song, error);
    std::string text;
    text.reserve(peaks.size() * 20);
    char line[64];
    for (const TPeak& p : peaks) {
        std::snprintf(line, sizeof line, "%.6f %.6f\n", p.Min, p.Max);
        text += line;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : Fail(kExitFailed, "stdout", std::strerror(errno));
}

std::string CheckSuggestOptions(const TOptions& Options) {
    if (Options.SuggestLengthMs >= 0 && Options.SuggestLengthMs < 1000) {
        return "--length: give at least 1000 ms";
    }
    if (Options.Candidates >= 0) {
        if (Options.Candidates < 1 || Options.Candidates > 20) return "--candidates: give 1 to 20";
        if (Options.Files.size() != 1) return "--candidates: give SONG alone (no OUT)";
    }
    if (Options.Files.size() != 1 && Options.Files.size() != 2) {
        return "--suggest: give SONG, or SONG and OUT";
    }
    return {};
}

int Cut(const TOptions& Options);

// Prints the suggested section, or makes the ring of it.
int Suggest(TOptions Options) {
    const std::string& song = Options.Files[0];
    TSongReader reader;
    std::string error;
    if (!reader.Open(song, error)) {
        std::string why = MissingReason(song);
        if (why.empty()) why = "no decoder reads this file";
        return Fail(kExitCannotOpen, song, "cannot open: " + why);
    }
    TSuggestOptions suggest;
    suggest.LengthMs = std::max(0, Options.SuggestLengthMs);
    suggest.Candidates = std::max(1, Options.Candidates);
    suggest.Cancel = &gCancel;
    std::vector<TChorusCandidate> candidates;
    switch (SuggestCandidates(reader, suggest, candidates, error)) {
        case TSuggestStatus::Ok:
            break;
        case TSuggestStatus::NoMusic:
            return Fail(kExitNothing, song, "no music: the song is silent, nothing to suggest");
        case TSuggestStatus::Cancelled:
            std::fprintf(stderr, "ringcut: %s: interrupted\n", song.c_str());
            return 128 + gSignal.load();
        case TSuggestStatus::Failed:
            return Fail(kExitFailed, song, error);
    }
    const TChorusCandidate& best = candidates[0];
    if (best.EndMs <= best.StartMs) {
        return Fail(kExitNothing, song, "the song holds no sound to suggest");
    }
    if (Options.Candidates >= 1) {
        for (const TChorusCandidate& c : candidates) {
            std::printf("%d %d %.3f\n", c.StartMs, c.EndMs, c.Score);
        }
        return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
    }
    if (Options.Files.size() == 1) {
        std::printf("%d %d\n", best.StartMs, best.EndMs);
        return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
    }
    const TSection section{best.StartMs, best.EndMs};
    Options.StartMs = section.StartMs;
    Options.EndMs = section.EndMs;
    return Cut(Options);
}

int Cut(const TOptions& Options) {
    const std::string& song = Options.Files[0];
    const std::string& out = Options.Files[1];

    // The output format follows the extension of OUT.
    const std::optional<TRingFormat> format = RingFormatOfFile(out);
    if (!format) {
        return Fail(kExitUsage, out, "unknown output format (use " + RingFormatExtensions() + ")");
    }
    if (SameFile(song, out)) return Fail(kExitUsage, out, "is the song itself");
    TRingJobOptions job;
    if (Options.Preset) {
        ApplyRingPreset(*Options.Preset, job);
        if (*Options.Preset != TRingPreset::Custom && job.Format != *format) {
            return Fail(kExitUsage, out,
                        std::string("the preset writes ") + RingFormatExtension(job.Format) +
                            " rings: give OUT that extension");
        }
    }
    job.Format = *format;
    if (Options.BitrateGiven) {
        job.BitrateKbps = Options.BitrateKbps;
        job.Quality = TRingJobOptions::kNoQuality;
    }
    if (Options.Quality) job.Quality = *Options.Quality;
    // An Ogg ring without either setting goes by quality, as oggenc does.
    if (job.Format == TRingFormat::Ogg && !Options.BitrateGiven && job.Quality < -1) {
        job.Quality = 5;
    }
    if (Options.MaxKBGiven) job.MaxKB = Options.MaxKB;
    job.NormalizeLufs = Options.NormalizeLufs;

    TDecoderSet decoders;
    std::string why;
    const TDecoderType type = OpenSong(decoders, song, why);
    if (type == dtNone) return Fail(kExitCannotOpen, song, "cannot open: " + why);
    // An end past the song's end means the song's end; a start there leaves nothing.
    const TAudioInfo& info = decoders.Get(type)->FInfo;
    const int32_t duration = info.Duration;
    job.StartMs = Options.StartMs;
    job.EndMs = Options.EndMs.value_or(duration);
    if (duration > 0) job.EndMs = std::min(job.EndMs, duration);
    if (Options.TrimSilenceDb && job.EndMs > job.StartMs) {
        TSongReader reader;
        std::string error;
        int32_t start = job.StartMs;
        int32_t end = job.EndMs;
        if (!reader.Open(song, error) ||
            !TrimSilence(reader, job.StartMs, job.EndMs, *Options.TrimSilenceDb, start, end, error,
                         &gCancel)) {
            if (gCancel.load()) {
                std::fprintf(stderr, "ringcut: %s: interrupted, nothing written\n", out.c_str());
                return 128 + gSignal.load();
            }
            return Fail(kExitNothing, song, "nothing to convert: " + error);
        }
        if (start == job.StartMs && end == job.EndMs) {
            std::fprintf(stderr, "ringcut: note: no silence to trim\n");
        } else {
            std::fprintf(stderr,
                         "ringcut: note: silence trimmed: the section is %d-%d ms (was %d-%d)\n",
                         start, end, job.StartMs, job.EndMs);
        }
        job.StartMs = start;
        job.EndMs = end;
    }
    job.FadeInMs = Options.FadeInMs;
    job.FadeOutMs = Options.FadeOutMs;
    job.Gain = Options.Gain;
    job.Channels = Options.Mono ? 1 : 2;
    // WAV rings carry no tags: the song is then not opened a second time to read them.
    if (job.Format != TRingFormat::WAV) job.Tags = SongTags(song);
    TRingFit fit;
    if (job.EndMs > job.StartMs && !FitRingOptions(job, info, fit)) {
        return Fail(kExitTooBig, out, fit.Error);
    }
    for (const std::string& notice : fit.Notices) {
        std::fprintf(stderr, "ringcut: note: %s\n", notice.c_str());
    }

    // The ring maker delivers its events through the dispatcher current on this thread; the
    // dispatcher must outlive it.
    TQueueDispatcher dispatcher;
    auto maker = std::make_unique<TRingMaker>();
    maker->FPauseAfterProgressMs = 0;  // no window to keep responsive
    bool finished = false;
    bool failed = false;
    TProgressBar bar(!Options.Quiet && isatty(STDERR_FILENO) == 1);
    maker->OnFinish = [&](void*) { finished = true; };
    maker->OnError = [&](void*) { failed = true; };
    maker->OnProgress = [&](void*, uint16_t percent) { bar.Show(percent); };

    // The decoder the choice opened is the job's: the song is opened and indexed once.
    if (!StartRingJob(*maker, decoders, type, job, out)) {
        if (failed) return Fail(kExitFailed, out, "cannot write the ring: " + maker->LastError());
        if (duration > 0 && Options.StartMs >= duration) {
            return Fail(kExitNothing, song,
                        "nothing to convert: the section starts at " +
                            std::to_string(Options.StartMs) + " ms, at or after the song's end (" +
                            std::to_string(duration) + " ms)");
        }
        return Fail(kExitNothing, song,
                    "nothing to convert between " + std::to_string(Options.StartMs) + " and " +
                        std::to_string(job.EndMs) + " ms");
    }
    while (!finished && !failed && gSignal.load() == 0) dispatcher.PumpFor(50);

    if (const int signal = gSignal.load(); signal != 0 && !failed && !finished) {
        maker->Cancel();
        maker.reset();  // waits for the worker, which drops the unfinished ring
        bar.End();
        // The job may have put its whole ring in place just before the cancel took effect.
        if (!finished) {
            std::fprintf(stderr, "ringcut: %s: interrupted, nothing written\n", out.c_str());
            return 128 + signal;
        }
    }
    if (failed) {
        bar.End();
        return Fail(kExitFailed, out, "writing the ring failed: " + maker->LastError());
    }
    bar.Show(100);
    bar.End();
    if (const auto& normalized = maker->Encoder()->Normalized(); normalized) {
        std::fprintf(stderr,
                     "ringcut: note: the section measured %.1f LUFS; with %+.1f dB%s it is "
                     "%.1f LUFS, true peak %.1f dBTP\n",
                     normalized->MeasuredLufs, normalized->GainDb,
                     normalized->Limited ? " and the limiter" : "", normalized->ResultLufs,
                     normalized->PeakDbtp);
    }
    // Audible distortion starts where more than about one sample in a thousand clips.
    if (const double clipped = maker->Encoder()->ClippedFraction(); clipped > 0.001) {
        std::fprintf(stderr, "ringcut: warning: the gain clips %.2f %% of the samples\n",
                     clipped * 100);
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    if (const std::string error = ParseArguments(argc, argv, options); !error.empty()) {
        std::fprintf(stderr, "ringcut: %s\n", error.c_str());
        return kExitUsage;
    }
    if (options.Help) {
        std::printf(kUsage, RingFormatExtensions().c_str());
        return kExitOk;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // A closed terminal (SIGHUP) and Ctrl-\ (SIGQUIT) end a job as Ctrl-C does: the target
    // keeps what it held.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);
    // A file-size limit then shows as a write error that the job reports.
    std::signal(SIGXFSZ, SIG_IGN);

    if (options.Info) return PrintInfo(options.Files[0], options.Loudness);
    if (!options.PeaksFormat.empty()) return PrintPeakFormat(options);
    if (options.PeakSlices >= 0) return PrintPeaks(options);
    if (options.Suggest) return Suggest(options);
    return Cut(options);
}
