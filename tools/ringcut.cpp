// ringcut: the ring maker on the command line. Writes a section of a song as a ringtone.
// The command line is read and checked in tools/uRingcutOptions; here are the modes it picks
// (PrintInfo, PrintPeakFormat, PrintPeaks, Suggest, Cut, CutMany, Record) and main, which
// sets up the signals, standard input and output, and runs one mode.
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
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/uBeats.h"
#include "analysis/uChorusFinder.h"
#include "analysis/uPeakExport.h"
#include "analysis/uSnap.h"
#include "decoders/uDecoderChoice.h"
#include "decoders/uWaveformScan.h"
#include "platform/uDispatcher.h"
#include "platform/uGlobalFunc.h"
#include "platform/uSameFile.h"
#include "ring/uLoudness.h"
#include "ring/uRingBatch.h"
#include "ring/uRingJob.h"
#include "ring/uRingMaker.h"
#include "sound/uSoundRecorder.h"
#include "tools/uRingcutIo.h"
#include "tools/uRingcutOptions.h"

using namespace celdomo;

namespace {

// ParseArguments turns the command line into a TOptions, and main then runs one of PrintInfo,
// PrintPeaks, Suggest or Cut, whose result becomes the exit status. Suggest may go on into Cut
// with the section it found. Errors are reported on standard error, so standard output holds only
// results. These numbers are listed in the help text and scripts may test them, so the two must
// change together. An interrupted job returns 128 plus the signal number, which is not in this
// enum.
enum TExitCode {
    kExitOk = 0,
    kExitUsage = 2,
    kExitCannotOpen = 3,
    kExitNothing = 4,
    kExitFailed = 5,
    kExitTooBig = 6,
};

std::atomic<int> gSignal{0};
// Set with gSignal: the long steps outside the ring job (the analysis, the loudness
// measurement) watch it.
std::atomic<bool> gCancel{false};

void OnSignal(int Signal) {
    gSignal.store(Signal);
    gCancel.store(true);
}

// Returns the code it is given, so a caller can report and leave in one return statement.
int Fail(int Code, const std::string& Subject, const std::string& Reason) {
    std::fprintf(stderr, "ringcut: %s: %s\n", Subject.c_str(), Reason.c_str());
    return Code;
}

// A step of Song's ended by a signal: said, and the status the signal gives (128+N).
int Interrupted(const std::string& Song) { return Fail(128 + gSignal.load(), Song, "interrupted"); }

// Why a song cannot be read at all, or empty when the file is there.
std::string MissingReason(const std::string& FileName) {
    // A CD track (<drive>/TrackNN.cda) is no file; its decoder tells whether it is there.
    if (LowerExtension(FileName) == ".cda") return {};
    // The order matters: a folder can pass the access test, so it is ruled out first. errno is
    // read straight after the call that set it, before another call can change it.
    struct stat st {};
    if (stat(FileName.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "is a folder";
    if (access(FileName.c_str(), R_OK) != 0) return std::strerror(errno);
    return {};
}

// Why Song cannot be read: the file system's reason, else what the decoders found
// (ChoiceWhy, or a song reader's "SONG: reason" message), else that none reads it.
std::string UnreadableReason(const std::string& Song, std::string ChoiceWhy) {
    std::string why = MissingReason(Song);
    if (!why.empty()) return why;
    if (ChoiceWhy.rfind(Song + ": ", 0) == 0) ChoiceWhy.erase(0, Song.size() + 2);
    return ChoiceWhy.empty() ? "no decoder reads this file" : ChoiceWhy;
}

// Chooses the song's decoder family; dtNone with the reason when none can read it.
TDecoderType OpenSong(TDecoderSet& Decoders, const std::string& Song, std::string& Why) {
    std::string choiceWhy;
    const TDecoderType type = ChooseDecoder(Decoders, Song, false, &choiceWhy);
    if (type == dtNone) Why = UnreadableReason(Song, choiceWhy);
    return type;
}

// Redraws one line on standard error by returning the cursor to its start. End must come before
// other text is printed there, or that text would land on the bar's line.
class TProgressBar {
public:
    explicit TProgressBar(bool Enabled) : FEnabled(Enabled) {}
    void Show(unsigned Percent) {
        if (!FEnabled) return;
        // Without this cap a value above 100 would make filled larger than kWidth, and the
        // unsigned subtraction below would wrap to a huge count.
        Percent = std::min(Percent, 100u);
        constexpr unsigned kWidth = 40;
        // Rounds down: 33 percent gives 33 * 40 / 100 = 13 marks and 27 dashes.
        const unsigned filled = Percent * kWidth / 100;
        std::string bar(filled, '#');
        bar.append(kWidth - filled, '-');
        std::fprintf(stderr, "\r[%s] %3u%%", bar.c_str(), Percent);
        std::fflush(stderr);
        FShown = true;
    }
    void End() {
        // Writes the newline only if a bar was drawn since the last End, so calling it twice or
        // with the bar disabled adds no blank line.
        if (FShown) std::fputc('\n', stderr);
        FShown = false;
    }

private:
    bool FEnabled;
    bool FShown = false;
};

int PrintInfo(const std::string& Song, bool Loudness, bool Json, bool Quiet) {
    TDecoderSet decoders;
    std::string why;
    const TDecoderType type = OpenSong(decoders, Song, why);
    if (type == dtNone) return Fail(kExitCannotOpen, Song, "cannot open: " + why);
    const TAudioInfo& info = decoders.Get(type)->FInfo;
    TInfoLines lines;
    lines.Text("type", DecoderTypeId(type));
    lines.Number("duration_ms", "%.0f", info.Duration);
    lines.Number("bitrate", "%.0f", info.BitRate);
    lines.Number("sample_rate", "%.0f", info.SampleRate);
    lines.Number("channels", "%.0f", info.Channels);
    lines.Number("bits", "%.0f", info.BitsPerSample);
    // The loudness reads the whole song from its start, then the tempo a minute in its
    // middle, through the decoder the choice opened: the song is opened once.
    TLoudness loudness;
    if (Loudness) {
        try {
            loudness = MeasureSong(*decoders.Get(type), &gCancel);
        } catch (const std::exception& e) {
            return Fail(kExitFailed, Song, std::string("cannot measure the loudness: ") + e.what());
        }
        if (gCancel.load()) {
            return Interrupted(Song);
        }
    }
    std::string error;
    double bpm = 0;
    if (!SongTempo(*decoders.Get(type), bpm, error, &gCancel)) {
        if (gCancel.load()) {
            return Interrupted(Song);
        }
        if (!Quiet) std::fprintf(stderr, "ringcut: note: no tempo: %s\n", error.c_str());
        if (Json) {
            lines.Raw("tempo_bpm", "null");
        } else {
            lines.Text("tempo_bpm", "unknown");
        }
    } else if (bpm > 0) {
        lines.Number("tempo_bpm", "%.1f", bpm);
    } else if (Json) {
        lines.Raw("tempo_bpm", "null");  // no steady beat
    } else {
        lines.Text("tempo_bpm", "none");
    }
    if (Loudness) {
        if (std::isfinite(loudness.IntegratedLufs)) {
            lines.Number("loudness_lufs", "%.1f", loudness.IntegratedLufs);
        } else if (Json) {
            lines.Raw("loudness_lufs", "null");  // silence has no loudness
        } else {
            lines.Text("loudness_lufs", "silent");
        }
        if (std::isfinite(loudness.TruePeakDbtp) || !Json) {
            lines.Number("true_peak_dbtp", "%.1f", loudness.TruePeakDbtp);
        } else {
            lines.Raw("true_peak_dbtp", "null");
        }
    }
    const std::string text = lines.Print(Json);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : Fail(kExitFailed, "stdout", std::strerror(errno));
}

// Opens a song for the peak outputs; the exit status and message when it cannot be read.
int OpenForPeaks(TSongReader& Reader, const std::string& Song) {
    std::string error;
    if (Reader.Open(Song, error)) return kExitOk;
    return Fail(kExitCannotOpen, Song, "cannot open: " + UnreadableReason(Song, error));
}

int WriteStdout(const std::string& Text) {
    std::fwrite(Text.data(), 1, Text.size(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : Fail(kExitFailed, "stdout", std::strerror(errno));
}

// --peaks-format dat|json --pixels-per-second N: BBC audiowaveform's formats on stdout.
int PrintPeakFormat(const TRingcutOptions& Options) {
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
            return Interrupted(song);
        }
        return Fail(kExitFailed, song, error);
    }
    return WriteStdout(Options.PeaksFormat == "dat" ? AudiowaveformDat(peaks, rate, perPixel)
                                                    : AudiowaveformJson(peaks, rate, perPixel));
}

// --peaks N, with --rms a third column: each slice's RMS, as the scan gathers it.
int PrintPeaks(const TRingcutOptions& Options) {
    const std::string& song = Options.Files[0];
    std::string error;
    bool unreadable = false;
    const std::vector<TPeak> peaks =
        TWaveformScan::ExactPeaks(song, Options.PeakSlices, error, &unreadable, 0, {}, &gCancel);
    if (gCancel.load()) {
        return Interrupted(song);
    }
    if (peaks.empty() && unreadable)
        return Fail(kExitCannotOpen, song, "cannot open: " + UnreadableReason(song, error));
    if (peaks.empty()) return Fail(kExitFailed, song, error);
    std::string text;
    text.reserve(peaks.size() * (Options.Rms ? 30 : 20));
    char line[96];
    for (const TPeak& p : peaks) {
        if (Options.Rms) {
            std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", p.Min, p.Max, p.Rms);
        } else {
            std::snprintf(line, sizeof line, "%.6f %.6f\n", p.Min, p.Max);
        }
        text += line;
    }
    return WriteStdout(text);
}

int Cut(const TRingcutOptions& Options);

// The suggested section's length (0: the chorus's own): a notification's unless --length is
// given.
int32_t SuggestLengthMs(const TRingcutOptions& Options) {
    if (Options.Type == TRingType::Notification && Options.SuggestLengthMs < 0) {
        return kNotificationDefaultMs;
    }
    return std::max(0, Options.SuggestLengthMs);
}

// A job's outcome before it runs: an exit code other than kExitOk with the subject and reason.
struct TJobError {
    int Code = kExitOk;
    std::string Subject;
    std::string Reason;
};

// The Count best sections to suggest of Song, best first; an error when it has none.
TJobError FindSuggestions(const std::string& Song, const TRingcutOptions& Options, int Count,
                          std::vector<TChorusCandidate>& Candidates) {
    TSongReader reader;
    std::string error;
    if (!reader.Open(Song, error))
        return {kExitCannotOpen, Song, "cannot open: " + UnreadableReason(Song, error)};
    TSuggestOptions suggest;
    suggest.LengthMs = SuggestLengthMs(Options);
    suggest.Candidates = Count;
    suggest.Cancel = &gCancel;
    switch (SuggestCandidates(reader, suggest, Candidates, error)) {
        case TSuggestStatus::Ok:
            break;
        case TSuggestStatus::NoMusic:
            return {kExitNothing, Song, "no music: the song is silent, nothing to suggest"};
        case TSuggestStatus::Cancelled:
            return {128 + gSignal.load(), Song, "interrupted"};
        case TSuggestStatus::Failed:
            return {kExitFailed, Song, error};
    }
    if (Candidates.empty() || Candidates[0].EndMs <= Candidates[0].StartMs)
        return {kExitNothing, Song, "the song holds no sound to suggest"};
    return {};
}

// Prints the suggested section, or makes the ring of it.
int Suggest(TRingcutOptions Options) {
    const std::string& song = Options.Files[0];
    std::vector<TChorusCandidate> candidates;
    if (const TJobError error =
            FindSuggestions(song, Options, std::max(1, Options.Candidates), candidates);
        error.Code != kExitOk) {
        return Fail(error.Code, error.Subject, error.Reason);
    }
    const TChorusCandidate& best = candidates[0];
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
    Options.Suggest = false;  // found: the ring is cut from it
    return Cut(Options);
}

// Fills Job for the ring of Song as Format from the options: opens the song, finds the
// section (the suggested one with --suggest, trimmed with --trim-silence), applies the preset
// and type and fits the ring to the song. Notes about changed settings go to Job.Notes; in a
// Batch what the trim did too (else it is told at once).
TJobError BuildJob(const TRingcutOptions& Options, const std::string& Song, TRingFormat Format,
                   TBatchJob& Job, bool Batch) {
    TRingJobOptions& job = Job.Options;
    if (Options.Preset) ApplyRingPreset(*Options.Preset, job);
    if (Options.Type) ApplyRingType(*Options.Type, job);
    job.Format = Format;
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
    if (Options.NormalizeLufs) job.NormalizeLufs = Options.NormalizeLufs;

    std::string why;
    Job.Type = OpenSong(Job.Decoders, Song, why);
    if (Job.Type == dtNone) return {kExitCannotOpen, Song, "cannot open: " + why};
    // An end past the song's end means the song's end; a start there leaves nothing.
    const TAudioInfo& info = Job.Decoders.Get(Job.Type)->FInfo;
    const int32_t duration = info.Duration;
    job.StartMs = Options.StartMs;
    std::optional<int32_t> end = Options.EndMs;
    if (!end && job.Type == TRingType::Notification) {
        end = static_cast<int32_t>(
            std::min<int64_t>(INT32_MAX, int64_t{Options.StartMs} + kNotificationDefaultMs));
    }
    if (Options.Suggest) {
        std::vector<TChorusCandidate> candidates;
        if (TJobError error = FindSuggestions(Song, Options, 1, candidates); error.Code != kExitOk)
            return error;
        job.StartMs = candidates[0].StartMs;
        end = candidates[0].EndMs;
    }
    job.EndMs = end.value_or(duration);
    if (duration > 0) job.EndMs = std::min(job.EndMs, duration);
    if (Options.TrimSilenceDb && job.EndMs > job.StartMs) {
        TSongReader reader;
        std::string error;
        int32_t start = job.StartMs;
        int32_t last = job.EndMs;
        if (!reader.Open(Song, error) ||
            !TrimSilence(reader, job.StartMs, job.EndMs, *Options.TrimSilenceDb, start, last, error,
                         &gCancel)) {
            if (gCancel.load()) return {128 + gSignal.load(), Song, "interrupted, nothing written"};
            return {kExitNothing, Song, "nothing to convert: " + error};
        }
        // What the trim did is told even with --quiet (a batch tells it with the song).
        const std::string told = start == job.StartMs && last == job.EndMs
                                     ? std::string("no silence to trim")
                                     : "silence trimmed: the section is " + std::to_string(start) +
                                           "-" + std::to_string(last) + " ms (was " +
                                           std::to_string(job.StartMs) + "-" +
                                           std::to_string(job.EndMs) + ")";
        if (Batch) {
            Job.Notes.push_back(told);
        } else {
            std::fprintf(stderr, "ringcut: note: %s\n", told.c_str());
        }
        job.StartMs = start;
        job.EndMs = last;
    }
    job.FadeInMs = Options.FadeInMs;
    if (Options.FadeOutGiven || !Options.Type) job.FadeOutMs = Options.FadeOutMs;
    // An alarm fades out over its whole last pass unless told otherwise.
    if (!Options.FadeOutGiven && job.Type == TRingType::Alarm) {
        job.FadeOutMs = std::max(0, job.EndMs - job.StartMs);
    }
    if (Options.FadeInShape) job.FadeInShape = *Options.FadeInShape;
    if (Options.FadeOutShape) job.FadeOutShape = *Options.FadeOutShape;
    if (Options.SeamlessMs) job.SeamlessMs = *Options.SeamlessMs;
    if (Options.Repeats > 0) job.Repeats = Options.Repeats;
    job.Gain = Options.Gain;
    job.Channels = Options.Mono ? 1 : 2;
    // WAV rings carry no tags: the song is then not opened a second time to read them.
    if (job.Format != TRingFormat::WAV) job.Tags = SongTags(Song);
    TRingFit fit;
    if (job.EndMs > job.StartMs && !FitRingOptions(job, info, fit)) {
        return {kExitTooBig, Song, fit.Error};
    }
    Job.Notes.insert(Job.Notes.end(), fit.Notices.begin(), fit.Notices.end());
    if (IsAlertTone(job)) {
        Job.Notes.push_back("a ring under " + std::to_string(kAlertToneMaxMs / 1000) +
                            " s is an iPhone alert tone: the same .m4r, offered for texts and "
                            "alerts rather than calls");
    }
    if (job.SeamlessMs > 0 && job.StartMs == 0) {
        Job.Notes.push_back(
            "the section starts with the song: nothing before it to join the "
            "end to, so the loop is not seamless");
    }
    if (duration > 0 && job.StartMs >= duration) {
        return {kExitNothing, Song,
                "nothing to convert: the section starts at " + std::to_string(job.StartMs) +
                    " ms, at or after the song's end (" + std::to_string(duration) + " ms)"};
    }
    return {};
}

int Cut(const TRingcutOptions& Options) {
    const std::string& song = Options.Files[0];
    const std::string& out = Options.Files[1];

    // The output format follows the extension of OUT.
    const std::optional<TRingFormat> format = RingFormatOfFile(out);
    if (!format) {
        return Fail(kExitUsage, out, "unknown output format (use " + RingFormatExtensions() + ")");
    }
    if (IsSameFile(song, out)) return Fail(kExitUsage, out, "is the song itself");
    if (Options.Preset && *Options.Preset != TRingPreset::Custom) {
        TRingJobOptions preset;
        ApplyRingPreset(*Options.Preset, preset);
        if (preset.Format != *format) {
            return Fail(kExitUsage, out,
                        std::string("the preset writes ") + RingFormatExtension(preset.Format) +
                            " rings: give OUT that extension");
        }
    }
    TBatchJob built;
    if (const TJobError error = BuildJob(Options, song, *format, built, false);
        error.Code != kExitOk) {
        if (error.Code > 128) {
            std::fprintf(stderr, "ringcut: %s: %s\n", out.c_str(), error.Reason.c_str());
            return error.Code;
        }
        return Fail(error.Code, error.Code == kExitTooBig ? out : error.Subject, error.Reason);
    }
    const TRingJobOptions& job = built.Options;
    for (const std::string& notice : built.Notes) {
        if (!Options.Quiet) std::fprintf(stderr, "ringcut: note: %s\n", notice.c_str());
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
    if (!StartRingJob(*maker, built.Decoders, built.Type, job, out)) {
        if (failed) return Fail(kExitFailed, out, "cannot write the ring: " + maker->LastError());
        return Fail(kExitNothing, song,
                    "nothing to convert between " + std::to_string(job.StartMs) + " and " +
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
        // A song that delivered no samples for the section leaves nothing to convert.
        if (maker->LastFailure() == TRingFailure::Nothing) {
            return Fail(kExitNothing, song, maker->LastError());
        }
        return Fail(kExitFailed, out, "writing the ring failed: " + maker->LastError());
    }
    bar.Show(100);
    bar.End();
    if (!maker) return kExitOk;
    if (const auto& normalized = maker->Encoder()->Normalized(); normalized && !Options.Quiet) {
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

// One ring per song into Options.OutDir, Options.Jobs at a time.
int CutMany(const TRingcutOptions& Options) {
    struct stat st {};
    if (stat(Options.OutDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return Fail(kExitUsage, Options.OutDir, "is no folder");
    }
    // --format, else the preset's, else MP3 as the window writes by default.
    TRingJobOptions preset;
    if (Options.Preset) ApplyRingPreset(*Options.Preset, preset);
    TRingFormat format = TRingFormat::MP3;
    if (Options.Preset && *Options.Preset != TRingPreset::Custom) format = preset.Format;
    if (Options.Format) format = *Options.Format;
    const std::vector<TBatchItem> items =
        PlanBatch(Options.Files, Options.OutDir, format, Options.Force);
    const int jobs = Options.Jobs > 0
                         ? Options.Jobs
                         : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    size_t done = 0;
    const TRingBatch::TPrepare prepare = [&Options, format](const std::string& Song,
                                                            TBatchJob& Job) {
        const TJobError error = BuildJob(Options, Song, format, Job, true);
        return error.Code == kExitOk ? std::string() : error.Reason;
    };
    const std::vector<TBatchResult> results = TRingBatch::Run(
        items, jobs, prepare,
        [&](size_t, const TBatchResult& Result) {
            ++done;
            if (Result.Written) {
                std::fprintf(stderr, "ringcut: [%zu/%zu] %s -> %s (%.1f s)\n", done, items.size(),
                             Result.Song.c_str(), Result.Out.c_str(), Result.Seconds);
            } else {
                std::fprintf(stderr, "ringcut: [%zu/%zu] %s: failed: %s\n", done, items.size(),
                             Result.Song.c_str(), Result.Reason.c_str());
            }
            for (const std::string& note : Result.Notes) {
                if (!Options.Quiet) std::fprintf(stderr, "ringcut:   note: %s\n", note.c_str());
            }
        },
        &gSignal);
    const auto failed = static_cast<size_t>(std::count_if(
        results.begin(), results.end(), [](const TBatchResult& r) { return !r.Written; }));
    std::fprintf(stderr, "ringcut: %zu of %zu rings written to %s\n", results.size() - failed,
                 results.size(), Options.OutDir.c_str());
    for (const TBatchResult& r : results) {
        if (!r.Written)
            std::fprintf(stderr, "ringcut:   %s: %s\n", r.Song.c_str(), r.Reason.c_str());
    }
    if (const int signal = gSignal.load(); signal != 0) return 128 + signal;
    return failed == 0 ? kExitOk : kExitFailed;
}

// Records Options.RecordMs from the capture device into Wav, showing the time and the level
// on a terminal.
int Record(const TRingcutOptions& Options, const std::string& Wav) {
    const std::string device =
        Options.CaptureDevice.empty() ? CaptureDeviceSetting() : Options.CaptureDevice;
    TSoundRecorder recorder;
    std::string error;
    if (!recorder.Start(device, 44100, 2, Wav, static_cast<uint32_t>(Options.RecordMs), error)) {
        return Fail(kExitCannotOpen, device, error);
    }
    const bool show = !Options.Quiet && isatty(STDERR_FILENO) == 1;
    while (recorder.Recording() && gSignal.load() == 0) {
        usleep(100000);
        if (!show) continue;
        const TRecordLevel level = recorder.TakeLevel();
        const auto bar = [](float Peak) {
            const int n = static_cast<int>(std::min(1.0f, Peak) * 20);
            return std::string(static_cast<size_t>(n), '#') + std::string(20 - n, ' ');
        };
        const uint32_t ms = recorder.ElapsedMs();
        std::fprintf(stderr, "\rrecording %02u:%02u.%u  L %s R %s%s", ms / 60000, ms / 1000 % 60,
                     ms / 100 % 10, bar(level.Peak[0]).c_str(), bar(level.Peak[1]).c_str(),
                     level.Clipped ? "  clipping" : "          ");
        std::fflush(stderr);
    }
    if (show) std::fputc('\n', stderr);
    if (const int signal = gSignal.load(); signal != 0) {
        recorder.Cancel();
        std::fprintf(stderr, "ringcut: recording interrupted, nothing written\n");
        return 128 + signal;
    }
    if (!recorder.Stop(error)) return Fail(kExitFailed, device, "recording failed: " + error);
    if (recorder.ClippedSamples() > 0) {
        std::fprintf(stderr, "ringcut: warning: %llu samples of the recording are clipped\n",
                     static_cast<unsigned long long>(recorder.ClippedSamples()));
    }
    if (recorder.Overruns() > 0) {
        std::fprintf(stderr, "ringcut: warning: the recording lost sound %u times (overrun)\n",
                     recorder.Overruns());
    }
    return kExitOk;
}

// A private folder (mode 0700 under $TMPDIR) removed with what it holds.
class TScratchFolder {
public:
    ~TScratchFolder() {
        if (!FPath.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(FPath, ec);
        }
    }
    bool Make(std::string& Error) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/ringcut-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            Error = std::strerror(errno);
            return false;
        }
        FPath = pattern;
        return true;
    }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

}  // namespace

int main(int argc, char** argv) {
    TRingcutOptions options;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const std::string error = ParseRingcutArguments(args, options); !error.empty()) {
        std::fprintf(stderr, "ringcut: %s\n", error.c_str());
        return kExitUsage;
    }
    if (options.Help) {
        std::fputs(RingcutUsage().c_str(), stdout);
        return kExitOk;
    }
    if (options.Version) {
        std::printf("ringcut %s\n", CELDOMO_VERSION);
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

    if (!options.OutDir.empty()) return CutMany(options);
    // A song on standard input, a recording and a ring for standard output pass through a
    // private folder of files that goes when ringcut ends.
    TScratchFolder scratch;
    std::string error;
    const bool recording = options.RecordMs >= 0;
    if (recording) {
        if (!scratch.Make(error)) return Fail(kExitFailed, "scratch folder", error);
        const std::string wav = scratch.Path() + "/recording.wav";
        // The OUT check comes first: a usage error must not cost the user a recording.
        if (options.Files[0] != "-" && !RingFormatOfFile(options.Files[0])) {
            return Fail(kExitUsage, options.Files[0],
                        "unknown output format (use " + RingFormatExtensions() + ")");
        }
        if (const int status = Record(options, wav); status != kExitOk) return status;
        options.Files.insert(options.Files.begin(), wav);
    }
    const bool ringToStdout = options.Files.size() == 2 && options.Files[1] == "-";
    if (options.Format && options.Files.size() == 2 && !ringToStdout &&
        RingFormatOfFile(options.Files[1]) != options.Format) {
        std::fprintf(stderr, "ringcut: %s: --format names another format than OUT's extension\n",
                     options.Files[1].c_str());
        return kExitUsage;
    }
    if (ringToStdout && !options.Format) {
        std::fprintf(stderr, "ringcut: OUT - (standard output) needs --format\n");
        return kExitUsage;
    }
    if ((options.Files[0] == "-" || ringToStdout) && scratch.Path().empty() &&
        !scratch.Make(error)) {
        return Fail(kExitFailed, "scratch folder", error);
    }
    if (options.Files[0] == "-") {
        const std::optional<std::string> song = SpoolStandardInput(scratch.Path(), error);
        if (!song) return Fail(kExitCannotOpen, "standard input", error);
        options.Files[0] = *song;
    }
    if (ringToStdout) {
        options.Files[1] = scratch.Path() + "/ring" + RingFormatExtension(*options.Format);
    }
    int status = kExitOk;
    if (options.Info) {
        status = PrintInfo(options.Files[0], options.Loudness, options.Json, options.Quiet);
    } else if (!options.PeaksFormat.empty()) {
        status = PrintPeakFormat(options);
    } else if (options.PeakSlices >= 0) {
        status = PrintPeaks(options);
    } else if (options.Suggest) {
        status = Suggest(options);
    } else {
        status = Cut(options);
    }
    if (status == kExitOk && ringToStdout) {
        std::string error;
        if (!CopyToStandardOutput(options.Files[1], error)) {
            return Fail(kExitFailed, "standard output", error);
        }
    }
    return status;
}
