/*
 * Shows a given web address in a frameless, skinned modal dialog of fixed size, and readies the
 * process for the web engine behind it. The constructor builds the title band, the close button
 * and the browser area and places the window; Navigate then hands the browser its page.
 * PrepareWebEngine changes process-wide settings, so it has to run before any of this.
 */
#include "app/ufrmMobileRing.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QUrl>
#include <QWebEngineView>

#include "skin/uDefaultSkin.h"
#include "translations/uLanguage.h"

namespace celdomo {

namespace {
constexpr int kWidth = 498;
constexpr int kHeight = 419;
constexpr int kBrowserWidth = 486;
constexpr int kBrowserHeight = 384;
}  // namespace

TfrmMobileRing::TfrmMobileRing(QWidget* Owner)
    : QDialog(Owner, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("frmMobileRing"));
    setWindowTitle(Utf8Text("Zarnu手机铃声"));
    setModal(true);
    // The owner's font has to be in place before the title label derives its bold variant from
    // font() below.
    if (Owner != nullptr) setFont(Owner->font());
    sknfrmMobileRing = new TLumSkinPlayForm(this);
    sknfrmMobileRing->SetGlyph(DefaultSkin::Picture(QStringLiteral("frmMobile")));
    sknfrmMobileRing->SetSkinFormKind(fkDialog);
    sknfrmMobileRing->SetForbiddenMouseResize(true);
    sknfrmMobileRing->SetSeparatePoint(DefaultSkin::MobileSplit());
    setFixedSize(kWidth, kHeight);

    Label1 = new QLabel(Utf8Text("Zarnu手机铃声"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont bold = font();
    bold.setBold(true);
    Label1->setFont(bold);
    QPalette p = Label1->palette();
    p.setColor(QPalette::WindowText, DefaultSkin::Body());
    Label1->setPalette(p);
    Label1->setGeometry(30, 0, 300, DefaultSkin::kMobileTitleHeight);
    // The title band stays a drag handle for the window.
    Label1->setAttribute(Qt::WA_TransparentForMouseEvents);

    btnClose = new TLumSkinButton(this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->SetStrip(DefaultSkin::Picture(QStringLiteral("btnClose")), 3);
    // With a 6 pixel gap the button's right edge falls at 498 - 6 = 492, in line with the
    // browser's at 6 + 486 = 492.
    btnClose->move(kWidth - btnClose->width() - 6, 4);
    btnClose->setCursor(Qt::PointingHandCursor);
    btnClose->OnClick = [this](QObject*) { close(); };
    // Esc closes the page as its close button does, also while the page has the focus.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] { btnClose->Click(); });

    const int side = (kWidth - kBrowserWidth) / 2;
    pnlBrowser = new QWidget(this);
    pnlBrowser->setObjectName(QStringLiteral("pnlBrowser"));
    pnlBrowser->setGeometry(side, DefaultSkin::kMobileTitleHeight, kBrowserWidth, kBrowserHeight);
    WebBrowser1 = new QWebEngineView(pnlBrowser);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    WebBrowser1->setGeometry(0, 0, kBrowserWidth, kBrowserHeight);

    // Centred on its owner, or on the screen without one.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = Owner != nullptr    ? Owner->frameGeometry()
                       : screen != nullptr ? screen->availableGeometry()
                                           : QRect();
    // Without owner and screen the area is invalid and the placing is left to Qt. The size was
    // fixed above, so the offset is 498 / 2 = 249 by 419 / 2 = 209 pixels.
    if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
}

TfrmMobileRing::~TfrmMobileRing() = default;

// The skin component paints the window; the dialog's own background would cover it.
void TfrmMobileRing::paintEvent(QPaintEvent*) {}

// StrictMode turns a malformed address into an invalid QUrl instead of quietly correcting it.
void TfrmMobileRing::Navigate(const QString& URL) {
    // The address is already encoded: keep it byte for byte.
    WebBrowser1->setUrl(QUrl::fromEncoded(URL.toUtf8(), QUrl::StrictMode));
}

void PrepareWebEngine() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (geteuid() != 0) return;
    // An unset variable reads as empty. Flags set from outside are kept: "--x" becomes "--x
    // --no-sandbox", and a list that already has the switch stays as it is.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.contains("--no-sandbox")) return;
    if (!flags.isEmpty()) flags += ' ';
    flags += "--no-sandbox";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

}  // namespace celdomo
