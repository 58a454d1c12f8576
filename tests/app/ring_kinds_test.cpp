// The ring's type, an alarm's repeats, the seamless join, the fade curves and recording in the
// main window: each reaches the session, the size line, the preview and the ring saved.
#include <alsa/asoundlib.h>

#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <cmath>
#include <fstream>

#include "app/uOptionControls.h"
#include "app/uRingKinds.h"
#include "app/uRingPreview.h"
#include "app/uRingSaving.h"
#include "app/ufrmRecord.h"
#include "player/uPlayerModule.h"
#include "tests/app/uAppTestKit.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

QString U(const char* Text) { return QString::fromUtf8(Text); }
QString Q(const std::string& Text) { return QString::fromStdString(Text); }

// A 44.1 kHz stereo song whose every sample is Value: a fade's curve reads off the ring.
std::string ConstantSong(const TTempDir& Dir, double Seconds, int32_t Value) {
    TPcm pcm;
    pcm.Samples.assign(static_cast<size_t>(Seconds * 44100) * 2, Value);
    const std::string path = Dir.File("constant.wav");
    WriteWav(path, pcm);
    return path;
}

// The 16-bit samples of a canonical WAV file (after its 44-byte header).
std::vector<int16_t> WavSamples(const std::string& File) {
    const std::vector<uint8_t> bytes = ReadAll(File);
    std::vector<int16_t> samples;
    for (size_t at = 44; at + 1 < bytes.size(); at += 2)
        samples.push_back(static_cast<int16_t>(bytes[at] | bytes[at + 1] << 8));
    return samples;
}

// A HOME whose .asoundrc makes the capture device "feed" play feed.raw, and the window's
// recordings use it.
class TFedCapture {
public:
    TFedCapture(const TTempDir& Dir, const std::vector<int16_t>& Samples)
        : FHome("HOME", Dir.Path().c_str()), FDevice("CELDOMO_CAPTURE_DEVICE", "feed") {
        std::ofstream raw(Dir.File("feed.raw"), std::ios::binary);
        raw.write(reinterpret_cast<const char*>(Samples.data()),
                  static_cast<std::streamsize>(Samples.size() * sizeof(int16_t)));
        std::ofstream rc(Dir.File(".asoundrc"));
        rc << "pcm.feed {\n type file\n slave.pcm null\n file \"/dev/null\"\n infile \""
           << Dir.File("feed.raw") << "\"\n format raw\n}\n";
        rc.close();
        snd_config_update_free_global();  // read again with this HOME
    }
    ~TFedCapture() { snd_config_update_free_global(); }

private:
    TScopedEnv FHome;
    TScopedEnv FDevice;
};

}  // namespace

class TRingKindsTest : public QObject {
    Q_OBJECT
private slots:
    void AnAlarmRepeatsItsSectionAndUndoes();
    void ANotificationIsShortLoudAndSmall();
    void TheFadeCurveReachesTheRingAndThePreview();
    void TheSeamlessJoinReachesThePreview();
    void TheSeamlessJoinIsHeardWithoutAskingForTheRingPreview();
    void TheMeterShowsDecibels();
    void ARecordingOpensAsTheSong();
    void ALoudRecordingWarnsOfClipping();
    void EachTypeIsSavedInItsPhoneFolder();
    void TheOpenDialogListsVideosAndPhoneRecordings();
    void AVideoDroppedOnAnEditOpens();
    void ARemoteAddressSaysWhy();
};

void TRingKindsTest::AnAlarmRepeatsItsSectionAndUndoes() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 20)));
    w.Options->btnWavUnEnableClick();
    w.Session().SetSection(2000, 8000, TSectionCause::Both);
    QVERIFY(!w.Kinds->spnRepeats->isVisibleTo(&w));
    const size_t steps = w.Session().UndoCount();

    Parts(w).cbxRingType->setCurrentIndex(2);
    QCOMPARE(w.Session().Options().Type, TRingType::Alarm);
    QVERIFY(w.Kinds->spnRepeats->isVisibleTo(&w));
    QCOMPARE(w.Kinds->spnRepeats->value(), kAlarmDefaultRepeats);
    QVERIFY(w.Kinds->chkSeamless->isChecked());
    QVERIFY(Parts(w).lblRingInfo->text().contains(U("时长 00:18")));
    w.Kinds->spnRepeats->setValue(5);
    QVERIFY(Parts(w).lblRingInfo->text().contains(U("时长 00:30")));

    // The ring saved is the section five times over.
    rig.Dialogs.AnswerFile(Q(rig.Dir.File("alarm.wav")));
    rig.Save();
    QCOMPARE(rig.ExportsShown, 1);
    const double seconds = WavSamples(rig.Dir.File("alarm.wav")).size() / 2.0 / 44100.0;
    QVERIFY2(std::abs(seconds - 30.0) < 0.1, qPrintable(QString::number(seconds)));

    // One undo step each: the repeats, then the type with what it brought.
    QCOMPARE(w.Session().UndoCount(), steps + 2);
    w.Session().Undo();
    QCOMPARE(w.Kinds->spnRepeats->value(), kAlarmDefaultRepeats);
    w.Session().Undo();
    QCOMPARE(w.Session().Options().Type, TRingType::Ringtone);
    QCOMPARE(Parts(w).cbxRingType->currentIndex(), 0);
    QVERIFY(!w.Kinds->chkSeamless->isChecked());
    QVERIFY(!w.Kinds->spnRepeats->isVisibleTo(&w));
    QVERIFY(Parts(w).lblRingInfo->text().contains(U("时长 00:06")));
}

void TRingKindsTest::ANotificationIsShortLoudAndSmall() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 20)));
    w.Session().SetSection(2000, 10000, TSectionCause::Both);
    Parts(w).cbxRingType->setCurrentIndex(1);
    QCOMPARE(w.Session().Options().Type, TRingType::Notification);
    // Its settings are shown, where the user can change them.
    QVERIFY(Parts(w).btnTailFadeCheck->isVisibleTo(&w));
    QCOMPARE(Parts(w).edtTailFade->text(), QString::number(kNotificationFadeOutMs));
    QVERIFY(Parts(w).btnNormalizeCheck->isVisibleTo(&w));
    // Five seconds at most, and the hint says so.
    QVERIFY(Parts(w).lblRingInfo->text().contains(U("时长 00:05")));
    QVERIFY(Parts(w).lblSizeWarnInfo->isVisibleTo(&w));
    QCOMPARE(Parts(w).lblSizeWarnInfo->text(), U("（提示：通知音最长5秒，保存时截取前5秒）"));
    // Within 100 KB: the MP3 estimate is at a rate that keeps it there.
    w.Session().SetSection(2000, 6000, TSectionCause::Both);
    QVERIFY(w.EstimateRingKB() <= kNotificationMaxKB);
    QVERIFY(!Parts(w).lblSizeWarnInfo->isVisibleTo(&w));
}

void TRingKindsTest::TheFadeCurveReachesTheRingAndThePreview() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(ConstantSong(rig.Dir, 6, 16000)));
    w.Options->btnWavUnEnableClick();
    w.Session().SetSection(0, 4000, TSectionCause::Both);
    Parts(w).btnTailFadeUnCheck->Click();
    Parts(w).edtTailFade->setText(QStringLiteral("2000"));
    QCOMPARE(Parts(w).cbxTailFadeShape->currentIndex(), 0);  // linear unless chosen
    Parts(w).cbxTailFadeShape->setCurrentIndex(3);
    QCOMPARE(w.Session().Options().FadeOutShape, TFadeShape::SCurve);
    Parts(w).cbxHeadFadeShape->setCurrentIndex(4);
    QCOMPARE(w.Session().Options().FadeInShape, TFadeShape::EqualPower);

    // The preview plays the ring maker's shape.
    auto* preview = w.findChild<QCheckBox*>(QStringLiteral("chkRingPreview"));
    preview->setChecked(true);
    const TRingShape shape = w.Player->RingShape()->Shape();
    QCOMPARE(shape.FadeOutShape, TFadeShape::SCurve);
    QCOMPARE(shape, RingShapeOf(w.Session().Options().JobOptions(0, 4000)));

    // The ring: three quarters into the fade-out, the S-curve leaves (1 - cos(pi/4)) / 2 of
    // the sound where a straight line would leave a quarter.
    rig.Dialogs.AnswerFile(Q(rig.Dir.File("curve.wav")));
    rig.Save();
    const std::vector<int16_t> ring = WavSamples(rig.Dir.File("curve.wav"));
    QVERIFY(ring.size() >= 4 * 44100 * 2);
    const size_t at = static_cast<size_t>(3.5 * 44100) * 2;
    const double left = ring[at] / 16000.0;
    QVERIFY2(std::abs(left - (1 - std::cos(M_PI / 4)) / 2) < 0.01,
             qPrintable(QString::number(left)));
    // Undo brings the straight line back into the list.
    w.Session().Undo();
    w.Session().Undo();
    QCOMPARE(Parts(w).cbxTailFadeShape->currentIndex(), 0);
}

void TRingKindsTest::TheSeamlessJoinReachesThePreview() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 20)));
    w.Session().SetSection(4000, 9000, TSectionCause::Both);
    auto* preview = w.findChild<QCheckBox*>(QStringLiteral("chkRingPreview"));
    preview->setChecked(true);
    QVERIFY(!w.Player->RingShape()->HasJoin());
    w.Kinds->chkSeamless->setChecked(true);
    QCOMPARE(w.Session().Options().Seamless, true);
    w.RingPreview->Refresh();
    QCOMPARE(w.Player->RingShape()->Shape().SeamlessMs, kDefaultSeamlessMs);
    // The material before the section is read on the probe's worker and handed to the stage.
    QVERIFY(QTest::qWaitFor([&] { return w.Player->RingShape()->HasJoin(); }, 5000));
}

// The loop preview plays the join as the phone will, also when only the join was asked for.
void TRingKindsTest::TheSeamlessJoinIsHeardWithoutAskingForTheRingPreview() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 20)));
    w.Session().SetSection(4000, 9000, TSectionCause::Both);
    auto* preview = w.findChild<QCheckBox*>(QStringLiteral("chkRingPreview"));
    QVERIFY(!preview->isChecked());
    w.Kinds->chkSeamless->setChecked(true);
    QVERIFY(preview->isChecked());
    QVERIFY(QTest::qWaitFor([&] { return w.Player->RingShape()->HasJoin(); }, 5000));
}

void TRingKindsTest::TheMeterShowsDecibels() {
    QCOMPARE(TfrmRecord::MeterPosition(0), 0);
    QCOMPARE(TfrmRecord::MeterPosition(1.0f), 1000);
    QCOMPARE(TfrmRecord::MeterPosition(2.0f), 1000);
    QCOMPARE(TfrmRecord::MeterPosition(0.001f), 0);  // -60 dB
    QCOMPARE(TfrmRecord::MeterPosition(0.1f), 667);  // -20 dB
    QCOMPARE(TfrmRecord::MeterPosition(std::nanf("")), 0);
}

void TRingKindsTest::ARecordingOpensAsTheSong() {
    TAppRig rig;
    // A known signal, no two neighbouring frames alike.
    std::vector<int16_t> feed(44100 * 2 * 3);
    for (size_t i = 0; i < feed.size(); ++i)
        feed[i] =
            static_cast<int16_t>((static_cast<int>(i / 2) * 7 + (i % 2) * 1000) % 20000 - 10000);
    TFedCapture capture(rig.Dir, feed);
    TfrmMain& w = rig.Start();
    w.Kinds->btnRecord->click();
    TfrmRecord* record = w.Kinds->Recorder();
    QVERIFY(record != nullptr);
    QVERIFY(record->isVisible());
    QVERIFY(record->lblStatus->text().contains(QStringLiteral("feed")));
    record->MaxMs = 2000;
    record->btnStart->click();
    QVERIFY(QTest::qWaitFor([&] { return !record->Recording(); }, 5000));
    QVERIFY2(record->lblStatus->text().startsWith(U("已录好")),
             qPrintable(record->lblStatus->text()));
    QVERIFY(!record->isVisible());
    QCOMPARE(record->lblTime->text(), QStringLiteral("00:02.0"));
    QVERIFY(!record->lblClipping->isVisibleTo(record));
    // Sample for sample what was fed, and the window has it open, whole, ready to mark.
    const std::vector<int16_t> got = WavSamples(record->File().toStdString());
    QCOMPARE(got.size(), size_t{44100 * 2 * 2});
    QVERIFY(std::equal(got.begin(), got.end(), feed.begin()));
    QVERIFY(rig.WaitOpened());
    QCOMPARE(w.SongFile(), record->File());
    QVERIFY(record->File().startsWith(w.RecordingFolder()));
    QCOMPARE(w.Session().StartMs(), 0);
    QVERIFY(std::abs(w.Session().EndMs() - 2000) <= 1);
}

void TRingKindsTest::ALoudRecordingWarnsOfClipping() {
    TAppRig rig;
    std::vector<int16_t> feed(44100 * 2, 0);
    for (size_t i = 0; i < feed.size(); i += 100) feed[i] = 32767;
    TFedCapture capture(rig.Dir, feed);
    TfrmMain& w = rig.Start();
    w.Kinds->Record();
    TfrmRecord* record = w.Kinds->Recorder();
    record->MaxMs = 500;
    // Opened by the window, not shown: the tick comes from the test.
    record->OnRecorded = nullptr;
    QVERIFY(record->StartRecording());
    QVERIFY(QTest::qWaitFor([&] { return !record->Recording(); }, 5000));
    QVERIFY(record->lblClipping->isVisibleTo(record));

    // A device that is not there says so, and nothing is recorded.
    TScopedEnv missing("CELDOMO_CAPTURE_DEVICE", "no-such-device");
    record->ShowIdle();
    QVERIFY(!record->StartRecording());
    QVERIFY(record->lblStatus->text().startsWith(U("无法录音：")));
    QVERIFY(!record->Recording());
    QVERIFY(record->btnStart->isEnabled());
}

void TRingKindsTest::EachTypeIsSavedInItsPhoneFolder() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 20)));
    w.Session().SetSection(1000, 9000, TSectionCause::Both);
    const QString phone = Q(rig.Dir.File("phone"));
    QVERIFY(QDir().mkpath(phone + QStringLiteral("/Ringtones")));
    w.Saving->SetOutFolder(phone + QStringLiteral("/Ringtones/"));
    const struct {
        int Entry;
        const char* Folder;
    } cases[] = {{0, "Ringtones"}, {1, "Notifications"}, {2, "Alarms"}};
    for (const auto& c : cases) {
        Parts(w).cbxRingType->setCurrentIndex(c.Entry);
        rig.Dialogs.AnswerFile(QString());  // the dialog is cancelled: only its folder counts
        w.Actions->Trigger(QStringLiteral("save"));
        QVERIFY(!rig.Dialogs.Asked.empty());
        QCOMPARE(QDir(rig.Dialogs.Asked.back().Text).dirName(), QString::fromLatin1(c.Folder));
        QVERIFY(QFileInfo(rig.Dialogs.Asked.back().Text).isDir());
        TSendRing send;
        QVERIFY(w.Saving->PrepareSend(send, 100));
        QCOMPARE(send.PhoneFolder, QString::fromLatin1(c.Folder));
    }
    // A folder of another name stays as it is.
    QVERIFY(QDir().mkpath(Q(rig.Dir.File("plain"))));
    w.Saving->SetOutFolder(Q(rig.Dir.File("plain")) + QLatin1Char('/'));
    rig.Dialogs.AnswerFile(QString());
    w.Actions->Trigger(QStringLiteral("save"));
    QCOMPARE(QDir(rig.Dialogs.Asked.back().Text).dirName(), QStringLiteral("plain"));
}

namespace {

// A drop of Urls at the centre of Target, through the window as the window system delivers it:
// the window finds the widget under the point that takes drops.
bool DropOn(TfrmMain& W, QWidget* Target, const QList<QUrl>& Urls) {
    // As a file manager drags files: their addresses, and as text too.
    QMimeData data;
    data.setUrls(Urls);
    QStringList text;
    for (const QUrl& url : Urls) text << url.toString();
    data.setText(text.join(QLatin1Char('\n')));
    const QPointF at = Target->mapTo(&W, Target->rect().center());
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(W.windowHandle(), &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(W.windowHandle(), &drop);
    return drop.isAccepted();
}

}  // namespace

void TRingKindsTest::AVideoDroppedOnAnEditOpens() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const std::string film = rig.Dir.File("film.mkv");
    QCOMPARE(RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "color=c=blue:size=64x64:rate=10:duration=3", "-f", "lavfi", "-i",
                         "sine=frequency=440:duration=3", "-c:v", "mpeg4", "-c:a", "flac", film}),
             0);
    // On the fade's length, which would otherwise take the file's name as text.
    const QString fade = Parts(w).edtTailFade->text();
    QVERIFY(DropOn(w, Parts(w).edtTailFade, {QUrl::fromLocalFile(Q(film))}));
    QCOMPARE(Parts(w).edtTailFade->text(), fade);
    QCOMPARE(w.SongFile(), Q(film));
    QVERIFY(rig.WaitOpened());
    QVERIFY(std::abs(w.Session().EndMs() - 3000) < 100);
    QVERIFY(rig.Dialogs.Infos().isEmpty());
    // And on the search box, the type list and the recommended panel.
    const std::string song = MakeSong(rig.Dir, "s.wav", 4);
    for (QWidget* target : std::initializer_list<QWidget*>{Parts(w).edtSearch, Parts(w).cbxRingType,
                                                           Parts(w).pnlHot}) {
        Parts(*rig.Window).lblSongInfo->clear();
        w.OpenSong(Q(film));
        QVERIFY(rig.WaitOpened());
        QVERIFY(DropOn(w, target, {QUrl::fromLocalFile(Q(song))}));
        QCOMPARE(w.SongFile(), Q(song));
    }
}

void TRingKindsTest::TheOpenDialogListsVideosAndPhoneRecordings() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    rig.Dialogs.AnswerFile(QString());
    w.Actions->Trigger(QStringLiteral("open"));
    const QString filter = QtFilter(rig.Dialogs.Asked.back().Filter);
    const QString all = filter.section(QStringLiteral(";;"), 0, 0);
    for (const char* ext : {"mp4", "mkv", "webm", "mov", "m4a", "aac", "opus", "mp3", "cda"}) {
        QVERIFY2(all.contains(QStringLiteral("*.%1").arg(QString::fromLatin1(ext).toUpper())), ext);
        QVERIFY2(AcceptDroppedFile(QStringLiteral("/x/a.%1").arg(QString::fromLatin1(ext))), ext);
    }
    QVERIFY(filter.contains(U("视频文件，取其声音(*.mp4;*.mkv;*.webm;*.mov)")));
    QVERIFY(filter.contains(U("Opus音乐文件(*.opus)")));
}

void TRingKindsTest::ARemoteAddressSaysWhy() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(
        DropOn(w, Parts(w).lblFileName, {QUrl(QStringLiteral("https://example.com/song.mp3"))}));
    QCOMPARE(rig.Dialogs.Infos(),
             QStringList{U("只能打开本机上的文件，https://example.com/song.mp3不是本机文件。"
                           "请先把它下载或复制到电脑上。")});
    QVERIFY(w.SongFile().isEmpty());
    // A local file that is no song opens nothing, as the window always had it.
    const std::string text = rig.Dir.File("notes.txt");
    WriteText(text, "not a song");
    QVERIFY(DropOn(w, Parts(w).lblFileName, {QUrl::fromLocalFile(Q(text))}));
    QCOMPARE(rig.Dialogs.Infos().size(), 1);
    QVERIFY(w.SongFile().isEmpty());
}

CELDOMO_QT_TEST(TRingKindsTest);
#include "ring_kinds_test.moc"
