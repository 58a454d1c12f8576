/*
 * Plays the open song or a preview of its section, and keeps the clock, the position bar and the
 * play/pause buttons in step with the player. Commands go to FPlayer; its answers come back
 * through StateChanged, which starts the timer when playing begins and stops it on open, pause and
 * end. While the timer runs, Tick reads the play time, draws it and decides whether the section's
 * end calls for a loop or a stop. FPausedAtMs stands in for the player's time during a pause, and
 * FLastTickMs lets Tick see the end being crossed.
 */
#include "app/uPlayback.h"

#include <algorithm>
#include <cmath>

#include "platform/uGlobalFunc.h"
#include "player/uPlayer.h"
#include "ring/uRingRules.h"
#include "session/uRingSession.h"
#include "skin/uLumSkinButton.h"
#include "skin/uLumSkinLEDDigtal.h"
#include "skin/uLumSkinTrackBar.h"

namespace celdomo {

// The timer is set up but not started; that waits for psPlaying in StateChanged.
TPlayback::TPlayback(TRingSession& Session, TPlayer& Player, TPlaybackWidgets Widgets,
                     QObject* Parent)
    : QObject(Parent), FSession(Session), FPlayer(Player), FWidgets(Widgets) {
    FTimer.setInterval(kPlayTickMs);
    connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
    TLumSkinTrackBar* progress = FWidgets.Progress;
    progress->OnMouseDown = [this](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        ProgressPressed();
    };
    progress->OnMouseUp = [this](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        ProgressReleased();
    };
    progress->OnChanged = [this](QObject*) { ProgressMoved(); };
}

void TPlayback::PlayPause() {
    const TPlayerState state = FPlayer.PlayState();
    if (state == psPlaying) {
        Pause();
    } else if (state == psStopped || state == psPlayEnd) {
        // A stopped or ended song is opened again before it plays; other states, such as paused,
        // go straight to Play.
        FPlayer.Open(FSession.Song().File, false, 0, 0, 0);
        FPlayer.Play(0);
    } else {
        FPlayer.Play(0);
    }
}

void TPlayback::Preview() {
    // Set before Open, because StateChanged looks at it on psOpen to tell a preview's open from a
    // new song's.
    FPreviewing = true;
    if (OnPreview) OnPreview();
    // Shorter ticks notice the section's end sooner: about 50 ms late at most instead of 200, as
    // long as the window thread is free.
    FTimer.setInterval(kPreviewTickMs);
    TSectionTrackBar* bar = FWidgets.Section;
    const double from = static_cast<double>(bar->SelStart()) / bar->Max();
    if (FPlayer.PlayState() == psPlaying) {
        FPlayer.SetPosition(from);
    } else {
        FPlayer.Open(FSession.Song().File, false, 0, 0, 0);
        FPlayer.Play(from);
    }
}

// The player is left alone here, so the sound goes on unless the caller pauses it.
void TPlayback::EndPreview() {
    FPreviewing = false;
    FTimer.setInterval(kPlayTickMs);
}

void TPlayback::SongAsked() {
    // Otherwise the new song's first tick would be measured against the old song's last time.
    FLastTickMs = -1;
    FWidgets.Progress->SetPosition(0);
    EndPreview();
}

void TPlayback::SongFailed() {
    FTimer.stop();
    EndPreview();
    FPausedAtMs = -1;
    FWidgets.Progress->SetPosition(0);
    ShowPlaying(false);
}

void TPlayback::ShowPlaying(bool Playing) {
    FWidgets.Play->setVisible(!Playing);
    FWidgets.Pause->setVisible(Playing);
}

bool TPlayback::StateChanged(TPlayerState State) {
    // Once the song is no longer paused, the kept place is out of date and PlayTimeMs must ask the
    // player again.
    if (State != psPaused) FPausedAtMs = -1;
    switch (State) {
        case psPlaying:
            FTimer.start();
            ShowPlaying(true);
            return false;
        case psOpen:
            FTimer.stop();
            ShowPlaying(false);
            // A preview reopens the song: its section and information stay.
            return !FPreviewing;
        case psPaused:
            Tick();  // where it stopped; then no ticks while nothing moves
            FTimer.stop();
            ShowPlaying(false);
            return false;
        case psPlayEnd:
            FWidgets.Clock->SetDisplayTime(0);
            ShowPlaying(false);
            FWidgets.Progress->SetPosition(0);
            FTimer.stop();
            return false;
        default:
            ShowPlaying(false);
            return false;
    }
}

void TPlayback::StopForRing() {
    Pause();
    FTimer.stop();
    // The clock and the position bar both show where the song rests.
    Tick();
}

void TPlayback::SectionReleased(TTrackKind Kind) {
    TSectionTrackBar* bar = FWidgets.Section;
    const double max = bar->Max();
    switch (Kind) {
        case tkSliderStart:
        case tkSection:
            Seek(bar->SelStart() / max);
            break;
        case tkSliderEnd: {
            // Three seconds before the end, so the user hears how the section ends.
            const int32_t length = FPlayer.GetLength();
            // In a song of 60000 ms this is 0.05, so an end mark at 0.5 plays from 0.45, or 27 s.
            // The clamp below starts at 0 when the mark lies within the first three seconds.
            const double back = length > 0 ? 3000.0 / length : 0.0;
            Seek(std::clamp(bar->SelEnd() / max - back, 0.0, 1.0));
            break;
        }
        case tkNone:
            break;
    }
}

void TPlayback::Tick() {
    // While the user holds the slider, a tick would pull it back to the play position.
    if (FSeeking) return;
    const int32_t playMs = PlayTimeMs();
    const int32_t length = FPlayer.GetLength();
    TLumSkinTrackBar* progress = FWidgets.Progress;
    FWidgets.Clock->SetDisplayTime(playMs / 1000);
    // 15000 ms of 60000 on a bar with Max 1000 gives 250; an unknown length of 0 gives 0 instead
    // of a division by zero.
    progress->SetPosition(length > 0 ? static_cast<int>(std::trunc(static_cast<double>(playMs) /
                                                                   length * progress->Max()))
                                     : 0);
    if (OnTick) OnTick(playMs);
    TSectionTrackBar* bar = FWidgets.Section;
    const int32_t endMs = PositionToMs(bar->SelEnd(), bar->Max(), length);
    // Plain playback that runs out of the section loops too while the loop is on: the user
    // turned it on to hear the section again and again.
    const bool leftSection = FLastTickMs >= 0 && FLastTickMs <= endMs && playMs > endMs &&
                             bar->SelStart() < bar->SelEnd() && FSession.StartMs() >= 0 &&
                             FPlayer.PlayState() == psPlaying;
    // Stored after the comparison, so a crossing counts once. With the end at 10000, ticks at 9900
    // and 10100 leave the section, while 10100 and 10300 do not. After a jump the value is -1, so
    // playing on from beyond the end does not loop.
    FLastTickMs = playMs;
    const bool loop = LoopPreview && LoopPreview();
    if (!FPreviewing && leftSection && loop) {
        Seek(static_cast<double>(bar->SelStart()) / bar->Max());
        return;
    }
    // A preview needs no crossing: a time past the end is enough to repeat or end it.
    if (FPreviewing && playMs > endMs) {
        if (loop) {
            Seek(static_cast<double>(bar->SelStart()) / bar->Max());
            return;
        }
        Pause();
        EndPreview();
    }
}

int32_t TPlayback::PlayTimeMs() { return FPausedAtMs >= 0 ? FPausedAtMs : FPlayer.GetPlayTime(); }

void TPlayback::Pause() {
    // The player counts no play time once paused; playback keeps where the song stands.
    if (FPlayer.PlayState() == psPlaying && FPausedAtMs < 0) FPausedAtMs = FPlayer.GetPlayTime();
    // The time is kept before this call because the psPaused step runs Tick, which shows
    // FPausedAtMs.
    FPlayer.Pause();
}

// Percent is a fraction from 0 to 1, not 0 to 100.
void TPlayback::Seek(double Percent) {
    FLastTickMs = -1;
    FPlayer.SetPosition(Percent);
    if (FPausedAtMs >= 0) {
        // The kept place has to move too, or PlayTimeMs would go on giving the old one: 0.25 of
        // 60000 ms becomes 15000.
        FPausedAtMs = static_cast<int32_t>(Round(Percent * std::max(FPlayer.GetLength(), 0)));
        // Paused, the play timer rests: show the new place once, when the move is over.
        QTimer::singleShot(0, &FTimer, [this] {
            // If playing has resumed by then, the running timer shows the place itself.
            if (!FTimer.isActive()) Tick();
        });
    }
}

void TPlayback::ProgressReleased() {
    TLumSkinTrackBar* progress = FWidgets.Progress;
    const double x = static_cast<double>(progress->Position()) / progress->Max();
    TSectionTrackBar* bar = FWidgets.Section;
    // Moved past the section's end: the preview is over.
    if (FPreviewing && x > static_cast<double>(bar->SelEnd()) / bar->Max()) EndPreview();
    Seek(x);
    // Cleared after the seek, so ticks resume with the new place. The tick Seek puts off for a
    // paused song runs later from the event loop and finds the flag already false.
    FSeeking = false;
}

void TPlayback::ProgressMoved() {
    TLumSkinTrackBar* progress = FWidgets.Progress;
    const double fraction = static_cast<double>(progress->Position()) / progress->Max();
    // The clock follows the slider during the drag, while the song moves on release. Half of
    // 200000 ms shows as 100 seconds.
    FWidgets.Clock->SetDisplayTime(
        static_cast<int>(std::trunc(FPlayer.GetLength() * fraction / 1000.0)));
}

}  // namespace celdomo
