#pragma once
// Helpers of the send-to-phone and recommended-list window tests: the window thread's
// dispatcher pumped from the Qt event loop, scripts run while a modal window is up, and the
// order pages the windows ask to open.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/uOrderPage.h"
#include "platform/uDispatcher.h"

namespace celdomo::test {

// The test thread is the window thread: the engine's events are served by the Qt loop.
class TPumpedDispatcher {
public:
    TPumpedDispatcher() {
        FTimer.setInterval(2);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { FDispatcher.ProcessPending(); });
        FTimer.start();
    }
    TQueueDispatcher FDispatcher;

private:
    QTimer FTimer;
};

// Runs Step every 5 ms from the event loop (inside a modal window's loop too) until it
// returns true. After TimeoutMs the active modal window is rejected, so a test never hangs,
// and TimedOut() tells.
class TModalScript {
public:
    TModalScript(std::function<bool()> Step, int TimeoutMs = 20000)
        : FStep(std::move(Step)), FTimeoutMs(TimeoutMs) {
        FClock.start();
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (FStep()) {
                FTimer.stop();
            } else if (FClock.elapsed() > FTimeoutMs) {
                FTimedOut = true;
                FTimer.stop();
                if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
            }
        });
        FTimer.start();
    }
    bool TimedOut() const { return FTimedOut; }

private:
    std::function<bool()> FStep;
    int FTimeoutMs;
    QElapsedTimer FClock;
    QTimer FTimer;
    bool FTimedOut = false;
};

// Records the order pages asked for instead of opening them.
class TOrderPageRecorder {
public:
    TOrderPageRecorder() {
        OrderPageOpener() = [this](QWidget*, const QString& URL) { Opened.push_back(URL); };
    }
    ~TOrderPageRecorder() { OrderPageOpener() = nullptr; }
    QStringList Opened;
};

}  // namespace celdomo::test
