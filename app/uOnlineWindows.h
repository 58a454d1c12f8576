#pragma once
#include <QString>

#include "app/uRingSaving.h"

class QLabel;

namespace celdomo {

class TfrmMain;
class TfmRing;
struct TMainWindowSettings;

// The main window's online parts: sending the ring to a phone, the recommended-ring frame in
// pnlHot and the help link. InstallOnlineWindows plugs them into the windows made with
// Settings.
// Threading: window thread only.
void InstallOnlineWindows(TMainWindowSettings& Settings);

// The send button: the size question, then the saved ring uploaded, or a temporary ring made
// and uploaded. MarkHidden (uRingSaving) hides that ring.
void btnSendToPhoneClick(TfrmMain& Main);
// The recommended-ring frame inside Panel, already loading the service's list; the help link
// opens the portal in the system's web browser.
TfmRing* CreateRingFrame(TfrmMain& Main, QLabel* Panel);

}  // namespace celdomo
