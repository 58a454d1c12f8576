#pragma once
#include <QDialog>
#include <QLabel>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "skin/uLumSkinButton.h"
#include "skin/uLumSkinPlayForm.h"
#include "skin/uSkinProgressBar.h"

namespace celdomo {

class TDialogs;
class TRingMaker;
class TUpLoadThr;

// What the user is told when an upload failed, by the upload thread's reason.
QString UploadFailureText(const TUpLoadThr& Upload);

// The modal window of a send to the phone: makes the ring first when asked (MakeAndUpload),
// uploads it with progress, then offers the order page.
// Threading: window thread only. The ring maker's and the upload thread's events arrive there
// through the window thread's dispatcher (current when the window is created).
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

    TLumSkinPlayForm* sknfrmSendToMobile = nullptr;
    TSkinProgressBar* pbSendToMobile = nullptr;
    QLabel* lblInfo = nullptr;
    TLumSkinButton* btnCancel = nullptr;
    TLumSkinButton* btnOK = nullptr;

    TRingMaker* FRingMaker = nullptr;  // only while a ring is made for this send
    std::unique_ptr<TUpLoadThr> FUploadThr;
    bool FFailed = false;
    bool FRingMade = false;        // the ring maker finished the ring for this send
    TDialogs* FDialogs = nullptr;  // where a failed upload is explained; nullptr: only the label
    QString FRingID, FSinger, FSong, FSongSize;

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
    bool FCancelled = false;
};

}  // namespace celdomo
