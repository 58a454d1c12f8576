/*
 * Turns the argument list into a TRingcutOptions and refuses what cannot be carried out, each time
 * with a message that is empty on success. ParseRingcutArguments runs two passes: ReadArguments
 * checks each value by itself and stores it, then CheckCombinations judges the finished set, so
 * the order of options on the command line does not matter to the second pass. The combination
 * checks go mode by mode and stop at the first that applies, which makes their order part of the
 * rules. Several numeric fields count as not given while they are below 0.
 */
#include "tools/uRingcutOptions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "decoders/uWaveformScan.h"
#include "tools/uRingcutIo.h"

namespace celdomo {
namespace {

// The help text; %s stands for the ring formats' extensions.
constexpr const char* kUsage =
    "Usage: ringcut [--start MS] [--end MS] [--fade-in MS] [--fade-out MS] [--gain N] [--mono]\n"
    "               [--bitrate KBPS] [--quality Q] [--preset NAME] [--max-kb N]\n"
    "               [--normalize LUFS] [--trim-silence[=DB]] [--fade-shape SHAPE]\n"
    "               [--seamless [MS]] [--type TYPE] [--repeat N] [--quiet] SONG OUT\n"
    "       ringcut --out-dir DIR [-j N] [--force] [options] SONG...\n"
    "       ringcut --info [--loudness] [--json] SONG\n"
    "       ringcut --peaks N [--rms] SONG\n"
    "       ringcut --peaks-format dat|json --pixels-per-second N SONG\n"
    "       ringcut --suggest [--length MS] [--candidates N] [options] SONG [OUT]\n"
    "       ringcut --record MS [--device NAME] [options] OUT\n"
    "       ringcut --version\n"
    "\n"
    "Writes the section [start, end) of SONG as the ringtone OUT; the format follows OUT's\n"
    "extension (%s), or --format. SONG - reads the song from standard input, OUT - writes\n"
    "the ring to standard output (give --format). Times (MS) are milliseconds, or\n"
    "[[hh:]mm:]ss[.mmm] when they hold a colon or a point (1:30.5, 12.25).\n"
    "  --start MS     section start in milliseconds (default 0)\n"
    "  --end MS       section end in milliseconds (default, and at most: the song's length)\n"
    "  --fade-in MS   fade-in length (default 0: none)\n"
    "  --fade-out MS  fade-out length (default 0: none)\n"
    "  --gain N       volume in units of 1/10000 (default 10000: unchanged; 20000 doubles)\n"
    "  --gain-db DB   the same in decibels, -60 to +24 (+6 about doubles)\n"
    "  --format EXT   the ring's format when OUT is - (mp3, wav, m4r, m4a, ogg, opus)\n"
    "  --mono         mix a song down to one channel (of more than two, the front pair)\n"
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
    "                 usual), with a true-peak limit of -1 dBTP; --gain applies on top. A\n"
    "                 silent section or a quiet target out of its reach is an error\n"
    "  --trim-silence[=DB]  move the start past leading and the end before trailing\n"
    "                 silence: sound under DB dBFS (default -50), told on standard error\n"
    "  --fade-shape SHAPE  the curve of both fades: linear (default), log, exp, scurve\n"
    "                 (raised cosine) or equal-power; --fade-in-shape and --fade-out-shape\n"
    "                 set one of them\n"
    "  --seamless [MS] crossfade the ring's last MS (default 50) with the song just before\n"
    "                 the start, so the phone's repeats join without a click (0: off)\n"
    "  --type TYPE    ringtone (default); notification: 3 s unless --end is given, at most\n"
    "                 5 s and 100 KB, a 300 ms fade-out, normalised to -14 LUFS; alarm: the\n"
    "                 section --repeat times, fading out over the whole last pass unless\n"
    "                 --fade-out is given, the passes joined as with --seamless\n"
    "  --repeat N     the alarm's passes, 1 to 20 (default 3)\n"
    "  --out-dir DIR  one ring per SONG in DIR, named from its title or file name, in the\n"
    "                 --format or the preset's format (else MP3); --suggest cuts each\n"
    "                 song's suggested section. An existing file is kept unless --force\n"
    "  -j N           rings made at once with --out-dir (default: the number of cores)\n"
    "  --quiet        no progress bar and no notes (warnings and errors still show)\n"
    "  --info SONG    print the song's decoder type, stream format and tempo (tempo_bpm: none\n"
    "                 without a steady beat); with --loudness also its integrated loudness\n"
    "                 (loudness_lufs) and true peak (true_peak_dbtp); with --json as one\n"
    "                 JSON object\n"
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
    "  --record MS    record MS from the capture device (44.1 kHz stereo) and make OUT of\n"
    "                 the recording, with the options given; Ctrl-C ends it with nothing kept\n"
    "  --device NAME  the ALSA capture device (default: CELDOMO_CAPTURE_DEVICE, or default)\n"
    "  --version      print the version\n"
    "Notes about changed settings go to standard error. With --out-dir a line per song as it\n"
    "ends and a summary go there too; the exit status is 0 when every ring was written, else\n"
    "5.\n"
    "Exit status: 0 written, 2 usage error, 3 the song cannot be opened, 4 nothing to\n"
    "convert, 5 the job failed (the song delivered less than the section, an encoder library\n"
    "is missing, a write or encoder error, a full disk, or the ring came out over --max-kb),\n"
    "6 no bit rate keeps the ring within --max-kb, 128+N interrupted by signal N (130 for\n"
    "Ctrl-C). A failed or interrupted job leaves OUT as it was. OUT may be a device such as\n"
    "/dev/null but no pipe; a link OUT is followed (the file it names is written, made if it\n"
    "is missing) and stays a link.\n";

// The longest seamless crossfade ringcut takes: a join longer than this is a fade of its own.
constexpr int32_t kMaxSeamlessMs = 10000;

// A whole number from 0 to INT32_MAX in decimal digits, no sign or space before it.
bool ParseNumber(const std::string& Text, int32_t& Value) {
    // strtoll would skip leading space and take a sign, and it would turn an empty text into 0, so
    // these are refused beforehand.
    if (Text.empty() || Text[0] == '-' || Text[0] == '+' || Text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(Text.c_str(), &end, 10);
    // errno catches numbers too long even for long long, and *end catches trailing text such as
    // "12ms". Value is written only on success, which --seamless relies on to keep its default.
    if (errno != 0 || *end != '\0' || v < 0 || v > INT32_MAX) return false;
    Value = static_cast<int32_t>(v);
    return true;
}

// A finite decimal number ("-14", "2.5", "1e1"), no space before it.
bool ParseDecimal(const std::string& Text, double& Value) {
    // An empty text would leave end at the terminator and pass as 0.
    if (Text.empty() || Text[0] == ' ') return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(Text.c_str(), &end);
    // strtod also reads "inf" and "nan", which isfinite refuses. As in ParseNumber, Value is left
    // alone on failure.
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    Value = v;
    return true;
}

// Reads each argument into Options: empty on success, else the usage error of the first
// argument that is wrong.
std::string ReadArguments(std::span<const std::string> Args, TRingcutOptions& Options) {
    // Ties an option's name to the field its number goes to. The Target address also serves below
    // to tell which option was matched.
    struct TNumberOption {
        const char* Name;
        int32_t* Target;
    };
    // Holds the value of --end until it is copied to Options.EndMs; the other targets point
    // straight into Options.
    int32_t end = 0;
    // A new whole-number option needs just a row here. If its number is a time, its name must be
    // in kTimeOptions as well.
    const TNumberOption numbers[] = {
        {"--start", &Options.StartMs},    {"--end", &end},
        {"--fade-in", &Options.FadeInMs}, {"--fade-out", &Options.FadeOutMs},
        {"--gain", &Options.Gain},        {"--bitrate", &Options.BitrateKbps},
        {"--peaks", &Options.PeakSlices}, {"--length", &Options.SuggestLengthMs},
        {"--max-kb", &Options.MaxKB},     {"--candidates", &Options.Candidates},
        {"--repeat", &Options.Repeats},   {"-j", &Options.Jobs},
        {"--record", &Options.RecordMs},  {"--pixels-per-second", &Options.PixelsPerSecond},
    };
    // Options whose value is no whole number.
    static constexpr const char* kTextOptions[] = {
        "--quality",        "--preset", "--normalize",  "--gain-db",
        "--format",         "--device", "--fade-shape", "--fade-in-shape",
        "--fade-out-shape", "--type",   "--out-dir",    "--peaks-format"};
    // Options whose number is a time: milliseconds, or clock time.
    static constexpr const char* kTimeOptions[] = {"--start",    "--end",    "--fade-in",
                                                   "--fade-out", "--length", "--record"};
    // Set by "--": what follows is a file even when it begins with a dash.
    bool onlyFiles = false;
    for (size_t i = 0; i < Args.size(); ++i) {
        std::string arg = Args[i];
        // The size test lets a lone "-" through as a file, the name for standard input or output.
        // An empty argument counts as a file too.
        if (onlyFiles || arg.size() < 2 || arg[0] != '-') {
            Options.Files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyFiles = true;
            continue;
        }
        std::optional<std::string> inlineValue;
        // Cuts at the first equals sign, so "--device=a=b" has the value "a=b". Only options with
        // two dashes are split: "-j=4" goes to the branch below, gets the value "=4" and is
        // refused as a number.
        if (const auto eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
            // Taken before arg is shortened to the bare name.
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        } else if (arg.rfind("-j", 0) == 0 && arg.size() > 2) {
            inlineValue = arg.substr(2);  // -j4
            arg = "-j";
        }
        if (arg == "--seamless") {
            // The length is optional: the next argument is it when it is a whole number.
            int32_t ms = kDefaultSeamlessMs;
            // A value after the equals sign must be a number, so "--seamless=" is an error. The
            // next argument is only tried: if it is no number, ms keeps the default and the
            // argument is read in the next round.
            if (inlineValue) {
                if (!ParseNumber(*inlineValue, ms)) {
                    return arg + ": '" + *inlineValue + "' is not a whole number of ms";
                }
            } else if (i + 1 < Args.size() && ParseNumber(Args[i + 1], ms)) {
                // Skips the argument just used as the length, which would otherwise be listed as a
                // file.
                ++i;
            }
            // Applies to both ways of giving the length; 10000 itself is allowed.
            if (ms > kMaxSeamlessMs) {
                return arg + ": give at most " + std::to_string(kMaxSeamlessMs) + " ms";
            }
            Options.SeamlessMs = ms;
            continue;
        }
        // Looked up after the split above, so "--gain 5000" and "--gain=5000" take the same path.
        const auto number = std::find_if(std::begin(numbers), std::end(numbers),
                                         [&](const TNumberOption& o) { return arg == o.Name; });
        const auto text = std::find_if(std::begin(kTextOptions), std::end(kTextOptions),
                                       [&](const char* o) { return arg == o; });
        std::string value;
        // Only options of the two tables use up a following argument; the flags further down never
        // do.
        if (number != std::end(numbers) || text != std::end(kTextOptions)) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < Args.size()) {
                // Takes the next argument whatever it looks like, which lets "--normalize -14"
                // work although the value begins with a dash. "--gain --mono" therefore fails with
                // "--mono" as a bad number.
                value = Args[++i];
            } else {
                return arg + ": a value is missing";
            }
        }
        if (number != std::end(numbers)) {
            // Only names that are also in numbers get this far. "1:30" is thus 90000 for --start
            // but an error for --gain.
            const bool time = std::find(std::begin(kTimeOptions), std::end(kTimeOptions), arg) !=
                              std::end(kTimeOptions);
            if (time) {
                const std::optional<int32_t> ms = ParseTimeMs(value);
                if (!ms) {
                    return arg + ": '" + value +
                           "' is not a time (milliseconds, or [[hh:]mm:]ss[.mmm])";
                }
                *number->Target = *ms;
            } else if (!ParseNumber(value, *number->Target)) {
                return arg + ": '" + value + "' is not a whole number from 0 to 2147483647";
            }
            // EndMs is assigned only when --end was given, so its default remains otherwise.
            if (number->Target == &end) Options.EndMs = end;
            // Recorded apart from the value, because an explicit "--fade-out 0" must differ from
            // no option at all.
            if (number->Target == &Options.FadeOutMs) Options.FadeOutGiven = true;
            if (number->Target == &Options.Jobs && Options.Jobs == 0) {
                return arg + ": give at least 1";
            }
            if (number->Target == &Options.BitrateKbps) Options.BitrateGiven = true;
            // Zero is refused before the flag is set, so MaxKBGiven goes with a limit of at least
            // 1.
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
            // Hides the outer number, the table iterator, within this block: here it is the parsed
            // decimal.
            double number = 0;
            if (arg == "--peaks-format") {
                if (value != "dat" && value != "json") {
                    return arg + ": '" + value + "' is neither dat nor json";
                }
                Options.PeaksFormat = value;
            } else if (arg == "--preset") {
                // Stored before it is tested, so after an error Options may hold an empty preset.
                // The same goes for --format and --type.
                Options.Preset = RingPresetOfName(value);
                if (!Options.Preset) {
                    return arg + ": '" + value + "' is none of iphone, android, small, custom";
                }
            } else if (arg == "--device") {
                if (value.empty()) return arg + ": give a device name";
                Options.CaptureDevice = value;
            } else if (arg == "--gain-db") {
                // The text must be parsed first, since GainOfDb works on the number that
                // ParseDecimal fills in. A text that is no number and a gain out of range share
                // one message.
                const std::optional<int32_t> gain =
                    ParseDecimal(value, number) ? GainOfDb(number) : std::nullopt;
                if (!gain) return arg + ": '" + value + "' is not a gain from -60 to 24 dB";
                // The same field as --gain, so whichever of the two comes last on the command line
                // wins. For example "--gain-db 6" stores 19953.
                Options.Gain = *gain;
            } else if (arg == "--format") {
                // Makes up a file name so that the lookup by extension serves here too: "mp3" is
                // looked up as "ring.mp3".
                Options.Format = RingFormatOfFile("ring." + value);
                if (!Options.Format) {
                    return arg + ": '" + value + "' is not a ring format (" +
                           RingFormatExtensions() + ")";
                }
            } else if (arg == "--fade-shape" || arg == "--fade-in-shape" ||
                       arg == "--fade-out-shape") {
                const std::optional<TFadeShape> shape = FadeShapeOfName(value);
                if (!shape) return arg + ": '" + value + "' is none of " + FadeShapeNames();
                // --fade-shape passes both tests and sets both fades; the other two set one each.
                // Later options overwrite earlier ones: "--fade-shape log --fade-out-shape exp"
                // leaves log for the fade-in and exp for the fade-out, while the reverse order
                // gives log for both.
                if (arg != "--fade-out-shape") Options.FadeInShape = shape;
                if (arg != "--fade-in-shape") Options.FadeOutShape = shape;
            } else if (arg == "--type") {
                Options.Type = RingTypeOfName(value);
                if (!Options.Type) {
                    return arg + ": '" + value + "' is none of ringtone, notification, alarm";
                }
            } else if (arg == "--out-dir") {
                if (value.empty()) return arg + ": give a folder";
                Options.OutDir = value;
            } else if (arg == "--quality") {
                // Both ends are allowed, and fractions such as 4.5 too, which is why quality is
                // not in the numbers table.
                if (!ParseDecimal(value, number) || number < -1 || number > 10) {
                    return arg + ": '" + value + "' is not a quality from -1 to 10";
                }
                Options.Quality = number;
            } else {
                // What is left here is --normalize. A new name in kTextOptions needs a branch of
                // its own above, or it would be read as a loudness.
                if (!ParseDecimal(value, number) || number < -70 || number > 0) {
                    return arg + ": '" + value + "' is not a loudness from -70 to 0 LUFS";
                }
                Options.NormalizeLufs = number;
            }
            continue;
        }
        if (arg == "--trim-silence") {
            // Stays at -50 unless a level follows the equals sign. The next argument is never
            // taken as the level, so "--trim-silence song.mp3" leaves the song a file.
            double db = -50.0;
            // ParseDecimal runs first and fills db, which the range tests then read.
            if (inlineValue && (!ParseDecimal(*inlineValue, db) || db < -120 || db > 0)) {
                return arg + ": '" + *inlineValue + "' is not a level from -120 to 0 dBFS";
            }
            Options.TrimSilenceDb = db;
            continue;
        }
        // The options that may have a value have all left the loop round by now, so one here is a
        // mistake, as in "--mono=1".
        if (inlineValue) return arg + ": takes no value";
        if (arg == "--mono") {
            Options.Mono = true;
        } else if (arg == "--quiet" || arg == "-q") {
            Options.Quiet = true;
        } else if (arg == "--force") {
            Options.Force = true;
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
        } else if (arg == "--version") {
            Options.Version = true;
        } else if (arg == "--json") {
            Options.Json = true;
        } else {
            return arg + ": unknown option";
        }
    }
    return {};
}

// Called only with PeakSlices at 0 or more, so the lower bound is there for "--peaks 0".
std::string CheckPeakOptions(const TRingcutOptions& Options) {
    if (Options.PeakSlices < 1 || Options.PeakSlices > TWaveformScan::kMaxSlices) {
        return "--peaks: give 1 to " + std::to_string(TWaveformScan::kMaxSlices) + " slices";
    }
    if (Options.Files.size() != 1) return "--peaks: give exactly one SONG";
    return {};
}

std::string CheckSuggestOptions(const TRingcutOptions& Options) {
    // Below 0 means that no length was given; 1000 itself is allowed.
    if (Options.SuggestLengthMs >= 0 && Options.SuggestLengthMs < 1000) {
        return "--length: give at least 1000 ms";
    }
    // --candidates prints a list and makes no ring, so it narrows the one or two files allowed
    // below to SONG alone.
    if (Options.Candidates >= 0) {
        if (Options.Candidates < 1 || Options.Candidates > 20) return "--candidates: give 1 to 20";
        if (Options.Files.size() != 1) return "--candidates: give SONG alone (no OUT)";
    }
    if (Options.Files.size() != 1 && Options.Files.size() != 2) {
        return "--suggest: give SONG, or SONG and OUT";
    }
    return {};
}

// Repeats is 0 when --repeat was not given, so both checks let 0 pass. Without --type the
// comparison is false, and any other count is refused as it is for the types that are not alarm.
std::string CheckTypeOptions(const TRingcutOptions& Options) {
    const bool alarm = Options.Type == TRingType::Alarm;
    if (Options.Repeats != 0 && !alarm) return "--repeat: only with --type alarm";
    if (alarm && (Options.Repeats < 0 || Options.Repeats > kAlarmMaxRepeats)) {
        return "--repeat: give 1 to " + std::to_string(kAlarmMaxRepeats) + " passes";
    }
    return {};
}

// Whether the options read go together: empty when they do, else the usage error of the
// first combination that does not. The mode options decide in turn which others count.
std::string CheckCombinations(const TRingcutOptions& Options) {
    // Comes before the modes, so it holds in each of them.
    if (Options.Json && !Options.Info) return "--json: only with --info";
    // Either of the two options selects this mode, so that one without the other is reported
    // rather than ignored.
    if (!Options.PeaksFormat.empty() || Options.PixelsPerSecond >= 0) {
        if (Options.PeaksFormat.empty()) return "--pixels-per-second: only with --peaks-format";
        // Covers both a missing option, below 0, and an explicit 0.
        if (Options.PixelsPerSecond < 1)
            return "--peaks-format: give --pixels-per-second N (N > 0)";
        if (Options.PeakSlices >= 0 || Options.Rms) {
            return "--peaks-format: not with --peaks or --rms";
        }
        if (Options.Files.size() != 1) return "--peaks-format: give exactly one SONG";
        // The mode is settled: the checks further down, such as the one for SONG and OUT, do not
        // apply to it.
        return {};
    }
    // Placed after the --peaks-format block, which has its own message for --rms.
    if (Options.Rms && Options.PeakSlices < 0) return "--rms: only with --peaks N";
    // Before the --record and --out-dir blocks, since those return early and the alarm rules hold
    // for them as well.
    if (const std::string error = CheckTypeOptions(Options); !error.empty()) return error;
    if (!Options.CaptureDevice.empty() && Options.RecordMs < 0) {
        return "--device: only with --record";
    }
    if (Options.RecordMs >= 0) {
        // Zero also lands here, because the block is entered from 0 upwards.
        if (Options.RecordMs < 100) return "--record: give at least 100 ms";
        if (Options.Info || Options.PeakSlices >= 0 || Options.Suggest) {
            return "--record: makes a ring; not with --info, --peaks or --suggest";
        }
        // The one file is OUT, as the song comes from the capture device. Returning below spares
        // it the rule that two files are needed.
        if (Options.Files.size() != 1 || !Options.OutDir.empty()) {
            return "--record: give OUT only (not --out-dir)";
        }
        return {};
    }
    if (!Options.OutDir.empty()) {
        if (Options.Info || Options.PeakSlices >= 0 || Options.Candidates >= 0) {
            return "--out-dir: not with --info, --peaks or --candidates";
        }
        // Here each file is a SONG, so there may be any number of them from one up, and none is
        // taken for OUT.
        if (Options.Files.empty()) return "--out-dir: give at least one SONG";
        if (std::find(Options.Files.begin(), Options.Files.end(), "-") != Options.Files.end()) {
            return "--out-dir: every SONG is a file (not - for standard input)";
        }
        // Repeats the bound from CheckSuggestOptions, which is not reached from this block.
        if (Options.SuggestLengthMs >= 0 && Options.SuggestLengthMs < 1000) {
            return "--length: give at least 1000 ms";
        }
        return {};
    }
    // The block above has returned for --out-dir, so reaching this line means that it was not
    // given.
    if (Options.Jobs > 0 || Options.Force) return "-j and --force: only with --out-dir";
    // Two files stand for SONG and OUT, so "--suggest SONG OUT" may trim, but --suggest with SONG
    // alone, which only prints, may not.
    if (Options.TrimSilenceDb &&
        (Options.Info || Options.PeakSlices >= 0 || Options.Files.size() != 2)) {
        return "--trim-silence: only when a ring is made (SONG OUT)";
    }
    // Tests for 0 or more rather than above 0, so that "--peaks 0" gets its range error instead of
    // counting as not given.
    if (Options.PeakSlices >= 0) return CheckPeakOptions(Options);
    // Must precede the next line, which returns for --suggest; from there on neither option can be
    // set.
    if (Options.Candidates >= 0 && !Options.Suggest) return "--candidates: only with --suggest";
    if (Options.Suggest) return CheckSuggestOptions(Options);
    // Returns before the --loudness check below, which can thus refuse the option without asking
    // about --info again.
    if (Options.Info) {
        if (Options.Files.size() != 1) return "--info: give exactly one SONG";
        return {};
    }
    if (Options.Loudness) return "--loudness: only with --info";
    // No other mode applied, so this is the plain case of making one ring, with exactly one SONG
    // and one OUT.
    if (Options.Files.size() != 2) return "give SONG and OUT (see ringcut --help)";
    return {};
}

}  // namespace

// Fills Options as it reads, so after an error they hold whatever came before the wrong argument
// and should not be used.
std::string ParseRingcutArguments(std::span<const std::string> Args, TRingcutOptions& Options) {
    if (const std::string error = ReadArguments(Args, Options); !error.empty()) return error;
    // Help and version need no files, so the combinations are not checked. A wrong argument is
    // still reported first, even beside --help.
    if (Options.Help || Options.Version) return {};
    return CheckCombinations(Options);
}

// Fills in the extensions by plain text replacement, not printf, so other percent signs in the
// text would stay as they are. Only the first %s is replaced, and kUsage must contain it: without
// one, find returns npos and replace throws std::out_of_range.
std::string RingcutUsage() {
    std::string text = kUsage;
    text.replace(text.find("%s"), 2, RingFormatExtensions());
    return text;
}

}  // namespace celdomo
