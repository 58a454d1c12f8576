// The ringtone maker's window program. It reads no command line.
#include <QApplication>
#include <QDir>
#include <QIcon>

#include "app/uOnlineWindows.h"
#include "app/uStartup.h"

int main(int argc, char** argv) {
    celdomo::InstallOnlineWindows();
    QApplication app(argc, argv);
    // The main window and every small window it opens carry the program's icon.
    QIcon icon;
    for (const QFileInfo& picture : QDir(QStringLiteral(":/icon")).entryInfoList())
        icon.addFile(picture.filePath());
    app.setWindowIcon(icon);
    return celdomo::RunCeldomo(app);
}
