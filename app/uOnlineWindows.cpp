#include "app/uOnlineWindows.h"

#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QUrl>

#include "app/uDialogs.h"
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

namespace {

const char* const kTooBig =
    "你保存的铃声超过了1.0M，因为移动流量的限制，\r\n下载成功率很低，建议文件大小不超过1.0M。"
    "\r\n\r\n确定是否继续保存？";

}  // namespace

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
    TLumClickFilter::Attach(Main.lblHelp, [&Main] {
        const QString url = QString::fromStdString(PortalUrl());
        if (!QDesktopServices::openUrl(QUrl(url))) {
            Main.Dialogs->Information(
                &Main, Utf8Text("无法打开网页%1，请检查系统中是否安装了网页浏览器！").arg(url));
        }
    });
    return frame;
}

bool MarkHidden(const QString& File) {
    const QFileInfo info(File);
    QFile list(info.absoluteDir().filePath(QStringLiteral(".hidden")));
    if (list.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> names = list.readAll().split('\n');
        list.close();
        if (names.contains(info.fileName().toUtf8())) return true;
    }
    if (!list.open(QIODevice::Append)) return false;
    if (list.size() > 0) {
        // Keep an unterminated last line apart from ours.
        list.close();
        if (!list.open(QIODevice::ReadWrite)) return false;
        list.seek(list.size() - 1);
        char last = '\n';
        list.getChar(&last);
        list.seek(list.size());
        if (last != '\n') list.putChar('\n');
    }
    return list.write(info.fileName().toUtf8() + '\n') > 0;
}

void btnSendToPhoneClick(TfrmMain& Main) {
    // The click itself is counted by the main window. What cannot be saved is not sent.
    TRingSession& session = Main.Session();
    switch (session.CanSave()) {
        case TCannotSave::NoSong:
            Main.Dialogs->Information(&Main, Utf8Text("没有打开文件或者音频文件不能被识别！"));
            return;
        case TCannotSave::BadSection:
            Main.Dialogs->Information(&Main,
                                      Utf8Text("截取段错误，请在播放的过程中重新标记结束点。"));
            return;
        case TCannotSave::None:
            break;
    }
    const QString ring = Main.LastRing();
    int64_t sizeKB = 0;
    if (!ring.isEmpty()) {
        const QFileInfo file(ring);
        sizeKB = file.exists() ? file.size() / 1024 : 0;
    } else {
        sizeKB = Main.EstimateRingKB();
    }
    if (sizeKB > 1024 && !Main.Dialogs->Question(&Main, Utf8Text(kTooBig))) return;

    std::string singer, song;
    SplitSongName(QFileInfo(Main.SongFile()).fileName().toStdString(), singer, song);
    const QString qSinger = QString::fromStdString(singer);
    const QString qSong = QString::fromStdString(song);
    const QString songTone = QString::asprintf("%d", session.Options().BitrateKbps);
    const QString songTime = QString::number((session.EndMs() - session.StartMs()) / 1000);
    const QString zarnuID = QStringLiteral("0");
    const QString size = QString::number(sizeKB);

    if (!ring.isEmpty() && QFileInfo::exists(ring)) {
        TfrmSendToMobile window(&Main);
        window.FDialogs = Main.Dialogs;
        window.FTargetFile = SendTargetFileBeside(Main.ConfigFile());
        window.UploadFile(zarnuID, qSong, ring, songTone, size, songTime, qSinger);
        Main.EnsureShortcut();
        return;
    }
    // The ring counts as made once the key it is made for is noted: taken before the job, so
    // the section and options are the ones the job was given.
    const QString temp = Main.TempRingFile();
    TfrmSendToMobile window(&Main);
    window.FDialogs = Main.Dialogs;
    window.FTargetFile = SendTargetFileBeside(Main.ConfigFile());
    QFile::remove(temp);
    if (!Main.ProduceRingFile(temp)) return;
    session.SetLastRing(temp.toStdString());
    MarkHidden(temp);
    window.MakeAndUpload(zarnuID, qSong, Main.RingMaker.get(), temp, songTone, size, songTime,
                         qSinger);
    Main.EnsureShortcut();
    // A cancelled or failed making leaves no ring (the maker deletes it): the next send makes
    // one again and weighs it by its estimate.
    if (!window.FRingMade) session.ForgetLastRing();
}

}  // namespace celdomo
