#pragma once
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>
#include <functional>

#include "app/uMainSettings.h"

class QCheckBox;
class QMenu;
class QWidget;

namespace celdomo {

class TDialogs;
class TLumSkinButton;
class TOptionControls;
class TRingSaving;
class TRingSession;

// What the memory reads and restores.
struct TMemoryParts {
    QWidget& Window;  // its position is remembered; the menu is its child
    TLumSkinButton* OpenButton;
    TRingSession& Session;
    TOptionControls& Options;
    TRingSaving& Saving;
    TDialogs& Dialogs;                 // where the open dialog starts
    QCheckBox* RingPreview = nullptr;  // the "hear it as the ring" switch, if there is one
    std::function<void(const QString&)> OpenSong;  // a recent song chosen
    std::function<bool()> SongLoaded;              // the player has a song open
};

// Whether enough of a window's title band Band lies on one of Screens (their available areas)
// to be grabbed: all its height and TMainMemory::kMinBandPixels of its width.
bool TitleBandOnScreen(const QRect& Band, const QList<QRect>& Screens);

// The main window's memory: the folders, options, position and recent songs it loads at
// creation and saves on change and at close, and the Open button's menu (recent songs,
// "恢复默认设置"), opened by a right click on the button, the menu key, or holding the button
// down; a plain click still opens the file dialog.
// Threading: window thread only.
class TMainMemory : public QObject {
public:
    // File: the settings file; "-" remembers nothing (the menu still works).
    TMainMemory(TMemoryParts Parts, QString File);
    ~TMainMemory() override;

    // Shows the remembered state in the window (once, at creation).
    void Restore();
    void SongOpened(const QString& Song);
    // Song could not be opened: the recent list forgets it.
    void SongFailed(const QString& Song);
    void SaveFolderChosen(const QString& Path);
    // Where the save dialog starts while no card is mounted.
    QString OutputFolder() const;
    QString SongFolder() const { return FState.SongFolder; }
    // The options, folders and position of a first start; the recent list stays.
    void RestoreDefaults();
    // Takes the window's options and position and writes the file.
    void Save();
    // Writes the file soon: the changes of one moment (a drag of the gain bar) are one write.
    void SaveSoon();
    static constexpr int kSaveDelayMs = 300;

    const TRememberedState& State() const { return FState; }
    QMenu* Menu() const { return FMenu; }
    // The menu's entries for the current state (called before it is shown).
    void FillMenu();
    // How long the button is held down before the menu opens instead of the click.
    static constexpr int kHoldMs = 600;
    // The title band a remembered position must keep on a screen: its height, and this much
    // of its width.
    static constexpr int kTitleBandHeight = 30;
    static constexpr int kMinBandPixels = 100;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void PopUp(const QPoint& Global);

    TMemoryParts FParts;
    QString FFile;
    TRememberedState FState;
    QMenu* FMenu = nullptr;
    QTimer FHold;
    QTimer FSaveSoon;
    int FListener = 0;
};

}  // namespace celdomo
