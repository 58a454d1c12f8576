// The ringtone maker's window program. It reads no command line.
#include <QApplication>

#include "app/uOnlineWindows.h"
#include "app/uStartup.h"

int main(int argc, char** argv) {
    celdomo::InstallOnlineWindows();
    QApplication app(argc, argv);
    return celdomo::RunCeldomo(app);
}
