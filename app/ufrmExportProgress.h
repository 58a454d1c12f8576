#pragma once
#include <QDialog>
#include <QLabel>
#include <cstdint>
#include <functional>

#include "skin/uLumSkinButton.h"
#include "skin/uLumSkinPlayForm.h"
#include "skin/uSkinProgressBar.h"

namespace celdomo {

class TDialogs;
class TRingMaker;

// The modal window shown while a ring is written: progress, success with OK, or cancel.
// Threading: window thread only; the ring maker's events arrive there.
class TfrmExportProgress : public QDialog {
    Q_OBJECT
public:
    TfrmExportProgress(QWidget* Owner, TDialogs* Dialogs);
    ~TfrmExportProgress() override;

    void Attach(TRingMaker* Maker);
    void RingProgress(uint16_t Percent);
    void RingFinished();
    void RingError();
    void btnCancelClick();
    void btnOKClick();
    // Whether the job finished: the ring file is whole and in place.
    bool RingMade() const { return FRingMade; }
    // What a failed job says (what happened and what to do); a general text when unset.
    std::function<QString()> FailureText;

    TLumSkinPlayForm* sknfrmExportProgress = nullptr;
    TSkinProgressBar* pbExportRing = nullptr;
    QLabel* lblInfo = nullptr;
    TLumSkinButton* btnCancel = nullptr;
    TLumSkinButton* btnOK = nullptr;

protected:
    void done(int Result) override;
    void paintEvent(QPaintEvent* Event) override;

private:
    void Detach();
    TRingMaker* FMaker = nullptr;
    TDialogs* FDialogs;
    bool FClosing = false;
    bool FRingMade = false;
};

}  // namespace celdomo
