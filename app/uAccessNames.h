#pragma once

class QWidget;

namespace celdomo {

struct TMainControls;

// Gives every control C of the main window Window the name a screen reader speaks (in the window's
// language), and the check-box pairs their check-box role and state.
// Called once the window has made its controls (and its recommended list).
// Threading: window thread only.
void NameMainControls(QWidget& Window, const TMainControls& C);

}  // namespace celdomo
