#pragma once
#include <QDialog>
#include <QLabel>
#include <QString>
#include <functional>

#include "skin/uLumSkinButton.h"
#include "skin/uLumSkinPlayForm.h"

class QWebEngineView;

namespace celdomo {

// The order page window: a skinned dialog holding an embedded web browser.
// Threading: window thread only.
class TfrmMobileRing : public QDialog {
    Q_OBJECT
public:
    explicit TfrmMobileRing(QWidget* Owner = nullptr);
    ~TfrmMobileRing() override;

    // Loads URL into the browser.
    void Navigate(const QString& URL);

    TLumSkinPlayForm* sknfrmMobileRing = nullptr;
    QLabel* Label1 = nullptr;
    TLumSkinButton* btnClose = nullptr;
    QWidget* pnlBrowser = nullptr;
    QWebEngineView* WebBrowser1 = nullptr;

protected:
    void paintEvent(QPaintEvent* Event) override;
};

// Opens the order page at URL in a TfrmMobileRing shown modally, then frees the window.
// When OrderPageOpener() holds a function, that is called instead (tests record the address).
void ShowOrderPage(QWidget* Owner, const QString& URL);
std::function<void(QWidget* Owner, const QString& URL)>& OrderPageOpener();

// Call in main() before the QApplication exists: the browser's shared GL contexts, and
// Chromium's --no-sandbox when the program runs as root (the sandbox refuses root).
void PrepareWebEngine();

}  // namespace celdomo
