#pragma once

namespace celdomo {

class TfrmMain;

// Gives every control of the main window the name a screen reader speaks (in the window's
// language), and the check-box pairs their check-box role and state.
// Called once the window has made its controls (and its recommended list).
// Threading: window thread only.
void NameMainControls(TfrmMain& Form);

}  // namespace celdomo
