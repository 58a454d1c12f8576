/*
 * Moves a mark in an open song to a better place to cut nearby: a change of sign, the quietest
 * window, a beat or the start of a bar; it also trims silence off a section. The sign and quiet
 * snaps read a short mono stretch around the mark with ReadMonoStretch, search it in memory and
 * give back a position in song frames or milliseconds. The beat snaps search what TrackBeats finds
 * instead. When reading or searching fails, a snap returns the mark it was given. TrimSilence
 * keeps no samples, only the positions of the first and last sound as blocks stream by.
 */
#include "analysis/uSnap.h"

#include "analysis/uBeats.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace celdomo {

bool ReadMonoStretch(TSongReader& Song, int64_t From, int64_t Frames, TMonoStretch& Stretch,
                     std::string& Error) {
    const TAudioInfo& info = Song.Info();
    // The part before the song comes off the length too: From -100 with 300 Frames reads 200
    // frames from 0.
    if (From < 0) {
        Frames += From;
        From = 0;
    }
    Stretch = TMonoStretch{};
    Stretch.FirstFrame = From;
    Stretch.SampleRate = info.SampleRate;
    if (Frames <= 0) {
        Error = "an empty stretch";
        return false;
    }
    // Caps only the memory set aside up front, at 16777216 values; a longer stretch still grows as
    // its blocks come in.
    Stretch.Mix.reserve(static_cast<size_t>(std::min<int64_t>(Frames, 1 << 24)));
    return Song.ReadMono(
        From, Frames,
        [&](const float* mono, int64_t frames) {
            Stretch.Mix.insert(Stretch.Mix.end(), mono, mono + frames);
        },
        Error);
}

int64_t NearestZeroCrossing(const TMonoStretch& Stretch, int64_t Frame) {
    const auto& m = Stretch.Mix;
    const auto n = static_cast<int64_t>(m.size());
    if (n == 0) return -1;
    auto signChange = [&](int64_t i) {  // between i - 1 and i
        if (i <= 0 || i >= n) return false;
        const float a = m[static_cast<size_t>(i - 1)];
        const float b = m[static_cast<size_t>(i)];
        // Zero sides with the positive values in the second test, so a frame of exact zero is
        // caught by the first one, and pick then returns that very frame.
        return b == 0.0f || (a < 0.0f) != (b < 0.0f);
    };
    auto pick = [&](int64_t i) {
        const bool left =
            std::abs(m[static_cast<size_t>(i - 1)]) < std::abs(m[static_cast<size_t>(i)]);
        return Stretch.FirstFrame + (left ? i - 1 : i);
    };
    // The nearest pick wins, the earlier one on a tie.
    int64_t best = -1;
    for (int64_t i = 1; i < n; ++i) {
        if (!signChange(i)) continue;
        const int64_t p = pick(i);
        if (best < 0 || std::llabs(p - Frame) < std::llabs(best - Frame)) best = p;
    }
    return best;
}

int64_t QuietestPoint(const TMonoStretch& Stretch, int64_t Frame, int64_t ReachFrames,
                      int64_t WindowFrames) {
    const auto n = static_cast<int64_t>(Stretch.Mix.size());
    if (WindowFrames <= 0 || WindowFrames > n) return -1;
    // Windows whose middle lies within the reach, and which lie inside the stretch.
    const int64_t half = WindowFrames / 2;
    // Window starts as positions in Mix, from the song frames allowed for the middle. With
    // FirstFrame 1000, Frame 1500, a reach of 200 and a window of 100, first is 250: its middle is
    // song frame 1000 + 250 + 50 = 1300, just within reach.
    const int64_t first = std::max<int64_t>(0, Frame - ReachFrames - Stretch.FirstFrame - half);
    const int64_t last =
        std::min<int64_t>(n - WindowFrames, Frame + ReachFrames - Stretch.FirstFrame - half);
    if (first > last) return -1;
    std::vector<double> energy(static_cast<size_t>(n) + 1, 0.0);
    for (int64_t i = 0; i < n; ++i) {
        const double v = Stretch.Mix[static_cast<size_t>(i)];
        // Entry i holds the sum of squares of the first i values, so a window's energy is one
        // subtraction, however long the window. As the windows are equally long, the least sum is
        // also the least mean.
        energy[static_cast<size_t>(i) + 1] = energy[static_cast<size_t>(i)] + v * v;
    }
    int64_t best = first;
    double bestEnergy =
        energy[static_cast<size_t>(first + WindowFrames)] - energy[static_cast<size_t>(first)];
    for (int64_t s = first + 1; s <= last; ++s) {
        const double e =
            energy[static_cast<size_t>(s + WindowFrames)] - energy[static_cast<size_t>(s)];
        // A margin against rounding in the running sums: equal windows keep the earliest.
        if (e < bestEnergy - 1e-12) {
            best = s;
            bestEnergy = e;
        }
    }
    return Stretch.FirstFrame + best + half;
}

int64_t SnapToZeroCrossing(TSongReader& Song, int64_t Frame, std::string& Error, int32_t ReachMs) {
    const int64_t reach = int64_t{ReachMs} * Song.Info().SampleRate / 1000 + 1;
    TMonoStretch stretch;
    if (!ReadMonoStretch(Song, Frame - reach, 2 * reach + 1, stretch, Error)) return Frame;
    const int64_t snapped = NearestZeroCrossing(stretch, Frame);
    return snapped >= 0 ? snapped : Frame;
}

// Unlike in NearestZeroCrossing, a zero on either side of a pair counts. A pair not wholly inside
// the stretch counts as no change, so callers need to read one frame beyond both sides of Frame.
bool NextToSignChange(const TMonoStretch& Stretch, int64_t Frame) {
    auto changes = [&](int64_t a) {  // between frames a and a + 1
        const int64_t i = a - Stretch.FirstFrame;
        if (i < 0 || i + 1 >= static_cast<int64_t>(Stretch.Mix.size())) return false;
        const float x = Stretch.Mix[static_cast<size_t>(i)];
        const float y = Stretch.Mix[static_cast<size_t>(i + 1)];
        return x == 0.0f || y == 0.0f || (x < 0.0f) != (y < 0.0f);
    };
    return changes(Frame - 1) || changes(Frame);
}

int32_t SnapStartMs(TSongReader& Song, int32_t StartMs, std::string& Error, int32_t ReachMs) {
    const int32_t rate = Song.Info().SampleRate;
    if (rate <= 0 || StartMs < 0) return StartMs;
    const int32_t lowMs = std::max(0, StartMs - ReachMs);
    const int32_t highMs = StartMs + ReachMs;
    // The frames either side of every candidate's first frame, and the fallback's reach.
    const int64_t reach = int64_t{ReachMs} * rate / 1000 + 1;
    const int64_t centre = std::llround(static_cast<double>(StartMs) * rate / 1000.0);
    // NextToSignChange looks one frame to either side, and the end is exclusive: a last candidate
    // at frame f needs f + 1 read, hence the + 2 below.
    const int64_t from = std::min(Song.FrameOfMs(lowMs), centre - reach) - 1;
    const int64_t to = std::max(Song.FrameOfMs(highMs), centre + reach) + 2;
    TMonoStretch stretch;
    if (!ReadMonoStretch(Song, from, to - from, stretch, Error)) return StartMs;
    // Tries StartMs, then 1 ms earlier, 1 ms later, 2 ms earlier and so on, so the first hit is
    // the nearest and a tie goes to the earlier one. Near the song's start only the later side
    // goes on.
    for (int32_t d = 0; d <= ReachMs; ++d) {
        const int32_t earlier = StartMs - d;
        if (earlier >= lowMs && NextToSignChange(stretch, Song.FrameOfMs(earlier))) return earlier;
        if (d > 0 && NextToSignChange(stretch, Song.FrameOfMs(StartMs + d))) return StartMs + d;
    }
    // No millisecond starts next to a change: the one nearest the nearest crossing.
    const int64_t crossing = NearestZeroCrossing(stretch, centre);
    if (crossing < 0 || std::llabs(crossing - centre) > reach) return StartMs;
    return static_cast<int32_t>(std::llround(static_cast<double>(crossing) * 1000.0 / rate));
}

int64_t SnapToQuietPoint(TSongReader& Song, int64_t Frame, std::string& Error, int32_t ReachMs,
                         int32_t WindowMs) {
    const int32_t rate = Song.Info().SampleRate;
    const int64_t reach = int64_t{ReachMs} * rate / 1000;
    const int64_t window = std::max<int64_t>(1, int64_t{WindowMs} * rate / 1000);
    TMonoStretch stretch;
    // A window more on both sides leaves room for whole windows centred at the very edges of the
    // reach.
    if (!ReadMonoStretch(Song, Frame - reach - window, 2 * (reach + window) + 1, stretch, Error)) {
        return Frame;
    }
    const int64_t snapped = QuietestPoint(stretch, Frame, reach, window);
    return snapped >= 0 ? snapped : Frame;
}

namespace {

int64_t SnapToBeatsOf(TSongReader& Song, int64_t Frame, std::string& Error, int32_t ReachMs,
                      bool Bars) {
    const int32_t rate = Song.Info().SampleRate;
    // The tracker needs some seconds before the mark to settle on the beat.
    const int64_t span = int64_t{8} * rate;
    TBeats beats;
    if (!TrackBeats(Song, Frame - span, 2 * span, beats, Error)) return Frame;
    const int64_t snapped =
        NearestOf(Bars ? beats.Downbeats : beats.Frames, Frame, int64_t{ReachMs} * rate / 1000);
    // Frame comes back unchanged here, so Error is what tells this from a mark already on a beat.
    if (snapped < 0) Error = "no beat near the mark";
    return snapped >= 0 ? snapped : Frame;
}

}  // namespace

int64_t SnapToBeat(TSongReader& Song, int64_t Frame, std::string& Error, int32_t ReachMs) {
    return SnapToBeatsOf(Song, Frame, Error, ReachMs, false);
}

int64_t SnapToBar(TSongReader& Song, int64_t Frame, std::string& Error, int32_t ReachMs) {
    return SnapToBeatsOf(Song, Frame, Error, ReachMs, true);
}

bool TrimSilence(TSongReader& Song, int32_t StartMs, int32_t EndMs, double ThresholdDbfs,
                 int32_t& TrimmedStartMs, int32_t& TrimmedEndMs, std::string& Error,
                 const std::atomic<bool>* Cancel) {
    const int32_t rate = Song.Info().SampleRate;
    if (rate <= 0 || EndMs <= StartMs) {
        Error = "an empty section";
        return false;
    }
    // Decibels to amplitude: -40 dBFS gives 10^-2, or 0.01 of full scale.
    const auto threshold = static_cast<float>(std::pow(10.0, ThresholdDbfs / 20.0));
    const int64_t from = Song.FrameOfMs(StartMs);
    const int64_t frames = int64_t{EndMs - StartMs} * rate / 1000;
    const int64_t block = std::max(1, rate / 100);
    int64_t first = -1;  // frames from `from` of the first and the last sound reaching it
    int64_t last = -1;
    int64_t at = 0;
    const bool ok = Song.ReadMono(
        from, frames,
        [&](const float* mono, int64_t n) {
            for (int64_t i = 0; i < n; ++i, ++at) {
                if (std::abs(mono[i]) < threshold) continue;
                if (first < 0) first = at;
                last = at;
            }
        },
        Error, Cancel);
    if (Cancel != nullptr && Cancel->load()) {
        Error = "cancelled";
        return false;
    }
    if (!ok) return false;
    if (first < 0) {
        Error = "nothing but silence (under " + std::to_string(static_cast<int>(ThresholdDbfs)) +
                " dBFS) between " + std::to_string(StartMs) + " and " + std::to_string(EndMs) +
                " ms";
        return false;
    }
    // Whole 10 ms blocks: the one the first sound is in, through the one the last is in.
    const int64_t startFrame = first / block * block;
    // At 44100 Hz a block is 441 frames: a first sound at 1000 starts the part at 882, and a last
    // one at 5000 ends it at 12 * 441 = 5292, or at the last frame read if that comes sooner.
    const int64_t endFrame = std::min(at, (last / block + 1) * block);
    // The start rounds down and the end rounds up to whole milliseconds, so the rounding cuts off
    // no sound; the clamps keep both marks inside the section. Both results are written only on
    // success.
    TrimmedStartMs = std::max(StartMs, static_cast<int32_t>((from + startFrame) * 1000 / rate));
    TrimmedEndMs = std::min<int32_t>(
        EndMs, static_cast<int32_t>(((from + endFrame) * 1000 + rate - 1) / rate));
    return true;
}

}  // namespace celdomo
