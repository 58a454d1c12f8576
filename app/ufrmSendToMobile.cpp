/*
 * Drives one send of a ring from a modal window, either to the upload service or to a phone.
 * UploadFile and MakeAndUpload store the ring's data, StartWatching begins refreshing the target
 * list, and StartSend then starts an upload thread or a phone job for FTarget. Their events move
 * the bar and end in a result text with OK in place of Cancel. FRingReady holds a send back until
 * the file is complete, while FStopping and FCancelled silence sends being given up. Teardown
 * order matters: a running job is cancelled and waited for before the targets it refers to are
 * released.
 */
#include "app/ufrmSendToMobile.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QSettings>
#include <QTimer>

#include "app/uDialogs.h"
#include "app/uOrderPage.h"
#include "app/uProgressDialog.h"
#include "online/uServiceUrls.h"
#include "online/uUpLoadThr.h"
#include "phone/uPhoneSendJob.h"
#include "phone/uRingWebServer.h"
#include "platform/uGlobalFunc.h"
#include "ring/uRingMaker.h"
#include "skin/uDefaultSkin.h"
#include "skin/uSkinCombobox.h"
#include "translations/uLanguage.h"

namespace celdomo {

// Turns the thread's failure reason into one sentence for the user. A rejection also carries
// FStatus, put in place of %1; None leaves the switch and gets the general text at the end.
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

namespace {

// The service's id in the target list, in FTarget and in the remembered settings. The header
// starts FTarget with the same literal, so the two must change together, and a new value would no
// longer match what was saved earlier.
const char* const kRingService = "ringservice";
constexpr int kHeight = 131;    // the target list above the progress window's controls
constexpr int kQrHeight = 352;  // with the QR code and its note below
// The largest scale of one QR module; PhoneAddress goes below it when the code would not fit its
// label.
constexpr int kQrModulePixels = 4;

// The text of a target in the list, chosen by its kind. For the QR code, Detail follows the fixed
// label after a space when there is one; a kind without a case shows its bare name.
QString TargetName(const TPhoneTarget& Target) {
    const QString name = QString::fromStdString(Target.Name);
    switch (Target.Kind) {
        case TTargetKind::QrCode:
            return Utf8Text("本网络中的任何手机（二维码）") +
                   (Target.Detail.empty()
                        ? QString()
                        : QStringLiteral(" ") + QString::fromStdString(Target.Detail));
        case TTargetKind::RingService:
            return Utf8Text("铃声服务");
        case TTargetKind::MtpMount:
        case TTargetKind::MtpUsb:
            return name + QStringLiteral(" (USB)");
        case TTargetKind::KdeConnect:
            return name + QStringLiteral(" (KDE Connect)");
        case TTargetKind::GSConnect:
            return name + QStringLiteral(" (GSConnect)");
    }
    return name;
}

}  // namespace

// The error decides first; Kind matters only for a success. An error without a case gets the
// general failure text at the end.
QString PhoneResultText(const TSendResult& Result, TTargetKind Kind) {
    switch (Result.Error) {
        case TSendError::None:
            switch (Kind) {
                case TTargetKind::QrCode:
                    return Utf8Text("手机已下载铃声！");
                case TTargetKind::RingService:
                    return Utf8Text("铃声上传成功！");
                // For these two, success means the ring was handed to the desktop's connection
                // service, so the text does not claim that the phone has it.
                case TTargetKind::KdeConnect:
                case TTargetKind::GSConnect:
                    return Utf8Text("铃声已交给手机连接服务发送！");
                default:
                    return Utf8Text("铃声已发送到手机！");
            }
        case TSendError::NoPhone:
            return Utf8Text("没有找到手机！");
        case TSendError::Locked:
            return Utf8Text("手机已锁定或未处于文件传输模式！");
        case TSendError::Busy:
            return Utf8Text("设备忙！");
        case TSendError::NoSpace:
            return Utf8Text("手机空间不足！");
        case TSendError::NotTaken:
            return Utf8Text("手机没有接收铃声文件！");
        case TSendError::RingUnreadable:
            return Utf8Text("无法读取铃声文件！");
        case TSendError::NotFetched:
            return Utf8Text("没有手机及时下载铃声！");
        case TSendError::Cancelled:
            return Utf8Text("铃声发送已取消！");
    }
    return Utf8Text("铃声发送失败！");
}

// An empty path counts as "-", so without a settings file nothing is remembered. Otherwise the
// name is replaced within the same folder: conf/app.ini gives conf/send.conf.
QString SendTargetFileBeside(const QString& ConfigFile) {
    if (ConfigFile.isEmpty() || ConfigFile == QStringLiteral("-")) return QStringLiteral("-");
    return QFileInfo(ConfigFile).dir().filePath(QStringLiteral("send.conf"));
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
    // The button handlers capture this, as do the handlers set on the threads and jobs below, so
    // whatever can still call them has to be stopped or detached before the window goes.
    btnCancel->OnClick = [this](QObject*) { btnCancelClick(); };
    btnOK = controls.OK;
    btnOK->OnClick = [this](QObject*) { btnOKClick(); };

    // The target list on top; the progress controls move down under it.
    setFixedSize(390, kHeight);
    cbxTarget = new TSkinComboBox(this);
    cbxTarget->setObjectName(QStringLiteral("cbxTarget"));
    cbxTarget->setGeometry(20, 36, 260, 22);
    cbxTarget->SetArrowButtonPic(DefaultSkin::Picture(QStringLiteral("comboArrow")));
    cbxTarget->SetBorderColor(QColor(0xC9, 0xD6, 0xE6));
    // The single entry until the watcher's first list replaces it.
    cbxTarget->addItem(Utf8Text("铃声服务"), QString::fromLatin1(kRingService));
    // Qt emits activated for a choice by the user and not for setCurrentIndex, so rebuilding the
    // list cannot start a send.
    connect(cbxTarget, &QComboBox::activated, this, [this](int Index) { TargetChosen(Index); });
    lblInfo->setGeometry(20, 62, 270, 32);
    lblInfo->setWordWrap(true);
    pbSendToMobile->setGeometry(20, 98, 260, 17);
    // Cancel and OK share one place. Code that shows one has to hide the other, and the visible
    // one tells whether a result is up.
    btnCancel->move(294, 89);
    btnOK->move(294, 89);
    imgQrCode = new QLabel(this);
    imgQrCode->setObjectName(QStringLiteral("imgQrCode"));
    imgQrCode->setGeometry(20, 126, 216, 216);
    imgQrCode->setAlignment(Qt::AlignCenter);
    imgQrCode->hide();
    lblQrNote = new QLabel(this);
    lblQrNote->setObjectName(QStringLiteral("lblQrNote"));
    lblQrNote->setGeometry(244, 126, 136, 216);
    lblQrNote->setWordWrap(true);
    lblQrNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblQrNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette p = lblQrNote->palette();
    p.setColor(QPalette::WindowText, DefaultSkin::Text());
    lblQrNote->setPalette(p);
    lblQrNote->hide();
    CentreOnOwner(this, Owner);
}

// A hidden OK is read as no result yet, so the maker is told to stop. FCancelled is set before
// anything is waited for, so that a late event cannot start or report a send. FTargets goes last
// because the phone job refers to it and StopSend still asks it for the QR offer.
TfrmSendToMobile::~TfrmSendToMobile() {
    if (FRingMaker != nullptr && btnOK->isHidden()) FRingMaker->Cancel();
    DetachRingMaker();
    FCancelled = true;
    FWatcher.reset();
    StopSend();
    FTargets.reset();
}

void TfrmSendToMobile::paintEvent(QPaintEvent*) {}

// Only makes the thread; StartSend starts it. The texts are converted to UTF-8 strings here, so
// later changes to the window's fields do not reach an upload already made.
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

// The file is complete already, so FRingReady is set before StartWatching, which may start the
// send at once. The result says that the window was closed with OK, which is also the button shown
// after a failed send.
bool TfrmSendToMobile::UploadFile(const QString& ZarnuID, const QString& Song,
                                  const QString& FileName, const QString& SongTone,
                                  const QString& /*SizeKB*/, const QString& SongTime,
                                  const QString& Singer) {
    KeepRing(ZarnuID, Song, FileName, SongTone, SongTime, Singer);
    FRingReady = true;
    StartWatching();
    return exec() == QDialog::Accepted;
}

bool TfrmSendToMobile::MakeAndUpload(const QString& ZarnuID, const QString& Song,
                                     TRingMaker* RingMaker, const QString& FileName,
                                     const QString& SongTone, const QString& /*SizeKB*/,
                                     const QString& SongTime, const QString& Singer) {
    // Besides giving access to the maker, a non-null FRingMaker splits the bar: making fills the
    // first half and sending the second. The pointer is not owned and is kept after the handlers
    // are detached, so the maker must outlive the window.
    FRingMaker = RingMaker;
    FRingMaker->OnProgress = [this](void*, uint16_t Percent) { RingProgress(Percent); };
    FRingMaker->OnFinish = [this](void*) { RingFinish(); };
    FRingMaker->OnError = [this](void*) { RingError(); };
    KeepRing(ZarnuID, Song, FileName, SongTone, SongTime, Singer);
    StartWatching();
    return exec() == QDialog::Accepted;
}

// Keeps copies, because each change of target may need the ring's data again for a new upload or
// phone job.
void TfrmSendToMobile::KeepRing(const QString& ZarnuID, const QString& Song,
                                const QString& FileName, const QString& SongTone,
                                const QString& SongTime, const QString& Singer) {
    FZarnuID = ZarnuID;
    FUploadSong = Song;
    FRingFile = FileName;
    FSongTone = SongTone;
    FSongTime = SongTime;
    FUploadSinger = Singer;
}

void TfrmSendToMobile::StartWatching() {
    // The last target comes first. A phone is sent to only once the list shows it; until
    // then, and when it is gone, the ring service is the target.
    QString remembered;
    if (FTargetFile != QStringLiteral("-")) {
        remembered = QSettings(FTargetFile, QSettings::IniFormat)
                         .value(QStringLiteral("Send/LastTarget"))
                         .toString();
    }
    // Two starts are possible. With nothing or the service remembered, the send starts at the end
    // of this method; with a phone remembered, the first list triggers it.
    const bool waitForList = !remembered.isEmpty() && remembered != QLatin1String(kRingService);
    if (waitForList) FTarget = remembered;
    auto targets = FMakeTargets ? FMakeTargets() : std::make_unique<TPhoneTargets>();
    FWatcher = std::make_unique<TTargetWatcher>(std::move(targets), FRefreshMs);
    // Captured by value in a mutable lambda, so the flag lives on inside the handler from one list
    // to the next and not in this local variable.
    bool first = true;
    FWatcher->OnChanged = [this, first,
                           waitForList](const std::vector<TPhoneTarget>& Targets) mutable {
        // Only the first list may replace the remembered target. A phone missing from a later list
        // stays FTarget, so a send under way is not redirected.
        if (first && waitForList) {
            bool listed = false;
            for (const TPhoneTarget& t : Targets)
                listed = listed || QString::fromStdString(t.Id) == FTarget;
            if (!listed) FTarget = QString::fromLatin1(kRingService);
        }
        // FTarget is settled by now, so the rebuilt list selects the target that the following
        // StartSend uses.
        TargetsChanged(Targets);
        if (first && waitForList) StartSend();
        first = false;
    };
    FWatcher->Start();
    if (!waitForList) StartSend();
}

// Looks in the latest list, which may have lost the target since its send began. Such a target
// counts as MtpMount unless it is the service, so PhoneResultText gives its plain success text.
TTargetKind TfrmSendToMobile::KindOf(const QString& Id) const {
    for (const TPhoneTarget& t : FListed) {
        if (QString::fromStdString(t.Id) == Id) return t.Kind;
    }
    return Id == QLatin1String(kRingService) ? TTargetKind::RingService : TTargetKind::MtpMount;
}

void TfrmSendToMobile::TargetsChanged(const std::vector<TPhoneTarget>& Targets) {
    // Kept for KindOf, which needs the kinds when a send ends.
    FListed = Targets;
    // Clearing and refilling change the current index several times; the blocker keeps the combo
    // box from announcing these steps.
    const QSignalBlocker quiet(cbxTarget);
    cbxTarget->clear();
    bool listed = false;
    for (const TPhoneTarget& t : Targets) {
        const QString id = QString::fromStdString(t.Id);
        cbxTarget->addItem(TargetName(t), id);
        listed = listed || id == FTarget;
    }
    // The target of this window's send stays in the list while the window is open.
    if (!listed) cbxTarget->addItem(FTarget, FTarget);
    cbxTarget->setCurrentIndex(cbxTarget->findData(FTarget));
}

void TfrmSendToMobile::TargetChosen(int Index) {
    const QString id = cbxTarget->itemData(Index).toString();
    // An index outside the list gives an empty id and is ignored here.
    if (id.isEmpty() || FCancelled) return;
    // Choosing the same target again is a retry once its send has ended, and does nothing before
    // that.
    if (id == FTarget && !FSendDone) return;  // already on its way there
    // Must come before StartSend: it drops the old upload thread, so that a new one is made
    // instead of an ended one being started again.
    StopSend();
    FTarget = id;
    // A ring made in this window has already earned the first half: with a Max of 200 the new send
    // begins at 100. A ring that was given, or one still being made, begins at 0.
    pbSendToMobile->SetPosition(FRingMaker != nullptr && FRingReady
                                    ? static_cast<int>(Round(0.5 * pbSendToMobile->Max()))
                                    : 0);
    btnOK->hide();
    btnCancel->show();
    if (!FRingReady) lblInfo->setText(Utf8Text("正在制作铃声......"));
    StartSend();
}

// Called when a send starts, not when it succeeds, so a target whose send failed is still offered
// first next time.
void TfrmSendToMobile::Remember(const QString& Id) {
    if (FTargetFile == QStringLiteral("-")) return;
    QSettings settings(FTargetFile, QSettings::IniFormat);
    settings.setValue(QStringLiteral("Send/LastTarget"), Id);
}

// May be called before the ring is complete: it then returns without sending, and RingFinish calls
// it again. The target is read at that later call, so a choice made during the making counts.
void TfrmSendToMobile::StartSend() {
    if (FCancelled) return;
    if (FTarget == QLatin1String(kRingService)) {
        // Made now, started once the ring is there (the maker's finish starts it).
        if (!FUploadThr) {
            CreateUploadThread(FZarnuID, FUploadSong, FRingFile, FSongTone, FSongTime,
                               FUploadSinger);
        }
        if (!FRingReady) return;
        FSendDone = false;
        Remember(FTarget);
        lblInfo->setText(Utf8Text("正在上传铃声......"));
        FUploadThr->Start();
        return;
    }
    if (!FRingReady) return;
    FSendDone = false;
    Remember(FTarget);
    lblInfo->setText(Utf8Text("正在发送铃声......"));
    // Made at the first send to a phone and kept for later ones, until the window closes.
    if (!FTargets) FTargets = FMakeTargets ? FMakeTargets() : std::make_unique<TPhoneTargets>();
    TRingToSend ring;
    ring.FileName = FRingFile.toStdString();
    // The ring's own name on the phone, not the temporary file's.
    const QString suffix = QFileInfo(FRingFile).suffix();
    // The dash is used only between two filled texts: singer A and song B with an mp3 file give "A
    // - B.mp3", song B alone gives "B.mp3". With both empty, ring.Name is left unset.
    const QString title = FUploadSinger.isEmpty() || FUploadSong.isEmpty()
                              ? FUploadSinger + FUploadSong
                              : FUploadSinger + QStringLiteral(" - ") + FUploadSong;
    if (!title.isEmpty()) ring.Name = (title + QStringLiteral(".") + suffix).toStdString();
    ring.Song = FUploadSong.toStdString();
    ring.Singer = FUploadSinger.toStdString();
    ring.Type = FRingType;
    // The job takes a reference to *FTargets, so FTargets must not be reset while the job exists.
    FPhoneJob = std::make_unique<TPhoneSendJob>(*FTargets);
    FPhoneJob->OnProgress = [this](int Percent) { PhoneProgress(Percent); };
    FPhoneJob->OnAddress = [this](const std::string& Address) {
        PhoneAddress(QString::fromStdString(Address));
    };
    FPhoneJob->OnFinished = [this](const TSendResult& Result) { PhoneFinished(Result); };
    FPhoneJob->Start(FTarget.toStdString(), ring);
}

// FStopping is raised first because cancelling and waiting may bring a last event, which the
// result handlers then drop. It is lowered at the end, or the next send's result would be dropped
// too.
void TfrmSendToMobile::StopSend() {
    FStopping = true;
    StopUpload();
    if (FPhoneJob) {
        FPhoneJob->Cancel();
        FPhoneJob->WaitFor();
        FPhoneJob.reset();
    }
    // The QR offer can go on after its job has ended, so it is stopped separately.
    if (FTargets && FTargets->QrCode()) FTargets->QrCode()->Stop();
    ShowQrCode(false);
    FStopping = false;
}

// The window grows with the code and shrinks back to the controls alone without it: 352 against
// 131 pixels high.
void TfrmSendToMobile::ShowQrCode(bool Show) {
    imgQrCode->setVisible(Show);
    lblQrNote->setVisible(Show);
    setFixedSize(390, Show ? kQrHeight : kHeight);
}

// Percent runs from 0 to 100. With a Max of 200, 40 gives 80 for a ring that was given, and 40 +
// 100 = 140 for one made here.
void TfrmSendToMobile::PhoneProgress(int Percent) {
    const double max = pbSendToMobile->Max();
    const double x = Percent / 100.0;
    const double position = FRingMaker != nullptr ? x * 0.5 * max + 0.5 * max : x * max;
    pbSendToMobile->SetPosition(static_cast<int>(Round(position)));
}

void TfrmSendToMobile::PhoneAddress(const QString& Address) {
    const TQrCode code = EncodeQr(Address.toStdString());
    // Modules of white margin on each side, which set the code off from the window around it.
    const int quiet = 2;
    QImage image(code.Width + 2 * quiet, code.Width + 2 * quiet, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < code.Width; ++y) {
        for (int x = 0; x < code.Width; ++x) {
            if (code.At(x, y)) image.setPixel(x + quiet, y + quiet, qRgb(0, 0, 0));
        }
    }
    // Whole-number scaling keeps the modules equally wide. A 29-module code makes an image of 33,
    // where 6 would fit, and is held to 4 (132 pixels); a 57-module code makes 61 and gets 3 (183
    // pixels). The outer max keeps the scale at 1 when the image is wider than 216.
    const int scale = std::max(1, std::min(kQrModulePixels, 216 / std::max(1, image.width())));
    // The fast transformation repeats pixels without smoothing, so the edges stay sharp for a
    // phone's camera.
    imgQrCode->setPixmap(
        QPixmap::fromImage(image.scaled(image.width() * scale, image.height() * scale,
                                        Qt::IgnoreAspectRatio, Qt::FastTransformation)));
    // The address has no spaces: break chances after each '/' and every eight characters
    // let it wrap in the narrow note.
    QString wrapped;
    int run = 0;
    // U+200B is a zero-width space, where a line may break without anything being seen. For
    // "abcdefghij/k" one goes in after h, the eighth character, and one after the slash; each
    // restarts the count.
    for (const QChar c : Address) {
        wrapped += c;
        run = c == QLatin1Char('/') ? 0 : run + 1;
        if (c == QLatin1Char('/') || run == 8) {
            wrapped += QChar(0x200B);
            run = 0;
        }
    }
    lblQrNote->setText(wrapped + QStringLiteral("\n\n") +
                       Utf8Text("安卓手机：打开下载的铃声即可设为铃声。iPhone：请发送."
                                "m4r铃声，下载后在库乐队中共享为电话铃声。"));
    lblInfo->setText(Utf8Text("请用手机扫描二维码下载铃声（10分钟内有效）"));
    ShowQrCode(true);
}

void TfrmSendToMobile::PhoneFinished(const TSendResult& Result) {
    if (FStopping || FCancelled) return;  // a send given up for another target, or closing
    FSendDone = true;
    btnCancel->hide();
    btnOK->show();
    // A failure leaves the bar where it stopped; a success fills it even if the last progress
    // event fell short.
    FFailed = !Result.Ok();
    if (Result.Ok()) pbSendToMobile->SetPosition(pbSendToMobile->Max());
    lblInfo->setText(PhoneResultText(Result, KindOf(FTarget)));
    // After a fetch the QR code stays while the offer runs (a phone may fetch the ring
    // again); an offer that ended unfetched shows no code that leads nowhere.
    if (!Result.Ok()) ShowQrCode(false);
}

// Fills only the first half of the bar: 50 percent of the making is a quarter of Max. The send
// carries on from the middle.
void TfrmSendToMobile::RingProgress(uint16_t Percent) {
    pbSendToMobile->SetPosition(
        static_cast<int>(Round(Percent / 100.0 * 0.5 * pbSendToMobile->Max())));
}

void TfrmSendToMobile::RingFinish() {
    FRingMade = true;
    // Has to be set before StartSend, which otherwise returns without sending.
    FRingReady = true;
    // A cancelled send never starts.
    StartSend();
}

void TfrmSendToMobile::RingError() {
    FUploadThr.reset();  // never started
    ShowResult(false);
}

// Unlike PhoneProgress, this takes a fraction: 1.0 is the whole upload, whatever the parameter is
// called.
void TfrmSendToMobile::UploadProgress(double Percent) {
    const double max = pbSendToMobile->Max();
    const double position = FRingMaker != nullptr ? Percent * 0.5 * max + 0.5 * max : Percent * max;
    pbSendToMobile->SetPosition(static_cast<int>(Round(position)));
}

void TfrmSendToMobile::UploadSuccess() {
    if (FStopping) return;
    FSendDone = true;
    // Copied out of the thread object, which StopUpload destroys; OrderPageAddress builds the
    // page's address from these copies.
    FRingID = QString::fromStdString(FUploadThr->FReply);
    FSinger = QString::fromStdString(FUploadThr->FSinger);
    FSong = QString::fromStdString(FUploadThr->FSong);
    FSongSize = QString::fromStdString(FUploadThr->FSongSize);
    ShowResult(true);
}

void TfrmSendToMobile::UploadFailure() {
    if (FStopping) return;  // broken off for another target: nothing to tell
    FSendDone = true;
    ShowResult(false);
    // Told once the upload thread's event is over, so the box never holds the thread; the
    // window cannot be closed before the reason was told.
    btnOK->hide();
    // The text is made now because FUploadThr may be gone when the timer fires. With this as its
    // context, the timer's call is dropped if the window is destroyed first.
    const QString text = UploadFailureText(*FUploadThr);
    QTimer::singleShot(0, this, [this, text] {
        if (FDialogs != nullptr) FDialogs->Information(this, text);
        btnOK->show();
    });
}

// Shared by the end of an upload and a failed making of the ring. FFailed is what btnOKClick later
// asks before it offers the order page.
void TfrmSendToMobile::ShowResult(bool Success) {
    btnCancel->hide();
    btnOK->show();
    lblInfo->setText(Utf8Text(Success ? "铃声上传成功！" : "铃声上传失败！"));
    FFailed = !Success;
}

void TfrmSendToMobile::btnCancelClick() { done(QDialog::Rejected); }

void TfrmSendToMobile::btnOKClick() {
    done(QDialog::Accepted);
    hide();
    // The order page belongs to an uploaded ring, so a phone target or a failure skips it. It
    // opens over the parent because this window is already closed.
    if (!FFailed && FTarget == QLatin1String(kRingService)) {
        ShowOrderPage(parentWidget(), OrderPageAddress());
    }
}

QString TfrmSendToMobile::OrderPageAddress() const {
    return QString::fromStdString(OrderPageUrl(FRingID.toStdString(), FSinger.toStdString(),
                                               FSong.toStdString(), FSongSize.toStdString()));
}

void TfrmSendToMobile::DetachRingMaker() {
    if (FRingMaker == nullptr) return;
    FRingMaker->OnProgress = nullptr;
    FRingMaker->OnFinish = nullptr;
    FRingMaker->OnError = nullptr;
}

// Cancel comes before WaitFor, or closing would last as long as the rest of the upload. A thread
// that was made but not yet started also comes through here.
void TfrmSendToMobile::StopUpload() {
    if (!FUploadThr) return;
    FUploadThr->Cancel();
    FUploadThr->WaitFor();
    FUploadThr.reset();
}

void TfrmSendToMobile::done(int Result) {
    // Every way out but OK (the cancel button, Escape, the close box) stops what still runs:
    // the ring maker deletes its unfinished file, the upload is broken off and never starts.
    if (Result != QDialog::Accepted && !FCancelled) {
        // Set before the cancelling, so that a late finish of the maker cannot start a send
        // through StartSend.
        FCancelled = true;
        if (FRingMaker != nullptr && btnOK->isHidden()) FRingMaker->Cancel();
        StopUpload();
    }
    // Closing ends the list's refresh, a phone send still running and the QR offer.
    FCancelled = true;
    // The watcher goes first, since its list events could otherwise still change the window or
    // start a send. The phone job follows, and then the targets it refers to.
    FWatcher.reset();
    if (FPhoneJob) {
        FPhoneJob->Cancel();
        FPhoneJob->WaitFor();
        FPhoneJob.reset();
    }
    FTargets.reset();
    // The ring maker is the main window's: none of its later events may reach this window.
    // (done never runs inside one of the maker's events.)
    DetachRingMaker();
    QDialog::done(Result);
}

}  // namespace celdomo
