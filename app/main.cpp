// The ringtone maker's window program. It reads no command line.
#include <QApplication>

#include "app/uOnlineWindows.h"
#include "app/uStartup.h"
#include "app/ufrmMobileRing.h"

int main(int argc, char** argv) {
    celdomo::PrepareWebEngine();
    celdomo::InstallOnlineWindows();
    QApplication app(argc, argv);
    return celdomo::RunCeldomo(app);
}
