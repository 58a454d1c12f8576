#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "decoders/uSongReader.h"

namespace celdomo {

// A stretch of a song as the mix of its channels (fractions of full scale) and the song
// frame its first value belongs to.
struct TMonoStretch {
    int64_t FirstFrame = 0;
    int32_t SampleRate = 0;
    std::vector<float> Mix;
    int64_t EndFrame() const { return FirstFrame + static_cast<int64_t>(Mix.size()); }
};

// Reads frames [From, From + Frames) of the open song, clipped at its start; false with Error
// when nothing could be read there.
bool ReadMonoStretch(TSongReader& Song, int64_t From, int64_t Frames, TMonoStretch& Stretch,
                     std::string& Error);

// The song frame nearest to Frame where the mix changes sign: of the two frames either side
// of the change, the one closer to silence (a frame of exact zero counts as a change). -1 when
// the stretch holds no change of sign.
int64_t NearestZeroCrossing(const TMonoStretch& Stretch, int64_t Frame);

// The middle frame of the quietest window of WindowFrames (least mean square) that lies
// inside the stretch and within ReachFrames of Frame; the earliest of equally quiet ones.
// -1 when no window fits.
int64_t QuietestPoint(const TMonoStretch& Stretch, int64_t Frame, int64_t ReachFrames,
                      int64_t WindowFrames);

// Start marks: the zero crossing nearest to Frame within ReachMs (default 50 ms), so a ring
// starts without a click; Frame itself when there is none.
int64_t SnapToZeroCrossing(TSongReader& Song, int64_t Frame, std::string& Error,
                           int32_t ReachMs = 50);
// Start marks in whole milliseconds, as sections are kept: the millisecond nearest to StartMs
// within ReachMs (the earlier of two as near) whose first frame, where a ring cut from it
// begins (TSongReader::FrameOfMs), lies within one frame of a change of sign of the mix. When
// no millisecond there does, the one nearest to SnapToZeroCrossing's frame.
int32_t SnapStartMs(TSongReader& Song, int32_t StartMs, std::string& Error, int32_t ReachMs = 50);
// True when the mix changes sign (or is exactly zero) between Frame - 1 and Frame or between
// Frame and Frame + 1, of those frames the stretch holds.
bool NextToSignChange(const TMonoStretch& Stretch, int64_t Frame);
// The middle of the quietest 50 ms within one second either side of Frame; Frame itself when
// the song has no sound there.
int64_t SnapToQuietPoint(TSongReader& Song, int64_t Frame, std::string& Error,
                         int32_t ReachMs = 1000, int32_t WindowMs = 50);

// The beat nearest to Frame within ReachMs (default 1 s), from the beats of the 16 s around
// it; Frame itself when the beat library is missing or no beat is that near (Error says why).
int64_t SnapToBeat(TSongReader& Song, int64_t Frame, std::string& Error, int32_t ReachMs = 1000);
// As SnapToBeat, to the first beat of a bar (of four) within ReachMs (default 2 s).
int64_t SnapToBar(TSongReader& Song, int64_t Frame, std::string& Error, int32_t ReachMs = 2000);

// The part of [StartMs, EndMs) between its leading and trailing silence: the first and the
// last 10 ms whose loudest sample (of the mix) reaches ThresholdDbfs. False with Error when
// the stretch cannot be read, holds nothing but silence, or *Cancel was set.
bool TrimSilence(TSongReader& Song, int32_t StartMs, int32_t EndMs, double ThresholdDbfs,
                 int32_t& TrimmedStartMs, int32_t& TrimmedEndMs, std::string& Error,
                 const std::atomic<bool>* Cancel = nullptr);

}  // namespace celdomo
