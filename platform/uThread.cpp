/*
 * Runs Body on a new thread, then sets FFinished before notifying the creator's dispatcher, so a
 * WaitFor that is serving calls there finds its condition true when it wakes and goes on to join.
 */
#include "platform/uThread.h"

namespace celdomo {

TThread::TThread(std::function<void(TThread&)> Body) : FWaiter(TDispatcher::Current()) {
    FThread = std::thread([this, body = std::move(Body)] {
        body(*this);
        FFinished.store(true);
        if (FWaiter != nullptr) FWaiter->Notify();
    });
}

TThread::~TThread() {
    Terminate();
    WaitFor();
}

void TThread::WaitFor() {
    if (!FThread.joinable()) return;
    TDispatcher* current = TDispatcher::Current();
    if (current != nullptr && current == FWaiter) {
        current->WaitServing([this] { return FFinished.load(); });
    }
    FThread.join();
}

}  // namespace celdomo
