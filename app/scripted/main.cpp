// celdomo-scripted: the ringtone maker driven by the steps of the file CELDOMO_TEST_SCRIPT
// names (see uTestScript.h), for the end-to-end tests and the benchmarks. Built with the tests
// only, never installed; without the variable it runs as the program does.
#include <QApplication>
#include <memory>

#include "app/scripted/uTestScript.h"
#include "app/uStartup.h"
#include "app/ufrmMain.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    celdomo::SetProgramIcon(app);
    std::unique_ptr<celdomo::TTestScript> script = celdomo::TTestScript::FromEnvironment();
    celdomo::TMainWindowSettings settings;
    if (script) settings.Dialogs = &script->Dialogs();
    const int rc = celdomo::RunCeldomo(app, std::move(settings), [&](celdomo::TfrmMain& Window) {
        if (script) script->Start(Window);
    });
    return script && script->Failed() ? 3 : rc;
}
