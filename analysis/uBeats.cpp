/*
 * Finds beats, tempo and bar starts in mono audio by feeding averaged-down samples to aubio, whose
 * functions are looked up at run time. Push gathers two things side by side from the same samples:
 * beat positions from aubio and an envelope of 10 ms mean squares. Result then combines them,
 * using the envelope to fill in skipped beats and to pick the downbeats. Positions stay relative
 * to the first pushed sample until Result adds FirstFrame. TrackBeats and both SongTempo functions
 * are wrappers that choose a stretch, push it through one tracker and read the result.
 */
#include "analysis/uBeats.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/uSharedLibrary.h"

namespace celdomo {
namespace {

// The pointer types come from aubio's own header, so signatures follow it, while decltype alone
// creates no link-time need for the library.
struct TAubioApi {
    decltype(&new_aubio_tempo) NewTempo = nullptr;
    decltype(&del_aubio_tempo) DelTempo = nullptr;
    decltype(&aubio_tempo_do) TempoDo = nullptr;
    decltype(&aubio_tempo_get_last) TempoGetLast = nullptr;
    decltype(&new_fvec) NewFvec = nullptr;
    decltype(&del_fvec) DelFvec = nullptr;
};

struct TLoaded {
    TAubioApi Api;
    bool Ok = false;
    std::string Error;
};

// The library's file: CELDOMO_AUBIO_LIBRARY names another (tests point it at a missing one).
std::string LibraryFile() {
    const char* name = std::getenv("CELDOMO_AUBIO_LIBRARY");
    return name != nullptr && name[0] != '\0' ? name : "libaubio.so.5";
}

TLoaded Load() {
    TLoaded result;
    TSharedLibrary library;
    const std::string file = LibraryFile();
    if (!library.Open(file)) {
        result.Error = file + " cannot be loaded (" + library.Error() + ")";
        return result;
    }
    TAubioApi& api = result.Api;
    // The chain stops at the first name that fails to bind, leaving the later pointers null; Api
    // may be used only when Ok is true.
    const bool all = library.Bind("new_aubio_tempo", api.NewTempo) &&
                     library.Bind("del_aubio_tempo", api.DelTempo) &&
                     library.Bind("aubio_tempo_do", api.TempoDo) &&
                     library.Bind("aubio_tempo_get_last", api.TempoGetLast) &&
                     library.Bind("new_fvec", api.NewFvec) && library.Bind("del_fvec", api.DelFvec);
    if (!all) {
        result.Error = file + " lacks an entry point (" + library.Error() + ")";
        return result;
    }
    // The bound pointers live on in a static after this local object is destroyed, so the library
    // has to stay mapped beyond it.
    library.KeepLoaded();
    result.Ok = true;
    return result;
}

const TLoaded& Aubio() {
    // Loading runs once, on the first call, and a failure is kept as well: later trackers get the
    // same error without another attempt.
    static const TLoaded loaded = Load();
    return loaded;
}

constexpr uint32_t kWindow = 1024;
constexpr uint32_t kHop = 256;
constexpr int32_t kEnvelopeMs = 10;

}  // namespace

struct TBeatTracker::TState {
    const TAubioApi* Api = nullptr;
    aubio_tempo_t* Tempo = nullptr;
    fvec_t* In = nullptr;
    fvec_t* Out = nullptr;
    int32_t SongRate = 0;
    int32_t Decimation = 1;
    // Added to positions only in Result; Beats and Envelope both count from the first pushed
    // sample.
    int64_t FirstFrame = 0;
    int64_t Pushed = 0;  // song frames
    // Decimation and the hop being filled.
    double Sum = 0;
    int32_t Count = 0;
    uint32_t Fill = 0;
    // Mean squares per 10 ms of song, for the downbeats.
    std::vector<float> Envelope;
    double EnvSum = 0;
    int32_t EnvCount = 0;
    int32_t EnvLength = 1;
    std::vector<int64_t> Beats;

    // The null checks matter when the constructor gives up halfway and destroys a state with only
    // some of its objects created.
    ~TState() {
        if (Tempo != nullptr) Api->DelTempo(Tempo);
        if (In != nullptr) Api->DelFvec(In);
        if (Out != nullptr) Api->DelFvec(Out);
    }
};

TBeatTracker::TBeatTracker(int32_t SampleRate, int64_t FirstFrame) {
    const TLoaded& aubio = Aubio();
    if (!aubio.Ok) {
        FError = aubio.Error;
        return;
    }
    // The lower bound also keeps the envelope block at 10 samples or more.
    if (SampleRate < 1000) {
        FError = "no sample rate to track beats at";
        return;
    }
    auto state = std::make_unique<TState>();
    state->Api = &aubio.Api;
    state->SongRate = SampleRate;
    // Integer division picks the factor: 44100 and 48000 both give 2, so aubio runs at 22050 or
    // 24000 Hz; 32000 gives 1 and stays as it is.
    state->Decimation = std::max(1, SampleRate / 22050);
    state->FirstFrame = FirstFrame;
    state->EnvLength = std::max(1, SampleRate * kEnvelopeMs / 1000);
    char method[] = "default";
    state->Tempo = aubio.Api.NewTempo(method, kWindow, kHop,
                                      static_cast<uint_t>(SampleRate / state->Decimation));
    state->In = aubio.Api.NewFvec(kHop);
    state->Out = aubio.Api.NewFvec(2);
    if (state->Tempo == nullptr || state->In == nullptr || state->Out == nullptr) {
        FError = "the beat tracker could not be set up";
        return;
    }
    // The state is handed over only when complete, so a non-null FState, which is what Ok() tests,
    // means that the aubio objects all exist.
    FState = std::move(state);
}

// Defined here because destroying the unique_ptr needs the full TState, which the header only
// declares.
TBeatTracker::~TBeatTracker() = default;

// Chunks may have any length: partly filled envelope blocks, decimation groups and hops carry over
// to the next call. A hop still incomplete at the end is never given to aubio.
void TBeatTracker::Push(const float* Mono, int64_t Frames) {
    if (!FState) return;
    TState& s = *FState;
    for (int64_t i = 0; i < Frames; ++i) {
        const float v = Mono[i];
        s.EnvSum += double{v} * v;
        if (++s.EnvCount == s.EnvLength) {
            s.Envelope.push_back(static_cast<float>(s.EnvSum / s.EnvLength));
            s.EnvSum = 0;
            s.EnvCount = 0;
        }
        s.Sum += v;
        if (++s.Count < s.Decimation) continue;
        s.In->data[s.Fill++] = static_cast<smpl_t>(s.Sum / s.Decimation);
        s.Sum = 0;
        s.Count = 0;
        if (s.Fill < kHop) continue;
        s.Fill = 0;
        s.Api->TempoDo(s.Tempo, s.In, s.Out);
        if (s.Out->data[0] != 0) {
            // aubio counts in decimated samples, so the factor brings the position back to song
            // frames: 11025 at a factor of 2 becomes 22050, half a second at 44.1 kHz.
            const int64_t at = int64_t{s.Api->TempoGetLast(s.Tempo)} * s.Decimation;
            // Keeping positions strictly increasing makes every gap positive, which the divisions
            // in Result rely on.
            if (s.Beats.empty() || at > s.Beats.back()) s.Beats.push_back(at);
        }
    }
    s.Pushed += Frames;
}

TBeats TBeatTracker::Result() const {
    TBeats beats;
    if (!FState) return beats;
    const TState& s = *FState;
    beats.SampleRate = s.SongRate;
    const auto env = static_cast<int64_t>(s.Envelope.size());
    // The rise of loudness over the 50 ms before a frame (of the stretch), in decades.
    auto rise = [&](int64_t frame) {
        // Compares the five envelope blocks before the frame with the five starting at it; blocks
        // outside the stretch add nothing. A tenfold increase gives 1, a fall gives 0, and the
        // small constants keep the logarithm finite in silence.
        const int64_t at = frame / s.EnvLength;
        double before = 0;
        double after = 0;
        for (int64_t k = 1; k <= 5; ++k) {
            if (at - k >= 0 && at - k < env) before += s.Envelope[static_cast<size_t>(at - k)];
            if (at + k - 1 >= 0 && at + k - 1 < env) {
                after += s.Envelope[static_cast<size_t>(at + k - 1)];
            }
        }
        return std::max(0.0, std::log10((after + 1e-9) / (before + 1e-9)));
    };
    std::vector<int64_t> found = s.Beats;
    // The tracker may lock onto every other beat: when the sound rises between its beats
    // about as much as on them, the beats in between are beats too.
    if (found.size() >= 4) {
        double on = 0;
        double between = 0;
        for (size_t i = 1; i < found.size(); ++i) {
            on += rise(found[i]);
            // The strongest rise within 30 ms of the middle (the tracker's own positions
            // wander by a hop).
            const int64_t middle = (found[i - 1] + found[i]) / 2;
            double best = 0;
            for (int64_t d = -3; d <= 3; ++d) best = std::max(best, rise(middle + d * s.EnvLength));
            between += best;
        }
        // Both conditions must hold: the middles rise at least half as much as the beats, and the
        // mean tempo is under 100. So 70 BPM may become 140, while 120 is left alone.
        if (between >= 0.5 * on && 60.0 * s.SongRate * static_cast<double>(found.size() - 1) /
                                           static_cast<double>(found.back() - found.front()) <
                                       100.0) {
            // Beats at 1000, 3000 and 5000 become 1000, 2000, 3000, 4000 and 5000; n beats turn
            // into 2n - 1, still in order.
            std::vector<int64_t> doubled;
            for (size_t i = 0; i < found.size(); ++i) {
                if (i > 0) doubled.push_back((found[i - 1] + found[i]) / 2);
                doubled.push_back(found[i]);
            }
            found = std::move(doubled);
        }
    }
    // found itself stays relative to the stretch, since rise() below still indexes the envelope
    // with it.
    for (const int64_t b : found) beats.Frames.push_back(s.FirstFrame + b);
    if (found.size() >= 4) {
        // The tempo over the longest run of steady beats (each gap within 10 % of the
        // median): the tracker's positions step by a hop, their mean over many beats does not.
        std::vector<int64_t> gaps;
        for (size_t i = 1; i < found.size(); ++i) gaps.push_back(found[i] - found[i - 1]);
        // nth_element reorders its input, so it works on a copy; the search for runs needs the
        // gaps in time order.
        std::vector<int64_t> sorted = gaps;
        std::nth_element(sorted.begin(),
                         sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                         sorted.end());
        const auto median = static_cast<double>(sorted[sorted.size() / 2]);
        size_t bestFrom = 0;
        size_t bestTo = 0;
        for (size_t i = 0; i < gaps.size();) {
            size_t j = i;
            while (j < gaps.size() &&
                   std::abs(static_cast<double>(gaps[j]) - median) <= 0.1 * median)
                ++j;
            if (j - i > bestTo - bestFrom) {
                bestFrom = i;
                bestTo = j;
            }
            // Gap j ended the run by being too far from the median, so it cannot start another and
            // is skipped.
            i = j + 1;
        }
        if (bestTo > bestFrom && median > 0) {
            // Gap i lies between beats i and i + 1, so gaps [bestFrom, bestTo) span beats bestFrom
            // to bestTo. Ten gaps over 220500 frames at 44100 Hz give 60 * 44100 * 10 / 220500 =
            // 120 BPM.
            const auto span = static_cast<double>(found[bestTo] - found[bestFrom]);
            beats.Bpm = 60.0 * s.SongRate * static_cast<double>(bestTo - bestFrom) / span;
        }
    }
    // A bar starts with the strongest rise of loudness: of the four phases of the beats, the
    // one whose beats rise most.
    double phase[4] = {};
    for (size_t i = 0; i < found.size(); ++i) phase[i % 4] += rise(found[i]);
    const auto best = static_cast<size_t>(std::max_element(phase, phase + 4) - phase);
    // Frames and found share their indices, so the winning phase selects every fourth beat
    // directly. With equal sums the earliest phase wins.
    for (size_t i = best; i < beats.Frames.size(); i += 4)
        beats.Downbeats.push_back(beats.Frames[i]);
    return beats;
}

bool TrackBeats(TSongReader& Song, int64_t From, int64_t Frames, TBeats& Beats, std::string& Error,
                const std::atomic<bool>* Cancel) {
    // Clamped before the tracker is built, so that its FirstFrame matches the first sample read.
    From = std::max<int64_t>(0, From);
    TBeatTracker tracker(Song.Info().SampleRate, From);
    if (!tracker.Ok()) {
        Error = tracker.Error();
        return false;
    }
    if (!Song.ReadMono(
            From, Frames, [&](const float* mono, int64_t n) { tracker.Push(mono, n); }, Error,
            Cancel)) {
        return false;
    }
    // Checked again after a successful read, so that a late cancel leaves Beats untouched.
    if (Cancel != nullptr && Cancel->load()) {
        Error = "cancelled";
        return false;
    }
    Beats = tracker.Result();
    return true;
}

bool SongTempo(TSongReader& Song, double& Bpm, std::string& Error,
               const std::atomic<bool>* Cancel) {
    const TAudioInfo& info = Song.Info();
    const int64_t total = int64_t{info.Duration} * info.SampleRate / 1000;
    const int64_t span = int64_t{60} * info.SampleRate;
    // A 240 s song is read from 90 s to 150 s; one of a minute or less is read from its start.
    const int64_t from = total > span ? (total - span) / 2 : 0;
    TBeats beats;
    if (!TrackBeats(Song, from, span, beats, Error, Cancel)) return false;
    Bpm = beats.Bpm;
    return true;
}

bool SongTempo(TDecoderModule& Song, double& Bpm, std::string& Error,
               const std::atomic<bool>* Cancel) {
    const TAudioInfo& info = Song.FInfo;
    const int32_t bytes = info.BitsPerSample / 8;
    if (info.SampleRate <= 0 || info.Channels <= 0 || bytes < 1 || bytes > 4) {
        Error = "no PCM to track beats in";
        return false;
    }
    constexpr int32_t kSpanMs = 60000;
    const int32_t duration = info.Duration;
    // Seek takes a fraction of the song: for 240000 ms this is 180000 / 2 / 240000 = 0.375, or 90
    // s.
    const double from = duration > kSpanMs ? (duration - kSpanMs) / 2.0 / duration : 0.0;
    Song.Seek(from);
    // The position is asked for after the seek, because a decoder may resume elsewhere than
    // requested.
    TBeatTracker tracker(info.SampleRate, int64_t{Song.GetPosition()} * info.SampleRate / 1000);
    if (!tracker.Ok()) {
        Error = tracker.Error();
        return false;
    }
    const int32_t align = bytes * info.Channels;
    // Rounded down to whole sample frames: with 6-byte frames the buffer holds 65532 bytes, so a
    // full read never splits a frame.
    std::vector<uint8_t> pcm(65536 - 65536 % align);
    std::vector<float> mono;
    // Brings the sum over the channels to their mean at full scale 1; for 16-bit stereo it is 1 /
    // 32768 / 2.
    const float scale = 1.0f / static_cast<float>(int64_t{1} << (8 * bytes - 1)) /
                        static_cast<float>(info.Channels);
    int64_t left = int64_t{kSpanMs} * info.SampleRate / 1000;
    int32_t empty = 0;
    while (left > 0) {
        if (Cancel != nullptr && Cancel->load()) {
            Error = "cancelled";
            return false;
        }
        auto size = static_cast<uint32_t>(pcm.size());
        const bool more = Song.Read(pcm.data(), size);
        const int64_t frames = std::min<int64_t>(
            left, std::min<size_t>(size, pcm.size()) / static_cast<size_t>(align));
        mono.assign(static_cast<size_t>(frames), 0.0f);
        for (int64_t f = 0; f < frames; ++f) {
            int64_t sum = 0;
            for (int32_t c = 0; c < info.Channels; ++c) {
                const uint8_t* p = &pcm[static_cast<size_t>(f * align + c * bytes)];
                int32_t v = 0;
                if (bytes == 1) {
                    v = int32_t{p[0]} - 128;  // 8-bit PCM is unsigned
                } else {
                    uint32_t u = 0;
                    for (int32_t b = 0; b < bytes; ++b) u |= uint32_t{p[b]} << (8 * b);
                    const int32_t shift = 32 - 8 * bytes;
                    // Moving the sample's top bit to bit 31 and shifting back extends the sign:
                    // 24-bit 0xFFFFFF becomes 0xFFFFFF00, then -1.
                    v = static_cast<int32_t>(u << shift) >> shift;
                }
                sum += v;
            }
            mono[static_cast<size_t>(f)] = static_cast<float>(sum) * scale;
        }
        tracker.Push(mono.data(), frames);
        left -= frames;
        // Ends the loop when a decoder keeps promising more but delivers nothing. The count covers
        // the whole loop and is not reset by a read that brings data.
        if (frames == 0 && more && ++empty > 4096) break;
        // Tested after the push, so samples that arrive with the final read still count.
        if (!more) break;
    }
    Bpm = tracker.Result().Bpm;
    return true;
}

int64_t NearestOf(const std::vector<int64_t>& Candidates, int64_t Frame, int64_t Reach) {
    int64_t best = -1;
    for (const int64_t c : Candidates) {
        // The strict comparison keeps the earlier of two equally near candidates: with 100 and
        // 200, frame 150 and a reach of 50, the answer is 100.
        if (std::llabs(c - Frame) <= Reach &&
            (best < 0 || std::llabs(c - Frame) < std::llabs(best - Frame))) {
            best = c;
        }
    }
    return best;
}

}  // namespace celdomo
