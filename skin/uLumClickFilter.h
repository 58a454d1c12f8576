#pragma once
#include <QObject>
#include <functional>

class QWidget;

namespace celdomo {

// Gives a plain control (a text label, a link) the click of a button: a left press inside the
// control followed by the left release inside it. A release elsewhere, or one without a press
// on the control, is no click. Press and release are passed on untouched, so the window
// behind still sees them (a skinned window starts and ends its drag with them).
// Threading: user-interface thread only.
class TLumClickFilter : public QObject {
public:
    // Installs a filter on Control, owned by it, that calls OnClick for each click.
    static TLumClickFilter* Attach(QWidget* Control, std::function<void()> OnClick);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    TLumClickFilter(QWidget* Control, std::function<void()> OnClick);

    QWidget* FControl;
    std::function<void()> FOnClick;
    bool FPressed = false;
};

}  // namespace celdomo
