// The send button of the real main window: nothing open, the size question, the temporary ring
// made and uploaded to the reference service, a saved ring sent as it is, cancel while the
// ring is made, an unreachable host; the recommended list in pnlHot and the help link.
#include <stdlib.h>

#include <QDesktopServices>
#include <QFileInfo>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "app/scripted/uWindowSeam.h"
#include "app/uOnlineWindows.h"
#include "app/ufmRing.h"
#include "app/ufrmSendToMobile.h"
#include "decoders/uSongName.h"
#include "online/uHttpClient.h"
#include "online/uRingSearchResult.h"
#include "online/uServiceUrls.h"
#include "tests/app/uAppTestKit.h"
#include "tests/online/uTestServers.h"
#include "tests/onlineui/uOnlineUiTest.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

QString U(const char* Text) { return QString::fromUtf8(Text); }
QString Q(const std::string& Text) { return QString::fromStdString(Text); }

// The real window with its online parts plugged in, as the program makes it.
struct TOnlineAppRig : TAppRig {
    TOnlineAppRig() {
        Configure = [](TMainWindowSettings& Settings) { InstallOnlineWindows(Settings); };
    }
};

void PointServicesAt(const std::string& Base) {
    setenv("CELDOMO_RING_SERVICE", Base.c_str(), 1);
    setenv("CELDOMO_UPLOAD_SERVICE", Base.c_str(), 1);
}

TfrmSendToMobile* SendWindow() {
    return qobject_cast<TfrmSendToMobile*>(QApplication::activeModalWidget());
}

// Presses OK once the send window shows its result.
bool OkWhenDone() {
    TfrmSendToMobile* w = SendWindow();
    if (w == nullptr || w->btnOK->isHidden()) return false;
    w->btnOK->Click();
    return true;
}

// An upload host that counts uploads, and a list service with one sample line.
struct TCountingService {
    TLocalHttpServer Server;
    std::atomic<int> Posts{0};
    std::mutex Lock;
    std::string RingName, RingType, RingHead;  // of the last upload's file
    TCountingService() {
        Server.Server.Post("/ringupload/upload.asp",
                           [this](const httplib::Request& req, httplib::Response& res) {
                               ++Posts;
                               const auto ring = req.get_file_value("img");
                               {
                                   std::lock_guard<std::mutex> hold(Lock);
                                   RingName = ring.filename;
                                   RingType = ring.content_type;
                                   RingHead = ring.content.substr(0, 4);
                               }
                               res.set_content("555", "text/plain");
                           });
        Server.Server.Get("/DaRingService/Search.aspx",
                          [](const httplib::Request&, httplib::Response& res) {
                              res.set_content("123;某歌曲;某歌手;5;300000;1\n", "text/plain");
                          });
        Server.Start();
    }
};

// Records what the system's web browser was asked to open.
class TBrowserRecorder : public QObject {
    Q_OBJECT
public:
    TBrowserRecorder() { QDesktopServices::setUrlHandler("http", this, "Open"); }
    ~TBrowserRecorder() override { QDesktopServices::unsetUrlHandler("http"); }
    QList<QUrl> Opened;
public slots:
    void Open(const QUrl& Url) { Opened.push_back(Url); }
};

// The main window with a song open, sending to the reference service.
struct TServiceRig {
    TTempDir Store;
    TRingServiceProcess Service{Store.File("store")};
    TOrderPageRecorder Pages;
    TOnlineAppRig Rig;
    bool Ready(const std::string& SongName, double Seconds) {
        if (Service.Base().empty()) return false;
        PointServicesAt(Service.Base());
        Rig.Start();
        return Rig.Open(MakeSong(Rig.Dir, SongName, Seconds));
    }
};

}  // namespace

class TSendToPhoneTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        unsetenv("CELDOMO_RING_SERVICE");
        unsetenv("CELDOMO_UPLOAD_SERVICE");
    }

    void NothingOpenShowsTheMessageOnly() {
        TCountingService service;
        PointServicesAt(service.Server.Base());
        TOnlineAppRig rig;
        TfrmMain& w = rig.Start();
        btnSendToPhoneClick(w);
        QCOMPARE(rig.Dialogs.Infos(), QStringList{U("没有打开文件或者音频文件不能被识别！")});
        QVERIFY(w.LastRing().isEmpty());
        QCOMPARE(service.Posts.load(), 0);
    }

    // Without a saved ring a hidden temporary ring is made and uploaded: the service stores
    // the fields SplitSongName gives and OK opens the order page of its reply. A second send
    // uploads the same ring without making it again.
    void TemporaryRingIsMadeUploadedAndReused() {
        TServiceRig r;
        QVERIFY(r.Ready("周杰伦 - 晴天.wav", 4));
        TOrderPageRecorder& pages = r.Pages;
        TAppRig& rig = r.Rig;
        TfrmMain& w = *rig.Window;
        std::string singer, song;
        SplitSongName("周杰伦 - 晴天.wav", singer, song);
        QCOMPARE(Q(singer), U("周杰伦"));
        QCOMPARE(Q(song), U("晴天"));

        {
            TModalScript script(OkWhenDone);
            w.Actions->Trigger(QStringLiteral("send"));
            QVERIFY(!script.TimedOut());
        }
        const QString temp = w.Saving->TempRingFile();
        QCOMPARE(QFileInfo(temp).fileName(), QStringLiteral("$Velmora_Temp_Ring.mp3"));
        QCOMPARE(w.LastRing(), temp);
        QVERIFY(QFileInfo::exists(temp));
        const auto hidden = ReadAll((QFileInfo(temp).absolutePath() + "/.hidden").toStdString());
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(hidden.data()),
                            static_cast<qsizetype>(hidden.size())),
                 QByteArray("$Velmora_Temp_Ring.mp3\n"));

        THttpClient http;
        const auto list = ParseRingList(http.Get(HotListUrl()).Body);
        QVERIFY(!list.empty());
        const TRingSearchResultItem& stored = list.front();  // newest first
        QCOMPARE(Q(stored.Song), U("晴天"));
        QCOMPARE(Q(stored.Singer), U("周杰伦"));
        QCOMPARE(stored.Size, static_cast<int32_t>(QFileInfo(temp).size()));
        QCOMPARE(pages.Opened.size(), 1);
        QCOMPARE(pages.Opened.front(),
                 Q(OrderPageUrl(stored.RingID, "周杰伦", "晴天", std::to_string(stored.Size))));

        // Again: the saved ring goes up as it is (the bar runs from 0 to full).
        const auto made = std::filesystem::last_write_time(temp.toStdString());
        std::vector<int> positions;
        {
            TModalScript script([&] {
                if (TfrmSendToMobile* s = SendWindow())
                    positions.push_back(s->pbSendToMobile->Position());
                return OkWhenDone();
            });
            w.Actions->Trigger(QStringLiteral("send"));
            QVERIFY(!script.TimedOut());
        }
        QCOMPARE(std::filesystem::last_write_time(temp.toStdString()), made);
        QVERIFY(std::is_sorted(positions.begin(), positions.end()));
        QCOMPARE(pages.Opened.size(), 2);
        const auto again = ParseRingList(http.Get(HotListUrl()).Body);
        QVERIFY(again.size() == list.size() + 1);
        // The temporary ring goes with the window, the hiding entry stays.
        rig.Window.reset();
        QVERIFY(!QFileInfo::exists(temp));
    }

    // The example name of the order page: the fields are SplitSongName's (歌曲 is a noise word, so
    // the whole name is the song) and rname names the ring as "某歌手 - 某歌曲".
    // A ring of another format goes up under its own extension and type, never as an MP3.
    void TemporaryRingIsNamedForItsFormat() {
        TOrderPageRecorder pages;
        TCountingService service;
        PointServicesAt(service.Server.Base());
        TOnlineAppRig rig;
        TfrmMain& w = rig.Start();
        QVERIFY(rig.Open(MakeSong(rig.Dir, "歌.wav", 4)));
        Parts(w).cbxFormat->setCurrentIndex(Parts(w).cbxFormat->findText(QStringLiteral("Ogg")));
        QCOMPARE(w.Session().Options().Format, TRingFormat::Ogg);
        {
            TModalScript script(OkWhenDone);
            w.Actions->Trigger(QStringLiteral("send"));
            QVERIFY(!script.TimedOut());
        }
        QCOMPARE(service.Posts.load(), 1);
        QCOMPARE(QFileInfo(w.Saving->TempRingFile()).fileName(),
                 QStringLiteral("$Velmora_Temp_Ring.ogg"));
        std::lock_guard<std::mutex> hold(service.Lock);
        QCOMPARE(QString::fromStdString(service.RingName),
                 QStringLiteral("$Velmora_Temp_Ring.ogg"));
        QCOMPARE(QString::fromStdString(service.RingType), QStringLiteral("audio/ogg"));
        QCOMPARE(QString::fromStdString(service.RingHead), QStringLiteral("OggS"));
    }

    void ExampleNameGoesUpAsSplit() {
        TServiceRig r;
        QVERIFY(r.Ready("某歌手 - 某歌曲.wav", 2));
        TOrderPageRecorder& pages = r.Pages;
        TAppRig& rig = r.Rig;
        TfrmMain& w = *rig.Window;
        std::string singer, song;
        SplitSongName("某歌手 - 某歌曲.wav", singer, song);
        TModalScript script(OkWhenDone);
        w.Actions->Trigger(QStringLiteral("send"));
        QVERIFY(!script.TimedOut());
        THttpClient http;
        const auto list = ParseRingList(http.Get(HotListUrl()).Body);
        QVERIFY(!list.empty());
        QCOMPARE(list.front().Song, song);
        QCOMPARE(list.front().Singer, singer);
        QCOMPARE(pages.Opened.size(), 1);
        QVERIFY(pages.Opened.front().contains(
            "&rname=%E6%9F%90%E6%AD%8C%E6%89%8B+-+%E6%9F%90%E6%AD%8C%E6%9B%B2&kid=0&"));
        QVERIFY(pages.Opened.front().contains("&aid=101"));
    }

    // A section that cannot be saved is not sent either: its button is off with the save
    // button, and the send itself refuses it.
    void UnsaveableSectionIsNotSent() {
        TCountingService service;
        PointServicesAt(service.Server.Base());
        TOnlineAppRig rig;
        TfrmMain& w = rig.Start();
        QVERIFY(rig.Open(MakeSong(rig.Dir, "song.wav", 100, 8000, 1)));
        Parts(w).btnCutStartMinUp->Click();  // 1:00
        Parts(w).btnCutEndMinDown->Click();  // 0:40, before the start
        QCOMPARE(w.Session().StartMs(), -1);
        QVERIFY(!Parts(w).btnSaveRing->isEnabled());
        QVERIFY(!Parts(w).btnSendToPhone->isEnabled());
        btnSendToPhoneClick(w);
        QCOMPARE(rig.Dialogs.Infos(),
                 QStringList{U("截取段错误，请在播放的过程中重新标记结束点。")});
        QTest::qWait(200);
        QCOMPARE(service.Posts.load(), 0);
        QVERIFY(!QFileInfo::exists(w.Saving->TempRingFile()));
    }

    // A saved ring above 1 MB asks first; No leaves everything as it was.
    void BigRingAsksAndNoStops() {
        TCountingService service;
        PointServicesAt(service.Server.Base());
        TOnlineAppRig rig;
        TfrmMain& w = rig.Start();
        QVERIFY(rig.Open(MakeSong(rig.Dir, "song.wav", 2)));
        const std::string ring = rig.Dir.File("big.mp3");
        WriteAll(ring, std::vector<uint8_t>(1536 * 1024, 0x55));
        w.Session().SetLastRing(ring);
        rig.Dialogs.AnswerQuestion(false);
        btnSendToPhoneClick(w);
        QCOMPARE(rig.Dialogs.Questions().size(), 1);
        QCOMPARE(
            rig.Dialogs.Questions().front(),
            U("你保存的铃声超过了1.0M，因为移动流量的限制，\r\n下载成功率很低，建议文件大小不超"
              "过1.0M。\r\n\r\n确定是否继续保存？"));
        QCOMPARE(w.LastRing(), Q(ring));
        QCOMPARE(service.Posts.load(), 0);
        QVERIFY(!QFileInfo::exists(w.Saving->TempRingFile()));

        // Yes sends it.
        rig.Dialogs.AnswerQuestion(true);
        TOrderPageRecorder pages;
        TModalScript script(OkWhenDone);
        btnSendToPhoneClick(w);
        QVERIFY(!script.TimedOut());
        QCOMPARE(service.Posts.load(), 1);
        QCOMPARE(pages.Opened.size(), 1);
        QVERIFY(pages.Opened.front().contains("rid=555&"));
        QVERIFY(pages.Opened.front().contains(QString("&size=%1&").arg(1536 * 1024)));
    }

    // Cancel while the temporary ring is made: the maker stops, its file goes, nothing is
    // uploaded, and the next send makes the ring anew.
    void CancelWhileTheTemporaryRingIsMade() {
        TCountingService service;
        PointServicesAt(service.Server.Base());
        TOrderPageRecorder pages;
        TOnlineAppRig rig;
        TfrmMain& w = rig.Start();
        QVERIFY(rig.Open(MakeSong(rig.Dir, "long.wav", 120)));
        TModalScript script([] {
            TfrmSendToMobile* s = SendWindow();
            if (s == nullptr || s->pbSendToMobile->Position() == 0) return false;
            s->btnCancel->Click();
            return true;
        });
        w.Actions->Trigger(QStringLiteral("send"));
        QVERIFY(!script.TimedOut());
        QVERIFY(w.LastRing().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(w.Saving->TempRingFile()), 10000);
        QTest::qWait(300);
        QCOMPARE(service.Posts.load(), 0);
        QVERIFY(pages.Opened.isEmpty());
    }

    void UnreachableHostFailsWithoutOrderPage() {
        PointServicesAt(UnreachableBase());
        TOrderPageRecorder pages;
        TOnlineAppRig rig;
        TfrmMain& w = rig.Start();
        QVERIFY(rig.Open(MakeSong(rig.Dir, "song.wav", 2)));
        QString text;
        TModalScript script([&] {
            TfrmSendToMobile* s = SendWindow();
            if (s == nullptr || s->btnOK->isHidden()) return false;
            text = s->lblInfo->text();
            s->btnOK->Click();
            return true;
        });
        w.Actions->Trigger(QStringLiteral("send"));
        QVERIFY(!script.TimedOut());
        QCOMPARE(text, U("铃声上传失败！"));
        QCOMPARE(rig.Dialogs.Infos(),
                 QStringList{U("铃声上传失败，无法连接铃声服务器，请检查网络连接后重试！")});
        QVERIFY(pages.Opened.isEmpty());
        QVERIFY(QFileInfo::exists(w.LastRing()));  // the made ring stays for the next try
    }

    // The main window's side panel gets the list; the help link's look and its portal.
    void RecommendedListAndHelpLink() {
        TCountingService service;
        PointServicesAt(service.Server.Base());
        setenv("CELDOMO_PORTAL_URL", "portal.example/ring", 1);
        TBrowserRecorder browser;
        TOnlineAppRig rig;
        TfrmMain& w = rig.Start();
        auto* frame = qobject_cast<TfmRing*>(w.FRingFrame);
        QVERIFY(frame != nullptr);
        QCOMPARE(frame->parentWidget(), Parts(w).pnlHot);
        QTRY_VERIFY_WITH_TIMEOUT(frame->isVisibleTo(Parts(w).pnlHot), 10000);
        QCOMPARE(frame->lbRing->Count(), 1);
        QCOMPARE(frame->lbRing->Caption(0), U("某歌曲 - 某歌手"));

        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(Parts(w).lblHelp, &enter);
        QCOMPARE(Parts(w).lblHelp->palette().color(QPalette::WindowText), QColor("#009900"));
        QVERIFY(Parts(w).lblHelp->font().underline());
        QCOMPARE(Parts(w).lblHelp->cursor().shape(), Qt::PointingHandCursor);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(Parts(w).lblHelp, &leave);
        QCOMPARE(Parts(w).lblHelp->palette().color(QPalette::WindowText), QColor("#4C618F"));
        QVERIFY(!Parts(w).lblHelp->font().underline());
        QTest::mouseClick(Parts(w).lblHelp, Qt::LeftButton);
        unsetenv("CELDOMO_PORTAL_URL");
        QCOMPARE(browser.Opened.size(), 1);
        QCOMPARE(browser.Opened.front(), QUrl("http://portal.example/ring"));
        QVERIFY(rig.Dialogs.Infos().isEmpty());
    }

    // No web browser to open the help link with: the user is told.
    void HelpLinkWithoutABrowser() {
        TCountingService service;
        PointServicesAt(service.Server.Base());
        setenv("CELDOMO_PORTAL_URL", "portal.example/ring", 1);
        TOnlineAppRig rig;
        TfrmMain& w = rig.Start();
        QTest::mouseClick(Parts(w).lblHelp, Qt::LeftButton);  // the test platform has no browser
        unsetenv("CELDOMO_PORTAL_URL");
        QCOMPARE(rig.Dialogs.Infos(),
                 QStringList{U("无法打开网页http://portal.example/ring，请检查系统中是否安装了网页"
                               "浏览器！")});
    }

    // Closing the program while the list service stalls does not wait for it.
    void MainWindowGoesWhileTheListStalls() {
        TSilentListener silent;
        PointServicesAt(silent.Base());
        TOnlineAppRig rig;
        rig.Start();
        QTest::qWait(200);
        QElapsedTimer clock;
        clock.start();
        rig.Window.reset();
        QVERIFY(clock.elapsed() < 5000);
    }
};

CELDOMO_QT_TEST(TSendToPhoneTest);
#include "sendtophone_test.moc"
