#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decoders/uWaveformScan.h"

namespace celdomo {

// Beats of a stretch of a song and what follows from them.
struct TBeats {
    int32_t SampleRate = 0;
    std::vector<int64_t> Frames;     // beat positions, song frames, in order
    std::vector<int64_t> Downbeats;  // the beats that start a bar (of four), song frames
    double Bpm = 0;                  // from the median beat interval; 0 with under 4 beats
};

// Tracks beats with libaubio's tempo tracker, which is loaded on first use (libaubio.so.5)
// like the codec libraries: without it Ok() is false and Error() names the library. The mix is
// taken down to about 22 kHz first (beats need no more).
// Threading: not thread-safe; one owner.
class TBeatTracker {
public:
    // FirstFrame: the song frame of the first sample pushed.
    explicit TBeatTracker(int32_t SampleRate, int64_t FirstFrame = 0);
    ~TBeatTracker();
    TBeatTracker(const TBeatTracker&) = delete;
    TBeatTracker& operator=(const TBeatTracker&) = delete;

    bool Ok() const { return FState != nullptr; }
    const std::string& Error() const { return FError; }
    void Push(const float* Mono, int64_t Frames);
    // The beats so far, their tempo, and the downbeats: of the four phases of the beats, the
    // one whose beats start with the strongest rises of loudness.
    TBeats Result() const;

private:
    struct TState;
    std::unique_ptr<TState> FState;
    std::string FError;
};

// The beats of frames [From, From + Frames) of the open song. False with Error when the
// stretch cannot be read, the beat library is missing, or *Cancel was set.
bool TrackBeats(TSongReader& Song, int64_t From, int64_t Frames, TBeats& Beats, std::string& Error,
                const std::atomic<bool>* Cancel = nullptr);

// The song's tempo in beats per minute, from up to a minute in its middle (a steady tempo
// shows there; the cost stays the same for any length). 0 when no beat is found.
bool SongTempo(TSongReader& Song, double& Bpm, std::string& Error,
               const std::atomic<bool>* Cancel = nullptr);

// As SongTempo, read through the song's own open decoder (so that the song is opened once):
// it seeks there and reads on; the read position is left where the reading stopped.
bool SongTempo(TDecoderModule& Song, double& Bpm, std::string& Error,
               const std::atomic<bool>* Cancel = nullptr);

// Of Candidates (song frames, in order), the one nearest to Frame within Reach frames; -1
// when none is that near.
int64_t NearestOf(const std::vector<int64_t>& Candidates, int64_t Frame, int64_t Reach);

}  // namespace celdomo
