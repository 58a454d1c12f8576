/*
 * Shows a frameless modal dialog while a ring is written and turns the maker's three events into a
 * moving bar, a success text with OK, or a failure message. Attach hooks the events to the window.
 * Both buttons end in done, which cancels a job that is not over and unhooks the events before the
 * dialog closes.
 */
#include "app/ufrmExportProgress.h"

#include <QPainter>
#include <cmath>

#include "app/uDialogs.h"
#include "app/uProgressDialog.h"
#include "platform/uGlobalFunc.h"
#include "ring/uRingMaker.h"
#include "skin/uDefaultSkin.h"
#include "translations/uLanguage.h"

namespace celdomo {

TfrmExportProgress::TfrmExportProgress(QWidget* Owner, TDialogs* Dialogs)
    : QDialog(Owner, Qt::Dialog | Qt::FramelessWindowHint), FDialogs(Dialogs) {
    setObjectName(QStringLiteral("frmExportProgress"));
    setWindowTitle(Utf8Text("铃声导出进度"));
    setModal(true);
    if (Owner != nullptr) setFont(Owner->font());
    // FormCreate.
    const TProgressDialogControls controls =
        BuildProgressDialog(this, Utf8Text("正在保存铃声......"), QStringLiteral("pbExportRing"));
    sknfrmExportProgress = controls.Skin;
    sknfrmExportProgress->SetTitleBmp(DefaultSkin::Picture(QStringLiteral("titleExport")));
    lblInfo = controls.Info;
    pbExportRing = controls.Bar;
    btnCancel = controls.Cancel;
    btnCancel->OnClick = [this](QObject*) { btnCancelClick(); };
    btnOK = controls.OK;
    btnOK->OnClick = [this](QObject*) { btnOKClick(); };
    CentreOnOwner(this, Owner);
}

// Covers a window destroyed without passing through done. Detach leaves FMaker set, so after done
// this clears the events a second time; the maker attached must outlive the window.
TfrmExportProgress::~TfrmExportProgress() { Detach(); }

void TfrmExportProgress::paintEvent(QPaintEvent*) {}

void TfrmExportProgress::Attach(TRingMaker* Maker) {
    FMaker = Maker;
    Maker->OnProgress = [this](void*, uint16_t Percent) { RingProgress(Percent); };
    Maker->OnFinish = [this](void*) { RingFinished(); };
    Maker->OnError = [this](void*) { RingError(); };
}

void TfrmExportProgress::Detach() {
    if (FMaker == nullptr) return;
    FMaker->OnProgress = nullptr;
    FMaker->OnFinish = nullptr;
    FMaker->OnError = nullptr;
}

void TfrmExportProgress::RingProgress(uint16_t Percent) {
    // Percent counts from 0 to 100: with a Max of 1000, 42 puts the bar at 420.
    pbExportRing->SetPosition(static_cast<int>(Round(Percent * pbExportRing->Max() / 100.0)));
}

void TfrmExportProgress::RingFinished() {
    FRingMade = true;
    pbExportRing->SetPosition(pbExportRing->Max());
    btnOK->show();
    btnCancel->hide();
    lblInfo->setText(Utf8Text("铃声保存成功！"));
}

void TfrmExportProgress::RingError() {
    hide();
    FDialogs->Information(parentWidget(),
                          FailureText ? FailureText() : Utf8Text("导出铃声失败，请重新制作！"));
    // Ends through the cancel button, so the caller gets Rejected as after a user's cancel.
    btnCancel->Click();
}

void TfrmExportProgress::btnCancelClick() {
    if (FMaker != nullptr) FMaker->Cancel();
    done(QDialog::Rejected);
}

void TfrmExportProgress::btnOKClick() { done(QDialog::Accepted); }

void TfrmExportProgress::done(int Result) {
    // Every way out (OK, cancel, the close box, Escape) cancels the job unless it is over and
    // detaches the events, so nothing reaches a freed window.
    if (!FClosing) {
        // Set before Cancel, so a done reached from inside that call goes straight to
        // QDialog::done.
        FClosing = true;
        if (FMaker != nullptr && btnOK->isHidden()) FMaker->Cancel();
        Detach();
    }
    QDialog::done(Result);
}

}  // namespace celdomo
