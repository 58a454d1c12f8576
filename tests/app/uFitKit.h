/*
 * Walks the child widgets of a window, compares the room each text needs with the size its widget
 * has now, and returns one line for each text that lacks room. An empty list means that nothing
 * measured was too big. Sizes are read as they stand, so language, texts and layout must be
 * settled before the call.
 */
#pragma once
// Whether the texts of a window fit their places.
#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QWidget>

#include "skin/uLumSkinButton.h"

namespace celdomo::test {

inline QString UnfitText(const QWidget* W, const QString& Text, int Needs, int Has) {
    return QStringLiteral("%1 \"%2\" needs %3 px, has %4")
        .arg(W->objectName().isEmpty() ? QString::fromLatin1(W->metaObject()->className())
                                       : W->objectName(),
             Text)
        .arg(Needs)
        .arg(Has);
}

// The shown labels and captioned buttons of Window whose text does not fit them.
inline QStringList Unfit(QWidget& Window) {
    QStringList faults;
    for (QWidget* w : Window.findChildren<QWidget*>()) {
        // isVisibleTo leaves aside whether the window itself is on screen, so a window that was
        // never shown can be checked, while widgets hidden inside it are skipped.
        if (!w->isVisibleTo(&Window)) continue;
        if (auto* l = qobject_cast<QLabel*>(w)) {
            if (l->text().isEmpty()) continue;
            // A wrapped label breaks into more lines instead of growing wider, so its height at
            // the present width is what can fall short.
            if (l->wordWrap()) {
                const int needs = l->heightForWidth(l->width());
                if (needs > l->height()) faults << UnfitText(l, l->text(), needs, l->height());
            } else if (l->sizeHint().width() > l->width()) {
                faults << UnfitText(l, l->text(), l->sizeHint().width(), l->width());
            }
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            // A field shows its whole value (a time's minutes past 99 too): the text's room is
            // the style's contents rect less the edit's own two-pixel margins.
            if (e->text().isEmpty()) continue;
            QStyleOptionFrame frame;
            frame.initFrom(e);
            frame.rect = e->rect();
            frame.lineWidth = e->hasFrame()
                                  ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, e)
                                  : 0;
            frame.state |= QStyle::State_Sunken;
            // Contents rect less text margins less two pixels a side: a rect 60 px wide without
            // text margins leaves 56 for the text.
            const int has = e->style()
                                ->subElementRect(QStyle::SE_LineEditContents, &frame, e)
                                .marginsRemoved(e->textMargins())
                                .width() -
                            2 * 2;
            const int needs = QFontMetrics(e->font()).horizontalAdvance(e->text());
            if (needs > has) faults << UnfitText(e, e->text(), needs, has);
        } else if (auto* b = qobject_cast<TLumBmpButton*>(w)) {
            if (!b->ShowCaption() || b->Caption().isEmpty()) continue;
            QString shown = b->Caption();
            // The shortcut marker is not counted as text, so "&Save" is measured as "Save".
            shown.remove(QLatin1Char('&'));
            const int needs = QFontMetrics(b->font()).horizontalAdvance(shown);
            if (needs > b->width()) faults << UnfitText(b, shown, needs, b->width());
        } else if (auto* q = qobject_cast<QAbstractButton*>(w)) {
            if (q->text().isEmpty()) continue;
            if (q->sizeHint().width() > q->width())
                faults << UnfitText(q, q->text(), q->sizeHint().width(), q->width());
        }
    }
    return faults;
}

}  // namespace celdomo::test
