#pragma once
#include <condition_variable>
#include <mutex>

namespace celdomo {

// An auto-reset event: Set wakes one waiter (or the next one to wait) and resets itself.
// Threading: every operation may be called from any thread; FLock guards FSignalled.
class TEvent {
public:
    explicit TEvent(bool Signalled = false) : FSignalled(Signalled) {}
    void Set();
    void Reset();
    // Waits without limit; consumes the signal.
    void Wait();
    // Waits up to TimeoutMs; true when the signal was consumed, false on time-out.
    bool WaitFor(int TimeoutMs);

private:
    std::mutex FLock;
    std::condition_variable FCond;
    bool FSignalled;
};

}  // namespace celdomo
