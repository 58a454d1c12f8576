// Saving a ring through the real window: the dialog loop, the remembered ring, the progress
// window, the output folder and what is left behind when a job cannot finish.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QTest>
#include <memory>

#include "link/UUserActionStatistics.h"
#include "platform/uGlobalFunc.h"
#include "ring/uRingMaker.h"
#include "tests/app/uAppTestKit.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

QString U(const char* Text) { return QString::fromUtf8(Text); }
QString Q(const std::string& Text) { return QString::fromStdString(Text); }

// An MP3 stream, after the ID3v2 tag that carries the ring's title and artist.
bool IsMp3(const std::string& Path) {
    const std::vector<uint8_t> b = ReadAll(Path);
    size_t at = 0;
    if (b.size() > 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3') {
        at = 10 + ((size_t{b[6]} & 0x7F) << 21 | (size_t{b[7]} & 0x7F) << 14 |
                   (size_t{b[8]} & 0x7F) << 7 | (size_t{b[9]} & 0x7F));
    }
    return b.size() > at + 1000 && b[at] == 0xFF && (b[at + 1] & 0xE0) == 0xE0;
}

}  // namespace

class TSaveTest : public QObject {
    Q_OBJECT
private slots:
    void SecondSaveCopiesAndAChangeEncodesAnew();
    void ExtensionFollowsTheFormat();
    void WavEstimateIsTheWrittenSize_data();
    void WavEstimateIsTheWrittenSize();
    void SourceFileAndExistingFileQuestions();
    void SongReachedUnderAnotherNameIsRefused();
    void CancelRemovesThePartialRing();
    void CancelledReplaceIsNotTakenForTheRing();
    void OutputFolderChoice();
    void BadOutputPlacesLeaveNothing();
    void SongDeletedWhilePlaying();
    void ClockAndBarAgreeAfterASave();
    void FailureTexts_data();
    void FailureTexts();
    void UsageFileShortcutAndTemporaryRing();
};

void TSaveTest::SecondSaveCopiesAndAChangeEncodesAnew() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "song.wav", 3)));
    const std::string out = rig.Dir.File("out");
    std::filesystem::create_directories(out);
    rig.Dialogs.AnswerFile(Q(out + "/first.mp3"));
    rig.Save();
    QCOMPARE(rig.ExportsShown, 1);
    QVERIFY(IsMp3(out + "/first.mp3"));
    QCOMPARE(w.LastRing(), Q(out + "/first.mp3"));
    // The dialog offered the song's name in the ring folder.
    QCOMPARE(rig.Dialogs.Asked.back().FileName, QStringLiteral("song"));
    // Nothing changed: a copy under the new name, no encoding.
    rig.Dialogs.AnswerFile(Q(out + "/second.mp3"));
    rig.Save();
    QCOMPARE(rig.ExportsShown, 1);
    QCOMPARE(ReadAll(out + "/second.mp3"), ReadAll(out + "/first.mp3"));
    const TScriptedDialogs::TAsked& dialog = rig.Dialogs.Asked[rig.Dialogs.Asked.size() - 2];
    QCOMPARE(dialog.Text, Q(out));  // starts in the remembered ring's folder
    QCOMPARE(dialog.FileName, QStringLiteral("first"));
    QCOMPARE(rig.Dialogs.Infos().back(),
             U("保存成功，铃声输出的路径为%1。").arg(Q(out + "/second.mp3")));
    // A copy that cannot be written says so and leaves nothing; the remembered ring stays.
    WriteAll(rig.Dir.File("plain"), {0});
    rig.Dialogs.AnswerFile(Q(rig.Dir.File("plain") + "/copy.mp3"));
    rig.Save();
    QCOMPARE(rig.ExportsShown, 1);
    QCOMPARE(rig.Dialogs.Infos().back(),
             U("保存位置%1不是可用的文件夹。\r\n请换一个保存位置。").arg(Q(rig.Dir.File("plain"))));
    QCOMPARE(w.LastRing(), Q(out + "/second.mp3"));
    // A changed option encodes anew: the fade-out turned on and its length changed.
    Parts(w).btnTailFadeUnCheck->Click();
    Parts(w).edtTailFade->setText("abc");
    QCOMPARE(w.LastRing(), QString());
    rig.Dialogs.AnswerFile(Q(out + "/third.mp3"));
    rig.Save();
    QCOMPARE(rig.ExportsShown, 2);
    QVERIFY(IsMp3(out + "/third.mp3"));
    QVERIFY(ReadAll(out + "/third.mp3") != ReadAll(out + "/first.mp3"));
}

void TSaveTest::ExtensionFollowsTheFormat() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "song.wav", 2)));
    rig.Dialogs.AnswerFile(Q(rig.Dir.File("ring.txt")));
    rig.Save();
    QVERIFY(IsMp3(rig.Dir.File("ring.mp3")));
    QVERIFY(!std::filesystem::exists(rig.Dir.File("ring.txt")));
    QCOMPARE(rig.Dialogs.Asked.back().Filter, U("MP3音乐文件(*.mp3)|*.mp3"));
    // WAV: a 16-bit PCM file of the section, gain and mono applied by the ring maker.
    w.Options->btnWavUnEnableClick();
    Parts(w).cbxChannel->setCurrentIndex(0);
    w.Session().SetSection(500, 1500, TSectionCause::Both);
    rig.Dialogs.AnswerFile(Q(rig.Dir.File("ring2")));
    rig.Save();
    QCOMPARE(rig.Dialogs.Asked.back().Filter, U("波形文件(*.wav)|*.wav"));
    const std::vector<uint8_t> wav = ReadAll(rig.Dir.File("ring2.wav"));
    QVERIFY(wav.size() >= size_t{44 + 44100 * 2} && wav.size() < size_t{80 + 44100 * 2});
    QCOMPARE(int{wav[22]}, 1);  // one channel
}

void TSaveTest::WavEstimateIsTheWrittenSize_data() {
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("mono");
    QTest::newRow("8-bit 11025 stereo") << 8 << 11025 << 2 << false;
    QTest::newRow("16-bit 44100 stereo") << 16 << 44100 << 2 << false;
    QTest::newRow("16-bit 44100 stereo, mono chosen") << 16 << 44100 << 2 << true;
    QTest::newRow("24-bit 48000 stereo") << 24 << 48000 << 2 << false;
    QTest::newRow("24-bit 48000 stereo, mono chosen") << 24 << 48000 << 2 << true;
    QTest::newRow("32-bit 44100 stereo") << 32 << 44100 << 2 << false;
    QTest::newRow("8-bit 8000 mono, mono chosen") << 8 << 8000 << 1 << true;
    QTest::newRow("16-bit 22050 6 channels, mono chosen") << 16 << 22050 << 6 << true;
}

// The size the window promises for a WAV ring is the size of the ring it then writes.
void TSaveTest::WavEstimateIsTheWrittenSize() {
    QFETCH(int, bits);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(bool, mono);
    TAppRig rig;
    TfrmMain& w = rig.Start();
    const std::string song = rig.Dir.File("song.wav");
    WriteWav(song, MakeTone(rate, channels, bits, int64_t{rate} * 12, 0.3));
    QVERIFY(rig.Open(song));
    w.Options->btnWavUnEnableClick();
    Parts(w).cbxChannel->setCurrentIndex(mono ? 0 : 1);
    Parts(w).btnCutStartSecUp->Click();  // 0.1 s to 10.1 s
    w.Session().SetSection(w.Session().StartMs(), 10100, TSectionCause::Both);
    const QString info = Parts(w).lblRingInfo->text();
    QCOMPARE(w.Session().Options().BitrateKbps,
             static_cast<int32_t>(Round(rate * channels * bits / 1000.0)));
    rig.Dialogs.AnswerFile(Q(rig.Dir.File("ring.wav")));
    rig.Save();
    QCOMPARE(rig.ExportsShown, 1);
    const int64_t written = static_cast<int64_t>(ReadAll(rig.Dir.File("ring.wav")).size());
    QVERIFY(written > 44);
    QCOMPARE(info, U("铃声信息：时长 00:10，大小 %1KB").arg(Round(written / 1024.0)));
}

void TSaveTest::SourceFileAndExistingFileQuestions() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    const std::string song = MakeSong(rig.Dir, "song.wav", 2);
    const std::vector<uint8_t> original = ReadAll(song);
    QVERIFY(rig.Open(song));
    w.Options->btnWavUnEnableClick();
    // The song itself: asked about, No ends the save and nothing is written.
    rig.Dialogs.AnswerFile(Q(song));
    rig.Dialogs.AnswerQuestion(false);
    rig.Save();
    QCOMPARE(
        rig.Dialogs.Questions(),
        QStringList{U(
            "铃声源文件正在编辑使用中，无法替换！\r\n如需保存铃声，请重新选择保存路径和文件名。")});
    QCOMPARE(rig.ExportsShown, 0);
    QCOMPARE(ReadAll(song), original);
    // Yes asks again; then an existing file: No shows the dialog again, Yes replaces it.
    const std::string other = rig.Dir.File("other.wav");
    WriteAll(other, {1, 2, 3});
    rig.Dialogs.AnswerFile(Q(song));
    rig.Dialogs.AnswerQuestion(true);
    rig.Dialogs.AnswerFile(Q(other));
    rig.Dialogs.AnswerQuestion(false);
    rig.Dialogs.AnswerFile(Q(other));
    rig.Dialogs.AnswerQuestion(true);
    rig.Save();
    QCOMPARE(
        rig.Dialogs.Questions().mid(1),
        (QStringList{
            U("铃声源文件正在编辑使用中，无法替换！\r\n如需保存铃声，请重新选择保存路径和文件名。"),
            U("%1已存在。要替换它吗？").arg(Q(other)), U("%1已存在。要替换它吗？").arg(Q(other))}));
    QCOMPARE(rig.ExportsShown, 1);
    QVERIFY(ReadAll(other).size() > 1000);
    QCOMPARE(ReadAll(song), original);
    // A second save onto the song is refused too, and the remembered ring stays.
    rig.Dialogs.AnswerFile(Q(song));
    rig.Dialogs.AnswerQuestion(false);
    rig.Save();
    QCOMPARE(w.LastRing(), Q(other));
    QCOMPARE(ReadAll(song), original);
}

void TSaveTest::SongReachedUnderAnotherNameIsRefused() {
    // The song opened through a symbolic link to its folder; the save dialog names it through
    // the real folder, then through a hard link: both are the song, neither may be written.
    TAppRig rig;
    TfrmMain& w = rig.Start();
    const std::string real = rig.Dir.File("real"), link = rig.Dir.File("lnk");
    std::filesystem::create_directories(real);
    std::filesystem::create_directory_symlink(real, link);
    MakeSong(rig.Dir, "real/song.wav", 2);
    std::filesystem::create_hard_link(real + "/song.wav", real + "/hard.wav");
    const std::vector<uint8_t> original = ReadAll(real + "/song.wav");
    QVERIFY(rig.Open(link + "/song.wav"));
    w.Options->btnWavUnEnableClick();
    const QString inUse =
        U("铃声源文件正在编辑使用中，无法替换！\r\n如需保存铃声，请重新选择保存路径和文件名。");
    for (const std::string& other : {real + "/song.wav", real + "/hard.wav"}) {
        rig.Dialogs.Asked.clear();
        rig.Dialogs.AnswerFile(Q(other));
        rig.Dialogs.AnswerQuestion(true);  // would be "replace it?" if not seen as the song
        rig.Dialogs.AnswerFile(QString());
        rig.Save();
        QCOMPARE(rig.Dialogs.Questions(), QStringList{inUse});
        QCOMPARE(rig.ExportsShown, 0);
        QCOMPARE(ReadAll(real + "/song.wav"), original);
    }
}

void TSaveTest::CancelRemovesThePartialRing() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "song.wav", 120)));
    const std::string ring = rig.Dir.File("ring.mp3");
    rig.Dialogs.AnswerFile(Q(ring));
    bool sawFile = false;
    rig.OnExport = [&](TfrmExportProgress& P) {
        P.RingProgress(0);
        QTimer::singleShot(30, &P, [&] {
            // The ring is written under a hidden temporary name beside its own.
            for (const auto& e : std::filesystem::directory_iterator(rig.Dir.Path())) {
                if (e.path().filename().string().rfind(".ring.mp3.celdomo-", 0) == 0) {
                    sawFile = !std::filesystem::exists(ring);
                }
            }
            P.btnCancel->Click();
        });
    };
    w.Actions->Trigger(QStringLiteral("save"));
    QVERIFY(sawFile);
    QVERIFY(QTest::qWaitFor([&] { return !w.RingMaker->Running(); }, 10000));
    QVERIFY(!std::filesystem::exists(ring));
    for (const auto& e : std::filesystem::directory_iterator(rig.Dir.Path())) {
        QVERIFY(e.path().extension() != ".part");
    }
    // The next save encodes again (no ring is remembered).
    QCOMPARE(w.LastRing(), QString());
    w.Session().SetSection(w.Session().StartMs(), 2000, TSectionCause::Both);
    rig.Dialogs.AnswerFile(Q(ring));
    rig.Save();
    QCOMPARE(rig.ExportsShown, 2);
    QVERIFY(IsMp3(ring));
}

void TSaveTest::CancelledReplaceIsNotTakenForTheRing() {
    // A file of the ring's name is there; replacing it is cancelled, so the old file stays.
    // The next save must make the ring, not copy that file under the new name.
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "song.wav", 120)));
    const std::string ring = rig.Dir.File("ring.mp3");
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    WriteAll(ring, old);
    rig.Dialogs.AnswerFile(Q(ring));
    rig.Dialogs.AnswerQuestion(true);
    // Cancelled from inside the job's first progress report, so the job is surely still running
    // however slowly this thread is served.
    rig.OnExport = [&w](TfrmExportProgress& P) {
        auto shown = w.RingMaker->OnProgress;
        auto once = std::make_shared<bool>(false);
        w.RingMaker->OnProgress = [&w, &P, shown, once](void* Sender, uint16_t Percent) {
            if (shown) shown(Sender, Percent);
            if (*once) return;
            *once = true;
            if (Percent < 100) w.RingMaker->Cancel();
            QTimer::singleShot(0, &P, [&P] { P.btnCancel->Click(); });
        };
    };
    w.Actions->Trigger(QStringLiteral("save"));
    QCOMPARE(rig.ExportsShown, 1);
    QVERIFY(QTest::qWaitFor([&] { return !w.RingMaker->Running(); }, 10000));
    QCOMPARE(ReadAll(ring), old);
    w.Session().SetSection(w.Session().StartMs(), 2000, TSectionCause::Both);
    const std::string other = rig.Dir.File("other.mp3");
    rig.Dialogs.AnswerFile(Q(other));
    rig.Save();
    QCOMPARE(rig.ExportsShown, 2);
    QVERIFY(IsMp3(other));
    QCOMPARE(w.LastRing(), Q(other));
}

void TSaveTest::OutputFolderChoice() {
    // No card: Ring/ in the data folder, made on the first save.
    {
        TAppRig rig;
        TfrmMain& w = rig.Start();
        QVERIFY(rig.Open(MakeSong(rig.Dir, "song.wav", 1)));
        QCOMPARE(w.Saving->OutFolder(), Q(rig.DataFolder + "/Ring/"));
        QVERIFY(!std::filesystem::exists(rig.DataFolder + "/Ring"));
        rig.Save();  // cancelled dialog
        QVERIFY(std::filesystem::is_directory(rig.DataFolder + "/Ring"));
        QCOMPARE(rig.Dialogs.Asked.back().Text, Q(rig.DataFolder + "/Ring/"));
    }
    // A 1 GB card is chosen; a 5 MB one is passed over.
    for (const uint64_t bytes : {uint64_t{1} << 30, uint64_t{5242880}}) {
        TAppRig rig;
        rig.MountCard(bytes);
        TfrmMain& w = rig.Start();
        QVERIFY(rig.Open(MakeSong(rig.Dir, "song.wav", 1)));
        const QString want =
            bytes > 5242880 ? Q(rig.CardFolder + "/") : Q(rig.DataFolder + "/Ring/");
        QCOMPARE(w.Saving->OutFolder(), want);
        rig.Save();
        QCOMPARE(rig.Dialogs.Asked.back().Text, want);
    }
}

void TSaveTest::BadOutputPlacesLeaveNothing() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "song.wav", 10)));
    // A folder the ring cannot be written to (read-only; as root, a path through a file).
    const std::string locked = rig.Dir.File("locked");
    std::filesystem::create_directories(locked);
    std::filesystem::permissions(
        locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::string target = locked + "/ring.mp3";
    QString why = U("没有权限在%1中保存文件。\r\n请换一个保存位置。").arg(Q(locked));
    if (access(locked.c_str(), W_OK) == 0) {
        WriteAll(rig.Dir.File("plain"), {0});
        target = rig.Dir.File("plain") + "/ring.mp3";
        why = U("保存位置%1不是可用的文件夹。\r\n请换一个保存位置。").arg(Q(rig.Dir.File("plain")));
    }
    rig.Dialogs.AnswerFile(Q(target));
    rig.Save();
    QCOMPARE(rig.Dialogs.Infos().back(), why);
    QCOMPARE(w.LastRing(), QString());
    QVERIFY(!std::filesystem::exists(target));
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    // The disk fills up during the save: writes beyond 20000 bytes fail.
    const std::string ring = rig.Dir.File("full.mp3");
    rig.Dialogs.AnswerFile(Q(ring));
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 20000;
    const sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    rig.Save();
    QVERIFY(QTest::qWaitFor([&] { return rig.Dialogs.Infos().size() == 2; }, 10000));
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    QCOMPARE(rig.Dialogs.Infos().back(),
             U("铃声超过了%1允许的文件大小。\r\n请缩短截取段、降低码率或换一个保存位置。")
                 .arg(Q(rig.Dir.Path())));
    QVERIFY(QTest::qWaitFor([&] { return !std::filesystem::exists(ring); }, 5000));
}

void TSaveTest::SongDeletedWhilePlaying() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    const std::string song = MakeSong(rig.Dir, "gone.wav", 5);
    QVERIFY(rig.Open(song));
    QVERIFY(rig.WaitState(psPlaying));
    std::filesystem::remove(song);
    const std::string ring = rig.Dir.File("ring.mp3");
    rig.Dialogs.AnswerFile(Q(ring));
    rig.Save();
    QCOMPARE(rig.ExportsShown, 0);
    QCOMPARE(w.LastRing(), QString());
    QVERIFY(!std::filesystem::exists(ring));
    const QString gone = U("歌曲文件%1已不存在（已删除、移走或所在的磁盘已移除），无法保存铃声。"
                           "\r\n请重新打开歌曲后再保存。")
                             .arg(Q(song));
    QCOMPARE(rig.Dialogs.Infos().back(), gone);
    // Playing it again after its end reports the failed open.
    w.Player->Stop();
    QVERIFY(rig.WaitState(psStopped));
    w.btnPlayClick();
    QVERIFY(QTest::qWaitFor(
        [&] { return Parts(w).lblSongInfo->text() == U("歌曲信息：打开文件失败！"); }, 5000));
}

// A save pauses the song where it is: the position bar and the clock show the same place,
// and the song plays on from there.
void TSaveTest::ClockAndBarAgreeAfterASave() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "song.wav", 10)));
    QVERIFY(rig.PlayAt(0.5, 5000));
    QVERIFY(QTest::qWaitFor([&] { return Parts(w).ldPlayTime->DisplayTime() >= 5; }, 5000));
    rig.Dialogs.AnswerFile(Q(rig.Dir.File("ring.wav")));
    rig.Save();
    QVERIFY(rig.WaitState(psPaused));
    QTest::qWait(100);  // what the window shows once the save is done
    const int clock = Parts(w).ldPlayTime->DisplayTime();
    const double bar = 10.0 * Parts(w).tbProgress->Position() / Parts(w).tbProgress->Max();
    QVERIFY2(clock >= 5 && std::abs(bar - clock) < 1.0,
             qPrintable(QStringLiteral("bar %1 s, clock %2 s").arg(bar).arg(clock)));
    // Played on, the song goes on from there.
    w.Actions->Trigger(QStringLiteral("play-pause"));
    QVERIFY(rig.WaitState(psPlaying));
    QTest::qWait(300);
    QVERIFY2(w.Playback->PlayTimeMs() >= clock * 1000,
             qPrintable(QStringLiteral("resumed at %1 ms").arg(w.Playback->PlayTimeMs())));
}

void TSaveTest::FailureTexts_data() {
    QTest::addColumn<int>("Failure");
    QTest::addColumn<QString>("Reason");
    QTest::addColumn<bool>("SongThere");
    QTest::addColumn<QString>("Want");
    const QString full =
        U("%1所在的磁盘已满，铃声还需要%2 KB空间。\r\n请腾出空间或换一个保存位置后再保存。");
    QTest::newRow("disk full") << int(TRingFailure::DiskFull) << U("disk full: 412 KB more needed")
                               << true << full.arg(QStringLiteral("@"), QStringLiteral("412"));
    // The song that went away is told before the full disk it no longer matters for.
    QTest::newRow("disk full, no amount")
        << int(TRingFailure::DiskFull) << QString() << true
        << U("%1所在的磁盘已满。\r\n请腾出空间或换一个保存位置后再保存。").arg(QStringLiteral("@"));
    QTest::newRow("song gone") << int(TRingFailure::Failed)
                               << U("the song could not be read at the start") << false
                               << U("歌曲文件%1已不存在（已删除、移走或所在的磁盘已移除），"
                                    "无法保存铃声。\r\n请重新打开歌曲后再保存。");
    QTest::newRow("song unreadable")
        << int(TRingFailure::Failed) << U("the song could not be read at the start") << true
        << U("歌曲文件%1无法读取，无法保存铃声。\r\n请检查文件后重新打开歌曲。");
    QTest::newRow("permission")
        << int(TRingFailure::Failed) << U("cannot create the ring: Permission denied") << true
        << U("没有权限在%1中保存文件。\r\n请换一个保存位置。").arg(QStringLiteral("@"));
    QTest::newRow("nothing") << int(TRingFailure::Nothing) << QString() << true
                             << U("截取段中没有可保存的声音。\r\n请重新标记截取段。");
    QTest::newRow("unknown") << int(TRingFailure::Failed) << U("encoder error -3") << true
                             << U("导出铃声失败，请重新制作！");
}

// What each failure says, the ring maker's reasons as they come: what happened, what to do.
void TSaveTest::FailureTexts() {
    QFETCH(int, Failure);
    QFETCH(QString, Reason);
    QFETCH(bool, SongThere);
    QFETCH(QString, Want);
    TTempDir dir;
    const std::string song = SongThere ? MakeSong(dir, "song.wav", 0.1) : dir.File("song.wav");
    const QString ring = Q(dir.File("ring.mp3"));
    const QString got =
        SaveFailureText(static_cast<TRingFailure>(Failure), Reason.toStdString(), Q(song), ring);
    QCOMPARE(got, QString(Want).replace(QStringLiteral("@"), Q(dir.Path())).arg(Q(song)));
}

void TSaveTest::UsageFileShortcutAndTemporaryRing() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    const std::string song = MakeSong(rig.Dir, "song.wav", 1);
    QVERIFY(rig.Open(song));
    QVERIFY(rig.Open(song));
    const std::string shortcut = rig.Desktop + "/Quovel.desktop";
    QVERIFY(!std::filesystem::exists(shortcut));
    rig.Save();  // cancelled: still counts and still makes the shortcut
    QVERIFY(std::filesystem::exists(shortcut));
    const std::vector<uint8_t> entry = ReadAll(shortcut);
    QVERIFY(std::string(entry.begin(), entry.end()).find("/opt/celdomo/celdomo") !=
            std::string::npos);
    std::filesystem::remove(shortcut);
    rig.Dialogs.AnswerFile(Q(rig.Dir.File("r.mp3")));
    rig.Save();  // once per run
    QVERIFY(!std::filesystem::exists(shortcut));
    // The temporary ring is the cache's, not the data folder's.
    QCOMPARE(w.Saving->TempRingFile(), Q(rig.CacheFolder + "/$Velmora_Temp_Ring.mp3"));
    std::filesystem::create_directories(rig.CacheFolder);
    WriteAll(rig.CacheFolder + "/$Velmora_Temp_Ring.mp3", {1, 2, 3});
    rig.Window.reset();
    QVERIFY(!std::filesystem::exists(rig.CacheFolder + "/$Velmora_Temp_Ring.mp3"));
    // 1001 twice, 1003 twice, 1009 once (the creation shows the options).
    const std::vector<uint8_t> want = {0xE9, 0x03, 0x02, 0x00, 0xEB, 0x03,
                                       0x02, 0x00, 0xF1, 0x03, 0x01, 0x00};
    QCOMPARE(ReadAll(rig.DataFolder + "/tonvell.dat"), want);
}

CELDOMO_QT_TEST(TSaveTest);
#include "save_test.moc"
