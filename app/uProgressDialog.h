#pragma once
#include <QDialog>
#include <QLabel>
#include <QString>

#include "skin/uLumSkinButton.h"
#include "skin/uLumSkinPlayForm.h"
#include "skin/uSkinProgressBar.h"

namespace celdomo {

// The controls both small progress windows (saving a ring, sending it to a phone) share:
// the skinned 390 x 101 frame, a bold information line, a progress bar with its percentage,
// and Cancel and OK buttons in the same place (OK hidden at first).
struct TProgressDialogControls {
    TLumSkinPlayForm* Skin = nullptr;
    QLabel* Info = nullptr;
    TSkinProgressBar* Bar = nullptr;
    TLumSkinButton* Cancel = nullptr;
    TLumSkinButton* OK = nullptr;
};

// Builds them on Dialog (whose font should already be set); BarName is the bar's object name.
TProgressDialogControls BuildProgressDialog(QDialog* Dialog, const QString& InfoText,
                                            const QString& BarName);

// Moves Dialog to the middle of Owner; nothing without an owner.
void CentreOnOwner(QDialog* Dialog, const QWidget* Owner);

}  // namespace celdomo
