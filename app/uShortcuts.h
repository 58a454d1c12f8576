#pragma once
#include <QObject>
#include <QString>

class QDialog;

namespace celdomo {

class TfrmMain;
class TLumSkinButton;

// The main window's actions (TMainActions): its buttons, keys and the F1 help that lists them.
void AddMainActions(TfrmMain& Form);

// The main window's keyboard: Tab visits the controls in reading order, the actions with their
// keys, check-box texts that toggle their box, edits that take only what they can hold,
// focus that follows a check-box pair to its visible partner, and bar value texts as times.
// Called once the window has made its controls (and its recommended list).
// Threading: window thread only.
void InstallMainKeyboard(TfrmMain& Form);

// Esc on Dialog does what its Cancel button does (and closes it once Cancel is gone).
void CancelOnEscape(QDialog* Dialog, TLumSkinButton* Cancel);

}  // namespace celdomo
