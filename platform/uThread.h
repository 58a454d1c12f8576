#pragma once
#include <atomic>
#include <functional>
#include <thread>

#include "platform/uDispatcher.h"

namespace celdomo {

// A worker thread in the manner of the classic thread class: it starts at construction,
// Terminate asks it to stop (the body polls Terminated), WaitFor joins it.
//
// Threading: Terminate, Terminated and Finished may be called from any thread; WaitFor and
// the destructor by the owner only. When the owner has a dispatcher (it is the window
// thread), WaitFor keeps serving the worker's Invoke calls so that the join cannot deadlock.
class TThread {
public:
    explicit TThread(std::function<void(TThread&)> Body);
    // Terminates and waits.
    ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Terminate() { FTerminated.store(true); }
    bool Terminated() const { return FTerminated.load(); }
    bool Finished() const { return FFinished.load(); }
    void WaitFor();

private:
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    TDispatcher* FWaiter;  // the dispatcher of the creating thread, may be nullptr
    std::thread FThread;
};

}  // namespace celdomo
