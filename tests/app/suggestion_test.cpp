// The suggested sections in the main window: the search runs while the window goes on and can
// be cancelled, the best few are flagged on the section bar, the suggest button goes through
// them in turn, a flag takes its own, and each take is one undo step.
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cmath>

#include "app/uSectionMarking.h"
#include "app/uSuggestion.h"
#include "app/uWindowTexts.h"
#include "ring/uRingRules.h"
#include "tests/app/uAppTestKit.h"
#include "tests/qtmain/uQtTestMain.h"
#include "translations/uLanguage.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

const char* const kTuneA = "/usr/share/games/frozen-bubble/snd/frozen-mainzik-1p.ogg";
const char* const kTuneB = "/usr/share/games/frozen-bubble/snd/frozen-mainzik-2p.ogg";

// Real music in a form with two parts that come back (A B A C B A), 20 s each, mono 22 kHz.
bool MakeFormSong(const std::string& File) {
    if (!HaveProgram("ffmpeg")) return false;
    return RunProgram({"ffmpeg", "-v", "error", "-y", "-i", kTuneA, "-i", kTuneB, "-filter_complex",
                       "[0:a]atrim=20:40,asetpts=PTS-STARTPTS,asplit=3[a1][a2][a3];"
                       "[1:a]atrim=30:50,asetpts=PTS-STARTPTS,asplit=2[b1][b2];"
                       "[1:a]atrim=100:120,asetpts=PTS-STARTPTS[c];"
                       "[a1][b1][a2][c][b2][a3]concat=n=6:v=0:a=1",
                       "-ac", "1", "-ar", "22050", File}) == 0;
}

bool IsCandidate(const TRingSession& Session, const TChorusCandidate& C) {
    return Session.StartMs() == C.StartMs && Session.EndMs() == C.EndMs;
}

}  // namespace

class TSuggestionTest : public QObject {
    Q_OBJECT
private slots:
    void FlagsButtonAndUndoGoThroughTheCandidates() {
        TAppRig rig;
        TfrmMain& w = rig.Start();
        w.show();
        const std::string song = rig.Dir.File("form.wav");
        if (!MakeFormSong(song)) QSKIP("ffmpeg or frozen-bubble-data missing");
        QVERIFY(rig.Open(song));
        TSuggestion& s = w.Marking->Suggestion();
        QPushButton* button = w.Marking->btnSuggest;
        button->click();
        QVERIFY(s.Busy());
        QCOMPARE(button->text(), Utf8Text("取消"));
        QVERIFY(!Parts(w).tbSelectSection->Note().isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return !s.Busy() && !s.Candidates().empty(); }, 20000));
        QVERIFY(Parts(w).tbSelectSection->Note().isEmpty());
        QCOMPARE(button->text(), Utf8Text("推荐片段"));
        const std::vector<TChorusCandidate> found = s.Candidates();
        QVERIFY2(found.size() >= 2 && found.size() <= 3, qPrintable(QString::number(found.size())));
        QCOMPARE(Parts(w).tbSelectSection->Candidates().size(), found.size());
        // The best is taken and previewed; its flag stands where it starts.
        QVERIFY(IsCandidate(w.Session(), found[0]));
        QCOMPARE(Parts(w).tbSelectSection->CurrentCandidate(), 0);
        QVERIFY(w.Playback->Previewing());
        const int32_t length = w.Session().LengthMs();
        QCOMPARE(Parts(w).tbSelectSection->Candidates()[1].Start,
                 MsToPosition(found[1].StartMs, Parts(w).tbSelectSection->Max(), length));
        // Its tip names it and its times.
        const QString tip = Parts(w).tbSelectSection->Candidates()[1].Tip;
        QVERIFY2(tip.contains(QLatin1Char('2')) && tip.contains(TenthsText(found[1].StartMs)),
                 qPrintable(tip));

        // The button takes the next one.
        button->click();
        QVERIFY(IsCandidate(w.Session(), found[1]));
        QCOMPARE(Parts(w).tbSelectSection->CurrentCandidate(), 1);

        // A click on the last flag takes that one, and is no click on the bar.
        const int last = static_cast<int>(found.size()) - 1;
        Parts(w).tbSelectSection->repaint();
        const QPoint flag = Parts(w).tbSelectSection->CandidateFlagRect(last).center();
        QTest::mousePress(Parts(w).tbSelectSection, Qt::LeftButton, {}, flag);
        QTest::mouseRelease(Parts(w).tbSelectSection, Qt::LeftButton, {}, flag);
        QVERIFY(IsCandidate(w.Session(), found[static_cast<size_t>(last)]));
        QCOMPARE(Parts(w).tbSelectSection->CurrentCandidate(), last);

        // Each take was a step: undo walks back through them to the whole song.
        w.Session().Undo();
        QVERIFY(IsCandidate(w.Session(), found[1]));
        QCOMPARE(Parts(w).tbSelectSection->CurrentCandidate(), 1);
        w.Session().Undo();
        QVERIFY(IsCandidate(w.Session(), found[0]));
        w.Session().Undo();
        QCOMPARE(w.Session().StartMs(), 0);
        QCOMPARE(Parts(w).tbSelectSection->CurrentCandidate(), -1);

        // Past the last, the button starts over at the best.
        w.Marking->Suggestion().Take(last);
        button->click();
        QVERIFY(IsCandidate(w.Session(), found[0]));
    }

    // A long song: the window goes on while the search runs, shows how far it is, and the
    // button, now Cancel, stops it with nothing taken and nothing told.
    void CancelStopsALongSearch() {
        TAppRig rig;
        TfrmMain& w = rig.Start();
        w.show();
        TPcm pcm{8000, 1, 16, {}};
        pcm.Samples.resize(8000 * 60 * 20);
        for (size_t i = 0; i < pcm.Samples.size(); ++i) {
            const double t = static_cast<double>(i) / 8000;
            static const double notes[] = {262, 330, 392, 494, 294, 349, 440, 523, 311};
            pcm.Samples[i] = static_cast<int32_t>(
                16000 * std::sin(2 * 3.14159265358979 * notes[static_cast<int>(t) % 9] * t));
        }
        const std::string song = rig.Dir.File("long.wav");
        WriteWav(song, pcm);
        QVERIFY(rig.Open(song));
        const int messages = static_cast<int>(rig.Dialogs.Asked.size());
        TSuggestion& s = w.Marking->Suggestion();
        QPushButton* button = w.Marking->btnSuggest;
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(5);
        button->click();
        QVERIFY(s.Busy());
        QTest::qWait(150);
        QVERIFY(ticks > 5);
        QVERIFY(Parts(w).tbSelectSection->Note().contains(QLatin1Char('%')));
        button->click();
        QVERIFY(!s.Busy());
        QCOMPARE(button->text(), Utf8Text("推荐片段"));
        QVERIFY(Parts(w).tbSelectSection->Note().isEmpty());
        QTest::qWait(100);
        QVERIFY(s.Candidates().empty());
        QCOMPARE(w.Session().StartMs(), 0);
        QCOMPARE(w.Session().EndMs(), w.Session().LengthMs());
        QCOMPARE(static_cast<int>(rig.Dialogs.Asked.size()), messages);
        // Asked again, it searches again.
        button->click();
        QVERIFY(s.Busy());
    }
};

CELDOMO_QT_TEST(TSuggestionTest);
#include "suggestion_test.moc"
