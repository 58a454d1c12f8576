#pragma once
#include <QString>
#include <functional>

class QWidget;

namespace celdomo {

// Opens the order page at URL in the order page window, modally: the window runs in its own
// small program (celdomo-orderpage beside this one), so the embedded browser and the OpenGL
// stack it needs never load into the ringtone maker itself. Owner stays disabled until the
// window closes. When OrderPageOpener() holds a function, that is called instead (tests
// record the address).
void ShowOrderPage(QWidget* Owner, const QString& URL);
std::function<void(QWidget* Owner, const QString& URL)>& OrderPageOpener();

// The order page program's path.
QString OrderPageProgram();

}  // namespace celdomo
