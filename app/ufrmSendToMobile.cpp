/*
 * Drives one send to the phone from a modal progress window: an optional ring-making stage, the
 * upload, and finally the order page. Callbacks from the ring maker and the upload thread move the
 * bar and end in ShowResult, which swaps the cancel button for OK. A shown OK button doubles as
 * the sign that the work is over; done and the destructor read it before they cancel the ring
 * maker. Both buttons leave through done, which stops the work unless the result is Accepted.
 */
#include "app/ufrmSendToMobile.h"

#include <QTimer>

#include "app/uDialogs.h"
#include "app/uOrderPage.h"
#include "app/uProgressDialog.h"
#include "online/uServiceUrls.h"
#include "online/uUpLoadThr.h"
#include "platform/uGlobalFunc.h"
#include "ring/uRingMaker.h"
#include "skin/uDefaultSkin.h"
#include "translations/uLanguage.h"

namespace celdomo {

// FStatus enters the text only for Rejected, so a status of 503 reads as 错误503. None leaves the
// switch and gets the general sentence at the end.
QString UploadFailureText(const TUpLoadThr& Upload) {
    switch (Upload.FFailure) {
        case TUpLoadThr::TFailure::RingUnreadable:
            return Utf8Text("铃声上传失败，无法读取铃声文件！");
        case TUpLoadThr::TFailure::NoReply:
            return Utf8Text("铃声上传失败，无法连接铃声服务器，请检查网络连接后重试！");
        case TUpLoadThr::TFailure::Rejected:
            return Utf8Text("铃声上传失败，铃声服务器拒绝了上传（错误%1），请稍后重试！")
                .arg(Upload.FStatus);
        case TUpLoadThr::TFailure::BadReply:
            return Utf8Text("铃声上传失败，铃声服务器的回复无法识别，请稍后重试！");
        case TUpLoadThr::TFailure::None:
            break;
    }
    return Utf8Text("铃声上传失败！");
}

TfrmSendToMobile::TfrmSendToMobile(QWidget* Owner)
    : QDialog(Owner, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("frmSendToMobile"));
    setWindowTitle(Utf8Text("发送铃声到手机"));
    setModal(true);
    if (Owner != nullptr) setFont(Owner->font());
    const TProgressDialogControls controls =
        BuildProgressDialog(this, Utf8Text("正在上传铃声......"), QStringLiteral("pbSendToMobile"));
    sknfrmSendToMobile = controls.Skin;
    sknfrmSendToMobile->SetSkinFormKind(fkSelf);
    lblInfo = controls.Info;
    pbSendToMobile = controls.Bar;
    btnCancel = controls.Cancel;
    btnCancel->OnClick = [this](QObject*) { btnCancelClick(); };
    btnOK = controls.OK;
    btnOK->OnClick = [this](QObject*) { btnOKClick(); };
    CentreOnOwner(this, Owner);
}

TfrmSendToMobile::~TfrmSendToMobile() {
    // isHidden() reads the button's own flag, not whether the window is on screen, so an OK shown
    // by ShowResult still counts as shown after the dialog has closed.
    if (FRingMaker != nullptr && btnOK->isHidden()) FRingMaker->Cancel();
    DetachRingMaker();
    StopUpload();
}

void TfrmSendToMobile::paintEvent(QPaintEvent*) {}

// Builds the thread object and its handlers without starting it: UploadFile starts it at once,
// MakeAndUpload leaves that to RingFinish.
void TfrmSendToMobile::CreateUploadThread(const QString& ZarnuID, const QString& Song,
                                          const QString& FileName, const QString& SongTone,
                                          const QString& SongTime, const QString& Singer) {
    FUploadThr = std::make_unique<TUpLoadThr>(ZarnuID.toStdString(), Song.toStdString(),
                                              FileName.toStdString(), SongTone.toStdString(),
                                              SongTime.toStdString(), Singer.toStdString());
    FUploadThr->OnProgress = [this](TUpLoadThr*, double Percent) { UploadProgress(Percent); };
    FUploadThr->OnSuccess = [this](TUpLoadThr*) { UploadSuccess(); };
    FUploadThr->OnFailure = [this](TUpLoadThr*) { UploadFailure(); };
}

bool TfrmSendToMobile::UploadFile(const QString& ZarnuID, const QString& Song,
                                  const QString& FileName, const QString& SongTone,
                                  const QString& /*SizeKB*/, const QString& SongTime,
                                  const QString& Singer) {
    CreateUploadThread(ZarnuID, Song, FileName, SongTone, SongTime, Singer);
    FUploadThr->Start();
    return exec() == QDialog::Accepted;
}

bool TfrmSendToMobile::MakeAndUpload(const QString& ZarnuID, const QString& Song,
                                     TRingMaker* RingMaker, const QString& FileName,
                                     const QString& SongTone, const QString& /*SizeKB*/,
                                     const QString& SongTime, const QString& Singer) {
    // The maker is not owned here, and the destructor touches it again, so it must outlive this
    // window.
    FRingMaker = RingMaker;
    FRingMaker->OnProgress = [this](void*, uint16_t Percent) { RingProgress(Percent); };
    FRingMaker->OnFinish = [this](void*) { RingFinish(); };
    FRingMaker->OnError = [this](void*) { RingError(); };
    CreateUploadThread(ZarnuID, Song, FileName, SongTone, SongTime, Singer);
    return exec() == QDialog::Accepted;
}

void TfrmSendToMobile::RingProgress(uint16_t Percent) {
    // Making the ring fills the first half of the bar. Percent runs to 100 here: 50 with a Max of
    // 100 gives 50 / 100 * 0.5 * 100 = 25.
    pbSendToMobile->SetPosition(
        static_cast<int>(Round(Percent / 100.0 * 0.5 * pbSendToMobile->Max())));
}

void TfrmSendToMobile::RingFinish() {
    FRingMade = true;
    // A cancelled send never starts its upload.
    if (!FCancelled && FUploadThr) FUploadThr->Start();
}

void TfrmSendToMobile::RingError() {
    FUploadThr.reset();  // never started
    ShowResult(false);
}

void TfrmSendToMobile::UploadProgress(double Percent) {
    const double max = pbSendToMobile->Max();
    // Percent is a fraction here, unlike in RingProgress. With a Max of 100, 0.5 gives 25 + 50 =
    // 75 after a ring stage, and 50 when the upload has the whole bar.
    const double position = FRingMaker != nullptr ? Percent * 0.5 * max + 0.5 * max : Percent * max;
    pbSendToMobile->SetPosition(static_cast<int>(Round(position)));
}

void TfrmSendToMobile::UploadSuccess() {
    // OrderPageAddress works from these copies, so it does not need the upload thread any more.
    FRingID = QString::fromStdString(FUploadThr->FReply);
    FSinger = QString::fromStdString(FUploadThr->FSinger);
    FSong = QString::fromStdString(FUploadThr->FSong);
    FSongSize = QString::fromStdString(FUploadThr->FSongSize);
    ShowResult(true);
}

void TfrmSendToMobile::UploadFailure() {
    ShowResult(false);
    // Told once the upload thread's event is over, so the box never holds the thread; the
    // window cannot be closed before the reason was told.
    btnOK->hide();
    // The text is built now and captured by value, because a rejected close before the timer fires
    // frees FUploadThr. With this as the timer's context, a destroyed window gets no call.
    const QString text = UploadFailureText(*FUploadThr);
    QTimer::singleShot(0, this, [this, text] {
        if (FDialogs != nullptr) FDialogs->Information(this, text);
        btnOK->show();
    });
}

void TfrmSendToMobile::ShowResult(bool Success) {
    btnCancel->hide();
    btnOK->show();
    lblInfo->setText(Utf8Text(Success ? "铃声上传成功！" : "铃声上传失败！"));
    // OK closes with Accepted after a failure too, so btnOKClick needs this flag to keep the order
    // page back.
    FFailed = !Success;
}

void TfrmSendToMobile::btnCancelClick() { done(QDialog::Rejected); }

// exec() returns only after this handler does, so the caller of UploadFile or MakeAndUpload goes
// on once ShowOrderPage has returned.
void TfrmSendToMobile::btnOKClick() {
    done(QDialog::Accepted);
    hide();
    if (!FFailed) ShowOrderPage(parentWidget(), OrderPageAddress());
}

QString TfrmSendToMobile::OrderPageAddress() const {
    return QString::fromStdString(OrderPageUrl(FRingID.toStdString(), FSinger.toStdString(),
                                               FSong.toStdString(), FSongSize.toStdString()));
}

// The pointer itself is kept, and clearing the handlers twice does no harm: done comes here first
// and the destructor again.
void TfrmSendToMobile::DetachRingMaker() {
    if (FRingMaker == nullptr) return;
    FRingMaker->OnProgress = nullptr;
    FRingMaker->OnFinish = nullptr;
    FRingMaker->OnError = nullptr;
}

void TfrmSendToMobile::StopUpload() {
    if (!FUploadThr) return;
    FUploadThr->Cancel();
    // The thread has to be over before its object is freed. An upload that was never started comes
    // through here too, when the send is cancelled while the ring is being made.
    FUploadThr->WaitFor();
    FUploadThr.reset();
}

void TfrmSendToMobile::done(int Result) {
    // Every way out but OK (the cancel button, Escape, the close box) stops what still runs:
    // the ring maker deletes its unfinished file, the upload is broken off and never starts.
    if (Result != QDialog::Accepted && !FCancelled) {
        // Set before anything is stopped, so a RingFinish arriving meanwhile starts no upload, and
        // a second close does not repeat the stopping.
        FCancelled = true;
        if (FRingMaker != nullptr && btnOK->isHidden()) FRingMaker->Cancel();
        StopUpload();
    }
    // The ring maker is the main window's: none of its later events may reach this window.
    // (done never runs inside one of the maker's events.)
    DetachRingMaker();
    QDialog::done(Result);
}

}  // namespace celdomo
