// The main window driven as a user would: opening, song information, section marking,
// preview, options and the size estimate, on the hand-clocked test output.
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFocusEvent>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <fstream>

#include "app/uStartup.h"
#include "link/UUserActionStatistics.h"
#include "link/ZNCmdStream.h"
#include "link/uCopyData.h"
#include "platform/uCodePage.h"
#include "tests/app/uAppTestKit.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

// Apart from the helper table and the Qt dialog test, the tests start their own TAppRig and
// window, mostly open generated songs, and act through actions, controls, handlers or the session.
// They then compare the labels, edits, bars and buttons with the session's values. Opening,
// seeking and pausing finish later, so a state, time or text is waited for before the next step.
// Dialog answers are set before the step that asks for them, and playing time moves as the rig's
// sound output is advanced.
QString U(const char* Text) { return QString::fromUtf8(Text); }

// A WAV file whose header announces Frames frames of silence; the data is a hole in the file,
// so a song of hours costs no disk.
std::string MakeSparseWav(const TTempDir& Dir, const std::string& Name, int32_t Rate,
                          int32_t Channels, int64_t Frames) {
    // The header is written with no samples, which leaves a file of 44 bytes whose two size fields
    // are patched below.
    TPcm header{Rate, Channels, 16, {}};
    const std::string path = Dir.File(Name);
    WriteWav(path, header);
    std::vector<uint8_t> bytes = ReadAll(path);
    // Two bytes per 16-bit sample: 6005 seconds at 8000 Hz mono give 96,080,000. The product must
    // stay below 4 GiB, the most a 32-bit size field can hold.
    const uint32_t data = static_cast<uint32_t>(Frames * Channels * 2);
    auto put32 = [&](size_t At, uint32_t V) {
        // WAV sizes are little-endian, so the lowest byte goes first whatever the machine's own
        // byte order.
        for (int i = 0; i < 4; ++i) bytes[At + i] = static_cast<uint8_t>(V >> (8 * i));
    };
    // The size at byte 4 counts what follows the first eight bytes, that is the other 36 header
    // bytes and the data. The one at byte 40 counts the data alone.
    put32(4, 36 + data);
    put32(40, data);
    WriteAll(path, bytes);
    // The file is stretched after the header is written, since WriteAll puts down just the 44
    // bytes. The added part reads as zeros, which is silence in 16-bit samples.
    std::filesystem::resize_file(path, 44 + data);
    return path;
}

}  // namespace

// A slot ending in _data fills a table, and Qt Test runs the slot of the same name once for each
// row. The other slots run once, with a window of their own where they need one.
class TMainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void HelpersFollowTheirRules_data();
    void HelpersFollowTheirRules();
    void OpensByDialogDropAndCommandStream();
    void InformationLine_data();
    void InformationLine();
    void SongThatNoDecoderOpens();
    void LabelsShowTheirWholeText();
    void ShortSongWithoutTagsAndLengthZero();
    void CutStartAndEnd();
    void StepButtonsFloorAtZero();
    void StepsStayInsideTheSong();
    void SectionBarSeeks();
    void PreviewPausesAfterTheSectionEnd();
    void PausedSongKeepsItsPlace();
    void SizeEstimateAndWarning();
    void GainLabelShowsTheAppliedFactor();
    void OptionControlsShowTheOptionValue();
    void AddedPartsBelongToTheirWindow();
    void SearchBoxPrompt();
    void FormatLabelsClickInsideAndLetTheWindowGo();
    void PositionAndSectionBarsPlaceTimesAlike();
    void QtDialogsSpeakChinese();
};

void TMainWindowTest::HelpersFollowTheirRules_data() {
    QTest::addColumn<QString>("got");
    QTest::addColumn<QString>("want");
    // Numbers and truth values are turned into text before they get here, so helpers of different
    // types share one pair of columns. They are called while the table is built.
    auto row = [](const char* Name, const QString& Got, const QString& Want) {
        QTest::newRow(Name) << Got << Want;
    };
    row("seconds 59", SecondsToText(59, true), "00:59");
    // Minutes do not carry over into hours: 6005 = 100 * 60 + 5.
    row("seconds 100 min", SecondsToText(6005, true), "100:05");
    row("seconds short", SecondsToText(65, false), "1:05");
    row("seconds negative", SecondsToText(-1, true), "");
    row("minutes 61234", MinutesText(61234), "01");
    // The whole minute is taken off first: 61234 - 60000 = 1234 ms, cut to 1.2 seconds.
    row("tenths 61234", TenthsText(61234), "01.2");
    row("minutes 59999", MinutesText(59999), "00");
    // The tenths are cut, not rounded. Rounding would show 60.0 beside minutes that still read 00.
    row("tenths 59999", TenthsText(59999), "59.9");
    // -1 is the session's value for a start that is not set, and it shows as zero rather than as a
    // negative time.
    row("minutes -1", MinutesText(-1), "00");
    row("tenths -1", TenthsText(-1), "00.0");
    // 1000 * 3000000 is 3,000,000,000, beyond a signed 32-bit integer, so this row and the next
    // fail if the product is computed in 32 bits.
    row("ms of position 1000 in 50 min", QString::number(PositionToMs(1000, 1000, 3000000)),
        "3000000");
    row("position of 50 min", QString::number(MsToPosition(3000000, 1000, 3000000)), "1000");
    // 25 * 1000 / 10000 = 2.5, an exact half, which goes to the even neighbour 2.
    row("position halves to even", QString::number(MsToPosition(25, 1000, 10000)), "2");
    // A song of length 0 gives position 0 instead of a division by zero.
    row("position of length 0", QString::number(MsToPosition(5000, 1000, 0)), "0");
    row("drop a.mp3", QString::number(AcceptDroppedFile("/x/a.mp3")), "1");
    row("drop b.txt", QString::number(AcceptDroppedFile("/x/b.txt")), "0");
    row("drop x.mp", QString::number(AcceptDroppedFile("/x/x.mp")), "1");
    // The dot belongs to the folder, so the file has no extension and is refused.
    row("drop no extension", QString::number(AcceptDroppedFile("/x.mp3/song")), "0");
    row("drop upper", QString::number(AcceptDroppedFile("/x/S.FlAc")), "1");
    // Text that is not a number, a negative value and 150 all end at the lower limit of 200; 5000
    // is above it and stays. A fade that is off gives 0 whatever the text says.
    row("fade abc", QString::number(FadeMs(true, "abc")), "200");
    row("fade negative", QString::number(FadeMs(true, "-5")), "200");
    row("fade 150", QString::number(FadeMs(true, "150")), "200");
    row("fade 5000", QString::number(FadeMs(true, "5000")), "5000");
    row("fade off", QString::number(FadeMs(false, "5000")), "0");
    // 10000 stands for an unchanged volume and each step of the bar adds 1000: position 10 gives
    // 20000, shown as 2.0, and position 100 gives 110000, shown as 11.0.
    row("gain 10", QString::number(GainFromPosition(true, 10)), "20000");
    row("gain 100", QString::number(GainFromPosition(true, 100)), "110000");
    row("gain off", QString::number(GainFromPosition(false, 100)), "10000");
    row("gain text 0", GainText(0), U("(原始)"));
    row("gain text 10", GainText(10), U("2.0倍"));
    row("gain text 100", GainText(100), U("11.0倍"));
    // 30 s * 128 kbps = 3,840,000 bits = 480,000 bytes; divided by 1024 that is 468.75, rounded to
    // 469.
    row("estimate 30 s 128", QString::number(EstimateKB(30000, 128, false)), "469");
    row("estimate 30 s 320", QString::number(EstimateKB(30000, 320, false)), "1172");
    // The last argument halves the result: 30 s at 1411 kbps are about 5167 KB in stereo and 2584
    // in mono.
    row("estimate WAV mono", QString::number(EstimateKB(30000, 1411, true)), "2584");
    // The input holds a name and its patterns in turn, split by bars. Each pair becomes "name
    // (patterns)", semicolons turn into spaces and pairs are joined by two semicolons, as Qt
    // expects.
    row("dialog filter", QtFilter(U("所有文件|*.*|MP3(*.mp3)|*.mp3;*.mp2|")),
        U("所有文件 (*.*);;MP3(*.mp3) (*.mp3 *.mp2)"));
    // The name already ends with exactly its own patterns, so they are not added a second time. In
    // the row above "(*.mp3)" differs from the two patterns, so they are.
    row("save filter mp3", QtFilter(U("MP3音乐文件(*.mp3)|*.mp3")), U("MP3音乐文件(*.mp3)"));
    row("save filter wav", QtFilter(U("波形文件(*.wav)|*.wav")), U("波形文件(*.wav)"));
    row("estimate 0 kbps", QString::number(EstimateKB(30000, 0, true)), "0");
}

// The work was done when the table was built; a failing row is identified by its name.
void TMainWindowTest::HelpersFollowTheirRules() {
    QFETCH(QString, got);
    QFETCH(QString, want);
    QCOMPARE(got, want);
}

void TMainWindowTest::OpensByDialogDropAndCommandStream() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    const std::string a = MakeSong(rig.Dir, "a.wav", 2);
    const std::string b = MakeSong(rig.Dir, "b.wav", 1);
    const std::string c = MakeSong(rig.Dir, "c.wav", 3);
    // Open dialog.
    rig.Dialogs.AnswerFile(QString::fromStdString(a));
    w.Actions->Trigger(QStringLiteral("open"));
    QVERIFY(rig.WaitOpened());
    QCOMPARE(Parts(w).lblFileName->text(), U("歌曲名称：a.wav"));
    QVERIFY(rig.Dialogs.Asked.back().Filter.startsWith(U("所有音频文件|*.WMA;")));
    // Dropped: one song and a text file opens the song; two songs open nothing.
    w.HandleDroppedFiles(
        {QString::fromStdString(b), QString::fromStdString(rig.Dir.File("x.txt"))});
    // The song's path changes at once with the drop, while the label follows when the open has
    // finished, so only the label is waited for.
    QCOMPARE(w.SongFile(), QString::fromStdString(b));
    QVERIFY(QTest::qWaitFor([&] { return Parts(w).lblFileName->text() == U("歌曲名称：b.wav"); },
                            5000));
    w.HandleDroppedFiles({QString::fromStdString(a), QString::fromStdString(c)});
    // A refused drop must leave the open song alone; the message in the next check is the only
    // effect.
    QCOMPARE(w.SongFile(), QString::fromStdString(b));
    QCOMPARE(rig.Dialogs.Infos(), QStringList{U("每次只能打开一个文件，请重新操作！")});
    // The main player's message over the socket, its byte count larger than its data.
    TCmdStreamWriter stream;
    // The message holds two strings in this order, and the path is the second. It is sent in GBK,
    // so the path must be one that this code page can express.
    QVERIFY(stream.WriteString(""));
    QVERIFY(stream.WriteString(*Utf8ToGbk(c)));
    std::string error;
    QVERIFY2(SendCopyData(rig.Socket, 5000, stream.Bytes().data(),
                          static_cast<uint32_t>(stream.Bytes().size()), &error),
             error.c_str());
    // The message arrives through the event loop, so the path is not yet changed when SendCopyData
    // returns.
    QVERIFY(QTest::qWaitFor([&] { return w.SongFile() == QString::fromStdString(c); }, 5000));
    QVERIFY(rig.WaitOpened());
    // A cut-short string (length 10, four bytes) and an empty block open nothing.
    const uint8_t cut[] = {10, 'a', 'b', 'c', 'd'};
    QVERIFY(SendCopyData(rig.Socket, 200, cut, sizeof cut, &error));
    QVERIFY(SendCopyData(rig.Socket, 0, nullptr, 0, &error));
    // A peer announcing more than a message may hold is dropped.
    {
        QLocalSocket raw;
        raw.connectToServer(QString::fromStdString(rig.Socket));
        QVERIFY(raw.waitForConnected(2000));
        const std::vector<uint8_t> big = EncodeCopyData(1, nullptr, 0);
        // Only the first eight bytes of a valid block are sent. The peer has to be dropped because
        // of the count it announces, without any data following.
        QByteArray bytes(reinterpret_cast<const char*>(big.data()), 8);
        bytes[4] = '\xff';
        bytes[5] = '\xff';
        bytes[6] = '\xff';
        raw.write(bytes);
        raw.flush();
        // The other side closes the connection, which this socket notices as soon as its events
        // are processed.
        QVERIFY(
            QTest::qWaitFor([&] { return raw.state() == QLocalSocket::UnconnectedState; }, 5000));
    }
    // That nothing was opened cannot be waited for directly, so a late effect of the bad messages
    // gets 100 ms to show before the path is compared.
    QTest::qWait(100);
    QCOMPARE(w.SongFile(), QString::fromStdString(c));
    // Every open counted once: dialog, drop, message.
    std::vector<TActionRecord> records = w.ActionStatistics->Records();
    // The two-song drop, the cut-short string and the empty block add nothing, so the count stays
    // at three.
    QCOMPARE(records.front().ActionID, uint16_t{1001});
    QCOMPARE(records.front().Count, uint16_t{3});
}

void TMainWindowTest::InformationLine_data() {
    // The table holds a number and not a path, because the songs are written into the temporary
    // folder of a rig that exists only in the test itself.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("want");
    // 44100 Hz * 2 channels * 16 bits = 1,411,200 bits per second, shown as 1411 kbps.
    QTest::newRow("stereo") << 0 << U("歌曲信息：00:02，wav，双声道，1411 kbps，44100 Hz");
    // 8000 * 1 * 16 gives 128 kbps, and 6005 seconds read as 100:05.
    QTest::newRow("100 minutes") << 1 << U("歌曲信息：100:05，wav，单声道，128 kbps，8000 Hz");
    // Neither mono nor stereo: the count itself.
    QTest::newRow("6 channels") << 2 << U("歌曲信息：00:01，wav，6声道，4608 kbps，48000 Hz");
}

void TMainWindowTest::InformationLine() {
    QFETCH(int, kind);
    QFETCH(QString, want);
    TAppRig rig;
    TfrmMain& w = rig.Start();
    std::string song;
    if (kind == 0) song = MakeSong(rig.Dir, "s.wav", 2);
    // The long song has a data size of about 96 MB in its header, so a sparse file is used in
    // place of written samples.
    if (kind == 1) song = MakeSparseWav(rig.Dir, "long.wav", 8000, 1, int64_t{6005} * 8000);
    if (kind == 2) song = MakeSong(rig.Dir, "six.wav", 1, 48000, 6);
    QVERIFY(rig.Open(song));
    QCOMPARE(Parts(w).lblSongInfo->text(), want);
    // The whole song is the section; the edits and buttons say so.
    QCOMPARE(w.Session().StartMs(), 0);
    QCOMPARE(w.Session().EndMs(), w.Player->GetLength());
    QCOMPARE(Parts(w).edtCutStartSec->text(), QStringLiteral("00.0"));
    QVERIFY(Parts(w).btnCutStart->isEnabled() && Parts(w).btnSaveRing->isEnabled() &&
            Parts(w).btnListenRing->isEnabled() && Parts(w).btnSendToPhone->isEnabled());
    // 1000 is the end of the bar, so the section reaches over the whole song.
    QCOMPARE(Parts(w).tbSelectSection->SelEnd(), 1000);
}

void TMainWindowTest::SongThatNoDecoderOpens() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    const std::string junk = rig.Dir.File("junk.mp3");
    // One byte repeated 4096 times has the right extension but no structure a decoder could
    // recognise.
    WriteAll(junk, std::vector<uint8_t>(4096, 0x5A));
    w.OpenSong(QString::fromStdString(junk));
    QVERIFY(QTest::qWaitFor(
        [&] { return Parts(w).lblSongInfo->text() == U("歌曲信息：打开文件失败！"); }, 5000));
    QCOMPARE(Parts(w).lblFileName->text(), U("歌曲名称：junk.mp3"));
    QCOMPARE(Parts(w).lblRingInfo->text(), U("铃声信息：未截取"));
    // The handler is called without going through the button, and it refuses with a message of its
    // own instead of relying on the button being disabled.
    w.btnSaveRingClick();
    QCOMPARE(rig.Dialogs.Infos().back(), U("没有打开文件或者音频文件不能被识别！"));
}

void TMainWindowTest::LabelsShowTheirWholeText() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    auto whole = [&](const char* When) {
        for (QLabel* l : w.findChildren<QLabel*>()) {
            // isHidden looks at the label's own flag, so the check works although the window is
            // never shown here; isVisible would be false for all of them.
            if (l->text().isEmpty() || l->isHidden() || l == Parts(w).pnlHot) continue;
            const QFontMetrics m(l->font());
            // A label cuts off what does not fit, so its size is measured against the text in its
            // own font. The three calls below cover the texts that change between states.
            QVERIFY2(l->width() >= m.horizontalAdvance(l->text()) && l->height() >= m.height(),
                     qPrintable(QString("%1: %2 \"%3\" %4x%5")
                                    .arg(When, l->objectName(), l->text())
                                    .arg(l->width())
                                    .arg(l->height())));
        }
    };
    QCOMPARE(Parts(w).lblRingInfo->text(), U("铃声信息：未截取"));
    whole("before a song");
    const std::string bad = rig.Dir.File("noise.mp3");
    WriteAll(bad, std::vector<uint8_t>(4096, 0x11));
    w.OpenSong(QString::fromStdString(bad));
    QVERIFY(QTest::qWaitFor(
        [&] { return Parts(w).lblSongInfo->text() == U("歌曲信息：打开文件失败！"); }, 5000));
    whole("after a failed open");
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 100, 8000, 1)));
    whole("with a song");
}

void TMainWindowTest::ShortSongWithoutTagsAndLengthZero() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    // 20 frames: shorter than the 128 bytes the tag reader needs, and shorter than 1 ms.
    const std::string tiny = MakeSong(rig.Dir, "tiny.wav", 20.0 / 44100);
    // 20 frames of four bytes make 80 bytes, and with the header the file has 124. At 44100 Hz
    // they last about 0.45 ms, which counts as length 0.
    QVERIFY(rig.Open(tiny));
    // Without a length no rate can be worked out, and the line shows it as -1.
    QCOMPARE(Parts(w).lblSongInfo->text(), U("歌曲信息：00:00，wav，双声道，-1 kbps，44100 Hz"));
    // The ring does not take over the unknown rate but uses 128.
    QCOMPARE(w.Session().Options().BitrateKbps, 128);
    // Length 0: marking and stepping leave the bar alone and nothing divides by zero.
    QCOMPARE(w.Player->GetLength(), 0);
    // The position is remembered because the calls below would have to divide by the length to
    // compute a new one.
    const int selStart = Parts(w).tbSelectSection->SelStart();
    w.btnCutStartClick();
    Parts(w).btnCutEndSecUp->Click();
    w.tbSelectSectionChanged(tkSliderEnd);
    Parts(w).tbProgress->OnChanged(Parts(w).tbProgress);
    QCOMPARE(Parts(w).tbSelectSection->SelStart(), selStart);
    // The end started at 0 and one step up adds a tenth of a second, so it is 100 ms even though
    // the song's length is 0.
    QCOMPARE(w.Session().EndMs(), 100);
    w.Options->btnWavUnEnableClick();
    QCOMPARE(w.Session().Options().BitrateKbps, 1411);
}

void TMainWindowTest::CutStartAndEnd() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    const std::string song = MakeSong(rig.Dir, "long.wav", 200, 8000, 1);
    QVERIFY(rig.Open(song));
    QVERIFY(rig.WaitState(psPlaying));
    // Start at 40 s, end at 20 s: the start is invalidated.
    QVERIFY(rig.PlayAt(0.2, 40000));
    w.Actions->Trigger(QStringLiteral("mark-start"));
    // The mark takes the player's time at that moment, which can be a little off the target, hence
    // the tolerance. The bar is compared with the value really stored.
    QVERIFY(std::abs(w.Session().StartMs() - 40000) < 200);
    QCOMPARE(Parts(w).tbSelectSection->SelStart(),
             MsToPosition(w.Session().StartMs(), 1000, 200000));
    QVERIFY(rig.PlayAt(0.1, 20000));
    w.Actions->Trigger(QStringLiteral("mark-end"));
    // The new end lies before the start, so the start becomes -1, meaning no section. The fields
    // show it as zero, and saving and previewing are switched off until a new start is marked.
    QCOMPARE(w.Session().StartMs(), -1);
    QCOMPARE(Parts(w).edtCutStartMin->text(), QStringLiteral("00"));
    QCOMPARE(Parts(w).edtCutStartSec->text(), QStringLiteral("00.0"));
    QCOMPARE(Parts(w).lblRingInfo->text(), U("铃声信息：未截取"));
    QVERIFY(!Parts(w).btnSaveRing->isEnabled());
    QVERIFY(!Parts(w).btnListenRing->isEnabled());
    // End at 20 s, then start at 40 s: the section collapses onto the start.
    w.Actions->Trigger(QStringLiteral("mark-start"));  // 20 s again: a valid start
    QVERIFY(rig.PlayAt(0.2, 40000));
    w.Actions->Trigger(QStringLiteral("mark-start"));
    // A start past the end does not invalidate the section but pulls the end along, so both are
    // near 40 s and the length is 0.
    QCOMPARE(w.Session().EndMs(), w.Session().StartMs());
    QCOMPARE(Parts(w).tbSelectSection->SelStart(), Parts(w).tbSelectSection->SelEnd());
    QVERIFY(!Parts(w).btnSaveRing->isEnabled());
    // A section of no length can still be listened to, because its start is valid, but there is
    // nothing to save.
    QVERIFY(Parts(w).btnListenRing->isEnabled());
    QVERIFY(Parts(w).lblRingInfo->text().startsWith(U("铃声信息：时长 00:00，大小 0KB")));
    // The records are fetched after the last mark, as a copy taken earlier would miss later
    // counts.
    const std::vector<TActionRecord> records = w.ActionStatistics->Records();
    auto count = [&](uint16_t Id) {
        for (const TActionRecord& r : records)
            if (r.ActionID == Id) return int{r.Count};
        return 0;
    };
    // mark-start was triggered three times and mark-end once; a mark that replaces or invalidates
    // another is counted like the rest.
    QCOMPARE(count(1006), 3);
    QCOMPARE(count(1007), 1);
}

void TMainWindowTest::StepButtonsFloorAtZero() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 100, 8000, 1)));
    // The start is put at half a minute, so one minute down would reach -30000 and has to stop at
    // 0.
    w.Session().SetSection(30000, w.Session().EndMs(), TSectionCause::Both);
    Parts(w).btnCutStartMinDown->Click();
    QCOMPARE(w.Session().StartMs(), 0);
    QCOMPARE(Parts(w).edtCutStartSec->text(), QStringLiteral("00.0"));
    // The name serves as a marker: a real change of the section clears the last ring, so finding
    // it intact proves that the step without effect changed nothing.
    w.Session().SetLastRing("kept");
    Parts(w).btnCutStartMinDown->Click();  // already 0: no refresh
    QCOMPARE(w.Session().StartMs(), 0);
    QCOMPARE(w.LastRing(), QStringLiteral("kept"));
    Parts(w).btnCutStartSecUp->Click();
    Parts(w).btnCutStartMinUp->Click();
    // One tenth and one minute up from 0: 100 + 60000 = 60100 ms.
    QCOMPARE(w.Session().StartMs(), 60100);
    QCOMPARE(Parts(w).edtCutStartMin->text(), QStringLiteral("01"));
    QCOMPARE(Parts(w).edtCutStartSec->text(), QStringLiteral("00.1"));
    QCOMPARE(w.LastRing(), QString());
    // 60100 * 1000 / 100000 = 601 on the bar.
    QCOMPARE(Parts(w).tbSelectSection->SelStart(), 601);
    Parts(w).btnCutEndSecDown->Click();
    // The end was at the song's 100000 ms, so one tenth down leaves 99900.
    QCOMPARE(w.Session().EndMs(), 99900);
}

void TMainWindowTest::StepsStayInsideTheSong() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 150, 8000, 1)));  // 02:30
    // Called after each change, this compares the displays with the session. A start of -1 counts
    // as 0 on the bar, and sending must be allowed exactly when saving is.
    auto agree = [&] {
        // The times, the bar, the information line and both buttons tell one story.
        QCOMPARE(Parts(w).tbSelectSection->SelStart(),
                 MsToPosition(std::max(w.Session().StartMs(), 0), 1000, 150000));
        QCOMPARE(Parts(w).tbSelectSection->SelEnd(),
                 MsToPosition(w.Session().EndMs(), 1000, 150000));
        QCOMPARE(Parts(w).edtCutStartMin->text() + ":" + Parts(w).edtCutStartSec->text(),
                 MinutesText(w.Session().StartMs()) + ":" + TenthsText(w.Session().StartMs()));
        QCOMPARE(Parts(w).edtCutEndMin->text() + ":" + Parts(w).edtCutEndSec->text(),
                 MinutesText(w.Session().EndMs()) + ":" + TenthsText(w.Session().EndMs()));
        QCOMPARE(Parts(w).btnSendToPhone->isEnabled(), Parts(w).btnSaveRing->isEnabled());
    };
    // The end at the song's end does not step past it.
    Parts(w).btnCutEndSecUp->Click();
    Parts(w).btnCutEndMinUp->Click();
    // Both steps would go past 150000 ms and are held there.
    QCOMPARE(w.Session().EndMs(), 150000);
    // 150 s at 128 kbps are 2,400,000 bytes, or 2343.75 KB, rounded to 2344.
    QCOMPARE(Parts(w).lblRingInfo->text(), U("铃声信息：时长 02:30，大小 2344KB"));
    agree();
    // The start stepped minute by minute meets the end and stays there: an empty section.
    Parts(w).btnCutStartMinUp->Click();
    Parts(w).btnCutStartMinUp->Click();
    QCOMPARE(w.Session().StartMs(), 120000);
    agree();
    QVERIFY(Parts(w).btnSaveRing->isEnabled());
    // A third minute would reach 180000, past the end, so the start stops at 150000 and the
    // section becomes empty.
    Parts(w).btnCutStartMinUp->Click();
    QCOMPARE(w.Session().StartMs(), 150000);
    QCOMPARE(w.Session().EndMs(), 150000);
    QVERIFY(!Parts(w).btnSaveRing->isEnabled());
    QVERIFY(Parts(w).lblRingInfo->text().startsWith(U("铃声信息：时长 00:00，大小 0KB")));
    agree();
    // A start past the end of a shorter section takes the end along.
    w.Session().SetSection(10000, 30000, TSectionCause::Both);
    Parts(w).btnCutStartMinUp->Click();
    // 10000 + 60000 = 70000 lies beyond the end at 30000 but inside the song, so the start moves
    // the full minute and the end follows it.
    QCOMPARE(w.Session().StartMs(), 70000);
    QCOMPARE(w.Session().EndMs(), 70000);
    agree();
    // The end stepped below the start: no section, neither saved nor sent.
    Parts(w).btnCutEndSecUp->Click();
    // One tenth is enough: from 70000 to 70100 there is a section again, and saving is allowed.
    QVERIFY(Parts(w).btnSaveRing->isEnabled());
    // 70100 - 60000 = 10100 is below the start at 70000, so the start becomes invalid, as with
    // mark-end in CutStartAndEnd.
    Parts(w).btnCutEndMinDown->Click();
    QCOMPARE(w.Session().StartMs(), -1);
    QCOMPARE(Parts(w).lblRingInfo->text(), U("铃声信息：未截取"));
    QVERIFY(!Parts(w).btnSaveRing->isEnabled());
    agree();
}

void TMainWindowTest::SectionBarSeeks() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 200, 8000, 1)));
    QVERIFY(rig.WaitState(psPlaying));
    // Releasing the end slider at 500 of a 200-second song plays from 0.485.
    w.Session().SetLastRing("old");
    Parts(w).tbSelectSection->SetSelStart(100);
    Parts(w).tbSelectSection->SetSelEnd(500);
    // This handler stands for the slider being dragged and copies the bar to the session: 100 and
    // 500 of 1000 on 200 seconds are 20000 and 100000 ms.
    w.tbSelectSectionChanging(tkSliderEnd);
    QCOMPARE(w.Session().StartMs(), 20000);
    QCOMPARE(w.Session().EndMs(), 100000);
    QCOMPARE(Parts(w).edtCutEndMin->text(), QStringLiteral("01"));
    QCOMPARE(Parts(w).edtCutEndSec->text(), QStringLiteral("40.0"));
    // The release clears the last ring and seeks. For the end slider playback starts three seconds
    // before the mark, 0.485 * 200000 = 97000, so the user hears how the section ends.
    w.tbSelectSectionChanged(tkSliderEnd);
    QCOMPARE(w.LastRing(), QString());
    QVERIFY(QTest::qWaitFor([&] { return std::abs(w.Player->GetPlayTime() - 97000) < 100; }, 5000));
    // The start slider seeks to the mark itself, so playback begins where the section does.
    w.tbSelectSectionChanged(tkSliderStart);
    QVERIFY(QTest::qWaitFor([&] { return std::abs(w.Player->GetPlayTime() - 20000) < 100; }, 5000));
}

void TMainWindowTest::PreviewPausesAfterTheSectionEnd() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 60, 8000, 1)));
    QVERIFY(rig.WaitState(psPlaying));
    // One unit of the bar is 60 ms on a song of 60 seconds: 166 * 60 = 9960 and 333 * 60 = 19980.
    Parts(w).tbSelectSection->SetSelStart(166);  // 9.96 s
    Parts(w).tbSelectSection->SetSelEnd(333);    // 19.98 s
    // Not playing: the preview reopens the song, and that open keeps the marked section.
    w.Player->Pause();
    QVERIFY(rig.WaitState(psPaused));
    w.Session().SetSection(9960, 19980, TSectionCause::Both);
    QCOMPARE(Parts(w).tbSelectSection->SelStart(), 166);
    QCOMPARE(Parts(w).tbSelectSection->SelEnd(), 333);
    w.Actions->Trigger(QStringLiteral("preview"));
    QVERIFY(w.Playback->Previewing());
    // During a preview the timer runs every 50 ms instead of every 200, so the section's end is
    // noticed sooner. It goes back to 200 when the preview is over.
    QCOMPARE(w.Playback->Timer().interval(), 50);
    QVERIFY(QTest::qWaitFor([&] { return std::abs(w.Player->GetPlayTime() - 9960) < 100; }, 5000));
    // The clock runs; the first tick after the end pauses the player.
    int32_t last = 0;
    // Each poll advances the sound by 25 ms. The time is noted before the advance and only while
    // the preview runs, so last ends up as the latest time seen before the pause.
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (!w.Playback->Previewing()) return true;
            last = w.Player->GetPlayTime();
            rig.Sound->Advance(25);
            return false;
        },
        10000));
    QVERIFY(rig.WaitState(psPaused));
    // The pause comes with the first tick after 19980, so some overrun is allowed; the lower limit
    // rules out a preview that stopped early.
    QVERIFY2(last > 19500 && last < 19980 + 600, qPrintable(QString::number(last)));
    QCOMPARE(w.Playback->Timer().interval(), 200);
    QCOMPARE(w.Session().StartMs(), 9960);
    QCOMPARE(w.Session().EndMs(), 19980);
}

void TMainWindowTest::PausedSongKeepsItsPlace() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 600, 8000, 1)));
    QVERIFY(rig.WaitState(psPlaying));
    // 0.85 of 600 seconds is 510 seconds, far enough from 0 that a clock falling back to the
    // beginning would show.
    QVERIFY(rig.PlayAt(0.85, 510000));  // 8:30
    Parts(w).btnPause->Click();
    QVERIFY(rig.WaitState(psPaused));
    // Half a second covers at least two ticks of the 200 ms timer, each of which could overwrite
    // the display or the bar with a wrong time.
    QTest::qWait(500);  // the play timer ticks on while paused
    QCOMPARE(Parts(w).ldPlayTime->DisplayTime(), 510);
    QCOMPARE(Parts(w).tbProgress->Position(), 850);
    w.Actions->Trigger(QStringLiteral("mark-start"));
    // The mark must use the paused place, 8 minutes and 30 seconds.
    QVERIFY2(std::abs(w.Session().StartMs() - 510000) < 100,
             qPrintable(QString::number(w.Session().StartMs())));
    QCOMPARE(Parts(w).edtCutStartMin->text(), QStringLiteral("08"));
    // Moving the position bar while paused moves the time with it; play goes on from there.
    Parts(w).tbProgress->OnMouseDown(Parts(w).tbProgress, Qt::LeftButton, {}, 0, 0);
    // The position changes between the press and the release handler, as in a real drag. 900 of
    // 1000 on 600 seconds is 540 seconds.
    Parts(w).tbProgress->SetPosition(900);
    Parts(w).tbProgress->OnMouseUp(Parts(w).tbProgress, Qt::LeftButton, {}, 0, 0);
    QTest::qWait(500);
    QCOMPARE(Parts(w).ldPlayTime->DisplayTime(), 540);
    QCOMPARE(Parts(w).tbProgress->Position(), 900);
    w.Actions->Trigger(QStringLiteral("mark-end"));
    QVERIFY2(std::abs(w.Session().EndMs() - 540000) < 100,
             qPrintable(QString::number(w.Session().EndMs())));
    QVERIFY(Parts(w).btnSaveRing->isEnabled());
    w.Actions->Trigger(QStringLiteral("play-pause"));
    QVERIFY(rig.WaitState(psPlaying));
    // The clock must still read 540 after playing resumes, so play starts from the moved position
    // and not from where the song was paused.
    QVERIFY(QTest::qWaitFor([&] { return Parts(w).ldPlayTime->DisplayTime() == 540; }, 5000));
    QVERIFY(std::abs(w.Player->GetPlayTime() - 540000) < 200);
}

void TMainWindowTest::SizeEstimateAndWarning() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "s.wav", 40)));
    w.Session().SetSection(0, 30000, TSectionCause::Both);
    // The fourth entry stands for 128 kbps; choosing it in the list is enough to change the
    // option.
    Parts(w).cbxRingQuality->setCurrentIndex(3);  // 128
    QCOMPARE(w.Session().Options().BitrateKbps, 128);
    QCOMPARE(Parts(w).lblRingInfo->text(), U("铃声信息：时长 00:30，大小 469KB"));
    QVERIFY(Parts(w).lblSizeWarnInfo->isHidden());
    // The options are copied, changed and handed back through ChangeOptions, so that the estimate
    // and the warning are brought up to date with them.
    TRingOptionsState options = w.Session().Options();
    options.BitrateKbps = 320;
    w.Options->ChangeOptions(options);
    QCOMPARE(Parts(w).lblRingInfo->text(), U("铃声信息：时长 00:30，大小 1172KB"));
    // Both sizes are for the same 30 seconds. The higher rate takes the estimate from 469 to 1172
    // KB, and that brings up the warning.
    QVERIFY(!Parts(w).lblSizeWarnInfo->isHidden());
    // The info label grows with its text, so the warning is placed behind it. right() is the last
    // column inside the label; one more is its edge, and then come five pixels of gap.
    QCOMPARE(Parts(w).lblSizeWarnInfo->x(), Parts(w).lblRingInfo->geometry().right() + 1 + 5);
    // WAV, mono chosen for a stereo song.
    w.Session().SetLastRing("old");
    w.Options->ChooseFormat(TRingFormat::WAV);
    QVERIFY(!w.Mp3Chosen());
    QVERIFY(!Parts(w).cbxRingQuality->isEnabled());
    QCOMPARE(w.LastRing(), QString());
    // WAV has the fixed rate of 44100 Hz, 16 bits and two channels, so the quality list is
    // disabled and its choice does not count.
    QCOMPARE(w.Session().Options().BitrateKbps, 1411);
    Parts(w).cbxChannel->setCurrentIndex(0);
    // With mono chosen the size is half of the stereo estimate of about 5167 KB.
    QCOMPARE(Parts(w).lblRingInfo->text(), U("铃声信息：时长 00:30，大小 2584KB"));
    QVERIFY(!Parts(w).lblSizeWarnInfo->isHidden());
    // Back to MP3: the quality list's rate again.
    w.Options->ChooseFormat(TRingFormat::MP3);
    QVERIFY(w.Mp3Chosen());
    // Choosing WAV had not overwritten the quality chosen before, so its rate is in force again.
    QCOMPARE(w.Session().Options().BitrateKbps, 128);
    // Opening a song keeps the quality chosen, and its rate.
    Parts(w).cbxRingQuality->setCurrentIndex(4);
    QVERIFY(rig.Open(MakeSong(rig.Dir, "t.wav", 2)));
    QCOMPARE(Parts(w).cbxRingQuality->currentIndex(), 4);
    // The fifth entry is 192 kbps. The new song's own rate of 1411 must not replace it.
    QCOMPARE(w.Session().Options().BitrateKbps, 192);
    // "默认" is the song's own rate (a WAV's 1411 is unlisted).
    Parts(w).cbxRingQuality->setCurrentIndex(0);
    // Since 1411 is not among the listed rates, the default entry falls back to 128.
    QCOMPARE(w.Session().Options().BitrateKbps, 128);
}

void TMainWindowTest::GainLabelShowsTheAppliedFactor() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QCOMPARE(Parts(w).lblAmp->text(), U("(原始)"));
    Parts(w).tbAmplifyVolume->SetPosition(10);
    // The handler is called after the position is set, in the place of the user's own move of the
    // bar.
    w.Options->tbAmplifyVolumeChanged();
    QCOMPARE(Parts(w).lblAmp->text(), U("2.0倍"));
    // Leaving 0 turns the gain on and returning to 0 turns it off, so the check mark and the
    // factor agree without a separate click.
    QVERIFY(!Parts(w).btnAmplifyVolumeCheck->isHidden());  // turned on
    Parts(w).tbAmplifyVolume->SetPosition(0);
    w.Options->tbAmplifyVolumeChanged();
    QCOMPARE(Parts(w).lblAmp->text(), U("(原始)"));
    QVERIFY(Parts(w).btnAmplifyVolumeCheck->isHidden());  // turned off
}

void TMainWindowTest::OptionControlsShowTheOptionValue() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    // The window is not shown in this test, so the flag of the control itself is read; isVisible
    // would be false throughout.
    const auto shown = [](QWidget* W) { return !W->isHidden(); };
    // At the start: MP3, stereo, both fades and the gain off.
    QVERIFY(shown(Parts(w).btnMp3Enable) && !shown(Parts(w).btnMp3UnEnable));
    QVERIFY(!shown(Parts(w).btnWavEnable) && shown(Parts(w).btnWavUnEnable));
    QCOMPARE(Parts(w).cbxChannel->currentIndex(), 1);
    QVERIFY(!shown(Parts(w).btnHeadFadeCheck) && shown(Parts(w).btnHeadFadeUnCheck));
    QVERIFY(!shown(Parts(w).btnTailFadeCheck) && shown(Parts(w).btnTailFadeUnCheck));
    QVERIFY(!shown(Parts(w).btnAmplifyVolumeCheck) && shown(Parts(w).btnAmplifyVolumeUnCheck));
    QCOMPARE(Parts(w).edtHeadFade->text(), QStringLiteral("2000"));
    QCOMPARE(Parts(w).edtTailFade->text(), QStringLiteral("2000"));
    // The glyphs, edits and lists change the options.
    Parts(w).btnHeadFadeUnCheck->Click();
    Parts(w).edtHeadFade->setText(QStringLiteral("300"));
    Parts(w).btnTailFadeUnCheck->Click();
    // The tail fade is turned on and off again, so its length in the job is 0 although its field
    // still reads 2000.
    Parts(w).btnTailFadeCheck->Click();
    Parts(w).btnAmplifyVolumeUnCheck->Click();
    Parts(w).cbxChannel->setCurrentIndex(0);
    w.Options->ChooseFormat(TRingFormat::WAV);
    // The job is what an export would get, so the checks below follow the controls through to the
    // values used. The head fade of 300 lies above the lower limit of 200 and is kept.
    const TRingJobOptions job = w.Session().Options().JobOptions(0, 1000);
    QCOMPARE(job.FadeInMs, 300);
    QCOMPARE(job.FadeOutMs, 0);
    QCOMPARE(job.Gain, 10000);  // on, at position 0
    QCOMPARE(job.Channels, 1);
    QVERIFY(job.Format == TRingFormat::WAV);
    QVERIFY(shown(Parts(w).btnHeadFadeCheck) && !shown(Parts(w).btnTailFadeCheck));
    QVERIFY(shown(Parts(w).btnAmplifyVolumeCheck) && shown(Parts(w).btnWavEnable));
    // What a control happens to show is never read back: glyphs swapped by hand change
    // nothing.
    Parts(w).btnWavEnable->hide();
    Parts(w).btnMp3Enable->show();
    Parts(w).btnHeadFadeCheck->hide();
    // The session alone holds the options; the controls only display them. WAV therefore stays
    // chosen although the MP3 button is now showing.
    QVERIFY(!w.Mp3Chosen());
    QVERIFY(w.Session().Options().FadeInOn);
    // Options set as a value show in every control.
    TRingOptionsState value;
    // What is not set here keeps its default, so the head fade goes off, the format returns to MP3
    // and the channel list to stereo.
    value.FadeOutOn = true;
    value.FadeOutText = "750";
    value.GainOn = true;
    value.GainPosition = 20;
    w.Options->ChangeOptions(value);
    QVERIFY(shown(Parts(w).btnMp3Enable) && !shown(Parts(w).btnWavEnable) &&
            Parts(w).cbxRingQuality->isEnabled());
    QVERIFY(!shown(Parts(w).btnHeadFadeCheck) && shown(Parts(w).btnTailFadeCheck));
    QCOMPARE(Parts(w).edtHeadFade->text(), QStringLiteral("2000"));
    QCOMPARE(Parts(w).edtTailFade->text(), QStringLiteral("750"));
    QCOMPARE(Parts(w).tbAmplifyVolume->Position(), 20);
    // Position 20 gives 10000 + 20 * 1000 = 30000, three times the volume.
    QCOMPARE(Parts(w).lblAmp->text(), U("3.0倍"));
    QCOMPARE(Parts(w).cbxChannel->currentIndex(), 1);
    QCOMPARE(w.Session().Options().JobOptions(0, 1000).Gain, 30000);
}

void TMainWindowTest::AddedPartsBelongToTheirWindow() {
    // One window is made with a send action and a recommended-list frame, the other without:
    // each has only what its own settings gave.
    TAppRig with;
    int sends = 0;
    TfrmMain* sentFrom = nullptr;
    with.Configure = [&](TMainWindowSettings& S) {
        S.SendToPhone = [&](TfrmMain& W) {
            // The window is noted as well as the count, because a call from the wrong window would
            // give the same number.
            ++sends;
            sentFrom = &W;
        };
        S.CreateRingFrame = [](TfrmMain&, QWidget* Panel) -> QWidget* {
            return new QLabel(QStringLiteral("frame"), Panel);
        };
    };
    TfrmMain& w = with.Start();
    // Both windows live at the same time, so settings kept in a common place would show up in the
    // one that was given none.
    TAppRig without;
    TfrmMain& bare = without.Start();
    QVERIFY(w.FRingFrame != nullptr);
    // The frame must sit in this window's own panel, which also ties its lifetime to that panel.
    QCOMPARE(w.FRingFrame->parentWidget(), static_cast<QWidget*>(Parts(w).pnlHot));
    QVERIFY(bare.FRingFrame == nullptr);
    QVERIFY(with.Open(MakeSong(with.Dir, "a.wav", 2)));
    QVERIFY(without.Open(MakeSong(without.Dir, "b.wav", 2)));
    // The window without an action is tried first; a count still at 0 shows that it does not
    // borrow the other's.
    bare.Actions->Trigger(QStringLiteral("send"));
    QCOMPARE(sends, 0);
    w.Actions->Trigger(QStringLiteral("send"));
    QCOMPARE(sends, 1);
    QCOMPARE(sentFrom, &w);
}

void TMainWindowTest::SearchBoxPrompt() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    // A stand-in main player that records its arguments.
    const std::string player = rig.Dir.File("player");
    std::filesystem::create_directories(player);
    const std::string out = rig.Dir.File("args.txt");
    // The script prints each argument on a line of its own, so the comparison also covers where
    // one argument ends and the next begins. The quotes around the arguments keep one with spaces
    // whole.
    WriteText(player + "/Zarnu", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + "'\n");
    // The file is written without the right to run, and without it the program could not be
    // started.
    std::filesystem::permissions(player + "/Zarnu", std::filesystem::perms::owner_all);
    QCOMPARE(Parts(w).edtSearch->text(), U("请输入你要搜索的歌曲名/歌手"));
    // Tab reaches the box, but the window's first focus is elsewhere and leaves the prompt.
    QVERIFY((Parts(w).edtSearch->focusPolicy() & Qt::TabFocus) != 0);
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QVERIFY(!Parts(w).edtSearch->hasFocus());
    QCOMPARE(Parts(w).edtSearch->text(), U("请输入你要搜索的歌曲名/歌手"));
    // The focus events are made by hand and sent straight to the box, so the result does not
    // depend on the desktop moving the focus. sendEvent returns after they are handled, so the
    // text can be compared at once.
    QFocusEvent enter(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(Parts(w).edtSearch, &enter);
    QCOMPARE(Parts(w).edtSearch->text(), QString());
    Parts(w).edtSearch->setText(U("半途"));
    QFocusEvent leave(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(Parts(w).edtSearch, &leave);
    // Leaving the box brings the prompt back even over text typed into it.
    QCOMPARE(Parts(w).edtSearch->text(), U("请输入你要搜索的歌曲名/歌手"));
    // The box now holds the prompt, which is not a search word; a general word for ring tones is
    // passed instead.
    w.Actions->Trigger(QStringLiteral("search"));
    QVERIFY(QTest::qWaitFor([&] { return std::filesystem::exists(out); }, 5000));
    // The shell creates the output file before the script writes to it, so the file can exist
    // while still empty. The short wait lets the text arrive.
    QTest::qWait(100);
    const std::vector<uint8_t> first = ReadAll(out);
    QCOMPARE(QString::fromStdString(std::string(first.begin(), first.end())),
             U("/searchring\n铃声\n"));
    // The old output has to go, or the next wait would be satisfied by it and the first arguments
    // would be read again.
    std::filesystem::remove(out);
    Parts(w).edtSearch->setText(U("某歌曲"));
    // Return in the box starts the same search as the action, this time with the text typed.
    QTest::keyClick(Parts(w).edtSearch, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return std::filesystem::exists(out); }, 5000));
    QTest::qWait(100);
    const std::vector<uint8_t> args = ReadAll(out);
    QCOMPARE(QString::fromStdString(std::string(args.begin(), args.end())),
             U("/searchring\n某歌曲\n"));
    QVERIFY(rig.Dialogs.Infos().isEmpty());
    // No main player: the user is told why nothing happens.
    std::filesystem::remove(player + "/Zarnu");
    // The script was removed above, so the search finds nothing to start and must say so in a
    // message; until then none was shown.
    w.Actions->Trigger(QStringLiteral("search"));
    QCOMPARE(rig.Dialogs.Infos(), QStringList{U("没有找到Zarnu播放器，无法搜索铃声！")});
}

// Qt's own texts in the program's dialogs: message-box buttons and the file dialog Qt draws
// itself (where the desktop offers none of its own).
void TMainWindowTest::QtDialogsSpeakChinese() {
    // The translations are loaded before the dialogs are made, because Qt looks up button and
    // label texts as it builds them.
    QVERIFY(LoadQtTranslations(*QCoreApplication::instance()));
    QMessageBox box(QMessageBox::Question, U("提示"), U("文字"),
                    QMessageBox::Yes | QMessageBox::No);
    QMessageBox info(QMessageBox::Information, U("提示"), U("文字"), QMessageBox::Ok);
    QFileDialog dialog(nullptr, QString(), QString(), QtFilter(U("波形文件(*.wav)|*.wav")));
    // A dialog of the desktop would contain no Qt widgets to search and would speak the desktop's
    // language.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.show();
    // The message boxes are never opened; their buttons have their texts from the moment they are
    // created.
    QStringList texts{box.button(QMessageBox::Yes)->text(), box.button(QMessageBox::No)->text(),
                      info.button(QMessageBox::Ok)->text(), dialog.windowTitle()};
    for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
        auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
        QVERIFY(label != nullptr);
        texts << label->text();
    }
    if (auto* buttons = dialog.findChild<QDialogButtonBox*>()) {
        for (QAbstractButton* b : buttons->buttons()) texts << b->text();
    }
    // Three message-box buttons, the title and three labels make seven, so at least two buttons of
    // the file dialog must have been found as well.
    QVERIFY(texts.size() >= 9);
    // Two Latin letters in a row count as an untranslated word.
    const QRegularExpression latin(QStringLiteral("[A-Za-z]{2,}"));
    for (const QString& t : texts) {
        QString letters = t;
        // Chinese buttons carry their key as in "是(&Y)", so that part and a bare "&" are removed
        // first and only "是" is tested.
        letters.remove(QRegularExpression(QStringLiteral("\\(&?[A-Za-z]\\)|&")));  // accelerators
        QVERIFY2(!latin.match(letters).hasMatch(), qPrintable(texts.join(" | ")));
    }
}

void TMainWindowTest::FormatLabelsClickInsideAndLetTheWindowGo() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.Mp3Chosen());
    // The place is remembered to show later that the pointer did not drag the window along.
    const QRect home = w.geometry();
    // Pressed on "wav", released beside it: no click.
    QTest::mousePress(Parts(w).lblWav, Qt::LeftButton, {}, QPoint(3, 3));
    // The release still goes to the label that got the press, as under a real mouse grab, but its
    // point lies 40 pixels beyond the right edge.
    QTest::mouseRelease(Parts(w).lblWav, Qt::LeftButton, {},
                        QPoint(Parts(w).lblWav->width() + 40, 3));
    QVERIFY(w.Mp3Chosen());
    QVERIFY(!Parts(w).sknfrmMain->Dragging());
    // A click switches the format, and afterwards the window no longer follows the pointer.
    for (QLabel* label :
         {Parts(w).lblWav, Parts(w).lblQualityHint, Parts(w).lblWav, Parts(w).lblMp3}) {
        // The format is MP3 at first. The labels switch it to WAV, back to MP3 through the quality
        // hint, to WAV and to MP3, so each click is a real change and only lblWav ends with MP3
        // not chosen.
        QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(w.Mp3Chosen(), label != Parts(w).lblWav);
        QVERIFY(!Parts(w).sknfrmMain->Dragging());
        // Two moves to points far apart are sent after the release; a drag still in progress would
        // shift the window between them.
        QTest::mouseMove(&w, QPoint(300, 300));
        QTest::mouseMove(&w, QPoint(10, 400));
        QCOMPARE(w.geometry(), home);
    }
}

void TMainWindowTest::PositionAndSectionBarsPlaceTimesAlike() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    // A position means the same time on both bars only if their ranges match, so this comes before
    // the pixels are compared.
    QCOMPARE(Parts(w).tbProgress->Max(), Parts(w).tbSelectSection->Max());
    for (double f : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        const int v = static_cast<int>(f * Parts(w).tbProgress->Max());
        Parts(w).tbProgress->SetPosition(v);
        const QRect thumb = Parts(w).tbProgress->SliderRect();
        // Rectangles are in each bar's own coordinates. Adding the bar's x puts both in the
        // window's, where the middle of the thumb can be compared with a section mark.
        const int thumbX = Parts(w).tbProgress->x() + thumb.left() + thumb.width() / 2;
        // The section's marks: the middle column of the start and of the end slider.
        Parts(w).tbSelectSection->SetSelStart(0);
        Parts(w).tbSelectSection->SetSelEnd(v);
        // The rectangles are recomputed from the new positions here, because no paint takes place
        // between setting and reading them.
        Parts(w).tbSelectSection->UpdateRects();
        const QRect end = Parts(w).tbSelectSection->EndRect();
        // Halving a width in whole numbers can lose half a pixel on either side, so a difference
        // of one pixel is accepted.
        QVERIFY2(
            std::abs(Parts(w).tbSelectSection->x() + end.left() + end.width() / 2 - thumbX) <= 1,
            qPrintable(QString::number(f)));
        // The end goes to its maximum before the start moves to v, so the start does not pass the
        // end in between.
        Parts(w).tbSelectSection->SetSelEnd(Parts(w).tbSelectSection->Max());
        Parts(w).tbSelectSection->SetSelStart(v);
        Parts(w).tbSelectSection->UpdateRects();
        // The left edge of the section is the start mark itself, so no half width is added here.
        QVERIFY2(std::abs(Parts(w).tbSelectSection->x() +
                          Parts(w).tbSelectSection->SectionRect().left() - thumbX) <= 1,
                 qPrintable(QString::number(f)));
    }
}

CELDOMO_QT_TEST(TMainWindowTest);
#include "main_window_test.moc"
