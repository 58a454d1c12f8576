/*
 * Keeps the signal as a flag under a mutex; the wait that sees it set clears it under the same
 * lock, so one Set cannot release two waiters.
 */
#include "platform/uEvent.h"

#include <chrono>

namespace celdomo {

void TEvent::Set() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Signals are not counted: two Sets before a wait release one wait.
        FSignalled = true;
    }
    FCond.notify_one();
}

void TEvent::Reset() {
    std::lock_guard<std::mutex> guard(FLock);
    FSignalled = false;
}

void TEvent::Wait() {
    std::unique_lock<std::mutex> lock(FLock);
    FCond.wait(lock, [&] { return FSignalled; });
    FSignalled = false;
}

bool TEvent::WaitFor(int TimeoutMs) {
    std::unique_lock<std::mutex> lock(FLock);
    if (!FCond.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] { return FSignalled; }))
        return false;
    FSignalled = false;
    return true;
}

}  // namespace celdomo
