// What the window remembers from run to run (folders, options, position, recent songs), the
// Open button's menu, the user folders it writes to, and a song opened again after it ended.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <fstream>

#include "app/uMainMemory.h"
#include "app/uMainSettings.h"
#include "app/uRingPreview.h"
#include "app/uSongArguments.h"
#include "platform/uDebugTrace.h"
#include "tests/app/uAppTestKit.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

// Converts as UTF-8, which lets the std::string paths of the test kit be compared with the QString
// values of the window.
QString Q(const std::string& Text) { return QString::fromStdString(Text); }

// Sets an environment variable for one scope.
class TEnvSetting {
public:
    // The old state is read in the initializers, before qputenv replaces it. FHad keeps "not set"
    // apart from "set but empty", which FOld alone cannot do.
    TEnvSetting(const char* Name, const QByteArray& Value)
        : FName(Name), FHad(qEnvironmentVariableIsSet(Name)), FOld(qgetenv(Name)) {
        qputenv(Name, Value);
    }
    // A variable that was not set before is removed again; putting back an empty value would leave
    // it set for the tests that follow.
    ~TEnvSetting() {
        if (FHad)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals passed
    // here do.
    const char* FName;
    bool FHad;
    QByteArray FOld;
};

// Collects the DebugTrace lines of one scope.
struct TTraceLines {
    QStringList Lines;
    TDebugSink Old;
    // The sink captures this, so the object must stay where it was built: a copy or a move would
    // leave the sink writing to the old one. Create it before the code whose lines are wanted.
    TTraceLines() {
        Old = SetDebugTraceSink([this](const std::string& T) { Lines << Q(T); });
    }
    ~TTraceLines() { SetDebugTraceSink(Old); }
};

// Fills the menu before reading it, so the texts show the remembered state of this moment. They
// come in menu order without separators: recent songs first, newest at the front, and the entry
// for restoring defaults counts as one more.
QStringList MenuTexts(TfrmMain& W) {
    W.FMemory->FillMenu();
    QStringList texts;
    for (QAction* a : W.FMemory->Menu()->actions())
        if (!a->isSeparator()) texts << a->text();
    return texts;
}

// Finds an entry by its exact text after filling the menu anew. Returns nullptr if there is none,
// so callers check the result before they trigger it.
QAction* MenuAction(TfrmMain& W, const QString& Text) {
    W.FMemory->FillMenu();
    for (QAction* a : W.FMemory->Menu()->actions())
        if (a->text() == Text) return a;
    return nullptr;
}

}  // namespace

// Qt Test runs each private slot as a test of its own. A slot whose name ends in _data is not a
// test: it fills the table for the slot of the same name, which then runs once per row.
class TMainMemoryTest : public QObject {
    Q_OBJECT
private slots:
    void ReopenedSongKeepsListAndRateTogether_data();
    void ReopenedSongKeepsListAndRateTogether();
    void SavedPositionKeepsTheTitleBandOnAScreen();
    void SettingsSurviveARestart();
    void OptionsAreWrittenWhenTheyChange();
    void RecentListDropsSongsThatCannotBeOpened();
    void PhoneOptionsSurviveARestart_data();
    void PhoneOptionsSurviveARestart();
    void DamagedSettingsAreIgnored_data();
    void DamagedSettingsAreIgnored();
    void RestoreDefaultsFromTheOpenMenu();
    void RecentSongsNewestFirstAtMostTen();
    void UserFoldersFollowXdg();
    void SongArgumentsTakeTheFirstFile();
    void SeveralSongArgumentsOpenTheFirstWithTheMessage();
};

void TMainMemoryTest::ReopenedSongKeepsListAndRateTogether_data() {
    QTest::addColumn<bool>("ended");  // else stopped
    QTest::newRow("ended") << true;
    QTest::newRow("stopped") << false;
}

// Play after the song ended or stopped opens it again; the list's rate must stay in use.
void TMainMemoryTest::ReopenedSongKeepsListAndRateTogether() {
    QFETCH(bool, ended);
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 1)));
    Parts(w).cbxRingQuality->setCurrentIndex(4);  // "很好", 192
    QCOMPARE(w.Session().Options().BitrateKbps, 192);
    if (ended) {
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The condition also drives playback: each poll moves the rig's sound on by 50,
                // until the player reports the end of the song or 10 seconds have passed.
                rig.Sound->Advance(50);
                return w.Player->PlayState() == psPlayEnd;
            },
            10000));
    } else {
        w.Player->Stop();
        QVERIFY(rig.WaitState(psStopped));
    }
    // Emptied so that a text found in the label later comes from the second opening and not from
    // the first.
    Parts(w).lblSongInfo->clear();
    w.Actions->Trigger(QStringLiteral("play-pause"));
    QVERIFY(rig.WaitOpened());
    // The rate is checked in three places that could drift apart: the entry shown in the list, the
    // option held by the session, and the options given to a job for the range 0 to 1000.
    QCOMPARE(Parts(w).cbxRingQuality->currentIndex(), 4);
    QCOMPARE(w.Session().Options().BitrateKbps, 192);
    QCOMPARE(w.Session().Options().JobOptions(0, 1000).BitrateKbps, 192);
}

void TMainMemoryTest::SavedPositionKeepsTheTitleBandOnAScreen() {
    // The first screen covers x 0 to 1919 and y 0 to 1079, the second x 1920 to 3199 and y 200 to
    // 999. Above the second lies a gap, y 0 to 199, that belongs to no screen.
    const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 200, 1280, 800)};
    struct TCase {
        const char* Name;
        QRect Band;
        bool Used;
    };
    // The rows pin down the limits. A band at x -600, 700 wide, shows columns 0 to 99, which is
    // enough; at -601 it shows 99 and is refused. At y 1065 only 15 of its 30 rows are above the
    // bottom edge, also refused. At x 1919 the first screen has one column, so the answer depends
    // on whether the second screen, starting at y 200, holds the rest. A band of 60 pixels can
    // never show 100, yet counts when wholly visible.
    const TCase cases[] = {
        {"inside the first screen", QRect(100, 100, 700, 30), true},
        {"one pixel left on the right edge", QRect(1919 + 1280, 300, 700, 30), false},
        {"one pixel on the first screen, above the second", QRect(1919, 100, 700, 30), false},
        {"across both screens, on the second", QRect(1919, 300, 700, 30), true},
        {"only its lower pixel row on screen", QRect(100, -29, 700, 30), false},
        {"half of it off the bottom", QRect(100, 1065, 700, 30), false},
        {"100 pixels on the left edge", QRect(-600, 50, 700, 30), true},
        {"99 pixels on the left edge", QRect(-601, 50, 700, 30), false},
        {"in the gap above the second screen", QRect(2000, 50, 700, 30), false},
        {"a narrow band wholly on screen", QRect(0, 0, 60, 30), true},
    };
    for (const TCase& c : cases) QVERIFY2(TitleBandOnScreen(c.Band, screens) == c.Used, c.Name);
    // A remembered place with a pixel on screen is not used: the window opens centred.
    TAppRig rig;
    // right() is the last column inside the area, so a window placed there shows a single column
    // of pixels.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The file has to be in place before Start, since the window takes its position from it while
    // starting.
    WriteText(rig.ConfigFile, QStringLiteral("[Window]\nPosition=%1,%2\n")
                                  .arg(area.right())
                                  .arg(area.top() + 10)
                                  .toStdString());
    TfrmMain& w = rig.Start();
    QCOMPARE(w.pos(), area.center() - QPoint(w.width() / 2, w.height() / 2));
}

void TMainMemoryTest::OptionsAreWrittenWhenTheyChange() {
    // Nothing waits for the window to close: a logout ends the program by a signal.
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 2)));
    // Twice the save delay lets a write caused by opening the song finish first, so that it cannot
    // be taken for the write tested below.
    QTest::qWait(TMainMemory::kSaveDelayMs * 2);
    Parts(w).cbxChannel->setCurrentIndex(0);
    // A drag of the gain bar is one write, soon after it.
    for (int p = 1; p <= 30; ++p) {
        // The change handler is called by hand after each step, so the options go through all 30
        // positions as they would in a drag.
        Parts(w).tbAmplifyVolume->SetPosition(p);
        w.Options->tbAmplifyVolumeChanged();
    }
    // The test has not gone back to the event loop since the channel was changed, so a write that
    // waits for the save delay cannot have happened yet. The check also relies on the default
    // channel count not being 1.
    QVERIFY(LoadRemembered(Q(rig.ConfigFile)).Options.Channels != 1);  // not yet
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The file is loaded afresh on each poll, and both values must come from the same
            // load. Position 30 is the last step of the drag.
            const TRememberedState saved = LoadRemembered(Q(rig.ConfigFile));
            return saved.Options.Channels == 1 && saved.Options.GainPosition == 30;
        },
        3000));
    // So is the "hear it as the ring" box.
    w.RingPreview->CheckBox()->setChecked(true);
    QVERIFY(QTest::qWaitFor([&] { return LoadRemembered(Q(rig.ConfigFile)).RingPreview; }, 3000));
}

void TMainMemoryTest::RecentListDropsSongsThatCannotBeOpened() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    const std::string kept = MakeSong(rig.Dir, "kept.wav", 2);
    const std::string gone = MakeSong(rig.Dir, "gone.wav", 2);
    const std::string broken = rig.Dir.File("broken.mp3");
    // The file exists but holds plain text, so it fails when it is opened and not because it is
    // missing.
    WriteText(broken, "not a song at all");
    QVERIFY(rig.Open(kept));
    QVERIFY(rig.Open(gone));
    // Calls the window directly: this opening is meant to fail, and the label text awaited below
    // is the sign that it did.
    w.OpenSong(Q(broken));
    QVERIFY(QTest::qWaitFor(
        [&] {
            return Parts(w).lblSongInfo->text() == QString::fromUtf8("歌曲信息：打开文件失败！");
        },
        5000));
    // Deleted only after it was opened with success, so it had earned its place in the list and
    // has to be dropped later.
    std::filesystem::remove(gone);
    // The song that failed and the one deleted since are not offered; the list keeps the rest.
    const QStringList texts = MenuTexts(w);
    QVERIFY2(texts.contains(Q(kept)), qPrintable(texts.join(' ')));
    QVERIFY(!texts.contains(Q(gone)));
    QVERIFY(!texts.contains(Q(broken)));
    // The window is destroyed before the file is read, so the list is compared as the closing
    // window left it.
    rig.Window.reset();
    QCOMPARE(LoadRemembered(Q(rig.ConfigFile)).RecentSongs, QStringList{Q(kept)});
}

void TMainMemoryTest::SettingsSurviveARestart() {
    // This rig has to live to the end of the test: the second one uses its settings file, and the
    // remembered folders lie in its directory.
    TAppRig first;
    std::filesystem::create_directories(first.Dir.File("songs"));
    const std::string song = MakeSong(first.Dir, "songs/s.wav", 2);
    const std::string out = first.Dir.File("rings");
    std::filesystem::create_directories(out);
    {
        // The block ends the life of this reference together with the window, which is reset on
        // its last line.
        TfrmMain& w = first.Start();
        QVERIFY(first.Open(song));
        Parts(w).cbxRingQuality->setCurrentIndex(2);
        Parts(w).cbxChannel->setCurrentIndex(0);
        // Clicking the "UnCheck" button switches the fade on; the restarted window must then show
        // its "Check" partner instead.
        Parts(w).btnHeadFadeUnCheck->Click();
        Parts(w).edtHeadFade->setText(QStringLiteral("3000"));
        Parts(w).btnTailFadeUnCheck->Click();
        Parts(w).tbAmplifyVolume->SetPosition(20);
        w.Options->tbAmplifyVolumeChanged();
        w.move(40, 50);
        w.RingPreview->CheckBox()->setChecked(true);
        // The answer is set before Save, because the file dialog asks for it during the save.
        first.Dialogs.AnswerFile(Q(out + "/ring.mp3"));
        first.Save();
        // Waits for the ring before the format changes, so the save is still made as MP3 while WAV
        // is what gets remembered.
        QVERIFY(QTest::qWaitFor([&] { return std::filesystem::exists(out + "/ring.mp3"); }, 10000));
        w.Options->ChooseFormat(TRingFormat::WAV);  // WAV, after the save
        first.Window.reset();
    }
    TAppRig second;
    // Has to be set before Start, or the second window would begin with the settings file of its
    // own rig.
    second.ConfigFile = first.ConfigFile;
    TfrmMain& w = second.Start();
    QVERIFY(!w.Mp3Chosen());
    // WAV disables the quality list, but the entry chosen for MP3 must survive behind it: index 2
    // is still expected below.
    QVERIFY(!Parts(w).cbxRingQuality->isEnabled());
    QCOMPARE(w.Session().Options().Quality, 2);
    QCOMPARE(Parts(w).cbxRingQuality->currentIndex(), 2);
    QCOMPARE(w.Session().Options().Channels, 1);
    QCOMPARE(Parts(w).cbxChannel->currentIndex(), 0);
    // isVisibleTo asks whether the button would show if the window did, so the result does not
    // depend on the window being on screen.
    QVERIFY(w.Session().Options().FadeInOn && Parts(w).btnHeadFadeCheck->isVisibleTo(&w));
    QCOMPARE(Parts(w).edtHeadFade->text(), QStringLiteral("3000"));
    QVERIFY(w.Session().Options().FadeOutOn);
    QCOMPARE(w.Session().Options().GainPosition, 20);
    QVERIFY(w.Session().Options().GainOn);
    QCOMPARE(Parts(w).lblAmp->text(), GainText(20));
    QCOMPARE(w.pos(), QPoint(40, 50));
    QVERIFY(w.RingPreview->CheckBox()->isChecked());
    // The open dialog starts in the song's folder, the save folder is the last one used.
    w.btnOpenClick();
    // The rig's dialogs record each request; for the open dialog Text holds the folder it starts
    // in.
    QCOMPARE(second.Dialogs.Asked.back().Kind, QStringLiteral("open"));
    QCOMPARE(second.Dialogs.Asked.back().Text, Q(first.Dir.File("songs")));
    QVERIFY(second.Open(song));
    QCOMPARE(w.Saving->OutFolder(), Q(out));
    QCOMPARE(MenuTexts(w).front(), Q(song));
}

// The first three columns are list positions to choose; the last is the text the quality list must
// show afterwards, both before and after the restart. The iPhone row leaves the rate alone,
// because the preset itself brings 256 kbps.
void TMainMemoryTest::PhoneOptionsSurviveARestart_data() {
    QTest::addColumn<int>("format");  // entry of the format list
    QTest::addColumn<int>("rate");    // entry of the quality list; -1 leaves it
    QTest::addColumn<int>("preset");  // entry of the preset list; 0 leaves it
    QTest::addColumn<QString>("quality");
    QTest::newRow("M4A 192") << 3 << 4 << 0 << "192 kbps";
    QTest::newRow("Opus 48") << 5 << 1 << 0 << "48 kbps";
    QTest::newRow("Ogg quality 7") << 4 << 3 << 0 << QString::fromUtf8("质量 7");
    QTest::newRow("iPhone") << 0 << -1 << 1 << "256 kbps";
}

// Every format, its rate, the preset and the loudness option are remembered.
void TMainMemoryTest::PhoneOptionsSurviveARestart() {
    QFETCH(int, format);
    QFETCH(int, rate);
    QFETCH(int, preset);
    QFETCH(QString, quality);
    TAppRig first;
    // Declared outside the block so that the options outlive the first window.
    TRingOptionsState chosen;
    {
        TfrmMain& w = first.Start();
        // The format goes first because the entries of the quality list depend on it: entry 4 is
        // 192 kbps for M4A, entry 1 is 48 kbps for Opus. The preset goes last, so that its own
        // choices stand.
        Parts(w).cbxFormat->setCurrentIndex(format);
        if (rate >= 0) Parts(w).cbxRingQuality->setCurrentIndex(rate);
        if (preset > 0) Parts(w).cbxPreset->setCurrentIndex(preset);
        Parts(w).btnNormalizeUnCheck->Click();
        QCOMPARE(Parts(w).cbxRingQuality->currentText(), quality);
        // Taken before the window is destroyed; these values are what the second window is
        // compared with.
        chosen = w.Session().Options();
        first.Window.reset();
    }
    TAppRig second;
    second.ConfigFile = first.ConfigFile;
    TfrmMain& w = second.Start();
    QCOMPARE(w.Session().Options().Format, chosen.Format);
    QCOMPARE(w.Session().Options().Preset, chosen.Preset);
    QCOMPARE(w.Session().Options().BitrateKbps, chosen.BitrateKbps);
    QCOMPARE(w.Session().Options().OggQuality, chosen.OggQuality);
    QVERIFY(w.Session().Options().Normalize && !Parts(w).btnNormalizeCheck->isHidden());
    QCOMPARE(Parts(w).cbxFormat->currentText(),
             QString::fromLatin1(WindowFormatName(chosen.Format)));
    QCOMPARE(Parts(w).cbxRingQuality->currentText(), quality);
}

void TMainMemoryTest::DamagedSettingsAreIgnored_data() {
    QTest::addColumn<QByteArray>("content");
    // Tells whether loading must leave a "settings:" trace line. Bad values have to be reported,
    // while an empty file or one with only unknown keys has to load silently.
    QTest::addColumn<bool>("traced");
    QByteArray garbage;
    // The same bytes on every run: 13, 110, 207, 48 and so on. As 97 is odd, 256 steps pass
    // through each byte value once, so the 512 bytes hold each value twice, zero bytes and line
    // breaks included.
    for (int i = 0; i < 512; ++i) garbage.append(static_cast<char>((i * 97 + 13) % 256));
    QTest::newRow("garbage") << garbage << true;
    QTest::newRow("values out of range")
        << QByteArray(
               "[Options]\nFormat=7\nQuality=99\nChannels=abc\nGain=-5\nFadeInMs=x1\n"
               "RingFormat=.xyz\nPreset=9\nNormalize=5\nOggQuality=11\n"
               "[Window]\nPosition=foo\n[Folders]\nSong=relative\n[Recent]\nSongs=a, b\n")
        << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("unknown keys only") << QByteArray("[Other]\nKey=1\n") << false;
}

void TMainMemoryTest::DamagedSettingsAreIgnored() {
    QFETCH(QByteArray, content);
    QFETCH(bool, traced);
    TAppRig rig;
    // toStdString goes by length, so the zero bytes in the garbage do not cut the content short.
    WriteText(rig.ConfigFile, content.toStdString());
    // Installed before Start to catch what is traced while the settings load. Being declared after
    // the rig, it is destroyed first and puts the old sink back before the rig goes.
    TTraceLines trace;
    TfrmMain& w = rig.Start();
    // Default-constructed options serve as the reference, so most checks below follow a change of
    // the defaults by themselves.
    const TRingOptionsState defaults;
    QVERIFY(w.Mp3Chosen());
    QCOMPARE(w.Session().Options().Quality, defaults.Quality);
    QCOMPARE(w.Session().Options().Channels, defaults.Channels);
    QCOMPARE(w.Session().Options().GainPosition, 0);
    QCOMPARE(w.Session().Options().Preset, TRingPreset::Custom);
    QVERIFY(!w.Session().Options().Normalize);
    QCOMPARE(w.Session().Options().OggQuality, defaults.OggQuality);
    QCOMPARE(Parts(w).edtHeadFade->text(), QStringLiteral("2000"));
    QVERIFY(w.FMemory->State().RecentSongs.isEmpty());
    QVERIFY(w.FMemory->SongFolder().isEmpty());
    QVERIFY(w.FMemory->State().SaveFolder.isEmpty());
    // Compared with the expected value in both directions: a missing report fails, and so does a
    // report for harmless content.
    QCOMPARE(!trace.Lines.filter(QStringLiteral("settings:")).isEmpty(), traced);
    // The next save replaces the damaged file with one that loads.
    Parts(w).cbxRingQuality->setCurrentIndex(3);
    rig.Window.reset();
    QCOMPARE(LoadRemembered(Q(rig.ConfigFile)).Options.Quality, 3);
}

void TMainMemoryTest::RestoreDefaultsFromTheOpenMenu() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    const std::string song = MakeSong(rig.Dir, "s.wav", 2);
    QVERIFY(rig.Open(song));
    // Moves several options off their defaults, so that the restore has something to undo in each
    // of them.
    w.Options->ChooseFormat(TRingFormat::WAV);
    Parts(w).cbxChannel->setCurrentIndex(0);
    Parts(w).btnTailFadeUnCheck->Click();
    Parts(w).tbAmplifyVolume->SetPosition(50);
    w.Options->tbAmplifyVolumeChanged();
    // A made-up last ring, so the test can see that restoring the defaults forgets it.
    w.Session().SetLastRing("old");
    QAction* restore = MenuAction(w, QString::fromUtf8("恢复默认设置"));
    QVERIFY(restore != nullptr);
    // Asked first: No keeps every option.
    rig.Dialogs.AnswerQuestion(false);
    restore->trigger();
    QCOMPARE(rig.Dialogs.Questions().back(),
             QString::fromUtf8("所有铃声选项都将恢复为默认值，确定吗？"));
    QVERIFY(!w.Mp3Chosen());
    QCOMPARE(w.Session().Options().Channels, 1);
    rig.Dialogs.AnswerQuestion(true);
    restore->trigger();
    QVERIFY(w.Mp3Chosen());
    QVERIFY(Parts(w).cbxRingQuality->isEnabled());
    QCOMPARE(Parts(w).cbxRingQuality->currentIndex(), 0);
    QCOMPARE(w.Session().Options().BitrateKbps, 128);  // the song's own rate: a WAV's is unlisted
    QCOMPARE(Parts(w).cbxChannel->currentIndex(), 1);
    QCOMPARE(w.Session().Options().Channels, 2);
    QVERIFY(!w.Session().Options().FadeOutOn && Parts(w).btnTailFadeUnCheck->isVisibleTo(&w));
    QCOMPARE(Parts(w).tbAmplifyVolume->Position(), 0);
    QVERIFY(!w.Session().Options().GainOn);
    QCOMPARE(w.LastRing(), QString());
    // Written at once, the recent list kept.
    const TRememberedState stored = LoadRemembered(Q(rig.ConfigFile));
    QVERIFY(stored.Options.Mp3());
    QCOMPARE(stored.Options.Channels, 2);
    QCOMPARE(stored.RecentSongs, QStringList{Q(song)});
    // A right click on the Open button shows the menu; a plain click still asks for a file.
    QTest::mouseClick(Parts(w).btnOpen, Qt::RightButton, {}, QPoint(5, 5));
    // QTest's click sends only the press and the release. The context menu event normally comes
    // from the platform, so it is built and sent by hand.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5),
                           Parts(w).btnOpen->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(Parts(w).btnOpen, &menu);
    QVERIFY(QTest::qWaitFor([&] { return w.FMemory->Menu()->isVisible(); }, 2000));
    w.FMemory->Menu()->hide();
    // The count is taken after the right click; the left click below must add exactly one request.
    const size_t asked = rig.Dialogs.Asked.size();
    QVERIFY(rig.Dialogs.Asked.empty() || rig.Dialogs.Asked.back().Kind != QStringLiteral("open"));
    QTest::mouseClick(Parts(w).btnOpen, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(rig.Dialogs.Asked.size(), asked + 1);
    QCOMPARE(rig.Dialogs.Asked.back().Kind, QStringLiteral("open"));
    // Held down, the button opens the menu and no file dialog.
    QVERIFY(!w.FMemory->Menu()->isVisible());
    QTest::mousePress(Parts(w).btnOpen, Qt::LeftButton, {}, QPoint(5, 5));
    // The button stays down during this wait, and the wait keeps events running so the hold can be
    // noticed. The menu had to be hidden beforehand, or the condition would be true at once.
    QVERIFY(QTest::qWaitFor([&] { return w.FMemory->Menu()->isVisible(); }, 3000));
    // The release ends the hold and must not count as a click: the number of dialogs asked for
    // stays where the plain click left it.
    QTest::mouseRelease(Parts(w).btnOpen, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(rig.Dialogs.Asked.size(), asked + 1);
    w.FMemory->Menu()->hide();
}

void TMainMemoryTest::RecentSongsNewestFirstAtMostTen() {
    QStringList list;
    // Twelve songs, 0 to 11, go into a list limited to ten, so the two oldest fall out: 11 is at
    // the front and 2 at the back.
    for (int i = 0; i < 12; ++i) list = WithRecentSong(list, QStringLiteral("/m/%1.mp3").arg(i));
    QCOMPARE(list.size(), kRecentSongsLimit);
    QCOMPARE(list.front(), QStringLiteral("/m/11.mp3"));
    QCOMPARE(list.back(), QStringLiteral("/m/2.mp3"));
    // Song 5 is already in the list, so it moves to the front; the size stays ten and no second
    // copy appears.
    list = WithRecentSong(list, QStringLiteral("/m/5.mp3"));
    QCOMPARE(list.size(), kRecentSongsLimit);
    QCOMPARE(list.front(), QStringLiteral("/m/5.mp3"));
    QCOMPARE(list.count(QStringLiteral("/m/5.mp3")), 1);

    // Through the window: every song opened, the menu lists them, choosing one opens it.
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QStringList songs;
    // Eleven songs are opened one after another without waiting for each to finish, and the list
    // must still take them in order. The first, songs[0], is the one pushed out.
    for (int i = 0; i < 11; ++i) {
        songs << Q(MakeSong(rig.Dir, "r" + std::to_string(i) + ".wav", 0.2));
        w.OpenSong(songs.back());
    }
    QStringList texts = MenuTexts(w);
    // The one extra entry is the command that restores the defaults; the songs stand before it,
    // from songs[10] down to songs[1].
    QCOMPARE(texts.size(), kRecentSongsLimit + 1);
    QCOMPARE(texts.front(), songs[10]);
    QCOMPARE(texts[kRecentSongsLimit - 1], songs[1]);
    QAction* older = MenuAction(w, songs[3]);
    QVERIFY(older != nullptr);
    older->trigger();
    // The song file must have changed as soon as the action returns; the wait for the opening
    // itself comes after.
    QCOMPARE(w.SongFile(), songs[3]);
    QVERIFY(rig.WaitOpened());
    QCOMPARE(MenuTexts(w).front(), songs[3]);
    rig.Window.reset();
    QCOMPARE(LoadRemembered(Q(rig.ConfigFile)).RecentSongs.front(), songs[3]);
    QCOMPARE(LoadRemembered(Q(rig.ConfigFile)).RecentSongs.size(), kRecentSongsLimit);
}

void TMainMemoryTest::UserFoldersFollowXdg() {
    TTempDir dir;
    const std::string home = dir.File("home");
    std::filesystem::create_directories(home + "/.config");
    // Both variables are set before any folder is asked for. Declared before the rig, they are put
    // back only after its window is gone, so the window sees the same folders for its whole life.
    TEnvSetting h("HOME", QByteArray::fromStdString(home));
    TEnvSetting c("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.File("cfg")));
    // XDG_CONFIG_HOME takes precedence: the file lies under it, although a .config folder exists
    // in the home folder.
    QCOMPARE(DefaultSettingsFile(), Q(dir.File("cfg") + "/celdomo/celdomo.conf"));
    // No music folder of the user's: ~/Music.
    QCOMPARE(DefaultRingFolder(), Q(home + "/Music/Ringtones/"));
    // $HOME goes into the file as written; the reader has to replace it with the home folder,
    // giving home/Tunes.
    WriteText(dir.File("cfg") + "/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n");
    QCOMPARE(UserMusicFolder(), Q(home + "/Tunes"));
    QCOMPARE(DefaultRingFolder(), Q(home + "/Tunes/Ringtones/"));
    // A window without a ring folder given saves there, making it on the first save.
    TAppRig rig;
    // Clears the ring folder in the window's settings, so that the default has to be worked out
    // from the environment set above.
    rig.Configure = [](TMainWindowSettings& S) { S.RingFolder.clear(); };
    TfrmMain& w = rig.Start();
    QCOMPARE(w.Saving->RingFolder(), Q(home + "/Tunes/Ringtones/"));
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 1)));
    QCOMPARE(w.Saving->OutFolder(), w.Saving->RingFolder());
    rig.Save();
    QVERIFY(!rig.Dialogs.Asked.empty());
    QCOMPARE(rig.Dialogs.Asked.back().Kind, QStringLiteral("save"));
    // No answer was set for the save dialog in this test, so the folder is checked by itself and
    // not through a ring written into it.
    QVERIFY(std::filesystem::is_directory(home + "/Tunes/Ringtones"));
}

void TMainMemoryTest::SongArgumentsTakeTheFirstFile() {
    struct Case {
        QStringList args;
        QString song;
        bool several;
    };
    const QString cwd = QDir::currentPath();
    // The rows cover: nothing given; an option such as -x, which is skipped and does not count as
    // a song; a name after "--", which is a file even with a leading dash; a file URL, whose %20
    // becomes a space; and two files, where the first wins and Several is set. Relative names are
    // completed with the current folder.
    for (const Case& c : {Case{{}, {}, false}, Case{{"/m/a.mp3"}, "/m/a.mp3", false},
                          Case{{"-x", "/m/a.mp3"}, "/m/a.mp3", false},
                          Case{{"--", "-a.mp3"}, cwd + "/-a.mp3", false},
                          Case{{"file:///m/b%20c.mp3"}, "/m/b c.mp3", false},
                          Case{{"a.mp3", "/m/b.wav"}, cwd + "/a.mp3", true}}) {
        const TSongArguments got = SongArguments(c.args);
        QCOMPARE(got.Song, c.song);
        QCOMPARE(got.Several, c.several);
    }
}

void TMainMemoryTest::SeveralSongArgumentsOpenTheFirstWithTheMessage() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    const std::string a = MakeSong(rig.Dir, "a.wav", 1);
    const std::string b = MakeSong(rig.Dir, "b.wav", 1);
    OpenSongArguments(w, SongArguments({Q(a), Q(b)}));
    QVERIFY(rig.WaitOpened());
    QCOMPARE(w.SongFile(), Q(a));
    // Waits for the message separately, since it need not be there yet when the song has opened.
    // The comparison of the whole list then proves that it was shown once and alone.
    QVERIFY(QTest::qWaitFor([&] { return !rig.Dialogs.Infos().isEmpty(); }, 2000));
    QCOMPARE(rig.Dialogs.Infos(),
             QStringList{QString::fromUtf8("每次只能打开一个文件，请重新操作！")});
}

// The moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
CELDOMO_QT_TEST(TMainMemoryTest);
#include "memory_test.moc"
