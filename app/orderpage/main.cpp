// celdomo-orderpage URL: the order page window of the ringtone maker, in a process of its own
// so that the browser engine stays out of the main program.
// CELDOMO_ORDERPAGE_SHOT=FILE (for tests): once the page has loaded, the window is
// photographed into FILE and closed.
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWebEngineView>
#include <cstdio>

#include "app/ufrmMobileRing.h"
#include "translations/uLanguage.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: celdomo-orderpage URL\n");
        return 2;
    }
    celdomo::PrepareWebEngine();
    QApplication app(argc, argv);
    celdomo::InstallLanguage(app, celdomo::ChooseLanguage());
    QIcon icon;
    for (const QFileInfo& picture : QDir(QStringLiteral(":/icon")).entryInfoList())
        icon.addFile(picture.filePath());
    app.setWindowIcon(icon);
    celdomo::TfrmMobileRing window;
    const QString shot = qEnvironmentVariable("CELDOMO_ORDERPAGE_SHOT");
    if (!shot.isEmpty()) {
        QObject::connect(window.WebBrowser1, &QWebEngineView::loadFinished, &window, [&](bool) {
            QTimer::singleShot(1500, &window, [&] {
                QScreen* screen = window.screen();
                QPixmap picture =
                    screen != nullptr ? screen->grabWindow(window.winId()) : QPixmap();
                if (picture.isNull()) picture = window.grab();
                picture.save(shot);
                window.close();
            });
        });
    }
    window.Navigate(QString::fromUtf8(argv[1]));
    window.exec();
    return 0;
}
