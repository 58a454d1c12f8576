/*
 * Runs the order page as a child process and keeps the calling window disabled while a nested
 * event loop waits for it to end. ShowOrderPage prefers the function held by OrderPageOpener and
 * otherwise starts the program that OrderPageProgram names.
 */
#include "app/uOrderPage.h"

#include <QEventLoop>
#include <QProcess>
#include <QWidget>

#include "platform/uDebugTrace.h"
#include "platform/uGlobalFunc.h"

namespace celdomo {

std::function<void(QWidget*, const QString&)>& OrderPageOpener() {
    static std::function<void(QWidget*, const QString&)> opener;
    return opener;
}

QString OrderPageProgram() {
    return QString::fromStdString(AppFolder()) + QStringLiteral("celdomo-orderpage");
}

void ShowOrderPage(QWidget* Owner, const QString& URL) {
    if (OrderPageOpener()) {
        OrderPageOpener()(Owner, URL);
        return;
    }
    // Owner may be a control inside a window; the whole top level window is what gets disabled.
    QWidget* window = Owner != nullptr ? Owner->window() : nullptr;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) loop.quit();
    });
    // An argument list, never a shell: the address cannot become a command.
    process.start(OrderPageProgram(), {URL});
    if (!process.waitForStarted(10000)) {
        DebugTrace("order page program could not start: " + OrderPageProgram().toStdString());
        return;
    }
    if (window != nullptr) window->setEnabled(false);
    // A program that has ended by now has already sent its finished signal, so nothing would quit
    // the loop any more.
    if (process.state() != QProcess::NotRunning) loop.exec();
    if (window != nullptr) {
        window->setEnabled(true);
        window->activateWindow();
    }
}

}  // namespace celdomo
