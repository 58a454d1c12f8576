#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>

#include "app/uDialogs.h"

namespace celdomo {

class TfrmMain;

// Drives the running program from a file named by CELDOMO_TEST_SCRIPT, for end-to-end tests
// and benchmarks: the dialogs answer from it and its steps press the window's buttons. One
// step a line:
//   answer-save PATH | answer-open PATH | answer-yes | answer-no   queued dialog answers
//   wait-song              until a song is open and its section can be saved
//   wait-visible NAME      until the widget of that object name is shown
//   wait-file PATH         until that file exists and is not empty
//   click NAME             runs the main window's action of that id ("save", "send"), or
//                          presses the skinned button of that object name (in the modal window
//                          when one is up)
//   shot FILE              saves a picture of the main window
//   texts FILE             writes the window's title and visible label texts
//   geometry NAME FILE     writes the named widget's centre on the screen, "X Y"
//   first-paint            until the window has painted; prints its wall-clock time (ms)
//   rss                    prints the resident memory in kB
//   drag X Y DX DY         presses at a point of the main window, drags by DX DY, releases
//   wait-drags M R         until M system moves and R system resizes were handed over;
//                          prints the drag counts and the window's size
//   sleep MS | quit
// Every dialog and its answer is written to standard error. A step that times out (20 s)
// ends the program with exit status 3.
// Threading: window thread only.
class TTestScript : public QObject {
    Q_OBJECT
public:
    static std::unique_ptr<TTestScript> FromEnvironment();
    explicit TTestScript(const QStringList& Lines);

    TScriptedDialogs& Dialogs() { return FDialogs; }
    void Start(TfrmMain& Window);
    bool Failed() const { return FFailed; }

private:
    void Step();
    void Fail(const QString& Why);

    TScriptedDialogs FDialogs;
    QStringList FSteps;
    TfrmMain* FWindow = nullptr;
    QTimer FTimer;
    qint64 FStepStarted = 0;
    bool FFailed = false;
};

}  // namespace celdomo
