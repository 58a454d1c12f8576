#pragma once
// The test seam of the main window: its controls, for the Qt tests and the test-script driver
// only (tools/check-includes.py keeps every other unit from including this header). What a
// test sets goes through the session and the actions; what it looks at (a text, an enabled
// state, a click as a user makes it) comes from here.
#include "app/uMainControls.h"
#include "app/ufrmMain.h"

namespace celdomo {

struct TMainWindowSeam {
    static TMainControls& Controls(TfrmMain& Window) { return Window; }
    static const TMainControls& Controls(const TfrmMain& Window) { return Window; }
};

// The controls of Window.
inline TMainControls& Parts(TfrmMain& Window) { return TMainWindowSeam::Controls(Window); }
inline const TMainControls& Parts(const TfrmMain& Window) {
    return TMainWindowSeam::Controls(Window);
}

}  // namespace celdomo
