// The order page window shows the service's page for an uploaded ring in its embedded
// browser. Runs on a real display (xvfb-run); a screenshot of the window is saved.
#include <stdlib.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/ufrmMobileRing.h"
#include "online/uServiceUrls.h"
#include "online/uUpLoadThr.h"
#include "tests/app/uFitKit.h"
#include "tests/app/uLanguageTestKit.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/online/uTestServers.h"

using namespace celdomo;

namespace {

// Lets the tests compare what the loaded page holds with what the upload returned. The page runs
// the script asynchronously, so the callback stores the value and sets a flag while the caller
// waits for that flag.
QVariant RunScript(QWebEnginePage* Page, const QString& Script) {
    QVariant result;
    bool done = false;
    Page->runJavaScript(Script, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    // The wait runs the event loop in steps of 20 ms. The callback is delivered through that loop,
    // so a plain sleep would keep it from arriving.
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 10000) QTest::qWait(20);
    return result;
}

}  // namespace

class TOrderPageTest : public QObject {
    Q_OBJECT
private slots:
    void ShowsTheServicePageOfAnUploadedRing() {
        test::TTempDir dir;
        // Declared after dir and so destroyed before it, as the store folder lies inside dir.
        test::TRingServiceProcess service(dir.File("store"));
        QVERIFY(!service.Base().empty());
        // Both variables get the local process's address before the upload starts and the page
        // address is built. The last argument, 1, replaces a value the environment already holds.
        setenv("CELDOMO_RING_SERVICE", service.Base().c_str(), 1);
        setenv("CELDOMO_UPLOAD_SERVICE", service.Base().c_str(), 1);

        std::vector<uint8_t> bytes(48000);
        // The cast wraps at 256: index 36 gives 252 and index 37 gives 3.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
        const std::string ring = dir.File("ring.mp3");
        test::WriteAll(ring, bytes);
        // No window dispatcher here: the thread's events run on the thread, read after WaitFor.
        TUpLoadThr upload("0", "某歌曲", ring, "128", "3", "某歌手");
        upload.Start();
        upload.WaitFor();
        QVERIFY2(!upload.FFailed, upload.FError.c_str());
        // FReply links the upload to the page: it goes into the address here, and the page must
        // show it again as its rid text and in the play link.
        const QString url = QString::fromStdString(
            OrderPageUrl(upload.FReply, upload.FSinger, upload.FSong, upload.FSongSize));

        TfrmMobileRing window;
        QCOMPARE(window.size(), QSize(498, 419));
        QCOMPARE(window.WebBrowser1->size(), QSize(486, 384));
        // Connected before Navigate, since a load that finished before the spy existed would go
        // unrecorded.
        QSignalSpy loaded(window.WebBrowser1, &QWebEngineView::loadFinished);
        window.show();
        window.Navigate(url);
        QVERIFY(loaded.wait(30000));
        // loadFinished also comes for a failed load, then with false, so its arrival alone proves
        // nothing.
        QCOMPARE(loaded.first().first().toBool(), true);
        QCOMPARE(window.WebBrowser1->url().toEncoded(), url.toUtf8());
        QWebEnginePage* page = window.WebBrowser1->page();
        QCOMPARE(page->title(), QString::fromUtf8("铃声订购"));
        QCOMPARE(RunScript(page, "document.getElementById('rname').textContent").toString(),
                 QString::fromUtf8("某歌手 - 某歌曲"));
        QCOMPARE(RunScript(page, "document.getElementById('rid').textContent").toString(),
                 QString::fromStdString(upload.FReply));
        QCOMPARE(RunScript(page, "document.getElementById('play').getAttribute('href')").toString(),
                 QString::fromStdString("/ring/" + upload.FReply));

        // Let the page reach the screen, then keep a picture of the window.
        QImage shot;
        // A finished load does not mean a painted page, so the window is grabbed up to 100 times,
        // 100 ms apart. Every second pixel in both directions is tested, and more than 200 that
        // are not white end the wait.
        for (int i = 0; i < 100; ++i) {
            QTest::qWait(100);
            shot = window.grab().toImage();
            const QImage area = shot.copy(window.pnlBrowser->geometry());
            int coloured = 0;
            for (int y = 0; y < area.height(); y += 2)
                for (int x = 0; x < area.width(); x += 2)
                    if (area.pixelColor(x, y) != QColor(Qt::white)) ++coloured;
            if (coloured > 200) break;
        }
        // The picture is kept only when the variable names a file.
        const QByteArray path = qgetenv("CELDOMO_SCREENSHOT");
        if (!path.isEmpty()) QVERIFY(shot.save(QString::fromLocal8Bit(path)));

        // The close button ends the modal window.
        window.btnClose->Click();
        QVERIFY(!window.isVisible());

        // Esc closes it too, also while the page holds the focus.
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.WebBrowser1->setFocus(Qt::OtherFocusReason);
        // The key goes to the widget that really has the focus, which may be a child of the web
        // view. With none focused, the window itself gets it.
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused != nullptr ? focused : &window, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 5000);
    }

    // The window's title and close button fit in both languages.
    void TextsFit_data() {
        // Qt Test runs TextsFit once for each row added here.
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void TextsFit() {
        QFETCH(QString, language);
        // Created before the window, so the language is in place when the window builds its texts.
        test::TLanguageRig installed(language);
        QVERIFY(installed.Loaded);
        TfrmMobileRing window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QStringList faults = test::Unfit(window);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    }
};

int main(int argc, char** argv) {
    // Comes before QApplication is constructed, because Qt WebEngine needs some of its setup, such
    // as shared OpenGL contexts, by then.
    PrepareWebEngine();
    QApplication app(argc, argv);
    TOrderPageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "orderpage_test.moc"
