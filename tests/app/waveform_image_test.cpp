// The section bar's waveform as the user sees it: real music made loud and flat as a mastered
// song is, scanned as the window scans it and painted into an image the size of the window's
// bar. The picture must tell loud from louder, and a quiet passage from silence.
#include <QImage>
#include <QPainter>
#include <QTest>
#include <algorithm>
#include <vector>

#include "decoders/uWaveformScan.h"
#include "skin/uSectionTrackBar.h"
#include "skin/uWaveScale.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

const char* const kMusic = "/usr/share/games/frozen-bubble/snd/frozen-mainzik-1p.ogg";
const QRgb kBack = qRgb(255, 255, 255);
const QColor kPeak(0x1B, 0x9C, 0xF5);

// 30 s of the music compressed and limited to about -6 LUFS (the loudness of a loud master),
// the same 30 s 24 dB down, then 10 s of silence.
bool MakeLoudSong(const std::string& File) {
    if (!HaveProgram("ffmpeg")) return false;
    return RunProgram(
               {"ffmpeg", "-v", "error", "-y", "-i", kMusic, "-filter_complex",
                "[0:a]atrim=0:30,asetpts=PTS-STARTPTS,"
                "acompressor=threshold=-24dB:ratio=6:attack=2:release=40:makeup=6,volume=8dB,"
                "alimiter=limit=0.89:attack=1:release=20:level=false,asplit=2[a][b];"
                "[b]volume=-24dB[q];anullsrc=r=44100:cl=stereo,atrim=0:10[s];"
                "[a][q][s]concat=n=3:v=0:a=1",
                "-ar", "44100", "-ac", "2", File}) == 0;
}

// Painted rows of column X, and those in the RMS shade.
struct TColumn {
    int Painted = 0;
    int Rms = 0;
};

TColumn ColumnAt(const QImage& Image, int X, QRgb RmsColor) {
    TColumn c;
    for (int y = 0; y < Image.height(); ++y) {
        const QRgb p = Image.pixel(X, y) | 0xFF000000u;
        if (p != kBack) ++c.Painted;
        if (p == RmsColor) ++c.Rms;
    }
    return c;
}

int Median(std::vector<int> Values) {
    std::sort(Values.begin(), Values.end());
    return Values.empty() ? 0 : Values[Values.size() / 2];
}

}  // namespace

class TWaveformImageTest : public QObject {
    Q_OBJECT
private slots:
    void LoudSongIsNoSolidBarAndQuietIsNotSilence() {
        TTempDir dir;
        const std::string song = dir.File("loud.wav");
        if (!MakeLoudSong(song)) QSKIP("ffmpeg or frozen-bubble-data missing");
        std::string error;
        const std::vector<TPeak> peaks =
            TWaveformScan::ExactPeaks(song, TWaveformScan::kOverviewSlices, error);
        QVERIFY2(error.empty(), error.c_str());
        std::vector<float> mins, maxs, rms;
        for (const TPeak& p : peaks) {
            mins.push_back(p.Min);
            maxs.push_back(p.Max);
            rms.push_back(p.Rms);
        }
        // The loud part is a mastered song's flat block: on a linear scale nearly every slice
        // reaches past half the band.
        const size_t loudSlices = peaks.size() * 30 / 70;
        int overHalf = 0;
        for (size_t i = 0; i < loudSlices; ++i) overHalf += std::max(-mins[i], maxs[i]) > 0.5f;
        QVERIFY2(overHalf > static_cast<int>(loudSlices * 9 / 10), "the fixture is not loud");

        // The window's bar: 660 wide and 66 tall, no selection, no sliders in the way.
        TSectionTrackBar bar;
        bar.resize(660, 66);
        bar.SetWaveColors(kPeak, kPeak, Qt::black);
        bar.SetMax(70000);
        bar.SetSelStart(0);
        bar.SetSelEnd(0);
        bar.SetPeaks(mins, maxs, rms);
        QImage image(bar.size(), QImage::Format_RGB32);
        image.fill(kBack);
        {
            QPainter p(&image);
            bar.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
        }
        const QRgb rmsColor = TSectionTrackBar::RmsColor(kPeak).rgb();
        // Positions are milliseconds over the columns (the track is the bar's width without
        // a slider, which the bar has none of here).
        auto columnsOf = [&](int FromMs, int ToMs) {
            std::vector<TColumn> out;
            for (int x = 0; x < image.width(); ++x) {
                const int ms = static_cast<int>(int64_t{x} * 70000 / image.width());
                if (ms >= FromMs + 500 && ms < ToMs - 500)
                    out.push_back(ColumnAt(image, x, rmsColor));
            }
            return out;
        };
        const std::vector<TColumn> loud = columnsOf(0, 30000);
        const std::vector<TColumn> quiet = columnsOf(30000, 60000);
        const std::vector<TColumn> silent = columnsOf(60000, 70000);
        QVERIFY(!loud.empty() && !quiet.empty() && !silent.empty());

        // Loud: the RMS inside the peaks, and its height changes with the music: a clear share
        // of the columns stand 2 rows or more off the middle height.
        std::vector<int> loudRms;
        for (const TColumn& c : loud) loudRms.push_back(c.Rms);
        const int middle = Median(loudRms);
        QVERIFY2(middle > 0, "no RMS drawn");
        int off = 0;
        for (const TColumn& c : loud) {
            off += std::abs(c.Rms - middle) >= 2;
            QVERIFY(c.Rms < c.Painted);  // the peaks show around the RMS
        }
        QVERIFY2(off * 4 >= static_cast<int>(loud.size()),
                 qPrintable(QStringLiteral("%1 of %2 columns differ").arg(off).arg(loud.size())));

        // Quiet at -24 dB: about a third of the band, far taller than silence's dot.
        std::vector<int> quietHeights, silentHeights;
        for (const TColumn& c : quiet) quietHeights.push_back(c.Painted);
        for (const TColumn& c : silent) silentHeights.push_back(c.Painted);
        QVERIFY2(Median(quietHeights) >= image.height() / 4,
                 qPrintable(QString::number(Median(quietHeights))));
        QVERIFY(Median(silentHeights) <= 1);
    }

    // The scale itself: the song's loudest peak on top, 12 dB under it half way, 24 dB under it
    // a third, the floor and silence at nothing, a silent song all nothing.
    void ScaleFollowsTheSongsTop() {
        TWaveScale scale;
        scale.Fit({-0.5f, 1.0f}, {0.25f, -1.0f});  // the second slice is not known yet
        QCOMPARE(scale.Level(0.5), 1.0);
        QVERIFY(std::abs(scale.Level(0.5 * 0.2511886) - 0.5) < 1e-6);      // -12 dB
        QVERIFY(std::abs(scale.Level(0.5 * 0.0630957) - 1.0 / 3) < 1e-6);  // -24 dB
        QCOMPARE(scale.Level(0.5 * 0.00398), 0.0);                         // -48 dB
        QCOMPARE(scale.Level(0.0), 0.0);
        QCOMPARE(scale.Level(-0.5), 1.0);
        scale.Fit({0.0f}, {0.0f});
        QCOMPARE(scale.Level(0.1), 0.0);
    }
};

CELDOMO_QT_TEST(TWaveformImageTest);
#include "waveform_image_test.moc"
