// What a song that cannot be opened leaves in the window: nothing of the song before it.
#include <QRegularExpression>
#include <QTest>

#include "app/uSectionMarking.h"
#include "tests/app/uAppTestKit.h"
#include "tests/fixtures/uMPEGFixtures.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

QString U(const char* Text) { return QString::fromUtf8(Text); }

// The rate 歌曲信息 states, or -2 when it states none.
int ShownKbps(const TfrmMain& W) {
    static const QRegularExpression kRate(QStringLiteral("(-?\\d+) kbps"));
    const QRegularExpressionMatch m = kRate.match(Parts(W).lblSongInfo->text());
    return m.hasMatch() ? m.captured(1).toInt() : -2;
}

// The file's bits over its length: what a song's rate is on average.
double AverageKbps(const std::string& File, double Seconds) {
    return static_cast<double>(std::filesystem::file_size(File)) * 8 / Seconds / 1000;
}

}  // namespace

class TOpenTest : public QObject {
    Q_OBJECT
private slots:
    void FailedOpenLeavesTheWindowEmpty();
    void SongInfoStatesTheRealBitRate();
    void SongLineShowsTheTitleTag();
};

void TOpenTest::FailedOpenLeavesTheWindowEmpty() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "song.wav", 4)));
    QVERIFY(rig.WaitState(psPlaying));
    QVERIFY(QTest::qWaitFor([&] { return !Parts(w).tbSelectSection->PeakMins().empty(); }, 5000));
    QVERIFY(w.Marking->btnSuggest->isEnabled());
    // A file no decoder reads.
    const std::string bad = rig.Dir.File("broken.mp3");
    WriteAll(bad, std::vector<uint8_t>(20000, 0x41));
    w.OpenSong(QString::fromStdString(bad));
    QVERIFY(QTest::qWaitFor(
        [&] { return Parts(w).lblSongInfo->text() == U("歌曲信息：打开文件失败！"); }, 5000));
    QTest::qWait(100);
    QVERIFY(Parts(w).tbSelectSection->PeakMins().empty());
    QCOMPARE(Parts(w).tbSelectSection->SelStart(), 0);
    QCOMPARE(Parts(w).tbSelectSection->SelEnd(), 0);
    QVERIFY(Parts(w).btnPause->isHidden());
    QVERIFY(!Parts(w).btnPlay->isHidden());
    QVERIFY(!w.Marking->btnSuggest->isEnabled());
    QVERIFY(!w.Marking->btnQuietPoint->isEnabled());
    QVERIFY(!Parts(w).btnListenRing->isEnabled());
    QVERIFY(!Parts(w).btnSaveRing->isEnabled());
    QVERIFY(!Parts(w).btnCutStart->isEnabled());
    QCOMPARE(Parts(w).edtCutStartMin->text(), QStringLiteral("00"));
    // Asked anyway (a key, a script), the suggestion says nothing of the song before.
    const qsizetype infos = rig.Dialogs.Infos().size();
    w.Marking->Suggest();
    QTest::qWait(200);
    QCOMPARE(rig.Dialogs.Infos().size(), infos);
    // The next song opens as usual.
    const std::string next = MakeSong(rig.Dir, "next.wav", 3);
    QVERIFY(rig.Open(next));
    QVERIFY(w.Marking->btnSuggest->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return !Parts(w).tbSelectSection->PeakMins().empty(); }, 5000));
    // A song gone before its suggestion is told in the window's language alone.
    std::filesystem::remove(next);
    w.Marking->btnSuggest->click();
    QVERIFY(QTest::qWaitFor([&] { return rig.Dialogs.Infos().size() == infos + 1; }, 5000));
    QCOMPARE(rig.Dialogs.Infos().back(), U("没有找到推荐片段：歌曲无法读取。"));
}

void TOpenTest::SongInfoStatesTheRealBitRate() {
    if (!HaveProgram("lame") || !HaveProgram("ffmpeg")) QSKIP("lame and ffmpeg are needed");
    TAppRig rig;
    TfrmMain& w = rig.Start();
    const double seconds = 6;
    const std::string wav = MakeSong(rig.Dir, "tone.wav", seconds);
    // A low VBR MP3: its information frame states another rate than the music keeps.
    const std::string vbr = rig.Dir.File("vbr.mp3");
    QVERIFY(MakeMp3(vbr, 22050, 1, seconds, {"-V", "9", "-B", "32"}));
    const std::string flac = rig.Dir.File("song.flac");
    QCOMPARE(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "flac", flac}), 0);
    // A low constant rate: its information frame is larger than the music's frames.
    const std::string low = rig.Dir.File("low.mp3");
    QCOMPARE(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", wav, "-ar", "8000", "-ac", "1",
                         "-c:a", "libmp3lame", "-b:a", "16k", low}),
             0);
    std::vector<std::string> songs{vbr, flac, low};
    // Recorded music at the low rates phones' songs come in, constant and variable.
    const char* const music = "/usr/share/games/frozen-bubble/snd/frozen-mainzik-1p.ogg";
    if (std::filesystem::exists(music)) {
        const std::string lowMusic = rig.Dir.File("music-16k.mp3");
        const std::string vbrMusic = rig.Dir.File("music-vbr.mp3");
        QCOMPARE(RunProgram({"ffmpeg", "-v", "error", "-y", "-t", "6", "-i", music, "-ar", "8000",
                             "-ac", "1", "-c:a", "libmp3lame", "-b:a", "16k", lowMusic}),
                 0);
        QCOMPARE(RunProgram({"ffmpeg", "-v", "error", "-y", "-t", "6", "-i", music, "-ar", "22050",
                             "-c:a", "libmp3lame", "-q:a", "9", vbrMusic}),
                 0);
        songs.push_back(lowMusic);
        songs.push_back(vbrMusic);
    }
    for (const std::string& song : songs) {
        QVERIFY(rig.Open(song));
        const int shown = ShownKbps(w);
        const double average = AverageKbps(song, seconds);
        QVERIFY2(
            std::abs(shown - average) <= std::max(3.0, average * 0.06),
            qPrintable(Parts(w).lblSongInfo->text() + QStringLiteral(" against %1").arg(average)));
    }
}

void TOpenTest::SongLineShowsTheTitleTag() {
    if (!HaveProgram("ffmpeg")) QSKIP("ffmpeg is needed");
    TAppRig rig;
    TfrmMain& w = rig.Start();
    const std::string wav = MakeSong(rig.Dir, "tone.wav", 2);
    const std::string tagged = rig.Dir.File("track01.mp3");
    QCOMPARE(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", wav, "-metadata", "title=红豆",
                         "-metadata", "artist=王菲", "-c:a", "libmp3lame", tagged}),
             0);
    QVERIFY(rig.Open(tagged));
    QCOMPARE(Parts(w).lblFileName->text(), U("歌曲名称：王菲 - 红豆"));
    // Without tags, the file's name.
    QVERIFY(rig.Open(wav));
    QCOMPARE(Parts(w).lblFileName->text(), U("歌曲名称：tone.wav"));
}

CELDOMO_QT_TEST(TOpenTest);
#include "open_test.moc"
