#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace celdomo {

// Hands work to one owning thread (the window thread): Post queues a function and returns,
// Invoke runs it there and waits for it to return.
//
// A thread that waits for a worker must go on serving that worker's Invoke calls, or the
// two would deadlock: WaitServing blocks the owner until a condition holds and runs the
// Invoke calls that arrive meanwhile (posted functions wait for the event loop).
//
// Threading: Post, Invoke and Notify may be called from any thread. ProcessPending,
// ServeInvokes and WaitServing belong to the owning thread (the one that created the
// dispatcher). FLock guards both queues and FClosed.
class TDispatcher {
public:
    TDispatcher();
    virtual ~TDispatcher();
    TDispatcher(const TDispatcher&) = delete;
    TDispatcher& operator=(const TDispatcher&) = delete;

    // The dispatcher owned by the calling thread, or nullptr.
    static TDispatcher* Current();

    bool IsOwnerThread() const { return std::this_thread::get_id() == FOwner; }

    void Post(std::function<void()> Fn);
    // Runs Fn on the owner thread and returns when it has run. Called on the owner thread it
    // runs Fn at once. After the dispatcher has been closed Fn is dropped and Invoke returns
    // false.
    bool Invoke(std::function<void()> Fn);

    // Owner thread: runs the queued Invoke calls, then the posted functions queued so far.
    // Returns how many functions ran.
    int ProcessPending();
    // Owner thread: runs only the queued Invoke calls.
    int ServeInvokes();
    // Owner thread: blocks until Done() is true, serving Invoke calls. Done is re-checked
    // after every Invoke and every Notify.
    void WaitServing(const std::function<bool()>& Done);
    // Wakes WaitServing to re-check its condition.
    void Notify();

    // Refuses further work and releases every waiting Invoke caller. The destructor closes.
    void Close();

protected:
    // Asks the owner's event loop to call ProcessPending soon. Called with no lock held.
    virtual void Wake() {}

    struct TInvokeRequest;
    mutable std::mutex FLock;
    std::condition_variable FChanged;  // an Invoke request, a Post or a Notify arrived
    std::deque<std::shared_ptr<TInvokeRequest>> FInvokes;  // guarded by FLock
    std::deque<std::function<void()>> FPosted;             // guarded by FLock
    uint64_t FNotifyCount = 0;                             // guarded by FLock
    bool FClosed = false;                                  // guarded by FLock

private:
    std::thread::id FOwner;
    TDispatcher* FPreviousCurrent;
};

// Runs Fn on Target's owner thread and waits for it to return; with no dispatcher (a tool or
// test without an event loop) runs it at once on the calling thread.
void InvokeOrRun(TDispatcher* Target, const std::function<void()>& Fn);

// A dispatcher driven by hand: tests and the command-line tools pump it.
class TQueueDispatcher : public TDispatcher {
public:
    // Runs pending work, waiting up to TimeoutMs for some to arrive. Returns how many ran.
    int PumpFor(int TimeoutMs);
    // Pumps until Done() is true or TimeoutMs passed. Returns Done().
    bool PumpUntil(const std::function<bool()>& Done, int TimeoutMs);
};

}  // namespace celdomo
