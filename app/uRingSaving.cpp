/*
 * Turns the session's marked section into ring files: a new ring saved where the user chooses, a
 * copy of one already made, or a temporary one to send to a phone. Saving runs from Save through
 * ProduceRing and ProduceRingTo to StartRing, which fits the options to their limits and starts
 * the maker. Sending goes through PrepareSend, then MakeSendRing when no ring file exists yet, and
 * SendRingMade with the outcome. The session's last ring links the two: it is what a later save or
 * send looks at first.
 */
#include "app/uRingSaving.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <memory>

#include "app/uDialogs.h"
#include "app/uWindowTexts.h"
#include "app/ufrmExportProgress.h"
#include "decoders/uSongName.h"
#include "platform/uDesktopShortcut.h"
#include "platform/uGlobalFunc.h"
#include "platform/uSameFile.h"
#include "ring/uRingEstimate.h"
#include "ring/uRingMaker.h"
#include "session/uRingSession.h"
#include "translations/uLanguage.h"

namespace celdomo {

namespace {

const char* const kSourceInUse =
    "铃声源文件正在编辑使用中，无法替换！\r\n如需保存铃声，请重新选择保存路径和文件名。";
const char* const kTempRingName = "$Velmora_Temp_Ring";
const char* const kTooBig =
    "你保存的铃声超过了1.0M，因为移动流量的限制，\r\n下载成功率很低，建议文件大小不超过1.0M。"
    "\r\n\r\n确定是否继续保存？";

}  // namespace

TRingSaving::TRingSaving(TRingSession& Session, TRingMaker& Maker, TDialogs& Dialogs,
                         QWidget& Window, TRingFolders Folders)
    : FSession(Session),
      FMaker(Maker),
      FDialogs(Dialogs),
      FWindow(Window),
      FFolders(std::move(Folders)) {}

// A ring made for sending carries its format's extension, so the upload names its content
// rightly.
QString TRingSaving::TempRingFile(TRingFormat Format) const {
    // The cache folder is joined without a separator, so FFolders.Cache must end with a slash, and
    // the format's extension must bring its own dot.
    return QString::fromStdString(FFolders.Cache) + QString::fromLatin1(kTempRingName) +
           QString::fromLatin1(RingFormatExtension(Format));
}

QString TRingSaving::TempRingFile() const { return TempRingFile(FSession.Options().Format); }

// The extension is left out of the comparison, so a temporary ring is still recognised after the
// user has switched to another format.
bool TRingSaving::IsTempRingFile(const QString& Path) const {
    const QFileInfo file(Path);
    return file.completeBaseName() == QString::fromLatin1(kTempRingName) &&
           file.absolutePath() == QDir(QString::fromStdString(FFolders.Cache)).absolutePath();
}

void TRingSaving::RemoveTempRings() {
    // The file's name depends on the format, so one left from before a format change is removed
    // too; removing a file that is absent just returns false.
    for (const TRingFormatName& format : kRingFormats) QFile::remove(TempRingFile(format.Format));
}

void TRingSaving::EnsureShortcut() {
    if (FShortcutDone) return;
    // Set before the attempt, so a shortcut that could not be made is not tried again by this
    // object.
    FShortcutDone = true;
    if (FFolders.Desktop.empty()) {
        CreateDesktopShortcut(FFolders.Program, "Quovel");
    } else {
        CreateDesktopShortcut(FFolders.Program, "Quovel", FFolders.Desktop);
    }
}

bool TRingSaving::Check() {
    switch (FSession.CanSave()) {
        case TCannotSave::NoSong:
            FDialogs.Information(&FWindow, Utf8Text("没有打开文件或者音频文件不能被识别！"));
            return false;
        case TCannotSave::BadSection:
            FDialogs.Information(&FWindow,
                                 Utf8Text("截取段错误，请在播放的过程中重新标记结束点。"));
            return false;
        case TCannotSave::None:
            break;
    }
    return true;
}

void TRingSaving::Save() {
    const QString ring = QString::fromStdString(FSession.LastRing());
    // A ring already on disk is copied instead of encoded again. A temporary one is passed over:
    // after an unsaved ring is sent, LastRing points into the cache, and Save makes the user a new
    // file.
    if (!ring.isEmpty() && QFileInfo::exists(ring) && !IsTempRingFile(ring)) return SaveAgain(ring);
    if (!Check()) return;
    ProduceRing();
    EnsureShortcut();
}

// Choosing the song itself as the target raises a question: yes reopens the file dialog, no ends
// without saving.
void TRingSaving::SaveAgain(const QString& Ring) {
    QString path;
    for (;;) {
        path = ChooseOutputFile(QFileInfo(Ring).absolutePath(), Ring);
        if (path.isEmpty()) return;
        if (!IsSongFile(path)) break;
        if (!FDialogs.Question(&FWindow, Utf8Text(kSourceInUse))) return;
    }
    if (!IsSameFile(path.toStdString(), Ring.toStdString())) {
        // Copy beside the target first, so a failed copy never leaves half a ring or removes
        // the file that was there.
        const QString part = path + QStringLiteral(".part");
        // QFile::copy does not overwrite, so a .part left by an earlier run would make it fail.
        QFile::remove(part);
        // The order matters: the old target is removed only after the copy has succeeded, and it
        // must be gone before the rename because QFile::rename does not overwrite either.
        if (!QFile::copy(Ring, part) || (QFile::exists(path) && !QFile::remove(path)) ||
            !QFile::rename(part, path)) {
            QFile::remove(part);
            FDialogs.Information(&FWindow, SaveFailureText(TRingFailure::Failed, {}, Ring, path));
            return;
        }
    }
    FSession.SetLastRing(path.toStdString());
    FDialogs.Information(&FWindow, Utf8Text("保存成功，铃声输出的路径为%1。").arg(path));
}

bool TRingSaving::IsSongFile(const QString& Path) const {
    // By the file, not its spelling: a symbolic link, a hard link or a memory card that
    // ignores case reaches the song under other names.
    return IsSameFile(Path.toStdString(), FSession.Song().File);
}

QString TRingSaving::TypeFolder(const QString& Folder) const {
    // A phone keeps each kind of sound in a folder of its own beside Ringtones/ (and the
    // desktop's ring folder follows the same names).
    const QString kind = QString::fromLatin1(
        RingPhoneFolder(FSession.Options().JobOptions(FSession.StartMs(), FSession.EndMs())));
    QDir dir(Folder);
    // Only a folder named Ringtones is swapped for its sibling: for a kind X, /music/Ringtones/
    // becomes /music/X/. cdUp comes last because it moves dir to the parent, from which the
    // sibling's path is built.
    if (dir.dirName().compare(QStringLiteral("Ringtones"), Qt::CaseInsensitive) != 0 ||
        kind == QStringLiteral("Ringtones") || !dir.cdUp())
        return Folder;
    const QString sibling = dir.filePath(kind) + QLatin1Char('/');
    return QDir().mkpath(sibling) ? sibling : Folder;
}

void TRingSaving::ProduceRing() {
    for (;;) {
        const QString path = ChooseOutputFile(TypeFolder(FOutFolder), QString());
        if (!path.isEmpty() && IsSongFile(path)) {
            FSession.ForgetLastRing();
            if (FDialogs.Question(&FWindow, Utf8Text(kSourceInUse))) continue;
            return;
        }
        if (path.isEmpty()) return;
        if (OnFolderChosen) OnFolderChosen(path);
        ProduceRingTo(path);
        return;
    }
}

// Returns an empty string when the user cancels. The song's own file can be returned without a
// question about replacing it, so callers have to test the result with IsSongFile.
QString TRingSaving::ChooseOutputFile(const QString& InitialFolder, const QString& NameSource) {
    QString result;
    const TRingFormat format = FSession.Options().Format;
    QString folder = InitialFolder;
    const auto sameFolder = [](const QString& A, const QString& B) {
        return QString::fromStdString(WithSlash(A.toStdString()))
                   .compare(QString::fromStdString(WithSlash(B.toStdString())),
                            Qt::CaseInsensitive) == 0;
    };
    if (sameFolder(folder, RingFolder()) && !QFileInfo::exists(folder)) QDir().mkpath(folder);
    if (!QFileInfo(folder).isDir()) folder.clear();
    const QString source =
        NameSource.isEmpty() ? QString::fromStdString(FSession.Song().File) : NameSource;
    const QString sourceName = QFileInfo(source).fileName();
    const int sourceDot = sourceName.lastIndexOf(QLatin1Char('.'));
    const QString name = sourceDot < 0 ? sourceName : sourceName.left(sourceDot);
    for (;;) {
        const QString chosen = FDialogs.SaveFile(&FWindow, folder, name, RingFileFilter(format));
        if (chosen.isEmpty()) return result;
        // Whatever extension was typed, the ring's own replaces it.
        const int slash = chosen.lastIndexOf(QLatin1Char('/'));
        const int dot = chosen.lastIndexOf(QLatin1Char('.'));
        // A dot counts only after the last slash: /rings/tune.wav is cut to /rings/tune, while
        // /rings.old/tune keeps its whole path.
        result = (dot > slash ? chosen.left(dot) : chosen) +
                 QString::fromLatin1(RingFormatExtension(format));
        // The test for an existing file is made on the final name, since the extension may differ
        // from the one picked in the dialog.
        if (!QFileInfo::exists(result) || IsSongFile(result)) return result;
        if (FDialogs.Question(&FWindow, Utf8Text("%1已存在。要替换它吗？").arg(result)))
            return result;
        result.clear();
    }
}

QStringList TRingSaving::FitNotices(const TRingJobOptions& Before,
                                    const TRingJobOptions& After) const {
    // FitRingOptions words its notices for ringcut; the window says the same in its language,
    // from what was changed.
    QStringList notices;
    // Before tells which limit applied: a notification longer than its maximum, otherwise the
    // iPhone length, worded per pass when the ring repeats. A pass cut to 13,333 ms is shown as
    // 13.3 seconds.
    if (After.EndMs != Before.EndMs) {
        if (Before.Type == TRingType::Notification &&
            Before.EndMs - Before.StartMs > kNotificationMaxMs) {
            notices << Utf8Text("通知音最长%1秒，截取段已缩短为前%1秒。")
                           .arg(kNotificationMaxMs / 1000);
        } else if (After.Repeats > 1) {
            notices << Utf8Text("iPhone铃声最长%1秒（各遍合计），每遍截取段已缩短为%2秒。")
                           .arg(kIPhoneMaxMs / 1000)
                           .arg((After.EndMs - After.StartMs) / 1000.0, 0, 'f', 1);
        } else {
            notices
                << Utf8Text("iPhone铃声最长%1秒，截取段已缩短为前%1秒。").arg(kIPhoneMaxMs / 1000);
        }
    }
    if (After.BitrateKbps != Before.BitrateKbps || After.Quality != Before.Quality) {
        notices << Utf8Text("为使铃声不超过%1KB，码率定为%2 kbps。")
                       .arg(After.MaxKB)
                       .arg(After.BitrateKbps);
    }
    return notices;
}

// Running means the job has started, not that the ring is finished. Nothing leaves it to the
// caller to tell the user; Explained means a message has been shown already.
TRingSaving::TStart TRingSaving::StartRing(const QString& Path) {
    const TRingJobOptions asked =
        FSession.Options().JobOptions(FSession.StartMs(), FSession.EndMs());
    TRingJobOptions job = asked;
    TRingFit fit;
    if (!FitRingOptions(job, FSession.Song().Info, fit)) {
        FDialogs.Information(&FWindow,
                             Utf8Text("截取段太长，即使以最低码率%1 kbps保存，铃声也超过%2KB。"
                                      "请缩短截取段。")
                                 .arg(RingRateRange(job.Format).MinKbps)
                                 .arg(job.MaxKB));
        return TStart::Explained;
    }
    // The marks show the section the ring holds (an iPhone ring's first 40 s); Ctrl+Z brings
    // the longer one back.
    if (job.EndMs != asked.EndMs) FSession.SetSection(job.StartMs, job.EndMs, TSectionCause::Both);
    const QStringList notices = FitNotices(asked, job);
    if (!notices.isEmpty()) FDialogs.Information(&FWindow, notices.join(QLatin1Char('\n')));
    if (OnJobStarting) OnJobStarting();
    if (StartRingJob(FMaker, FSession.Song().File, FSession.Song().Type, job, Path.toStdString()))
        return TStart::Running;
    // A job that could not start raised OnError, which told the user already.
    return FMaker.LastFailure() == TRingFailure::None ? TStart::Nothing : TStart::Explained;
}

void TRingSaving::ProduceRingTo(const QString& Path) {
    // The ring is remembered only once it is made: a failed or cancelled job may leave an older
    // file of that name, which the next save must not take for this ring.
    FSession.ForgetLastRing();
    auto progress = std::make_unique<TfrmExportProgress>(&FWindow, &FDialogs);
    // The window is attached and FailureText set before StartRing, because a job that cannot start
    // raises its error during that call.
    progress->Attach(&FMaker);
    const QString song = QString::fromStdString(FSession.Song().File);
    // Evaluated when a failure is reported, so it reads the maker's state at that moment, while
    // the song's path is fixed now.
    progress->FailureText = [this, song, Path] {
        return SaveFailureText(FMaker.LastFailure(), FMaker.LastError(), song, Path);
    };
    switch (StartRing(Path)) {
        case TStart::Running:
            if (OnExportShown) OnExportShown(*progress);
            progress->exec();
            if (progress->RingMade()) FSession.SetLastRing(Path.toStdString());
            break;
        case TStart::Nothing:
            FDialogs.Information(&FWindow, SaveFailureText(TRingFailure::Nothing, {}, song, Path));
            break;
        case TStart::Explained:
            break;
    }
}

// Opens no file dialog or progress window, and true means only that the job has started.
bool TRingSaving::ProduceRingFile(const QString& Path) {
    return Check() && StartRing(Path) == TStart::Running;
}

// The tests run in order and the first match wins, with the general message last. Several look for
// English phrases in Reason, so a change to the wording there sends a failure to a vaguer text.
QString SaveFailureText(TRingFailure Failure, const std::string& Reason, const QString& Song,
                        const QString& Ring) {
    const QString reason = QString::fromStdString(Reason);
    const QFileInfo ring(Ring);
    const QString folder = QDir::toNativeSeparators(ring.absolutePath());
    if (Failure == TRingFailure::DiskFull) {
        static const QRegularExpression kNeeded(QStringLiteral("(\\d+) KB more needed"));
        // A reason holding "120 KB more needed" captures 120; without such a figure the message
        // just says the disk is full.
        const QRegularExpressionMatch needed = kNeeded.match(reason);
        if (needed.hasMatch()) {
            return Utf8Text(
                       "%1所在的磁盘已满，铃声还需要%2 "
                       "KB空间。\r\n请腾出空间或换一个保存位置后再保存。")
                .arg(folder, needed.captured(1));
        }
        return Utf8Text("%1所在的磁盘已满。\r\n请腾出空间或换一个保存位置后再保存。").arg(folder);
    }
    // The song first: a song that was deleted, moved or unmounted explains any failure after.
    const QFileInfo song(Song);
    if (!song.exists()) {
        return Utf8Text(
                   "歌曲文件%1已不存在（已删除、移走或所在的磁盘已移除），无法保存铃声。"
                   "\r\n请重新打开歌曲后再保存。")
            .arg(QDir::toNativeSeparators(Song));
    }
    if (!song.isReadable() || reason.contains(QLatin1String("could not be read")) ||
        reason.contains(QLatin1String("delivered"))) {
        return Utf8Text("歌曲文件%1无法读取，无法保存铃声。\r\n请检查文件后重新打开歌曲。")
            .arg(QDir::toNativeSeparators(Song));
    }
    const QFileInfo dir(ring.absolutePath());
    if (!dir.isDir()) {
        return Utf8Text("保存位置%1不是可用的文件夹。\r\n请换一个保存位置。").arg(folder);
    }
    if (!dir.isWritable() || reason.contains(QLatin1String("Permission denied")) ||
        reason.contains(QLatin1String("Read-only file system")) ||
        reason.contains(QLatin1String("Operation not permitted"))) {
        return Utf8Text("没有权限在%1中保存文件。\r\n请换一个保存位置。").arg(folder);
    }
    if (reason.contains(QLatin1String("File too large"))) {
        return Utf8Text("铃声超过了%1允许的文件大小。\r\n请缩短截取段、降低码率或换一个保存位置。")
            .arg(folder);
    }
    if (Failure == TRingFailure::Nothing) {
        return Utf8Text("截取段中没有可保存的声音。\r\n请重新标记截取段。");
    }
    return Utf8Text("导出铃声失败，请重新制作！");
}

bool TRingSaving::PrepareSend(TSendRing& Send, int32_t EstimateKB) {
    if (!Check()) return false;
    Send = TSendRing{};
    Send.Path = QString::fromStdString(FSession.LastRing());
    Send.Saved = !Send.Path.isEmpty() && QFileInfo::exists(Send.Path);
    if (!Send.Path.isEmpty()) {
        const QFileInfo file(Send.Path);
        // Whole kilobytes, rounded down: 1,049,599 bytes count as 1024 and pass the test below,
        // 1,049,600 count as 1025 and raise the question.
        Send.SizeKB = file.exists() ? file.size() / 1024 : 0;
    } else {
        Send.SizeKB = EstimateKB;
    }
    if (Send.SizeKB > 1024 && !FDialogs.Question(&FWindow, Utf8Text(kTooBig))) return false;
    std::string singer, song;
    SplitSongName(QFileInfo(QString::fromStdString(FSession.Song().File)).fileName().toStdString(),
                  singer, song);
    Send.Singer = QString::fromStdString(singer);
    Send.Song = QString::fromStdString(song);
    Send.Tone = QString::asprintf("%d", FSession.Options().BitrateKbps);
    Send.Seconds = QString::number(FSession.SectionMs() / 1000);
    Send.PhoneFolder = QString::fromLatin1(
        RingPhoneFolder(FSession.Options().JobOptions(FSession.StartMs(), FSession.EndMs())));
    if (!Send.Saved) Send.Path = TempRingFile();
    return true;
}

// Only for a ring whose Saved is false: the first step deletes Send.Path, which otherwise is a
// ring the user already has.
bool TRingSaving::MakeSendRing(TSendRing& Send) {
    QFile::remove(Send.Path);
    // A cache may be emptied at any time, its folder too.
    QDir().mkpath(QFileInfo(Send.Path).absolutePath());
    // The path is remembered while the maker may still be working, so SendRingMade has to be
    // called with the outcome to withdraw it after a failure.
    if (!ProduceRingFile(Send.Path)) return false;
    // The ring is of the section and options as they are now: the key is taken with the job.
    FSession.SetLastRing(Send.Path.toStdString());
    MarkHidden(Send.Path);
    return true;
}

void TRingSaving::SendRingMade(bool Made) {
    // A cancelled or failed making leaves no ring (the maker deletes it): the next send makes
    // one again and weighs it by its estimate.
    if (!Made) FSession.ForgetLastRing();
}

// Adds the file's name to the .hidden list in its folder, which some Linux file managers read to
// leave names out of view. A name already listed is not added twice.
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
        // Append mode cannot read, so the list is reopened to look at its last byte: a last line
        // "old" without a line break gets one first, so the new name does not run on from it.
        if (!list.open(QIODevice::ReadWrite)) return false;
        list.seek(list.size() - 1);
        // Starts as a line break so that a failed read adds none.
        char last = '\n';
        list.getChar(&last);
        list.seek(list.size());
        if (last != '\n') list.putChar('\n');
    }
    return list.write(info.fileName().toUtf8() + '\n') > 0;
}

}  // namespace celdomo
