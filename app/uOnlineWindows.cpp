#include "app/uOnlineWindows.h"

#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QUrl>

#include "app/uDialogs.h"
#include "app/uRingSaving.h"
#include "app/ufmRing.h"
#include "app/ufrmMain.h"
#include "app/ufrmSendToMobile.h"
#include "decoders/uSongName.h"
#include "online/uServiceUrls.h"
#include "player/uPlayer.h"
#include "ring/uRingMaker.h"
#include "skin/uLumClickFilter.h"
#include "translations/uLanguage.h"

namespace celdomo {

void InstallOnlineWindows(TMainWindowSettings& Settings) {
    Settings.SendToPhone = [](TfrmMain& Main) { btnSendToPhoneClick(Main); };
    Settings.CreateRingFrame = [](TfrmMain& Main, QWidget* Panel) -> QWidget* {
        auto* label = qobject_cast<QLabel*>(Panel);
        return label != nullptr ? CreateRingFrame(Main, label) : nullptr;
    };
}

TfmRing* CreateRingFrame(TfrmMain& Main, QLabel* Panel) {
    auto* frame = new TfmRing(Panel);
    frame->LoadList(HotListUrl());
    // A click on the help link opens the portal with the system's web browser, or says that
    // none could open it.
    TLumClickFilter::Attach(Main.findChild<QLabel*>(QStringLiteral("lblHelp")), [&Main] {
        const QString url = QString::fromStdString(PortalUrl());
        if (!QDesktopServices::openUrl(QUrl(url))) {
            Main.Dialogs->Information(
                &Main, Utf8Text("无法打开网页%1，请检查系统中是否安装了网页浏览器！").arg(url));
        }
    });
    return frame;
}

void btnSendToPhoneClick(TfrmMain& Main) {
    // The click itself is counted by the main window; the checks and the ring are the saving's.
    TRingSaving& saving = *Main.Saving;
    TSendRing send;
    if (!saving.PrepareSend(send, Main.EstimateRingKB())) return;
    const QString zarnuID = QStringLiteral("0");
    const QString size = QString::number(send.SizeKB);
    TfrmSendToMobile window(&Main);
    window.FDialogs = Main.Dialogs;
    window.FTargetFile = SendTargetFileBeside(Main.ConfigFile());
    // The folder the ring's type (and an iPhone's alert tone) belongs in on the phone.
    window.FRingType = send.PhoneFolder == QLatin1String("Notifications") ? TRingType::Notification
                       : send.PhoneFolder == QLatin1String("Alarms")      ? TRingType::Alarm
                                                                          : TRingType::Ringtone;
    if (send.Saved) {
        window.UploadFile(zarnuID, send.Song, send.Path, send.Tone, size, send.Seconds,
                          send.Singer);
        saving.EnsureShortcut();
        return;
    }
    if (!saving.MakeSendRing(send)) return;
    window.MakeAndUpload(zarnuID, send.Song, Main.RingMaker.get(), send.Path, send.Tone, size,
                         send.Seconds, send.Singer);
    saving.EnsureShortcut();
    saving.SendRingMade(window.FRingMade);
}

}  // namespace celdomo
