#pragma once
#include <QDialog>
#include <QLabel>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "phone/uPhoneTarget.h"

#include "skin/uLumSkinButton.h"
#include "skin/uLumSkinPlayForm.h"
#include "skin/uSkinProgressBar.h"

namespace celdomo {

class TDialogs;
class TPhoneSendJob;
class TPhoneTargets;
class TRingMaker;
class TSkinComboBox;
class TTargetWatcher;
class TUpLoadThr;

// What the user is told when an upload failed, by the upload thread's reason.
QString UploadFailureText(const TUpLoadThr& Upload);
// What the user is told when a send to a phone ended (Kind: the target it went to).
QString PhoneResultText(const TSendResult& Result, TTargetKind Kind);
// Where the send window remembers its last target, beside the program's settings file
// ("-" for "-": nothing is remembered).
QString SendTargetFileBeside(const QString& ConfigFile);

// The modal window of a send to the phone: makes the ring first when asked (MakeAndUpload)
// and sends it to the target chosen in cbxTarget: the ring service (uploaded with progress,
// then the order page is offered), a phone the desktop has mounted or one on USB, a KDE
// Connect or GSConnect device, or any phone by the QR code shown in the window. The list is
// refreshed while the window is open; the last target used is chosen first (remembered in
// FTargetFile). Choosing another target stops the send under way and sends there.
// Threading: window thread only. The ring maker's, the upload thread's, the phone send's and
// the target watcher's events arrive there through the window thread's dispatcher (current
// when the window is created).
class TfrmSendToMobile : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSendToMobile(QWidget* Owner = nullptr);
    // Stops whatever still runs: the ring maker's job and the upload.
    ~TfrmSendToMobile() override;

    // Uploads FileName now and shows the window modally. True when it closed with OK.
    bool UploadFile(const QString& ZarnuID, const QString& Song, const QString& FileName,
                    const QString& SongTone, const QString& SizeKB, const QString& SongTime,
                    const QString& Singer);
    // The ring maker is writing FileName: shows its progress, uploads the file when it
    // finishes. The maker's events belong to this window until it closes. True for OK.
    bool MakeAndUpload(const QString& ZarnuID, const QString& Song, TRingMaker* RingMaker,
                       const QString& FileName, const QString& SongTone, const QString& SizeKB,
                       const QString& SongTime, const QString& Singer);

    // Event handlers.
    void RingProgress(uint16_t Percent);
    void RingFinish();
    void RingError();
    void UploadProgress(double Percent);
    void UploadSuccess();
    void UploadFailure();
    void btnCancelClick();
    void btnOKClick();

    // The order page of the uploaded ring (valid after a success).
    QString OrderPageAddress() const;

    // The targets as they are listed now (the watcher's thread asks them); the target is
    // then ChooseTarget's.
    void TargetsChanged(const std::vector<TPhoneTarget>& Targets);
    // The user chose the target at Index of cbxTarget.
    void TargetChosen(int Index);
    void PhoneProgress(int Percent);
    void PhoneAddress(const QString& Address);
    void PhoneFinished(const TSendResult& Result);
    // The id of the target the window sends to.
    const QString& Target() const { return FTarget; }

    TLumSkinPlayForm* sknfrmSendToMobile = nullptr;
    TSkinProgressBar* pbSendToMobile = nullptr;
    QLabel* lblInfo = nullptr;
    TLumSkinButton* btnCancel = nullptr;
    TLumSkinButton* btnOK = nullptr;
    TSkinComboBox* cbxTarget = nullptr;
    QLabel* imgQrCode = nullptr;  // the QR code of the local-network offer
    QLabel* lblQrNote = nullptr;  // its address and how a phone takes the ring

    TRingMaker* FRingMaker = nullptr;  // only while a ring is made for this send
    std::unique_ptr<TUpLoadThr> FUploadThr;
    bool FFailed = false;
    bool FRingMade = false;        // the ring maker finished the ring for this send
    TDialogs* FDialogs = nullptr;  // where a failed upload is explained; nullptr: only the label
    QString FRingID, FSinger, FSong, FSongSize;
    // Where the last target is remembered ("-": nowhere; the ring service comes first).
    QString FTargetFile = QStringLiteral("-");
    // Makes the targets (tests give stand-ins); empty: every real one. Set before showing.
    std::function<std::unique_ptr<TPhoneTargets>()> FMakeTargets;
    int FRefreshMs = 2000;
    // What the ring is for on the phone: chooses its folder where the phone has folders.
    TRingType FRingType = TRingType::Ringtone;

protected:
    void done(int Result) override;
    void paintEvent(QPaintEvent* Event) override;

private:
    void CreateUploadThread(const QString& ZarnuID, const QString& Song, const QString& FileName,
                            const QString& SongTone, const QString& SongTime,
                            const QString& Singer);
    void DetachRingMaker();
    void StopUpload();
    void ShowResult(bool Success);
    // The ring and the texts of the service's form, for whichever target is chosen.
    void KeepRing(const QString& ZarnuID, const QString& Song, const QString& FileName,
                  const QString& SongTone, const QString& SongTime, const QString& Singer);
    void StartWatching();
    // Sends to FTarget once the ring is there.
    void StartSend();
    void StopSend();
    void ShowQrCode(bool Show);
    TTargetKind KindOf(const QString& Id) const;
    void Remember(const QString& Id);
    bool FCancelled = false;
    bool FStopping = false;   // a send is being given up: its last events are not shown
    bool FRingReady = false;  // the ring file is complete (given, or the maker finished)
    bool FSendDone = false;   // the send to FTarget ended
    QString FTarget = QStringLiteral("ringservice");
    QString FZarnuID, FUploadSong, FRingFile, FSongTone, FSongTime, FUploadSinger;
    std::vector<TPhoneTarget> FListed;
    std::unique_ptr<TPhoneTargets> FTargets;  // the sends' own (the watcher has others)
    std::unique_ptr<TPhoneSendJob> FPhoneJob;
    std::unique_ptr<TTargetWatcher> FWatcher;
};

}  // namespace celdomo
