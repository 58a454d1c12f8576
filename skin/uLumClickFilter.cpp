/*
 * Carries one flag from a left press to its release and calls the stored callback when both fell
 * inside the control.
 */
#include "skin/uLumClickFilter.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

namespace celdomo {

// The control is also the QObject parent, so the filter is deleted along with it and needs no
// other owner.
TLumClickFilter::TLumClickFilter(QWidget* Control, std::function<void()> OnClick)
    : QObject(Control), FControl(Control), FOnClick(std::move(OnClick)) {}

TLumClickFilter* TLumClickFilter::Attach(QWidget* Control, std::function<void()> OnClick) {
    auto* filter = new TLumClickFilter(Control, std::move(OnClick));
    Control->installEventFilter(filter);
    return filter;
}

bool TLumClickFilter::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched != FControl) return false;
    switch (Event->type()) {
        case QEvent::MouseButtonPress: {
            auto* me = static_cast<QMouseEvent*>(Event);
            if (me->button() == Qt::LeftButton) {
                FPressed = FControl->rect().contains(me->position().toPoint());
            }
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* me = static_cast<QMouseEvent*>(Event);
            if (me->button() != Qt::LeftButton) break;
            // The control keeps the pointer from press to release, so the release comes here
            // wherever it happens: only one inside the control clicks.
            const bool click = FPressed && FControl->rect().contains(me->position().toPoint());
            // Cleared before the callback runs, so a callback that opens its own event loop starts
            // with no press pending.
            FPressed = false;
            if (click && FOnClick) FOnClick();
            break;
        }
        // A control hidden or disabled while pressed may not get the release; forgetting the press
        // keeps a later release from counting as a click.
        case QEvent::Hide:
        case QEvent::EnabledChange:
            FPressed = false;
            break;
        default:
            break;
    }
    return false;
}

}  // namespace celdomo
