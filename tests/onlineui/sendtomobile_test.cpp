// The send window: upload of a saved ring, a ring made first, the progress rules, failure and
// cancel, against the reference service and loopback servers.
#include <stdlib.h>

#include <QFileInfo>
#include <QTest>
#include <atomic>
#include <filesystem>

#include "app/uDialogs.h"
#include "app/ufrmSendToMobile.h"
#include "online/uHttpClient.h"
#include "online/uServiceUrls.h"
#include "online/uUpLoadThr.h"
#include "ring/uRingMaker.h"
#include "ring/uWAVEncoder.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/online/uTestServers.h"
#include "tests/onlineui/uOnlineUiTest.h"
#include "tests/qtmain/uQtTestMain.h"
#include "tests/ring/uPatternDecoder.h"

using namespace celdomo;

namespace {

const QString U(const char* Text) { return QString::fromUtf8(Text); }

std::string WriteRing(const test::TTempDir& Dir, const std::string& Name, size_t Bytes) {
    std::vector<uint8_t> data(Bytes);
    for (size_t i = 0; i < Bytes; ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
    const std::string path = Dir.File(Name);
    test::WriteAll(path, data);
    return path;
}

// A mono 8 kHz song the ring maker reads slowly: the making phase lasts long enough to watch.
std::unique_ptr<test::TPatternDecoder> SlowSong(int Seconds, int DelayMs) {
    auto d = std::make_unique<test::TPatternDecoder>(8000, 1, 16,
                                                     test::DistinctPcm16(8000LL * Seconds, 1));
    d->FReadDelayMs = DelayMs;
    return d;
}

void PointServicesAt(const std::string& Base) {
    setenv("CELDOMO_RING_SERVICE", Base.c_str(), 1);
    setenv("CELDOMO_UPLOAD_SERVICE", Base.c_str(), 1);
}

// A loopback upload host that counts the uploads it receives and answers 777.
struct TCountingHost {
    test::TLocalHttpServer Server;
    std::atomic<int> Posts{0};
    TCountingHost() {
        Server.Server.Post("/ringupload/upload.asp",
                           [this](const httplib::Request&, httplib::Response& res) {
                               ++Posts;
                               res.set_content("777", "text/plain");
                           });
        Server.Start();
    }
};

// A send whose ring is being made from a slow song of Seconds into the temporary ring, with
// an upload host that counts what arrives.
struct TMakingSend {
    TMakingSend(int Seconds, int DelayMs) {
        PointServicesAt(Host.Server.Base());
        Maker.PrepareWith(SlowSong(Seconds, DelayMs), std::make_unique<TWAVEncoder>());
        Started = Maker.Convert(Ring, 0, Seconds * 1000, 0, 0, 10000, 1);
    }
    test::TTempDir Dir;
    TCountingHost Host;
    test::TPumpedDispatcher Pump;
    test::TOrderPageRecorder Pages;
    const std::string Ring = Dir.File("$Velmora_Temp_Ring.mp3");
    TRingMaker Maker;
    bool Started = false;
};

}  // namespace

class TSendToMobileTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        unsetenv("CELDOMO_RING_SERVICE");
        unsetenv("CELDOMO_UPLOAD_SERVICE");
    }

    // A saved ring goes up at once; the bar runs from 0 to full; OK opens the order page of
    // the service's reply, which the service then shows.
    void SavedRingUploadsAndOpensItsOrderPage() {
        test::TTempDir dir;
        test::TRingServiceProcess service(dir.File("store"));
        QVERIFY(!service.Base().empty());
        PointServicesAt(service.Base());
        test::TPumpedDispatcher pump;
        test::TOrderPageRecorder pages;
        const std::string ring = WriteRing(dir, "ring.mp3", 200000);

        TfrmSendToMobile window;
        // The bar starts empty; a loopback upload can be over before the script's first look.
        QCOMPARE(window.pbSendToMobile->Position(), 0);
        std::vector<int> positions;
        bool clickedOK = false;
        test::TModalScript script([&] {
            positions.push_back(window.pbSendToMobile->Position());
            if (window.btnOK->isHidden()) return false;
            clickedOK = true;
            window.btnOK->Click();
            return true;
        });
        const bool ok = window.UploadFile("0", U("某歌曲"), QString::fromStdString(ring), "128",
                                          "195", "12", U("某歌手"));
        QVERIFY(!script.TimedOut());
        QVERIFY(clickedOK);
        QVERIFY(ok);
        QCOMPARE(window.lblInfo->text(), U("铃声上传成功！"));
        QVERIFY(!window.FFailed);
        QVERIFY(window.btnCancel->isHidden());
        QVERIFY(std::is_sorted(positions.begin(), positions.end()));
        QCOMPARE(window.pbSendToMobile->Position(), window.pbSendToMobile->Max());

        QVERIFY(!window.FRingID.isEmpty());
        QCOMPARE(window.FSongSize, QStringLiteral("200000"));
        QCOMPARE(pages.Opened.size(), 1);
        const QString expected = QString::fromStdString(service.Base()) +
                                 "/daring/order/order.aspx?rid=" + window.FRingID +
                                 "&rname=%E6%9F%90%E6%AD%8C%E6%89%8B+-+%E6%9F%90%E6%AD%8C%E6%9B%B2"
                                 "&kid=0&size=200000&aid=101";
        QCOMPARE(pages.Opened.front(), expected);

        // The service knows the ring under that identifier.
        THttpClient http;
        const THttpClient::TResult page = http.Get(pages.Opened.front().toStdString());
        QVERIFY(page.Ok);
        QVERIFY(page.Body.find("某歌手 - 某歌曲") != std::string::npos);
        QVERIFY(page.Body.find("/ring/" + window.FRingID.toStdString()) != std::string::npos);
    }

    // Upload failures of every kind end in the failure text; OK only closes the window.
    void FailedUploadsShowTheFailureText_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("told");
        QTest::newRow("unreachable host")
            << 0 << U("铃声上传失败，无法连接铃声服务器，请检查网络连接后重试！");
        QTest::newRow("error status")
            << 1 << U("铃声上传失败，铃声服务器拒绝了上传（错误500），请稍后重试！");
        QTest::newRow("ring file missing") << 2 << U("铃声上传失败，无法读取铃声文件！");
        QTest::newRow("reply of 10 MB")
            << 3 << U("铃声上传失败，铃声服务器的回复无法识别，请稍后重试！");
    }
    void FailedUploadsShowTheFailureText() {
        QFETCH(int, kind);
        QFETCH(QString, told);
        test::TTempDir dir;
        test::TLocalHttpServer server;
        server.Server.Post("/ringupload/upload.asp",
                           [&](const httplib::Request&, httplib::Response& res) {
                               if (kind == 3) {
                                   res.set_content(std::string(10u << 20, 'x'), "text/plain");
                               } else {
                                   res.status = 500;
                                   res.set_content("broken", "text/plain");
                               }
                           });
        server.Start();
        PointServicesAt(kind == 0 ? test::UnreachableBase() : server.Base());
        test::TPumpedDispatcher pump;
        test::TOrderPageRecorder pages;
        const std::string ring =
            kind == 2 ? dir.File("gone.mp3") : WriteRing(dir, "ring.mp3", 5000);

        TfrmSendToMobile window;
        TScriptedDialogs dialogs;
        window.FDialogs = &dialogs;
        test::TModalScript script([&] {
            if (window.btnOK->isHidden() || dialogs.Infos().isEmpty()) return false;
            window.btnOK->Click();
            return true;
        });
        const bool ok = window.UploadFile("0", U("某歌曲"), QString::fromStdString(ring), "128",
                                          "5", "3", U("某歌手"));
        QVERIFY(!script.TimedOut());
        QVERIFY(ok);  // OK closed it
        QCOMPARE(window.lblInfo->text(), U("铃声上传失败！"));
        QCOMPARE(dialogs.Infos(), QStringList{told});
        QVERIFY(window.FFailed);
        QVERIFY(window.btnCancel->isHidden());
        QVERIFY(pages.Opened.isEmpty());
    }

    // Without a saved ring the bar runs to half while the ring is made, then to full while
    // it is uploaded; the made ring is what arrives.
    void MadeRingFillsHalfThenUploads() {
        TMakingSend send(8, 120);
        QVERIFY(send.Started);
        TCountingHost& host = send.Host;
        test::TOrderPageRecorder& pages = send.Pages;
        TRingMaker& maker = send.Maker;
        const std::string& ring = send.Ring;

        TfrmSendToMobile window;
        struct TSample {
            bool Uploading;
            int Position;
        };
        std::vector<TSample> samples;
        test::TModalScript script([&] {
            const bool uploading = window.FUploadThr && window.FUploadThr->Started();
            samples.push_back({uploading, window.pbSendToMobile->Position()});
            if (window.btnOK->isHidden()) return false;
            window.btnOK->Click();
            return true;
        });
        const bool ok = window.MakeAndUpload("0", U("某歌曲"), &maker, QString::fromStdString(ring),
                                             "128", "47", "3", U("某歌手"));
        QVERIFY(!script.TimedOut());
        QVERIFY(ok);
        QCOMPARE(window.lblInfo->text(), U("铃声上传成功！"));
        QCOMPARE(host.Posts.load(), 1);
        QCOMPARE(pages.Opened.size(), 1);
        QVERIFY(pages.Opened.front().contains("rid=777&"));
        QVERIFY(pages.Opened.front().contains(
            QString("&size=%1&").arg(QFileInfo(QString::fromStdString(ring)).size())));

        const int max = window.pbSendToMobile->Max();
        bool sawMaking = false;
        int last = 0;
        for (const TSample& s : samples) {
            QVERIFY(s.Position >= last);
            last = s.Position;
            if (!s.Uploading) {
                QVERIFY2(s.Position <= max / 2, "above half while the ring is made");
                if (s.Position > 0) sawMaking = true;
            }
        }
        QVERIFY(sawMaking);
        QCOMPARE(window.pbSendToMobile->Position(), max);
        // The maker's events are the main window's again.
        QVERIFY(!maker.OnFinish && !maker.OnProgress && !maker.OnError);
    }

    // Cancel while the ring is made: the maker stops and deletes its file, nothing is ever
    // uploaded, the window closes with the cancel result.
    void CancelWhileMakingUploadsNothing() {
        TMakingSend send(20, 20);
        QVERIFY(send.Started);
        TCountingHost& host = send.Host;
        test::TOrderPageRecorder& pages = send.Pages;
        TRingMaker& maker = send.Maker;
        const std::string& ring = send.Ring;

        TfrmSendToMobile window;
        test::TModalScript script([&] {
            if (window.pbSendToMobile->Position() == 0) return false;
            window.btnCancel->Click();
            return true;
        });
        const bool ok = window.MakeAndUpload("0", U("某歌曲"), &maker, QString::fromStdString(ring),
                                             "128", "312", "20", U("某歌手"));
        QVERIFY(!script.TimedOut());
        QVERIFY(!ok);
        QVERIFY(!window.FUploadThr);
        QTRY_VERIFY_WITH_TIMEOUT(!std::filesystem::exists(ring), 10000);
        // Whatever the maker still reports goes nowhere near an upload.
        QTest::qWait(300);
        QCOMPARE(host.Posts.load(), 0);
        QVERIFY(pages.Opened.isEmpty());
    }

    // Cancel while the service stalls mid-upload breaks the transfer at once.
    void CancelBreaksAStalledUpload() {
        test::TTempDir dir;
        test::TSilentListener silent;
        PointServicesAt(silent.Base());
        test::TPumpedDispatcher pump;
        const std::string ring = WriteRing(dir, "ring.mp3", 100000);

        TfrmSendToMobile window;
        QElapsedTimer clock;
        test::TModalScript script([&] {
            if (!clock.isValid()) clock.start();
            if (clock.elapsed() < 300) return false;
            window.btnCancel->Click();
            return true;
        });
        QElapsedTimer total;
        total.start();
        const bool ok = window.UploadFile("0", U("某歌曲"), QString::fromStdString(ring), "128",
                                          "97", "6", U("某歌手"));
        QVERIFY(!script.TimedOut());
        QVERIFY(!ok);
        QVERIFY(!window.FUploadThr);
        // Far below the client's 30-second stall limit.
        QVERIFY(total.elapsed() < 10000);
    }
};

CELDOMO_QT_TEST(TSendToMobileTest);
#include "sendtomobile_test.moc"
