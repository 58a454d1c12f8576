#include "app/ufrmExportProgress.h"

#include <QPainter>
#include <cmath>

#include "app/uDialogs.h"
#include "platform/uGlobalFunc.h"
#include "ring/uRingMaker.h"
#include "skin/uDefaultSkin.h"

namespace celdomo {

TfrmExportProgress::TfrmExportProgress(QWidget* Owner, TDialogs* Dialogs)
    : QDialog(Owner, Qt::Dialog | Qt::FramelessWindowHint), FDialogs(Dialogs) {
    setObjectName(QStringLiteral("frmExportProgress"));
    setWindowTitle(QString::fromUtf8("铃声导出进度"));
    setModal(true);
    if (Owner != nullptr) setFont(Owner->font());
    // FormCreate.
    sknfrmExportProgress = new TLumSkinPlayForm(this);
    sknfrmExportProgress->SetGlyph(DefaultSkin::Picture(QStringLiteral("frmProgress")));
    sknfrmExportProgress->SetTitleBmp(DefaultSkin::Picture(QStringLiteral("titleExport")));
    sknfrmExportProgress->SetForbiddenMouseResize(true);
    sknfrmExportProgress->SetSeparatePoint(DefaultSkin::ProgressSplit());
    setFixedSize(390, 101);

    lblInfo = new QLabel(QString::fromUtf8("正在保存铃声......"), this);
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    QFont bold = font();
    bold.setBold(true);
    lblInfo->setFont(bold);
    QPalette p = lblInfo->palette();
    p.setColor(QPalette::WindowText, DefaultSkin::Text());
    lblInfo->setPalette(p);
    lblInfo->setGeometry(20, 36, 260, 20);

    pbExportRing = new TSkinProgressBar(this);
    pbExportRing->setObjectName(QStringLiteral("pbExportRing"));
    pbExportRing->SetGlyph(DefaultSkin::Picture(QStringLiteral("progress")));
    pbExportRing->SetMax(100);
    pbExportRing->SetShowText(true);
    pbExportRing->setGeometry(20, 64, 260, 17);

    btnCancel = new TLumSkinButton(this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->SetStrip(DefaultSkin::Picture(QStringLiteral("btnCancel")), 3);
    btnCancel->move(294, 59);
    btnCancel->setCursor(Qt::PointingHandCursor);
    btnCancel->OnClick = [this](QObject*) { btnCancelClick(); };
    btnOK = new TLumSkinButton(this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->SetStrip(DefaultSkin::Picture(QStringLiteral("btnOK")), 3);
    btnOK->move(294, 59);
    btnOK->setCursor(Qt::PointingHandCursor);
    btnOK->hide();
    btnOK->OnClick = [this](QObject*) { btnOKClick(); };

    if (Owner != nullptr) {
        const QRect r = Owner->frameGeometry();
        move(r.center() - QPoint(width() / 2, height() / 2));
    }
}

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
    pbExportRing->SetPosition(static_cast<int>(Round(Percent * pbExportRing->Max() / 100.0)));
}

void TfrmExportProgress::RingFinished() {
    pbExportRing->SetPosition(pbExportRing->Max());
    btnOK->show();
    btnCancel->hide();
    lblInfo->setText(QString::fromUtf8("铃声保存成功！"));
}

void TfrmExportProgress::RingError() {
    hide();
    FDialogs->Information(parentWidget(), QString::fromUtf8("导出铃声失败，请重新制作！"));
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
        FClosing = true;
        if (FMaker != nullptr && btnOK->isHidden()) FMaker->Cancel();
        Detach();
    }
    QDialog::done(Result);
}

}  // namespace celdomo
