#pragma once
#include <QPoint>
#include <QString>
#include <QStringList>
#include <optional>

#include "session/uRingOptions.h"

namespace celdomo {

inline constexpr int kRecentSongsLimit = 10;

// What the window remembers from one run to the next.
struct TRememberedState {
    QString SongFolder;  // where the open dialog starts
    QString SaveFolder;  // where the save dialog starts while no card is mounted
    TRingOptionsState Options;
    bool RingPreview = false;        // "按铃声效果试听": the preview sounds as the ring
    std::optional<QPoint> Position;  // the window's top left corner
    QStringList RecentSongs;         // newest first, at most kRecentSongsLimit
};

// $XDG_CONFIG_HOME/celdomo/celdomo.conf.
QString DefaultSettingsFile();
// The user's music folder: what `xdg-user-dir MUSIC` names, else ~/Music.
QString UserMusicFolder();
// Where rings go while no card is mounted: Ringtones/ in the music folder, with a slash.
QString DefaultRingFolder();

// The state stored in File: the defaults for a missing file, and for a damaged file or a
// damaged value (with a DebugTrace line).
TRememberedState LoadRemembered(const QString& File);
// False, with a DebugTrace line, when File cannot be written.
bool SaveRemembered(const QString& File, const TRememberedState& State);

// List with Song first and only once, cut to kRecentSongsLimit.
QStringList WithRecentSong(QStringList List, const QString& Song);

}  // namespace celdomo
