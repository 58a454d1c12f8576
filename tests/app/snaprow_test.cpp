// The row under the ring information: the song's tempo in its information line, a dropped
// start mark snapping to the zero crossing, the beat or the bar as chosen, and the trimming of
// the section's silent ends, told to the user and undone as one step.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <cmath>
#include <cstring>

#include "app/uSectionMarking.h"
#include "app/uSnapRow.h"
#include "tests/app/uAppTestKit.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

constexpr int32_t kRate = 22050;

// Mono samples of a sound file at kRate, or empty when ffmpeg cannot decode it.
std::vector<float> Decode(const TTempDir& Dir, const std::string& File, int32_t Seconds) {
    const std::string raw = Dir.File("decoded.f32");
    if (RunProgram({"ffmpeg", "-v", "error", "-y", "-t", std::to_string(Seconds), "-i", File, "-ac",
                    "1", "-ar", std::to_string(kRate), "-f", "f32le", raw}) != 0)
        return {};
    const std::vector<uint8_t> bytes = ReadAll(raw);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// 30 s of a real recorded knock at 120 BPM from 0.25 s on (every fourth, the bar's first,
// louder) over real music 14 dB under it; empty when the sounds or ffmpeg are missing.
std::string WriteKnocks(const TTempDir& Dir) {
    if (!HaveProgram("ffmpeg")) return {};
    const std::vector<float> knock = Decode(Dir, "/usr/share/games/etr/sounds/tree_hit.wav", 5);
    const std::vector<float> tune =
        Decode(Dir, "/usr/share/games/frozen-bubble/snd/introzik.ogg", 30);
    if (knock.empty() || tune.empty()) return {};
    std::vector<double> mix(static_cast<size_t>(kRate * 30), 0.0);
    for (size_t i = 0; i < mix.size() && i < tune.size(); ++i) mix[i] = tune[i] * 0.2;
    for (int beat = 0; beat < 59; ++beat) {
        const auto at = static_cast<size_t>((0.25 + 0.5 * beat) * kRate);
        const double gain = beat % 4 == 0 ? 1.0 : 0.45;
        for (size_t k = 0; k < knock.size() && at + k < mix.size(); ++k)
            mix[at + k] += knock[k] * gain;
    }
    double peak = 1e-9;
    for (const double v : mix) peak = std::max(peak, std::abs(v));
    TPcm pcm{kRate, 1, 16, {}};
    for (const double v : mix) pcm.Samples.push_back(static_cast<int32_t>(v / peak * 30000));
    const std::string path = Dir.File("knocks.wav");
    WriteWav(path, pcm);
    return path;
}

}  // namespace

class TSnapRowTest : public QObject {
    Q_OBJECT
private slots:
    void TempoShowsInTheSongLine() {
        TAppRig rig;
        TfrmMain& w = rig.Start();
        const std::string song = WriteKnocks(rig.Dir);
        if (song.empty()) QSKIP("ffmpeg or the game sounds missing");
        QVERIFY(rig.Open(song));
        QVERIFY(
            QTest::qWaitFor([&] { return Parts(w).lblSongInfo->text().contains("BPM"); }, 10000));
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("(\\d+) BPM$")).match(Parts(w).lblSongInfo->text());
        QVERIFY2(m.hasMatch(), qPrintable(Parts(w).lblSongInfo->text()));
        QVERIFY(std::abs(m.captured(1).toInt() - 120) <= 2);
        // Opened again to play, the line is written anew and gets the tempo once.
        QCOMPARE(Parts(w).lblSongInfo->text().count(QStringLiteral("BPM")), 1);
    }

    // From 11.6 s: the zero crossing stays within 50 ms, the beat takes 11.75 s, the bar (its
    // loud first beat) 12.25 s.
    void DroppedStartSnapsAsChosen_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("want");
        QTest::newRow("zero crossing") << 0 << 11600;  // within 50 ms
        QTest::newRow("beat") << 1 << 11750;
        QTest::newRow("bar") << 2 << 12250;
    }
    void DroppedStartSnapsAsChosen() {
        QFETCH(int, mode);
        QFETCH(int, want);
        TAppRig rig;
        TfrmMain& w = rig.Start();
        const std::string song = WriteKnocks(rig.Dir);
        if (song.empty()) QSKIP("ffmpeg or the game sounds missing");
        QVERIFY(rig.Open(song));
        w.Marking->SnapRow().cbxSnap->setCurrentIndex(mode);
        w.Session().SetSection(11600, 25000, TSectionCause::Drag);
        w.Marking->SnapStart(0);
        QVERIFY2(std::abs(w.Session().StartMs() - want) <= (mode == 0 ? 50 : 40),
                 qPrintable(QString::number(w.Session().StartMs())));
        QCOMPARE(w.Session().EndMs(), 25000);
    }

    void TrimTakesTheSilentEndsAndSaysSo() {
        TAppRig rig;
        TfrmMain& w = rig.Start();
        TPcm pcm{kRate, 1, 16, {}};
        pcm.Samples.assign(static_cast<size_t>(kRate * 10), 0);
        for (int i = 2 * kRate; i < 7 * kRate; ++i)
            pcm.Samples[static_cast<size_t>(i)] =
                static_cast<int32_t>(12000 * std::sin(2 * 3.14159265358979 * 440.0 * i / kRate));
        const std::string song = rig.Dir.File("gaps.wav");
        WriteWav(song, pcm);
        QVERIFY(rig.Open(song));
        TSnapRow& row = w.Marking->SnapRow();
        QVERIFY(row.btnTrimSilence->isEnabled());
        QCOMPARE(w.Session().StartMs(), 0);
        row.btnTrimSilence->click();
        QVERIFY2(std::abs(w.Session().StartMs() - 2000) <= 10,
                 qPrintable(QString::number(w.Session().StartMs())));
        QVERIFY2(std::abs(w.Session().EndMs() - 7000) <= 10,
                 qPrintable(QString::number(w.Session().EndMs())));
        QVERIFY2(row.lblTrimInfo->text().contains(QStringLiteral("2.0")) &&
                     row.lblTrimInfo->text().contains(QStringLiteral("3.0")),
                 qPrintable(row.lblTrimInfo->text()));
        // Nothing more to take.
        const QString told = row.lblTrimInfo->text();
        row.btnTrimSilence->click();
        QVERIFY(row.lblTrimInfo->text() != told);
        QVERIFY(std::abs(w.Session().StartMs() - 2000) <= 10);
        // One step back gives the whole song.
        w.Session().Undo();
        QCOMPARE(w.Session().StartMs(), 0);
        QCOMPARE(w.Session().EndMs(), 10000);
    }
};

CELDOMO_QT_TEST(TSnapRowTest);
#include "snaprow_test.moc"
