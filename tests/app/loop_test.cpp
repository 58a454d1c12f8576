// The loop: a section heard again and again, whether the preview or plain playback reaches
// its end.
#include <QTest>

#include "app/uSectionMarking.h"
#include "tests/app/uAppTestKit.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;
using namespace celdomo::test;

class TLoopTest : public QObject {
    Q_OBJECT
private slots:
    void LoopTurnedOnDuringPlaybackLoopsTheSection();
};

void TLoopTest::LoopTurnedOnDuringPlaybackLoopsTheSection() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "song.wav", 10)));
    QVERIFY(rig.WaitState(psPlaying));
    w.Session().SetSection(2000, 3000, TSectionCause::Both);
    QVERIFY(rig.PlayAt(0.15, 1500));
    QVERIFY(!w.Playback->Previewing());
    w.Marking->btnLoop->click();
    QVERIFY(w.Marking->LoopPreview());
    // Past the section's end the playback goes back to its start, again and again.
    int32_t latest = 0;
    int loops = 0;
    int32_t last = w.Player->GetPlayTime();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 8000 && loops < 3) {
        // The sound's clock at the pace of the window's timers.
        rig.Sound->Advance(10);
        QTest::qWait(10);
        const int32_t now = w.Player->GetPlayTime();
        latest = std::max(latest, now);
        if (now + 500 < last) ++loops;
        last = now;
    }
    QVERIFY2(loops >= 2, qPrintable(QStringLiteral("%1 loops").arg(loops)));
    QVERIFY2(latest < 3600, qPrintable(QStringLiteral("played on to %1 ms").arg(latest)));
    // Off again, playback runs on past the section.
    w.Marking->btnLoop->click();
    QVERIFY(QTest::qWaitFor(
        [&] {
            rig.Sound->Advance(25);
            return w.Player->GetPlayTime() > 4000;
        },
        8000));
}

CELDOMO_QT_TEST(TLoopTest);
#include "loop_test.moc"
