// The recommended-ring frame: loading from the service, the drawing of the entries, hover,
// the order page of a click, and every way a load can fail.
#include <stdlib.h>

#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <memory>

#include "app/ufmRing.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/online/uTestServers.h"
#include "tests/onlineui/uOnlineUiTest.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;

namespace {

const QString U(const char* Text) { return QString::fromUtf8(Text); }

// A list service answering Body (or redirecting to itself forever when Loop).
struct TListService {
    test::TLocalHttpServer Server;
    explicit TListService(std::string Body, bool Loop = false) {
        Server.Server.Get("/DaRingService/Search.aspx",
                          [Body, Loop](const httplib::Request&, httplib::Response& res) {
                              if (Loop) {
                                  res.set_redirect("/DaRingService/Search.aspx?sid=1");
                              } else {
                                  res.set_content(Body, "text/plain; charset=utf-8");
                              }
                          });
        Server.Start();
    }
    std::string Url() const { return Server.Base() + "/DaRingService/Search.aspx?sid=1"; }
};

// The side panel with the frame in it, as the main window has them.
struct TPanel {
    test::TPumpedDispatcher Pump;
    std::unique_ptr<QLabel> Panel = std::make_unique<QLabel>();
    TfmRing* Frame;
    TPanel() {
        Panel->resize(236, 200);
        Panel->setText(U("推荐铃声列表获取中..."));
        Panel->show();
        Frame = new TfmRing(Panel.get());
        Frame->FRetryWaitMs = 1;
    }
    // Until the frame shows or the panel tells of a failure.
    bool Settled() const {
        return Frame->isVisible() || Panel->text() == U("推荐铃声列表获取失败！");
    }
    QImage Picture() const { return Frame->lbRing->grab().toImage(); }
};

bool HasRed(const QImage& Image, const QRect& Area) {
    for (int y = Area.top(); y <= Area.bottom(); ++y)
        for (int x = Area.left(); x <= Area.right(); ++x) {
            const QColor c = Image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 80 && c.blue() < 80) return true;
        }
    return false;
}

void MoveOver(QWidget* Widget, QPoint Point) {
    QMouseEvent move(QEvent::MouseMove, Point, Widget->mapToGlobal(Point), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(Widget, &move);
}

}  // namespace

class TRingFrameTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { unsetenv("CELDOMO_RING_SERVICE"); }

    // A sample line drawn with its red "new", the rows in their colours, the entry
    // under the pointer highlighted, a click opening its matchOrder page.
    void ShowsTheListAndOpensTheEntryClicked() {
        TListService service(
            "123;某歌曲;某歌手;5;300000;1\r\n"
            "a;b;c;d;e\n"                        // five fields: skipped
            "77;晨光;北岸乐队;5;4096;0;x;y\n");  // eight fields: six used
        setenv("CELDOMO_RING_SERVICE", service.Server.Base().c_str(), 1);
        TPanel panel;
        test::TOrderPageRecorder pages;
        panel.Frame->LoadList(service.Url());
        QTRY_VERIFY_WITH_TIMEOUT(panel.Settled(), 20000);
        QVERIFY(panel.Frame->isVisible());
        QCOMPARE(panel.Frame->geometry(), panel.Panel->contentsRect());

        TLumSkinListBox* list = panel.Frame->lbRing;
        QCOMPARE(list->Count(), 2);
        QCOMPARE(list->Caption(0), U("某歌曲 - 某歌手"));
        QCOMPARE(list->Caption(1), U("晨光 - 北岸乐队"));
        QCOMPARE(panel.Frame->Item(1).Size, 4096);

        const int rowH = list->ItemHeight();
        const QFontMetrics metrics(list->font());
        const int textX = 2 + panel.Frame->il.width() + 4;
        QImage shot = panel.Picture();
        const int right = shot.width() - 3;
        QCOMPARE(shot.pixelColor(right, rowH / 2), QColor("#FFFFFF"));
        QCOMPARE(shot.pixelColor(right, rowH + rowH / 2), QColor("#F2F7FE"));
        // "new" after the first caption only, 4 pixels past its end.
        const int newX = textX + metrics.horizontalAdvance(list->Caption(0)) + 4;
        QVERIFY(!HasRed(shot, QRect(0, 0, newX, rowH)));
        QVERIFY(HasRed(shot, QRect(newX, 0, 40, rowH)));
        QVERIFY(!HasRed(shot, QRect(0, rowH, shot.width(), rowH)));
        // The icon at x = 2 through the colour key: drawn, never its magenta.
        bool iconDrawn = false;
        for (int y = 0; y < rowH; ++y)
            for (int x = 2; x < textX - 4; ++x) {
                const QColor c = shot.pixelColor(x, y);
                QVERIFY(c != QColor(255, 0, 255));
                if (c != QColor("#FFFFFF")) iconDrawn = true;
            }
        QVERIFY(iconDrawn);

        // Hover over the second row: only it is marked, drawn in the selected gradient.
        MoveOver(list, QPoint(100, rowH + 5));
        QVERIFY(list->Selected(1));
        QVERIFY(!list->Selected(0));
        shot = panel.Picture();
        const QColor top = shot.pixelColor(right, rowH);
        const QColor bottom = shot.pixelColor(right, 2 * rowH - 1);
        QVERIFY2(qAbs(top.red() - 0x94) < 12 && qAbs(top.blue() - 0xF1) < 12, "gradient top");
        QVERIFY2(qAbs(bottom.red() - 0x1B) < 12 && qAbs(bottom.blue() - 0xF5) < 12,
                 "gradient bottom");
        QCOMPARE(shot.pixelColor(right, rowH / 2), QColor("#FFFFFF"));
        MoveOver(list, QPoint(100, 5));
        QVERIFY(list->Selected(0));
        QVERIFY(!list->Selected(1));
        // The pointer leaves the list: no row stays highlighted.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(list, &leave);
        QVERIFY(!list->Selected(0));
        QVERIFY(!list->Selected(1));
        MoveOver(list, QPoint(100, 5));
        QVERIFY(list->Selected(0));

        QTest::mouseClick(list, Qt::LeftButton, Qt::NoModifier, QPoint(60, rowH / 2));
        QCOMPARE(pages.Opened.size(), 1);
        QCOMPARE(pages.Opened.front(),
                 QString::fromStdString(service.Server.Base()) +
                     "/daring/order/matchOrder.aspx?rid=123"
                     "&rname=%E6%9F%90%E6%AD%8C%E6%89%8B+-+%E6%9F%90%E6%AD%8C%E6%9B%B2"
                     "&kid=0&size=300000&aid=106");
    }

    // Replies that show a list, however odd, and those that end in the failure text.
    void RepliesAndFailures_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("entries");  // -1: the failure text after eleven attempts
        QTest::newRow("empty body") << 0 << 0;
        QTest::newRow("lines of 100 000 characters") << 1 << 1;
        QTest::newRow("invalid UTF-8") << 2 << 1;
        QTest::newRow("10 MB of garbage") << 3 << -1;
        QTest::newRow("redirect loop") << 4 << -1;
        QTest::newRow("unreachable") << 5 << -1;
    }
    void RepliesAndFailures() {
        QFETCH(int, kind);
        QFETCH(int, entries);
        std::string body;
        if (kind == 1)
            body = std::string(100000, 'z') + "\n" + std::string(100000, 'k') + ";s;t;5;1;0\n";
        if (kind == 2) body = "5;\xff\xfe\xc3;\x80\x80;5;10;1\n";
        if (kind == 3) {
            body.resize(10u << 20);
            for (size_t i = 0; i < body.size(); ++i)
                body[i] = static_cast<char>(i * 2654435761u >> 13);
        }
        TListService service(body, kind == 4);
        TPanel panel;
        panel.Frame->LoadList(kind == 5
                                  ? test::UnreachableBase() + "/DaRingService/Search.aspx?sid=1"
                                  : service.Url());
        QTRY_VERIFY_WITH_TIMEOUT(panel.Settled(), 60000);
        if (entries < 0) {
            QCOMPARE(panel.Panel->text(), U("推荐铃声列表获取失败！"));
            QVERIFY(!panel.Frame->isVisible());
            QCOMPARE(panel.Frame->LoaderAttempts(), 11);
            return;
        }
        QVERIFY(panel.Frame->isVisible());
        QCOMPARE(panel.Frame->lbRing->Count(), entries);
        QCOMPARE(panel.Frame->LoaderAttempts(), 1);
        panel.Picture();  // draws without trouble
        if (kind == 2) QVERIFY(panel.Frame->lbRing->Caption(0).contains(QChar(0xFFFD)));
    }

    // The reference service's own list (its seeded rings) reaches the panel.
    void LoadsTheReferenceServiceList() {
        test::TTempDir dir;
        test::TRingServiceProcess service(dir.File("store"));
        QVERIFY(!service.Base().empty());
        TPanel panel;
        panel.Frame->LoadList(service.Base() + "/DaRingService/Search.aspx?sid=1");
        QTRY_VERIFY_WITH_TIMEOUT(panel.Settled(), 20000);
        QVERIFY(panel.Frame->isVisible());
        QVERIFY(panel.Frame->lbRing->Count() >= 3);
    }

    // A frame destroyed while its loader waits on a stalled service goes at once.
    void DestroyingTheFrameStopsAStalledLoad() {
        test::TSilentListener silent;
        TPanel panel;
        panel.Frame->LoadList(silent.Base() + "/DaRingService/Search.aspx?sid=1");
        QTest::qWait(200);
        QElapsedTimer clock;
        clock.start();
        delete panel.Frame;
        QVERIFY(clock.elapsed() < 5000);
    }
};

CELDOMO_QT_TEST(TRingFrameTest);
#include "ringframe_test.moc"
