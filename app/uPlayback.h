#pragma once
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>

#include "player/uPlayerModule.h"
#include "skin/uSectionTrackBar.h"

namespace celdomo {

class TLumSkinButton;
class TLumSkinLEDDigtal;
class TLumSkinTrackBar;
class TPlayer;
class TRingSession;

// The widgets playback draws on.
struct TPlaybackWidgets {
    TLumSkinTrackBar* Progress = nullptr;  // the play position, 0..Max over the song
    TLumSkinLEDDigtal* Clock = nullptr;    // seconds played
    TSectionTrackBar* Section = nullptr;   // where the preview starts and ends
    TLumSkinButton* Play = nullptr;        // play and pause, one of them shown
    TLumSkinButton* Pause = nullptr;
};

// Playing the open song, the preview of the section and its loop: the play timer that keeps
// the clock and the position bar current and ends (or repeats) the preview at the section's
// end, play/pause, seeking, and the play time while the window has paused the song.
// Threading: window thread only; the player's events arrive there.
class TPlayback : public QObject {
public:
    static constexpr int kPlayTickMs = 200;
    static constexpr int kPreviewTickMs = 50;

    TPlayback(TRingSession& Session, TPlayer& Player, TPlaybackWidgets Widgets,
              QObject* Parent = nullptr);

    // Every tick with the play time: the play line, the ring preview's options.
    std::function<void(int32_t PlayMs)> OnTick;
    // Whether a preview starts over at the section's end.
    std::function<bool()> LoopPreview;
    // A preview starts (the ring preview takes the options).
    std::function<void()> OnPreview;

    // The play/pause button: pauses a playing song, plays a paused one, reopens an ended one.
    void PlayPause();
    // Plays the section from its start; the timer ends it past the section's end.
    void Preview();
    bool Previewing() const { return FPreviewing; }
    void EndPreview();
    // A song is asked for: the position goes to 0 and a preview ends.
    void SongAsked();
    // The player's new state. True when the song-opened steps are due (an open that is not a
    // preview's).
    bool StateChanged(TPlayerState State);
    // The song asked for could not be opened: nothing plays, the clock and position show 0.
    void SongFailed();
    // The song has finished playing.
    void Finished() { FTimer.stop(); }
    // A ring is made: the song is paused where it is, the clock and the bar showing that place.
    void StopForRing();
    // The bar's release: the start mark or the section plays from the start, the end mark
    // three seconds before the end.
    void SectionReleased(TTrackKind Kind);
    // The play time in ms: the player's while it plays, where the song stands while it is
    // paused (the player reports 0 then).
    int32_t PlayTimeMs();
    void Pause();
    void Seek(double Percent);
    void Tick();
    QTimer& Timer() { return FTimer; }

private:
    void ProgressPressed() { FSeeking = true; }
    void ProgressReleased();
    void ProgressMoved();
    void ShowPlaying(bool Playing);

    TRingSession& FSession;
    TPlayer& FPlayer;
    TPlaybackWidgets FWidgets;
    QTimer FTimer;
    bool FPreviewing = false;
    bool FSeeking = false;     // the user holds the position bar's slider
    int32_t FLastTickMs = -1;  // the play time of the last tick; -1 after a jump
    int32_t FPausedAtMs = -1;  // where the paused song stands; -1 while it is not paused
};

}  // namespace celdomo
