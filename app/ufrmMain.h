#pragma once
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/uDialogs.h"
#include "app/uMainControls.h"
#include "app/uQtDispatcher.h"
#include "app/uWindowTexts.h"
#include "decoders/uDecoderModule.h"
#include "platform/uDiskManager.h"
#include "ring/uRingRules.h"
#include "session/uRingSession.h"
#include "skin/uLumSkinButton.h"
#include "skin/uLumSkinLEDDigtal.h"
#include "skin/uLumSkinPlayForm.h"
#include "skin/uLumSkinTrackBar.h"
#include "skin/uSectionTrackBar.h"
#include "skin/uSkinCombobox.h"
#include "translations/uLanguage.h"

class QLocalServer;
class QLocalSocket;

namespace celdomo {

struct TCopyDataMessage;
class TRingInfoLine;
class TPlayer;
class TRingMaker;
class TTagInfo;
class TUserActionStatistics;
class TfrmExportProgress;
class TfrmMain;
class TSectionMarking;
class TRingPreview;
class TRingKinds;
class TMainMemory;
class TMainActions;
class TPlayback;
class TOptionControls;
class TRingSaving;
struct TPlayerFactories;

// What the window needs from outside. The defaults are those of the program; tests point the
// folders at temporary ones and answer the dialogs.
struct TMainWindowSettings {
    TDialogs* Dialogs = nullptr;  // nullptr: Qt's dialogs
    std::string DataFolder;       // tonvell.dat; "" = AppDataFolder()
    std::string CacheFolder;      // the temporary ring; "" = AppCacheFolder()
    std::string DesktopFolder;    // "" = the user's desktop
    std::string ProgramFile;      // the shortcut's target; "" = AppFolder() + "celdomo"
    std::string SearchFolder;     // where the main player lives; "" = AppFolder()
    std::string DiskRoot = "/";   // the drive list's root (tests use a fake one)
    std::function<bool(const std::string&, TDriveSpace&)> SpaceQuery;  // empty = statvfs
    std::string CopyDataSocket;  // "" = CopyDataSocketPath(); "-" = do not listen
    std::function<std::unique_ptr<TPlayer>()> CreatePlayer;  // empty = the real devices
    // The parts other windows of the program add: what the send-to-phone button does (empty:
    // nothing), and the recommended-ring frame made at creation inside the panel pnlHot
    // (empty: none).
    std::function<void(TfrmMain&)> SendToPhone;
    std::function<QWidget*(TfrmMain&, QWidget* Panel)> CreateRingFrame;
    std::string RingFolder;  // rings without a card; "" = DefaultRingFolder()
    std::string ConfigFile;  // what is remembered; "" = DefaultSettingsFile(), "-" = nothing
};

// The program's main window: open a song, listen, mark the section, set the options, save.
// Its controls are its own: the companion units are handed the ones they use, others drive the
// session (Session()) and the actions (Actions), and the tests look at a control through the
// test seam (app/scripted/uWindowSeam.h).
// Threading: window thread only. The player and the ring maker report through FDispatcher.
class TfrmMain : public QWidget, private TMainControls {
    Q_OBJECT
public:
    explicit TfrmMain(TMainWindowSettings Settings = {}, QWidget* Parent = nullptr);
    ~TfrmMain() override;

    // Where recordings are kept: recordings/ in the data folder.
    QString RecordingFolder() const {
        return QString::fromStdString(FSettings.DataFolder) + QStringLiteral("recordings/");
    }
    // The one way a song is opened.
    void OpenSong(const QString& FileName);
    // A command stream from the main player: the first non-empty string is opened.
    void HandleCopyData(const TCopyDataMessage& Message);
    // Dropped file names, by the acceptance rule.
    void HandleDroppedFiles(const QStringList& Files);
    // What a drop brings: its local files, or why an address that is not one cannot open.
    void HandleDroppedUrls(const QList<QUrl>& Urls);

    // The size line for the section and options as they are now; the buttons follow.
    void UpdateRingInfo();
    void SyncSectionBar();
    void ShowStartTime();
    void ShowEndTime();
    int32_t EstimateRingKB();
    bool Mp3Chosen() const;
    bool SongLoaded() const;
    // The settings file ("-": nothing is remembered).
    QString ConfigFile() const { return QString::fromStdString(FSettings.ConfigFile); }

    // What the user's actions do (the registry in uShortcuts runs them).
    void btnOpenClick();
    void btnPlayClick();
    void btnSaveRingClick();
    void btnSendToPhoneClick();
    void btnSearchClick();
    void btnCutStartClick();
    void btnCutEndClick();
    // A step button: one mark by StepMs, as a step of Gesture (0: a step of its own).
    void StepMark(bool End, int32_t StepMs, uint64_t Gesture = 0);
    void btnListenRingClick();
    void tbSelectSectionChanging(TTrackKind Kind);
    void tbSelectSectionChanged(TTrackKind Kind);
    void btnShowExConfigClick();
    void btnHideExConfigClick();
    // What the extra options show and hide: the quality, format and preset lists.
    QList<QWidget*> ExtraOptionControls() const;

    // Shared objects (whole run).
    std::unique_ptr<TQtDispatcher> FDispatcher;  // first: the engine objects capture it
    std::unique_ptr<TPlayer> Player;
    std::unique_ptr<TRingMaker> RingMaker;
    std::unique_ptr<TUserActionStatistics> ActionStatistics;
    std::unique_ptr<TDiskManager> DiskManager;
    TDialogs* Dialogs = nullptr;

    // The song, section, options and last ring, with their rules and history.
    TRingSession& Session() { return FSession; }
    const TRingSession& Session() const { return FSession; }
    // The song asked for (the player may still be opening it).
    QString SongFile() const { return QString::fromStdString(FSession.Song().File); }
    // The ring made of the song, section and options as they are now; empty when there is none.
    QString LastRing() const { return QString::fromStdString(FSession.LastRing()); }

    // Fields.
    std::unique_ptr<TTagInfo> FTagInfo;
    QWidget* FRingFrame = nullptr;
    // Wall-clock ms since the epoch of the window's first painting (0 before it).
    int64_t FFirstPaintMs = 0;

    QString OpenFilter;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // The one way to the controls from outside, for the Qt tests and the test-script driver
    // (app/scripted/uWindowSeam.h).
    friend struct TMainWindowSeam;

    // The layout (ufrmMainLayout.cpp): every control in its place with its first state.
    void CreateControls();
    void CreatePlayerControls();   // title band, player row, song lines, position and section
    void CreateMarkingControls();  // start, end, their step buttons, the preview
    void CreateOptionControls();
    void CreateSaveControls();  // save, send, the recommended list, the help link
    void ConnectControls();
    void CreateSharedObjects();
    void FreeSharedObjects();
    void ListenForCommands();
    void ReadCommands(QLocalSocket* Socket);
    void PlayerStateChange(int CurPlayState);
    void PlayerOpenError();
    void SongOpened();
    void CountAction(uint16_t ActionID);
    // Asks the clip guard about the section and gain shown, unless it was asked already.
    void CheckClipping();
    // Asks the clip guard to encode the section shown for an Ogg ring by quality, unless it
    // was asked already; other rings have no measured size.
    void MeasureOggSize();
    QString PlayerFileName() const;

    // What the window shows of a change of the session.
    void SessionChanged(const TSessionChange& Change);

    TMainWindowSettings FSettings;
    std::unique_ptr<TDialogs> FOwnDialogs;
    // The options value (TRingOptionsState) in it: the option controls show it and never hold
    // it. Its BitrateKbps is the ring's bit rate: the MP3 quality's, or the WAV PCM rate.
    TRingSession FSession;
    // The drag of the section bar under way (0: none), one undo step.
    uint64_t FDragGesture = 0;
    QLocalServer* FCommandServer = nullptr;
    bool FFreed = false;

public:
    // Saving the ring and making the ring a send takes (uRingSaving).
    std::unique_ptr<TRingSaving> Saving;
    // The option controls showing and changing the session's options (uOptionControls).
    std::unique_ptr<TOptionControls> Options;
    // Playing, previewing and seeking the song (uPlayback).
    std::unique_ptr<TPlayback> Playback;
    // Every action of the window with its keys and buttons (uMainActions).
    std::unique_ptr<TMainActions> Actions;
    // Waveform, suggested section and precise marking (uSectionMarking).
    std::unique_ptr<TSectionMarking> Marking;
    // The type, an alarm's repeats, the seamless join, the fade curves and recording
    // (uRingKinds).
    std::unique_ptr<TRingKinds> Kinds;
    // The "hear it as the ring" switch (uRingPreview).
    std::unique_ptr<TRingPreview> RingPreview;
    // Folders, options, position and recent songs from run to run; the Open button's menu.
    std::unique_ptr<TMainMemory> FMemory;
    // The ring's size line with its clip warning and tip (uRingInfoLine).
    std::unique_ptr<TRingInfoLine> RingInfo;
};

}  // namespace celdomo
