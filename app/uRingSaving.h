#pragma once
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <string>

#include "ring/uRingJob.h"
#include "ring/uRingMaker.h"

class QWidget;

namespace celdomo {

class TDialogs;
class TRingMaker;
class TRingSession;
class TfrmExportProgress;

// Where rings and the program's own files go.
struct TRingFolders {
    std::string Cache;    // the temporary ring, with a slash
    std::string Rings;    // rings while no card is mounted, with a slash
    std::string Desktop;  // where the launcher goes; "" = the user's desktop
    std::string Program;  // the launcher's target
};

// What a send takes: the ring (saved already, or to be made into the temporary ring) and what
// the upload tells about it.
struct TSendRing {
    QString Path;
    bool Saved = false;  // Path is the ring saved last; else the temporary ring is made
    int64_t SizeKB = 0;
    QString Singer, Song, Tone, Seconds;
    // Where on a phone the ring belongs: "Ringtones", "Notifications" (alert tones too) or
    // "Alarms".
    QString PhoneFolder;
};

// Saving the section as a ring and preparing a ring to send: the checks (one meaning for
// both), the save dialog loop, the copy of a ring made already, the job with its progress
// window, and the hidden temporary ring of a send.
// Threading: window thread only; the ring maker reports there.
class TRingSaving {
public:
    TRingSaving(TRingSession& Session, TRingMaker& Maker, TDialogs& Dialogs, QWidget& Window,
                TRingFolders Folders);

    // The song is paused before a job starts.
    std::function<void()> OnJobStarting;
    // The user chose Path in the save dialog.
    std::function<void(const QString& Path)> OnFolderChosen;
    // Every export progress window, just before it is shown modally (tests).
    std::function<void(TfrmExportProgress&)> OnExportShown;

    // The save button.
    void Save();
    // Whether the section can be saved or sent; says why not when it cannot.
    bool Check();
    QString ChooseOutputFile(const QString& InitialFolder, const QString& NameSource);
    // The folder a ring of the type goes to when Folder is a Ringtones/ folder (a phone's, or
    // the desktop's): its Notifications/ or Alarms/ sibling, made when missing; else Folder.
    QString TypeFolder(const QString& Folder) const;
    // Starts the job of the section into Path without a window. True when it runs.
    bool ProduceRingFile(const QString& Path);

    // A send: the checks, the size question and what the upload says. False: nothing to send.
    bool PrepareSend(TSendRing& Send, int32_t EstimateKB);
    // Starts making the temporary ring of Send, hidden from file managers.
    bool MakeSendRing(TSendRing& Send);
    // The temporary ring was made (or not: the next send makes it again).
    void SendRingMade(bool Made);

    // The launcher on the desktop, once a run.
    void EnsureShortcut();
    QString OutFolder() const { return FOutFolder; }
    void SetOutFolder(const QString& Folder) { FOutFolder = Folder; }
    QString RingFolder() const { return QString::fromStdString(FFolders.Rings); }
    // The hidden ring a send makes, named for the chosen format (or for Format).
    QString TempRingFile() const;
    QString TempRingFile(TRingFormat Format) const;
    bool IsTempRingFile(const QString& Path) const;
    void RemoveTempRings();

private:
    void ProduceRing();
    void ProduceRingTo(const QString& Path);
    enum class TStart { Running, Explained, Nothing };
    // Explained: the user was told why no job runs; Nothing: the job found nothing to read.
    TStart StartRing(const QString& Path);
    // Copies the ring made already to a new name.
    void SaveAgain(const QString& Ring);
    QStringList FitNotices(const TRingJobOptions& Before, const TRingJobOptions& After) const;
    bool IsSongFile(const QString& Path) const;

    TRingSession& FSession;
    TRingMaker& FMaker;
    TDialogs& FDialogs;
    QWidget& FWindow;
    TRingFolders FFolders;
    QString FOutFolder;
    bool FShortcutDone = false;
};

// What the window says when a save failed: what happened and what to do. Failure and Reason
// are the ring maker's (LastFailure, LastError), Song the file the ring is read from, Ring the
// file being written.
QString SaveFailureText(TRingFailure Failure, const std::string& Reason, const QString& Song,
                        const QString& Ring);

// Hides File from file managers: its name is listed in the ".hidden" file of its folder, the
// desktop's way of hiding a file whose name cannot change.
bool MarkHidden(const QString& File);

}  // namespace celdomo
