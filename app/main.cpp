// The ringtone maker's window program: celdomo [SONG], SONG opened in the running copy when
// there is one.
#include <QApplication>

#include "app/uStartup.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    celdomo::SetProgramIcon(app);
    return celdomo::RunCeldomo(app);
}
