/*
 * Lays out the small skinned progress window and centres it on its owner. The returned struct
 * holds plain pointers to controls made on the dialog.
 */
#include "app/uProgressDialog.h"

#include "app/uShortcuts.h"
#include "skin/uDefaultSkin.h"

namespace celdomo {
namespace {

// Name is both the object name and the picture name. Cancel and OK land on the same spot, so only
// one of them should be visible at a time.
TLumSkinButton* StripButton(QDialog* Dialog, const QString& Name) {
    auto* button = new TLumSkinButton(Dialog);
    button->setObjectName(Name);
    button->SetStrip(DefaultSkin::Picture(Name), 3);
    button->move(294, 59);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

TProgressDialogControls BuildProgressDialog(QDialog* Dialog, const QString& InfoText,
                                            const QString& BarName) {
    TProgressDialogControls c;
    c.Skin = new TLumSkinPlayForm(Dialog);
    c.Skin->SetGlyph(DefaultSkin::Picture(QStringLiteral("frmProgress")));
    c.Skin->SetForbiddenMouseResize(true);
    c.Skin->SetSeparatePoint(DefaultSkin::ProgressSplit());
    Dialog->setFixedSize(390, 101);

    c.Info = new QLabel(InfoText, Dialog);
    c.Info->setObjectName(QStringLiteral("lblInfo"));
    QFont bold = Dialog->font();
    bold.setBold(true);
    c.Info->setFont(bold);
    QPalette p = c.Info->palette();
    p.setColor(QPalette::WindowText, DefaultSkin::Text());
    c.Info->setPalette(p);
    c.Info->setGeometry(20, 36, 260, 20);

    c.Bar = new TSkinProgressBar(Dialog);
    c.Bar->setObjectName(BarName);
    c.Bar->SetGlyph(DefaultSkin::Picture(QStringLiteral("progress")));
    // Progress is given in percent.
    c.Bar->SetMax(100);
    c.Bar->SetShowText(true);
    c.Bar->setGeometry(20, 64, 260, 17);

    c.Cancel = StripButton(Dialog, QStringLiteral("btnCancel"));
    c.OK = StripButton(Dialog, QStringLiteral("btnOK"));
    c.OK->hide();
    CancelOnEscape(Dialog, c.Cancel);
    return c;
}

void CentreOnOwner(QDialog* Dialog, const QWidget* Owner) {
    if (Owner == nullptr) return;
    const QRect r = Owner->frameGeometry();
    // Half the dialog's size is taken off the owner's centre: a 390 x 101 dialog starts 195 left
    // of it and 50 above.
    Dialog->move(r.center() - QPoint(Dialog->width() / 2, Dialog->height() / 2));
}

}  // namespace celdomo
