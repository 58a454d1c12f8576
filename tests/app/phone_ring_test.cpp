// Rings for phones through the real window: every format, the presets, the size line for each
// format, the clipping warning and loudness normalisation.
#include <QProcess>
#include <QTest>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <thread>

#include "app/uClipGuard.h"
#include "app/uRingInfoLine.h"
#include "tests/app/uAppTestKit.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

QString U(const char* Text) { return QString::fromUtf8(Text); }

// The size tip says Whole, or its Short form with the whole one as its tooltip where the whole
// one would cover the check box beside it.
bool TipIs(const TfrmMain& W, const QString& Whole, const QString& Short) {
    const QString text = Parts(W).lblSizeWarnInfo->text();
    return text == Whole || (text == Short && Parts(W).lblSizeWarnInfo->toolTip() == Whole);
}
QString Q(const std::string& Text) { return QString::fromStdString(Text); }

const char* const kMusic = "/usr/share/games/frozen-bubble/snd/frozen-mainzik-1p.ogg";

// What ffprobe says of a file: its container, the first stream's codec and the duration.
struct TProbe {
    QString Container;
    QString Codec;
    double Seconds = -1;
    qint64 BitRate = 0;
};

TProbe Probe(const std::string& File) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                   QStringLiteral("format=format_name,duration,bit_rate:stream=codec_name"),
                   QStringLiteral("-of"), QStringLiteral("default=nw=1"), Q(File)});
    TProbe probe;
    if (!ffprobe.waitForFinished(20000) || ffprobe.exitCode() != 0) return probe;
    for (const QString& line : QString::fromUtf8(ffprobe.readAllStandardOutput()).split('\n')) {
        const QString value = line.section('=', 1);
        if (line.startsWith(QLatin1String("format_name="))) probe.Container = value;
        if (line.startsWith(QLatin1String("codec_name=")) && probe.Codec.isEmpty())
            probe.Codec = value;
        if (line.startsWith(QLatin1String("duration="))) probe.Seconds = value.toDouble();
        if (line.startsWith(QLatin1String("bit_rate="))) probe.BitRate = value.toLongLong();
    }
    return probe;
}

// Recorded music as a WAV song of Seconds (the size estimates are made for music).
std::string MakeMusicSong(const TTempDir& Dir, double Seconds) {
    const std::string path = Dir.File("music.wav");
    QProcess ffmpeg;
    ffmpeg.start(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"),
         QString::fromLatin1(kMusic), QStringLiteral("-t"), QString::number(Seconds),
         QStringLiteral("-ar"), QStringLiteral("44100"), QStringLiteral("-ac"), QStringLiteral("2"),
         QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), Q(path)});
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0) return {};
    return path;
}

// Opens Seconds of the recorded music in the rig's window.
bool OpenMusic(TAppRig& Rig, double Seconds) {
    const std::string song = MakeMusicSong(Rig.Dir, Seconds);
    return !song.empty() && Rig.Open(song);
}

int FormatEntry(TRingFormat Format) {
    return static_cast<int>(
        std::find(std::begin(kWindowFormats), std::end(kWindowFormats), Format) -
        std::begin(kWindowFormats));
}

// Marks [StartMs, EndMs) as the section, as the step buttons and the bar do.
void SetSection(TfrmMain& W, int32_t StartMs, int32_t EndMs) {
    W.Session().SetSection(StartMs, EndMs, TSectionCause::Both);
}

void SetGain(TfrmMain& W, int Position) {
    Parts(W).tbAmplifyVolume->SetPosition(Position);
    W.Options->tbAmplifyVolumeChanged();
}

// The clip guard's answers, as the window receives them.
struct TClipAnswers {
    QList<double> Fractions;
    explicit TClipAnswers(TfrmMain& W) {
        auto shown = W.RingInfo->ClipGuard->OnResult;
        W.RingInfo->ClipGuard->OnResult = [this, shown](double Fraction) {
            Fractions << Fraction;
            shown(Fraction);
        };
    }
    bool Wait(int Count) {
        return QTest::qWaitFor([&] { return Fractions.size() >= Count; }, 10000);
    }
};

// The KB figure of the size line and whether it is the measured one (no "about").
struct TSizeLine {
    int KB = -1;
    bool Measured = false;
};
TSizeLine ReadSizeLine(const TfrmMain& W) {
    const QString info = Parts(W).lblRingInfo->text();
    TSizeLine line;
    line.Measured = !info.contains(U("大小约 "));
    line.KB = info.section(line.Measured ? U("大小 ") : U("大小约 "), 1)
                  .section(QStringLiteral("KB"), 0, 0)
                  .toInt();
    return line;
}

bool WaitMeasured(const TfrmMain& W) {
    return QTest::qWaitFor([&] { return ReadSizeLine(W).Measured; }, 30000);
}

// Saves the section as ring.ogg and tells how far its size is from KB.
double SavedOff(TAppRig& Rig, int KB) {
    Rig.Dialogs.AnswerFile(Q(Rig.Dir.File("ring.ogg")));
    Rig.Save();
    const std::string ring = Rig.Dir.File("ring.ogg");
    if (!std::filesystem::exists(ring)) return 1e9;
    const double written = static_cast<double>(std::filesystem::file_size(ring));
    std::filesystem::remove(ring);
    return std::abs(KB * 1024.0 - written) / written;
}

}  // namespace

class TPhoneRingTest : public QObject {
    Q_OBJECT
private slots:
    void EveryFormatIsSavedAndEstimated_data();
    void EveryFormatIsSavedAndEstimated();
    void PresetsSetTheControls_data();
    void PresetsSetTheControls();
    void GlyphsAndFormatListAgree();
    void IPhonePresetShortensTheSection();
    void SmallPresetKeepsWithinOneMegabyte();
    void SmallPresetRefusesWhatCannotFit();
    void ClippingIsWarned_data();
    void ClippingIsWarned();
    void LongSectionIsSampledOverItsLength();
    void NormaliseSetsTheLoudness();
    void OggSizeIsMeasured_data();
    void OggSizeIsMeasured();
    void StaleOggSizeIsDropped();
    void LongOggSizeIsScaledFromPieces();
    void OggSizeFollowsTheLatestSection();
};

void TPhoneRingTest::EveryFormatIsSavedAndEstimated_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("rateEntry");  // of the quality list; -1 leaves it
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<double>("sizeTolerance");
    // Ogg is made at a quality, whose rate depends on the music: until the section is encoded
    // the size line shows the formula's guide (on this music about 50 % high) as "about". AAC at
    // 256 kbit/s comes out up to 3 % below its estimate (the margin the size target allows it).
    QTest::newRow("M4R 128") << int(TRingFormat::M4R) << 2 << U("iPhone铃声(*.m4r)|*.m4r") << ".m4r"
                             << "mov,mp4,m4a,3gp,3g2,mj2"
                             << "aac" << 0.02;
    QTest::newRow("M4A 256") << int(TRingFormat::M4A) << 5 << U("AAC音乐文件(*.m4a)|*.m4a")
                             << ".m4a"
                             << "mov,mp4,m4a,3gp,3g2,mj2"
                             << "aac" << 0.03;
    QTest::newRow("M4A 64") << int(TRingFormat::M4A) << 0 << U("AAC音乐文件(*.m4a)|*.m4a") << ".m4a"
                            << "mov,mp4,m4a,3gp,3g2,mj2"
                            << "aac" << 0.02;
    QTest::newRow("Opus 96") << int(TRingFormat::Opus) << 3 << U("Opus音乐文件(*.opus)|*.opus")
                             << ".opus"
                             << "ogg"
                             << "opus" << 0.02;
    QTest::newRow("Opus 32") << int(TRingFormat::Opus) << 0 << U("Opus音乐文件(*.opus)|*.opus")
                             << ".opus"
                             << "ogg"
                             << "opus" << 0.02;
    QTest::newRow("Ogg quality 5")
        << int(TRingFormat::Ogg) << 2 << U("Ogg Vorbis音乐文件(*.ogg)|*.ogg") << ".ogg"
        << "ogg"
        << "vorbis" << 0.6;
    QTest::newRow("MP3") << int(TRingFormat::MP3) << 3 << U("MP3音乐文件(*.mp3)|*.mp3") << ".mp3"
                         << "mp3"
                         << "mp3" << 0.02;
}

// Each format is written through the save button as that format, of the section's length, at
// the size the size line promised.
void TPhoneRingTest::EveryFormatIsSavedAndEstimated() {
    QFETCH(int, format);
    QFETCH(int, rateEntry);
    QFETCH(QString, filter);
    QFETCH(QString, extension);
    QFETCH(QString, container);
    QFETCH(QString, codec);
    QFETCH(double, sizeTolerance);
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(OpenMusic(rig, 24));
    Parts(w).cbxFormat->setCurrentIndex(FormatEntry(static_cast<TRingFormat>(format)));
    QCOMPARE(w.Session().Options().Format, static_cast<TRingFormat>(format));
    QVERIFY(Parts(w).cbxRingQuality->isEnabled());
    if (rateEntry >= 0) Parts(w).cbxRingQuality->setCurrentIndex(rateEntry);
    SetSection(w, 2000, 22000);
    const QString info = Parts(w).lblRingInfo->text();
    QVERIFY2(info.startsWith(U("铃声信息：时长 00:20，大小")), qPrintable(info));
    const bool guide = static_cast<TRingFormat>(format) == TRingFormat::Ogg;
    QVERIFY2(info.contains(guide ? U("大小约 ") : U("大小 ")), qPrintable(info));
    const int estimateKB = info.section(guide ? U("大小约 ") : U("大小 "), 1)
                               .section(QStringLiteral("KB"), 0, 0)
                               .toInt();
    QVERIFY(estimateKB > 0);
    rig.Dialogs.AnswerFile(Q(rig.Dir.File("ring.txt")));
    rig.Save();
    QCOMPARE(rig.ExportsShown, 1);
    QCOMPARE(rig.Dialogs.Asked.back().Filter, filter);
    const std::string ring = rig.Dir.File("ring") + extension.toStdString();
    QVERIFY2(std::filesystem::exists(ring), ring.c_str());
    QCOMPARE(w.LastRing(), Q(ring));
    const TProbe probe = Probe(ring);
    QCOMPARE(probe.Container, container);
    QCOMPARE(probe.Codec, codec);
    QVERIFY2(std::abs(probe.Seconds - 20.0) < 0.1, qPrintable(QString::number(probe.Seconds)));
    const double written = static_cast<double>(std::filesystem::file_size(ring));
    const double off = std::abs(estimateKB * 1024.0 - written) / written;
    QVERIFY2(off <= sizeTolerance,
             qPrintable(
                 QStringLiteral("estimate %1 KB, written %2 bytes").arg(estimateKB).arg(written)));
}

void TPhoneRingTest::PresetsSetTheControls_data() {
    QTest::addColumn<int>("preset");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("quality");
    QTest::addColumn<bool>("qualityEnabled");
    QTest::addColumn<QString>("row");  // what the quality row names
    QTest::newRow("iPhone") << 1 << "M4R"
                            << "256 kbps" << true << "m4r";
    QTest::newRow("Android") << 2 << "Ogg" << U("质量 5") << true << "ogg";
    // The small preset picks the MP3 rate itself.
    QTest::newRow("small") << 3 << "MP3" << U("良好") << false << "mp3";
}

void TPhoneRingTest::PresetsSetTheControls() {
    QFETCH(int, preset);
    QFETCH(QString, format);
    QFETCH(QString, quality);
    QFETCH(bool, qualityEnabled);
    QFETCH(QString, row);
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "song.wav", 3)));
    Parts(w).cbxRingQuality->setCurrentIndex(3);  // MP3 "良好"
    Parts(w).btnWavUnEnable->Click();             // from WAV, so every preset changes the format
    QVERIFY(!Parts(w).cbxRingQuality->isEnabled());
    Parts(w).cbxPreset->setCurrentIndex(preset);
    QCOMPARE(w.Session().Options().Preset, kWindowPresets[preset]);
    QCOMPARE(Parts(w).cbxFormat->currentText(), format);
    QCOMPARE(Parts(w).cbxRingQuality->currentText(), quality);
    QCOMPARE(Parts(w).cbxRingQuality->isEnabled(), qualityEnabled);
    // The quality row is the format's own: on, and named for it.
    QVERIFY(!Parts(w).btnMp3Enable->isHidden());
    QCOMPARE(Parts(w).lblMp3->text(), row);
    QCOMPARE(Parts(w).btnMp3Enable->accessibleName(), U("%1格式").arg(row.toUpper()));
    QVERIFY(Parts(w).btnWavEnable->isHidden());
    // Custom keeps what the preset set; a format chosen by hand leaves the preset.
    Parts(w).cbxPreset->setCurrentIndex(0);
    QCOMPARE(Parts(w).cbxFormat->currentText(), format);
    Parts(w).cbxPreset->setCurrentIndex(preset);
    Parts(w).cbxFormat->setCurrentIndex(FormatEntry(TRingFormat::Opus));
    QCOMPARE(w.Session().Options().Preset, TRingPreset::Custom);
    QCOMPARE(Parts(w).cbxPreset->currentIndex(), 0);
}

// The glyph rows and the format list agree: the first row is on for the compressed format
// whose rates it lists and otherwise offers MP3, the second is WAV.
void TPhoneRingTest::GlyphsAndFormatListAgree() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "song.wav", 3)));
    const auto glyphs = [&w] {
        return QStringLiteral("%1%2")
            .arg(Parts(w).btnMp3Enable->isHidden() ? '-' : 'M')
            .arg(Parts(w).btnWavEnable->isHidden() ? '-' : 'W');
    };
    QCOMPARE(Parts(w).cbxFormat->currentText(), QStringLiteral("MP3"));
    QCOMPARE(glyphs(), QStringLiteral("M-"));
    Parts(w).btnWavUnEnable->Click();
    QCOMPARE(Parts(w).cbxFormat->currentText(), QStringLiteral("WAV"));
    QCOMPARE(glyphs(), QStringLiteral("-W"));
    Parts(w).cbxFormat->setCurrentIndex(FormatEntry(TRingFormat::M4A));
    QCOMPARE(glyphs(), QStringLiteral("M-"));
    QCOMPARE(Parts(w).lblMp3->text(), QStringLiteral("m4a"));
    // Its caption, the format in use, chooses nothing else.
    QTest::mouseClick(Parts(w).lblMp3, Qt::LeftButton);
    QCOMPARE(w.Session().Options().Format, TRingFormat::M4A);
    // The list holds the AAC rates; 128 kbps, not WAV's PCM rate.
    QCOMPARE(Parts(w).cbxRingQuality->count(), 6);
    QCOMPARE(Parts(w).cbxRingQuality->currentText(), QStringLiteral("128 kbps"));
    QCOMPARE(w.Session().Options().BitrateKbps, 128);
    Parts(w).cbxRingQuality->setCurrentIndex(4);
    QCOMPARE(w.Session().Options().BitrateKbps, 192);
    // Opus takes the nearest of its rates.
    Parts(w).cbxFormat->setCurrentIndex(FormatEntry(TRingFormat::Opus));
    QCOMPARE(Parts(w).cbxRingQuality->currentText(), QStringLiteral("192 kbps"));
    w.Options->ChooseFormat(TRingFormat::MP3);
    QCOMPARE(Parts(w).cbxFormat->currentText(), QStringLiteral("MP3"));
    QCOMPARE(glyphs(), QStringLiteral("M-"));
    QCOMPARE(Parts(w).cbxRingQuality->itemText(0), U("默认"));
    Parts(w).cbxFormat->setCurrentIndex(FormatEntry(TRingFormat::WAV));
    QCOMPARE(glyphs(), QStringLiteral("-W"));
    QCOMPARE(w.Session().Options().Format, TRingFormat::WAV);
    QCOMPARE(Parts(w).lblMp3->text(), QStringLiteral("mp3"));
    // Off, the row's caption offers MP3.
    QTest::mouseClick(Parts(w).lblQuality, Qt::LeftButton);
    QCOMPARE(w.Session().Options().Format, TRingFormat::MP3);
}

void TPhoneRingTest::IPhonePresetShortensTheSection() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "song.wav", 56)));
    SetSection(w, 3000, 53000);
    QVERIFY(Parts(w).lblSizeWarnInfo->isHidden());
    Parts(w).cbxPreset->setCurrentIndex(1);
    // The size line tells the ring that will be written, and the limit that matters.
    QVERIFY2(Parts(w).lblRingInfo->text().startsWith(U("铃声信息：时长 00:40，")),
             qPrintable(Parts(w).lblRingInfo->text()));
    QVERIFY(!Parts(w).lblSizeWarnInfo->isHidden());
    QVERIFY(TipIs(w, U("（提示：iPhone铃声最长40秒，保存时截取前40秒）"),
                  U("（iPhone铃声只取前40秒）")));
    rig.Dialogs.AnswerFile(Q(rig.Dir.File("ring")));
    rig.Save();
    QCOMPARE(rig.ExportsShown, 1);
    QVERIFY(rig.Dialogs.Infos().contains(U("iPhone铃声最长40秒，截取段已缩短为前40秒。")));
    const TProbe probe = Probe(rig.Dir.File("ring.m4r"));
    QCOMPARE(probe.Codec, QStringLiteral("aac"));
    QVERIFY2(std::abs(probe.Seconds - 40.0) < 0.1, qPrintable(QString::number(probe.Seconds)));
    // The marks show the 40 s the ring holds; undo brings the longer section back. A section
    // within 40 s is written whole, silently.
    QCOMPARE(w.Session().EndMs(), 43000);
    QCOMPARE(Parts(w).edtCutEndSec->text(), QStringLiteral("43.0"));
    QCOMPARE(Parts(w).tbSelectSection->SelEnd(),
             static_cast<int>(std::lround(43000.0 / 56000 * Parts(w).tbSelectSection->Max())));
    w.Session().Undo();
    QCOMPARE(w.Session().EndMs(), 53000);
    const int infos = rig.Dialogs.Infos().size();
    SetSection(w, 3000, 33000);
    QVERIFY(Parts(w).lblSizeWarnInfo->isHidden());
    rig.Dialogs.AnswerFile(Q(rig.Dir.File("short")));
    rig.Save();
    QCOMPARE(rig.Dialogs.Infos().size(), infos);
    QVERIFY(std::abs(Probe(rig.Dir.File("short.m4r")).Seconds - 30.0) < 0.1);
}

void TPhoneRingTest::SmallPresetKeepsWithinOneMegabyte() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "song.wav", 90)));
    Parts(w).cbxRingQuality->setCurrentIndex(4);  // 192 kbps: 80 s of it are 1.9 MB
    SetSection(w, 5000, 85000);
    QVERIFY(!Parts(w).lblSizeWarnInfo->isHidden());  // the advice of the custom options
    Parts(w).cbxPreset->setCurrentIndex(3);
    QVERIFY(Parts(w).lblSizeWarnInfo->isHidden());
    const int estimateKB = Parts(w)
                               .lblRingInfo->text()
                               .section(U("大小 "), 1)
                               .section(QStringLiteral("KB"), 0, 0)
                               .toInt();
    QVERIFY2(estimateKB > 800 && estimateKB <= 1024, qPrintable(Parts(w).lblRingInfo->text()));
    rig.Dialogs.AnswerFile(Q(rig.Dir.File("small")));
    rig.Save();
    QCOMPARE(rig.ExportsShown, 1);
    QVERIFY(rig.Dialogs.Infos().contains(U("为使铃声不超过1024KB，码率定为96 kbps。")));
    const std::string ring = rig.Dir.File("small.mp3");
    QVERIFY(std::filesystem::exists(ring));
    QVERIFY(std::filesystem::file_size(ring) <= 1024 * 1024);
    const TProbe probe = Probe(ring);
    QCOMPARE(probe.Codec, QStringLiteral("mp3"));
    QVERIFY2(std::abs(probe.BitRate - 96000) < 3000, qPrintable(QString::number(probe.BitRate)));
    QVERIFY(std::abs(probe.Seconds - 80.0) < 0.1);
}

// A section too long for 1 MB even at the lowest rate is said so before and at saving, and
// nothing is written.
void TPhoneRingTest::SmallPresetRefusesWhatCannotFit() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "song.wav", 300, 8000, 1)));
    SetSection(w, 0, 290000);
    Parts(w).cbxPreset->setCurrentIndex(3);
    QVERIFY(!Parts(w).lblSizeWarnInfo->isHidden());
    QVERIFY(
        TipIs(w, U("（提示：最低码率也超过1.0M，请缩短截取段）"), U("（超过1.0M，请缩短截取段）")));
    rig.Dialogs.AnswerFile(Q(rig.Dir.File("small")));
    rig.Save();
    QCOMPARE(rig.ExportsShown, 0);
    QCOMPARE(rig.Dialogs.Infos().back(),
             U("截取段太长，即使以最低码率32 kbps保存，铃声也超过1024KB。请缩短截取段。"));
    QVERIFY(!std::filesystem::exists(rig.Dir.File("small.mp3")));
    QCOMPARE(w.LastRing(), QString());
    // Shorter, it fits again.
    SetSection(w, 0, 200000);
    QVERIFY(Parts(w).lblSizeWarnInfo->isHidden());
}

void TPhoneRingTest::ClippingIsWarned_data() {
    QTest::addColumn<double>("amplitude");
    QTest::addColumn<int>("gain");  // gain bar position
    QTest::addColumn<bool>("normalise");
    QTest::addColumn<bool>("warned");
    QTest::newRow("loud, gain 3x") << 0.5 << 20 << false << true;
    QTest::newRow("quiet, gain 3x") << 0.3 << 20 << false << false;
    QTest::newRow("loud, gain 3x, normalised") << 0.5 << 20 << true << false;
}

void TPhoneRingTest::ClippingIsWarned() {
    QFETCH(double, amplitude);
    QFETCH(int, gain);
    QFETCH(bool, normalise);
    QFETCH(bool, warned);
    TAppRig rig;
    TfrmMain& w = rig.Start();
    TClipAnswers answers(w);
    const std::string song = rig.Dir.File("song.wav");
    WriteWav(song, MakeTone(44100, 2, 16, 44100 * 8, amplitude));
    QVERIFY(rig.Open(song));
    SetSection(w, 1000, 7000);
    if (normalise) Parts(w).btnNormalizeUnCheck->Click();
    QCOMPARE(w.Session().Options().Normalize, normalise);
    SetGain(w, gain);
    const QString clip = U("（会削波）");
    if (normalise) {
        // The limiter keeps the peaks: nothing is measured, nothing warned.
        QTest::qWait(300);
        QVERIFY(answers.Fractions.isEmpty());
    } else {
        QVERIFY(answers.Wait(1));
    }
    QCOMPARE(!Parts(w).lblClipWarn->isHidden(), warned);
    if (warned) {
        // In red after the size, the size tip after it.
        QCOMPARE(Parts(w).lblClipWarn->text(), clip);
        QCOMPARE(Parts(w).lblClipWarn->palette().color(QPalette::WindowText), QColor(Qt::red));
        QVERIFY(Parts(w).lblClipWarn->x() > Parts(w).lblRingInfo->geometry().right());
        if (!Parts(w).lblSizeWarnInfo->isHidden())
            QVERIFY(Parts(w).lblSizeWarnInfo->x() > Parts(w).lblClipWarn->geometry().right());
    }
    // The gain taken back ends the warning at once.
    SetGain(w, 0);
    QVERIFY(Parts(w).lblClipWarn->isHidden());
}

// A long section is measured in pieces spread over it: a loud stretch in its middle is found.
// When the section or gain changes, the earlier question is given up for the new one.
void TPhoneRingTest::LongSectionIsSampledOverItsLength() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    TClipAnswers answers(w);
    TPcm pcm = MakeTone(44100, 2, 16, 44100 * 200, 0.2);
    // 20 s at 0.9 of full scale from 100 s on.
    for (int64_t i = int64_t{100} * 44100 * 2; i < int64_t{120} * 44100 * 2; ++i)
        pcm.Samples[i] = static_cast<int32_t>(pcm.Samples[i] * 4.5);
    const std::string song = rig.Dir.File("song.wav");
    WriteWav(song, pcm);
    QVERIFY(rig.Open(song));
    SetSection(w, 10000, 190000);
    SetGain(w, 2);  // 1.2x: only the loud stretch clips
    SetGain(w, 3);  // 1.3x, asked at once: the 1.2x question is given up
    QVERIFY(answers.Wait(1));
    QTest::qWait(200);
    QCOMPARE(answers.Fractions.size(), 1);
    QVERIFY2(answers.Fractions.front() > 0.01, qPrintable(QString::number(answers.Fractions[0])));
    QVERIFY(!Parts(w).lblClipWarn->isHidden());
    // Without the loud stretch nothing clips.
    SetSection(w, 125000, 195000);
    QVERIFY(answers.Wait(2));
    QCOMPARE(answers.Fractions.back(), 0.0);
    QVERIFY(Parts(w).lblClipWarn->isHidden());
}

// The loudness option brings the ring to -14 LUFS, the gain still applying before the limiter.
void TPhoneRingTest::NormaliseSetsTheLoudness() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    const std::string song = MakeMusicSong(rig.Dir, 12);
    QVERIFY(!song.empty());
    QVERIFY(rig.Open(song));
    Parts(w).btnWavUnEnable->Click();
    SetSection(w, 1000, 11000);
    QCOMPARE(w.Session().Options().JobOptions(0, 1).NormalizeLufs.has_value(), false);
    Parts(w).btnNormalizeUnCheck->Click();
    QVERIFY(!Parts(w).btnNormalizeCheck->isHidden());
    QCOMPARE(w.Session().Options().JobOptions(0, 1).NormalizeLufs.value_or(0), kDefaultRingLufs);
    // The gain stays to be set; the ring maker applies it before the limiter.
    QVERIFY(Parts(w).tbAmplifyVolume->isEnabled());
    SetGain(w, 10);
    QCOMPARE(w.Session().Options().JobOptions(0, 1).Gain, 20000);
    SetGain(w, 0);
    rig.Dialogs.AnswerFile(Q(rig.Dir.File("loud")));
    rig.Save();
    QCOMPARE(rig.ExportsShown, 1);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostats"), QStringLiteral("-i"), Q(rig.Dir.File("loud.wav")),
                  QStringLiteral("-af"), QStringLiteral("ebur128"), QStringLiteral("-f"),
                  QStringLiteral("null"), QStringLiteral("-")});
    QVERIFY(ffmpeg.waitForFinished(30000));
    const QString log = QString::fromUtf8(ffmpeg.readAllStandardError());
    const QString summary = log.section(QStringLiteral("Summary:"), 1);
    const double lufs =
        summary.section(QStringLiteral("I:"), 1).trimmed().section(' ', 0, 0).toDouble();
    QVERIFY2(std::abs(lufs - kDefaultRingLufs) < 1.0, qPrintable(summary));
}

void TPhoneRingTest::OggSizeIsMeasured_data() {
    QTest::addColumn<int>("rateEntry");     // of the Ogg list: qualities 1, 3, 5, 7, 9
    QTest::addColumn<int>("channelEntry");  // 0 mono, 1 stereo
    QTest::newRow("quality 1") << 0 << 1;
    QTest::newRow("quality 5") << 2 << 1;
    QTest::newRow("quality 9") << 4 << 1;
    QTest::newRow("quality 5 mono") << 2 << 0;
}

// An Ogg ring by quality: the size line shows the formula's figure as "about" until the
// section has been encoded, then the encoded size, within 2 % of the ring saved.
void TPhoneRingTest::OggSizeIsMeasured() {
    QFETCH(int, rateEntry);
    QFETCH(int, channelEntry);
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(OpenMusic(rig, 40));
    Parts(w).cbxFormat->setCurrentIndex(FormatEntry(TRingFormat::Ogg));
    Parts(w).cbxRingQuality->setCurrentIndex(rateEntry);
    Parts(w).cbxChannel->setCurrentIndex(channelEntry);
    SetSection(w, 3000, 33000);
    const TSizeLine guess = ReadSizeLine(w);
    QVERIFY(!guess.Measured);
    QVERIFY(guess.KB > 0);
    QVERIFY(WaitMeasured(w));
    const TSizeLine measured = ReadSizeLine(w);
    QVERIFY(measured.KB > 0);
    const double off = SavedOff(rig, measured.KB);
    QVERIFY2(off <= 0.02, qPrintable(QStringLiteral("%1 KB, %2 off").arg(measured.KB).arg(off)));
    // Another channel count is another question: "about" until it is measured too.
    Parts(w).cbxChannel->setCurrentIndex(1 - channelEntry);
    QVERIFY(!ReadSizeLine(w).Measured);
    QVERIFY(WaitMeasured(w));
    const int otherChannels = ReadSizeLine(w).KB;
    QVERIFY(otherChannels != measured.KB);
    // So is another quality.
    Parts(w).cbxRingQuality->setCurrentIndex(rateEntry == 4 ? 0 : rateEntry + 2);
    QVERIFY(!ReadSizeLine(w).Measured);
    QVERIFY(WaitMeasured(w));
    QVERIFY(ReadSizeLine(w).KB != otherChannels);
}

// The answer for a section no longer shown is dropped: the line waits for the current one.
void TPhoneRingTest::StaleOggSizeIsDropped() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(OpenMusic(rig, 40));
    Parts(w).cbxFormat->setCurrentIndex(FormatEntry(TRingFormat::Ogg));
    SetSection(w, 3000, 5000);
    // Two seconds are encoded well within this, and the answer waits in the event queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    SetSection(w, 3000, 33000);
    QCoreApplication::processEvents();
    QVERIFY2(!ReadSizeLine(w).Measured, qPrintable(Parts(w).lblRingInfo->text()));
    QVERIFY(WaitMeasured(w));
    const int kb = ReadSizeLine(w).KB;
    const double off = SavedOff(rig, kb);
    QVERIFY2(off <= 0.02, qPrintable(QStringLiteral("%1 KB, %2 off").arg(kb).arg(off)));
}

// A section over a minute is measured from pieces spread over it, scaled to its length: the
// figure stays within 2 % of the saved ring on this music too.
void TPhoneRingTest::LongOggSizeIsScaledFromPieces() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(OpenMusic(rig, 150));
    Parts(w).cbxFormat->setCurrentIndex(FormatEntry(TRingFormat::Ogg));
    SetSection(w, 10000, 130000);
    QVERIFY(WaitMeasured(w));
    const int kb = ReadSizeLine(w).KB;
    const double off = SavedOff(rig, kb);
    QVERIFY2(off <= 0.02, qPrintable(QStringLiteral("%1 KB, %2 off").arg(kb).arg(off)));
}

// Sections asked one after another: the figure shown is the last one's, whose music differs
// from the first's (a tone, then noise, which takes many more bits). No program is started,
// so this runs under ThreadSanitizer as it is.
void TPhoneRingTest::OggSizeFollowsTheLatestSection() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    TPcm pcm = MakeTone(44100, 2, 16, 44100 * 40, 0.3);
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> noise(-12000, 12000);
    for (int64_t i = int64_t{20} * 44100 * 2; i < static_cast<int64_t>(pcm.Samples.size()); ++i)
        pcm.Samples[i] = noise(random);
    const std::string song = rig.Dir.File("tone-noise.wav");
    WriteWav(song, pcm);
    QVERIFY(rig.Open(song));
    Parts(w).cbxFormat->setCurrentIndex(FormatEntry(TRingFormat::Ogg));
    SetSection(w, 2000, 12000);
    SetSection(w, 25000, 35000);
    QVERIFY(WaitMeasured(w));
    const int kb = ReadSizeLine(w).KB;
    const double off = SavedOff(rig, kb);
    QVERIFY2(off <= 0.02, qPrintable(QStringLiteral("%1 KB, %2 off").arg(kb).arg(off)));
    // The tone's figure is far smaller.
    SetSection(w, 2000, 12000);
    QVERIFY(WaitMeasured(w));
    QVERIFY2(ReadSizeLine(w).KB * 3 < kb, qPrintable(Parts(w).lblRingInfo->text()));
}

CELDOMO_QT_TEST(TPhoneRingTest);
#include "phone_ring_test.moc"
