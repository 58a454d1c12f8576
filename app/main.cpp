// The ringtone maker's window program. It reads no command line.
#include <QApplication>

#include "app/uStartup.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    celdomo::SetProgramIcon(app);
    return celdomo::RunCeldomo(app);
}
