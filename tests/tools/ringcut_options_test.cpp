// ringcut's command line read without running the program: which fields each argument sets
// (and that it sets no other), the message of each combination that does not go together,
// and the help text the bash completion takes the options from.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tools/uRingcutOptions.h"

using namespace celdomo;

namespace {

// Every field that differs from a command line without options, as "name=value" words in
// the order of TRingcutOptions, so that a case names all an argument changed.
std::string Changed(const TRingcutOptions& Options) {
    // A default-constructed object is the baseline, so a field whose default is not zero stays out
    // of the result too. The row that ends with --gain 10000 expects only its files, because 10000
    // is the gain's default.
    const TRingcutOptions defaults;
    std::string out;
    // The blank goes before a word and only when one is already there, so the result has no blank
    // at either end and can be compared whole with a case's Says. The parentheses are needed: +
    // binds tighter than ?: does.
    const auto add = [&](const char* Name, const std::string& Value) {
        out += (out.empty() ? "" : " ") + std::string(Name) + "=" + Value;
    };
    // An option given its own default value leaves no trace here. That is why --bitrate 128 shows
    // up only as bitrate-given=yes, and --fade-out 0 only as fade-out-given=yes.
    const auto number = [&](const char* Name, int32_t Value, int32_t Default) {
        if (Value != Default) add(Name, std::to_string(Value));
    };
    // An optional is reported whenever it holds a value, even 0. The text is formatted before that
    // test, so value_or(0) keeps an empty optional from being read.
    const auto decimal = [&](const char* Name, std::optional<double> Value) {
        char text[32];
        // %g drops trailing zeros, so -14 prints as "-14" and -40.5 as "-40.5", where
        // std::to_string would add six decimals. It keeps six significant digits, so values that
        // differ only beyond those look the same, and the buffer has ample room.
        std::snprintf(text, sizeof text, "%g", Value.value_or(0));
        if (Value) add(Name, text);
    };
    // Takes false as the default: a flag that started out true would add its word to the result of
    // every case.
    const auto flag = [&](const char* Name, bool Value) {
        if (Value) add(Name, "yes");
    };
    // An empty string counts as not set, so a field set to "" cannot be told from one left alone.
    const auto text = [&](const char* Name, const std::string& Value) {
        if (!Value.empty()) add(Name, Value);
    };
    // The calls from here on fix the order of the words, whatever the order on the command line:
    // --preset=IPHONE before --quality -1 still gives "quality=-1 preset=iphone". A field without
    // a call here can change without any case noticing, so a new option field needs its own line.
    number("start", Options.StartMs, defaults.StartMs);
    // The end is optional, so --end 0 gives "end=0", while a field passed to number() shows
    // nothing when it equals its default.
    if (Options.EndMs) add("end", std::to_string(*Options.EndMs));
    number("fade-in", Options.FadeInMs, defaults.FadeInMs);
    number("fade-out", Options.FadeOutMs, defaults.FadeOutMs);
    // The gain is a factor scaled by 10000: --gain-db 6 is 10000 * 10^(6/20) = 19952.6, rounded to
    // 19953, and --gain-db=0 is 10000 again, which is the default and so not listed.
    number("gain", Options.Gain, defaults.Gain);
    flag("mono", Options.Mono);
    number("bitrate", Options.BitrateKbps, defaults.BitrateKbps);
    flag("bitrate-given", Options.BitrateGiven);
    decimal("quality", Options.Quality);
    // Indexed by the enumerator's number, so the names must stay in the order of the preset
    // enumerators. A preset numbered above 3 would read past the end of the array unless its name
    // is added.
    static const char* const kPresets[] = {"custom", "iphone", "android", "small"};
    if (Options.Preset) add("preset", kPresets[static_cast<int>(*Options.Preset)]);
    number("max-kb", Options.MaxKB, defaults.MaxKB);
    flag("max-kb-given", Options.MaxKBGiven);
    decimal("normalize", Options.NormalizeLufs);
    flag("loudness", Options.Loudness);
    flag("quiet", Options.Quiet);
    flag("info", Options.Info);
    number("peaks", Options.PeakSlices, defaults.PeakSlices);
    flag("suggest", Options.Suggest);
    number("length", Options.SuggestLengthMs, defaults.SuggestLengthMs);
    number("candidates", Options.Candidates, defaults.Candidates);
    decimal("trim", Options.TrimSilenceDb);
    flag("fade-out-given", Options.FadeOutGiven);
    // The two shapes are listed apart because --fade-shape sets both and a later --fade-out-shape
    // replaces only the second: log followed by exp gives "in-shape=log out-shape=exp".
    if (Options.FadeInShape) add("in-shape", FadeShapeName(*Options.FadeInShape));
    if (Options.FadeOutShape) add("out-shape", FadeShapeName(*Options.FadeOutShape));
    // Three states must stay apart: no word when the option is absent, 50 when it is given without
    // a number, and 0 when --seamless=0 asks for it.
    if (Options.SeamlessMs) add("seamless", std::to_string(*Options.SeamlessMs));
    if (Options.Type) add("type", RingTypeName(*Options.Type));
    number("repeat", Options.Repeats, defaults.Repeats);
    text("out-dir", Options.OutDir);
    number("jobs", Options.Jobs, defaults.Jobs);
    flag("force", Options.Force);
    flag("rms", Options.Rms);
    text("peaks-format", Options.PeaksFormat);
    number("pixels", Options.PixelsPerSecond, defaults.PixelsPerSecond);
    flag("help", Options.Help);
    flag("version", Options.Version);
    number("record", Options.RecordMs, defaults.RecordMs);
    text("device", Options.CaptureDevice);
    flag("json", Options.Json);
    // The name comes with its dot, so --format M4R is expected as "format=.m4r".
    if (Options.Format) add("format", RingFormatExtension(*Options.Format));
    // Joined by commas in command line order, which lets a case check that the song comes before
    // the ring. A comma inside a file name would look like two files.
    std::string files;
    for (const std::string& f : Options.Files) files += (files.empty() ? "" : ",") + f;
    // Goes through text() so that a command line without files, such as --help --json, adds no
    // "files=" word.
    text("files", files);
    return out;
}

// Which of its two meanings Says has depends on the Errors argument of ExpectEach, so one table
// cannot mix right and wrong command lines.
struct TCase {
    // Without the program's name: the first element is already an argument.
    std::vector<std::string> Args;
    std::string Says;  // the fields changed, or the whole usage error
};

// Parses each case's arguments: what they changed when they are right, else the error.
void ExpectEach(const std::vector<TCase>& Cases, bool Errors) {
    for (const TCase& c : Cases) {
        std::string line;
        for (const std::string& a : c.Args) line += a + " ";
        SCOPED_TRACE(line);
        // Made anew for each case, since fields set by one command line would otherwise still be
        // set when the next is compared.
        TRingcutOptions options;
        // An empty string means the arguments were accepted; otherwise it is the complete message.
        const std::string error = ParseRingcutArguments(c.Args, options);
        if (Errors) {
            // The options are not looked at after an error, so these cases promise nothing about
            // fields set before it was found.
            EXPECT_EQ(error, c.Says);
        } else {
            // EXPECT rather than ASSERT: when a parse fails, the message and the fields set so far
            // are both printed, and the remaining cases still run.
            EXPECT_EQ(error, "");
            EXPECT_EQ(Changed(options), c.Says);
        }
    }
}

}  // namespace

// Values inline (--start=1:30, -j4) and apart, an optional value that never takes a file,
// "--" and "-", the "given" marks the job reads, and a later option overriding an earlier.
TEST(RingcutOptions, EachArgumentSetsItsFieldsAndNoOthers) {
    // Times have three forms in these rows. A plain whole number is milliseconds (--record 5 gives
    // 5), a decimal point means seconds (--fade-in 1.5 gives 1500), and a colon parts minutes from
    // seconds (2:00.25 is 120 s + 0.25 s = 120250). An option that needs a value takes the next
    // argument even when it begins with a dash, as --quality -1 and --normalize -14 show.
    ExpectEach(
        {
            {{"s.wav", "o.wav"}, "files=s.wav,o.wav"},
            {{"--start=1:30", "--end", "2:00.25", "s", "o"}, "start=90000 end=120250 files=s,o"},
            {{"--end", "0", "s", "o"}, "end=0 files=s,o"},
            {{"--fade-in", "1.5", "--fade-out", "0", "s", "o"},
             "fade-in=1500 fade-out-given=yes files=s,o"},
            {{"--bitrate", "128", "--max-kb=100", "s", "o"},
             "bitrate-given=yes max-kb=100 max-kb-given=yes files=s,o"},
            {{"--gain-db", "6", "s", "o"}, "gain=19953 files=s,o"},
            {{"--gain-db", "6", "--gain", "10000", "s", "o"}, "files=s,o"},
            {{"--gain", "5000", "--gain-db=0", "s", "o"}, "files=s,o"},
            // --seamless takes the next argument only when it is a whole number.
            {{"--seamless", "s", "o"}, "seamless=50 files=s,o"},
            {{"--seamless", "200", "s", "o"}, "seamless=200 files=s,o"},
            {{"--seamless=0", "s", "o"}, "seamless=0 files=s,o"},
            {{"--seamless", "1:00", "o"}, "seamless=50 files=1:00,o"},
            {{"s", "o", "--seamless"}, "seamless=50 files=s,o"},
            // --trim-silence takes its level inline only.
            {{"--trim-silence", "s", "o"}, "trim=-50 files=s,o"},
            {{"--trim-silence=-40.5", "s", "o"}, "trim=-40.5 files=s,o"},
            {{"--fade-shape", "log", "--fade-out-shape", "exp", "s", "o"},
             "in-shape=log out-shape=exp files=s,o"},
            {{"--fade-in-shape=scurve", "s", "o"}, "in-shape=scurve files=s,o"},
            {{"--type", "alarm", "--repeat", "20", "s", "o"}, "type=alarm repeat=20 files=s,o"},
            {{"--preset=IPHONE", "--quality", "-1", "s", "o"},
             "quality=-1 preset=iphone files=s,o"},
            {{"-j4", "--out-dir", "d", "--force", "a", "b"},
             "out-dir=d jobs=4 force=yes files=a,b"},
            {{"-j", "2", "--out-dir=d", "a"}, "out-dir=d jobs=2 files=a"},
            {{"--format", "M4R", "-", "-"}, "format=.m4r files=-,-"},
            {{"-q", "--", "--start", "-j4"}, "quiet=yes files=--start,-j4"},
            {{"--info", "--loudness", "--json", "s"}, "loudness=yes info=yes json=yes files=s"},
            {{"--peaks", "5", "--rms", "s"}, "peaks=5 rms=yes files=s"},
            {{"--peaks-format=dat", "--pixels-per-second", "100", "s"},
             "peaks-format=dat pixels=100 files=s"},
            {{"--suggest", "--length", "0:20", "--candidates", "3", "s"},
             "suggest=yes length=20000 candidates=3 files=s"},
            {{"--record", "1:00", "--device", "hw:1", "o"}, "record=60000 device=hw:1 files=o"},
            {{"--normalize", "-14", "--mono", "s", "o"}, "mono=yes normalize=-14 files=s,o"},
            // --help and --version stop the checks: what else is given need not go together.
            {{"--help", "--json"}, "help=yes json=yes"},
            {{"--version", "--record", "5"}, "version=yes record=5"},
        },
        false);
}

// The message of each argument that is wrong and of each combination that does not go
// together, whole: the first one found wins.
TEST(RingcutOptions, EachWrongCombinationSaysWhichOptionsClash) {
    // Two rules of order show in these rows. Faults in a single argument come before clashes:
    // --help skips the combination checks, yet --help --bogus still reports the unknown option.
    // Among clashes the order of the checks decides: --repeat 2 --record 50 has two faults, a
    // repeat without an alarm and a recording under 100 ms, and only the repeat is named. Moving a
    // check in the parser can therefore change the message expected here.
    ExpectEach(
        {
            {{}, "give SONG and OUT (see ringcut --help)"},
            {{"s", "o", "x"}, "give SONG and OUT (see ringcut --help)"},
            {{"--start"}, "--start: a value is missing"},
            {{"--mono=yes", "s", "o"}, "--mono: takes no value"},
            {{"--version=1"}, "--version: takes no value"},
            {{"-x", "s", "o"}, "-x: unknown option"},
            {{"--help", "--bogus"}, "--bogus: unknown option"},
            {{"--trim-silence", "-40", "s", "o"}, "-40: unknown option"},
            {{"--trim-silence=5", "s", "o"},
             "--trim-silence: '5' is not a level from -120 to 0 dBFS"},
            {{"--seamless", "10001", "s", "o"}, "--seamless: give at most 10000 ms"},
            {{"--seamless=x", "s", "o"}, "--seamless: 'x' is not a whole number of ms"},
            {{"-j0", "--out-dir", "d", "a"}, "-j: give at least 1"},
            {{"--max-kb", "0", "s", "o"}, "--max-kb: the size must be above 0"},
            {{"--gain", "+5", "s", "o"}, "--gain: '+5' is not a whole number from 0 to 2147483647"},
            {{"--gain-db", " 3", "s", "o"}, "--gain-db: ' 3' is not a gain from -60 to 24 dB"},
            {{"--quality", "10.5", "s", "o"}, "--quality: '10.5' is not a quality from -1 to 10"},
            {{"--out-dir=", "a"}, "--out-dir: give a folder"},
            {{"--device", "", "--record", "500", "o"}, "--device: give a device name"},
            {{"--peaks-format", "xml", "s"}, "--peaks-format: 'xml' is neither dat nor json"},
            {{"--json", "--peaks", "5", "s"}, "--json: only with --info"},
            {{"--pixels-per-second", "10", "s"}, "--pixels-per-second: only with --peaks-format"},
            {{"--peaks-format", "dat", "s"}, "--peaks-format: give --pixels-per-second N (N > 0)"},
            {{"--peaks-format", "dat", "--pixels-per-second", "0", "s"},
             "--peaks-format: give --pixels-per-second N (N > 0)"},
            {{"--peaks-format", "dat", "--pixels-per-second", "9", "--rms", "s"},
             "--peaks-format: not with --peaks or --rms"},
            {{"--peaks-format", "dat", "--pixels-per-second", "9", "s", "o"},
             "--peaks-format: give exactly one SONG"},
            {{"--rms", "s"}, "--rms: only with --peaks N"},
            {{"--repeat", "2", "--record", "50", "o"}, "--repeat: only with --type alarm"},
            {{"--type", "alarm", "--repeat", "21", "s", "o"}, "--repeat: give 1 to 20 passes"},
            {{"--device", "hw:0", "s", "o"}, "--device: only with --record"},
            {{"--record", "99", "o"}, "--record: give at least 100 ms"},
            {{"--record", "100", "--suggest", "o"},
             "--record: makes a ring; not with --info, --peaks or --suggest"},
            {{"--record", "100", "--out-dir", "d", "o"}, "--record: give OUT only (not --out-dir)"},
            {{"--record", "100", "s", "o"}, "--record: give OUT only (not --out-dir)"},
            {{"--out-dir", "d", "--candidates", "2", "a"},
             "--out-dir: not with --info, --peaks or --candidates"},
            {{"--out-dir", "d"}, "--out-dir: give at least one SONG"},
            {{"--out-dir", "d", "a", "-"},
             "--out-dir: every SONG is a file (not - for standard input)"},
            {{"--out-dir", "d", "--length", "999", "a"}, "--length: give at least 1000 ms"},
            {{"-j", "2", "s", "o"}, "-j and --force: only with --out-dir"},
            {{"--force", "s", "o"}, "-j and --force: only with --out-dir"},
            {{"--peaks", "0", "s"}, "--peaks: give 1 to 1048576 slices"},
            {{"--peaks", "1048577", "s"}, "--peaks: give 1 to 1048576 slices"},
            {{"--peaks", "5", "s", "o"}, "--peaks: give exactly one SONG"},
            {{"--trim-silence", "--info", "s"},
             "--trim-silence: only when a ring is made (SONG OUT)"},
            {{"--trim-silence", "--suggest", "s"},
             "--trim-silence: only when a ring is made (SONG OUT)"},
            {{"--trim-silence", "--peaks", "10", "s"},
             "--trim-silence: only when a ring is made (SONG OUT)"},
            {{"--candidates", "3", "s"}, "--candidates: only with --suggest"},
            {{"--suggest", "--length", "999", "s"}, "--length: give at least 1000 ms"},
            {{"--suggest", "--candidates", "21", "s"}, "--candidates: give 1 to 20"},
            {{"--suggest", "--candidates", "1", "s", "o"},
             "--candidates: give SONG alone (no OUT)"},
            {{"--suggest"}, "--suggest: give SONG, or SONG and OUT"},
            {{"--info", "s", "o"}, "--info: give exactly one SONG"},
            {{"--loudness", "s", "o"}, "--loudness: only with --info"},
        },
        true);
}

// The bash completion offers the options the help text names: each of them must be one the
// command line reads, and the help text names the ring formats in place of its %s.
TEST(RingcutOptions, TheHelpTextNamesOnlyOptionsThatAreRead) {
    const std::string usage = RingcutUsage();
    // No percent sign at all may remain, which shows that the placeholder was filled in; it also
    // means the help text cannot use a literal one.
    EXPECT_EQ(usage.find('%'), std::string::npos);
    // The list is taken from RingFormatExtensions(), so a new format needs no change here, but the
    // words around it are matched exactly and rewording them in the help fails the test.
    EXPECT_NE(usage.find("extension (" + RingFormatExtensions() + "), or --format"),
              std::string::npos);
    // A set, so an option the help mentions several times is tried once and the count below is of
    // distinct names.
    std::set<std::string> named;
    // A letter must follow the two dashes, so a bare "--" or a ruled line does not match. The
    // match stops at "=", a blank or a capital: "--max-kb=N" would give "--max-kb". Short options
    // such as -j are not collected.
    const std::regex option("--[a-z][a-z-]*");
    // The iterator refers to both the text and the regex without copying them, so both are named
    // variables that outlive the loop.
    for (auto m = std::sregex_iterator(usage.begin(), usage.end(), option);
         m != std::sregex_iterator(); ++m) {
        named.insert(m->str());
    }
    // Without this floor, a regex or help text that yielded no names would leave the loop below
    // empty and the test would pass having checked nothing.
    EXPECT_GE(named.size(), 30u);  // the regex finds them
    for (const std::string& name : named) {
        TRingcutOptions options;
        const std::vector<std::string> args = {name};
        // Given alone, many options are still wrong: --start lacks its value and --suggest lacks a
        // song. So the test looks only for the words "unknown option", not for an empty error. It
        // relies on that wording, which the table of wrong combinations pins down.
        EXPECT_EQ(ParseRingcutArguments(args, options).find("unknown option"), std::string::npos)
            << name;
    }
}
