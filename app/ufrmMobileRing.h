#pragma once
#include <QDialog>
#include <QLabel>
#include <QString>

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

// Call in main() before the QApplication exists: the browser's shared GL contexts, and
// Chromium's --no-sandbox when the program runs as root (the sandbox refuses root).
void PrepareWebEngine();

}  // namespace celdomo
