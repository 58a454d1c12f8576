// The "hear it as the ring" switch of the main window: it reaches the player's ring stage
// with the window's options, and the preview then plays the shaped sound.
#include <QCheckBox>
#include <QTest>

#include "app/uRingPreview.h"
#include "decoders/uWAVDecoder.h"
#include "tests/app/uAppTestKit.h"
#include "tests/player/uRingJobRun.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;
using namespace celdomo::test;

class TRingPreviewTest : public QObject {
    Q_OBJECT
private slots:
    void TheSwitchReachesThePlayer();
    void PreviewAndRingJobTakeTheSameSectionAndGain_data();
    void PreviewAndRingJobTakeTheSameSectionAndGain();
};

void TRingPreviewTest::TheSwitchReachesThePlayer() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 20, 8000, 2)));
    auto* box = w.findChild<QCheckBox*>(QStringLiteral("chkRingPreview"));
    QVERIFY(box != nullptr);
    QVERIFY(!box->isChecked());
    TDCRingShape* stage = w.Player->RingShape();
    QVERIFY(!stage->Enabled.load());

    // Mono with a fade-in, the section 2 s .. 8 s.
    TRingOptionsState options = w.Session().Options();
    options.Channels = 1;
    options.FadeInOn = true;
    options.FadeInText = "500";
    w.Options->ChangeOptions(options);
    w.Session().SetSection(2000, 8000, TSectionCause::Both);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
    QVERIFY(box->isChecked());
    QVERIFY(stage->Enabled.load());
    const TRingShape shape = stage->Shape();
    QCOMPARE(shape.StartMs, 2000);
    QCOMPARE(shape.EndMs, 8000);
    QCOMPARE(shape.FadeInMs, 500);
    QCOMPARE(shape.Channels, 1);
    QCOMPARE(shape, TRingPreview::ShapeOf(w.Session().Options().JobOptions(2000, 8000)));

    // The preview then plays the mix-down on both channels: the song's channels differ.
    w.Actions->Trigger(QStringLiteral("preview"));
    const auto bothEqual = [&] {
        return rig.Sound->With([](TTestSound& s) {
            if (s.Bytes.size() < 16384) return false;
            for (size_t at = 8192; at + 4 <= 16384; at += 4) {
                if (std::memcmp(&s.Bytes[at], &s.Bytes[at + 2], 2) != 0) return false;
            }
            return true;
        });
    };
    QVERIFY(QTest::qWaitFor(
        [&] {
            rig.Sound->Advance(20);
            return bothEqual();
        },
        5000));

    // Switched off, the plain song plays again.
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
    QVERIFY(!box->isChecked());
    QVERIFY(!stage->Enabled.load());
    // The song plays on: the preview jumps back to the section start (the output restarts).
    const int resets = rig.Sound->With([](TTestSound& s) { return s.Resets; });
    w.Actions->Trigger(QStringLiteral("preview"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            rig.Sound->Advance(20);
            return rig.Sound->With(
                [&](TTestSound& s) { return s.Resets > resets && s.Bytes.size() >= 16384; });
        },
        5000));
    QVERIFY(!bothEqual());
}

void TRingPreviewTest::PreviewAndRingJobTakeTheSameSectionAndGain_data() {
    QTest::addColumn<int>("Format");
    QTest::addColumn<int>("Preset");
    QTest::addColumn<int>("EndMs");
    QTest::newRow("wav") << int(TRingFormat::WAV) << int(TRingPreset::Custom) << 9000;
    QTest::newRow("mp3, room for the codec")
        << int(TRingFormat::MP3) << int(TRingPreset::Custom) << 9000;
    QTest::newRow("iPhone section limit")
        << int(TRingFormat::MP3) << int(TRingPreset::IPhone) << 50000;
}

// The preview's shape of the window's options gives the section and the normalisation gain
// the ring job of those options works with.
void TRingPreviewTest::PreviewAndRingJobTakeTheSameSectionAndGain() {
    QFETCH(int, Format);
    QFETCH(int, Preset);
    QFETCH(int, EndMs);
    TTempDir dir;
    const std::string song = dir.File("quiet.wav");
    WriteWav(song, MakeTone(8000, 2, 16, 8000 * 55, 0.2));
    TRingJobOptions options;
    options.StartMs = 1000;
    options.EndMs = EndMs;
    options.Format = static_cast<TRingFormat>(Format);
    options.Preset = static_cast<TRingPreset>(Preset);
    options.NormalizeLufs = -1.0;  // loud enough for the ceiling to matter
    options.FadeInMs = 300;

    TRingJobRun job;
    TRingMaker& maker = job.Maker;
    const std::string out = dir.File(std::string("ring") + RingFormatExtension(options.Format));
    QVERIFY(job.Run(song, options, out));
    QVERIFY(maker.Encoder()->Normalized().has_value());

    const TRingShape shape = TRingPreview::ShapeOf(options);
    TWAVDecoder decoder;
    QVERIFY(decoder.Open(song, false));
    QCOMPARE(RingSection(decoder.FInfo, shape).TotalBytes, maker.TotalBytes());
    std::optional<double> gain;
    TRingLoudnessProbe probe;
    auto probed = std::make_unique<TWAVDecoder>();
    QVERIFY(probed->Open(song, false));
    probe.Start(std::move(probed), shape, [&](const TRingShape&, double GainDb) { gain = GainDb; });
    QVERIFY(QTest::qWaitFor([&] { return !probe.Running(); }, 20000));
    QVERIFY(gain.has_value());
    QCOMPARE(*gain, maker.Encoder()->Normalized()->GainDb);
}

CELDOMO_QT_TEST(TRingPreviewTest);
#include "ring_preview_test.moc"
