/*
 * Turns a wake from any thread into a queued call that runs ProcessPending on the thread owning
 * FContext.
 */
#include "app/uQtDispatcher.h"

#include <QMetaObject>

namespace celdomo {

TQtDispatcher::TQtDispatcher() : FContext(std::make_unique<QObject>()) {}

TQtDispatcher::~TQtDispatcher() {
    Close();
    FContext.reset();
}

void TQtDispatcher::Wake() {
    QMetaObject::invokeMethod(
        FContext.get(), [this] { ProcessPending(); }, Qt::QueuedConnection);
}

}  // namespace celdomo
