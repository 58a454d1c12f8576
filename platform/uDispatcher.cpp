/*
 * Passes functions from other threads to one owner thread through two queues under FLock. An
 * Invoke caller sleeps on its request's own condition variable until the owner has run it in
 * ServeInvokes or Close has dropped it; posted functions wait for ProcessPending. FChanged wakes
 * an owner blocked in WaitServing or PumpFor, while Wake is the hook for a real event loop. Queued
 * functions run with FLock released, so they may call Post or Invoke themselves.
 */
#include "platform/uDispatcher.h"

#include <chrono>

namespace celdomo {
namespace {
thread_local TDispatcher* CurrentDispatcher = nullptr;
}

struct TDispatcher::TInvokeRequest {
    std::function<void()> Fn;
    bool Done = false;  // guarded by the dispatcher's FLock
    std::condition_variable Finished;
};

TDispatcher::TDispatcher()
    : FOwner(std::this_thread::get_id()), FPreviousCurrent(CurrentDispatcher) {
    // Dispatchers on one thread nest: the newest is current, and its destructor brings back the
    // one before, so they should be destroyed in reverse order of creation.
    CurrentDispatcher = this;
}

TDispatcher::~TDispatcher() {
    Close();
    if (IsOwnerThread() && CurrentDispatcher == this) CurrentDispatcher = FPreviousCurrent;
}

TDispatcher* TDispatcher::Current() { return CurrentDispatcher; }

void TDispatcher::Close() {
    std::lock_guard<std::mutex> guard(FLock);
    FClosed = true;
    for (auto& request : FInvokes) {
        // Fn is left set here, which is how the waiting Invoke learns that its function never ran
        // and returns false.
        request->Done = true;
        request->Finished.notify_all();
    }
    FInvokes.clear();
    FPosted.clear();
}

void TDispatcher::Post(std::function<void()> Fn) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (FClosed) return;
        FPosted.push_back(std::move(Fn));
    }
    FChanged.notify_all();
    Wake();
}

bool TDispatcher::Invoke(std::function<void()> Fn) {
    // Queueing here would deadlock, since the owner would be waiting for itself.
    if (IsOwnerThread()) {
        Fn();
        return true;
    }
    auto request = std::make_shared<TInvokeRequest>();
    request->Fn = std::move(Fn);
    std::unique_lock<std::mutex> lock(FLock);
    if (FClosed) return false;
    FInvokes.push_back(request);
    lock.unlock();
    FChanged.notify_all();
    Wake();
    lock.lock();
    // The request may already have been served while the lock was released; Done then makes the
    // wait return at once.
    request->Finished.wait(lock, [&] { return request->Done; });
    return request->Fn == nullptr;  // cleared once it ran; still set when Close dropped it
}

int TDispatcher::ServeInvokes() {
    int count = 0;
    for (;;) {
        std::shared_ptr<TInvokeRequest> request;
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (FInvokes.empty()) break;
            request = FInvokes.front();
            FInvokes.pop_front();
        }
        request->Fn();
        ++count;
        std::lock_guard<std::mutex> guard(FLock);
        // Fn and Done change under one lock, so the woken caller cannot see Done without the
        // cleared Fn.
        request->Fn = nullptr;
        request->Done = true;
        request->Finished.notify_all();
    }
    return count;
}

int TDispatcher::ProcessPending() {
    int count = ServeInvokes();
    std::deque<std::function<void()>> posted;
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Taking the whole queue means that a function posted by one of these runs in the next
        // call, so a function that reposts itself cannot keep this loop going.
        posted.swap(FPosted);
    }
    for (auto& fn : posted) {
        fn();
        ++count;
        count += ServeInvokes();
    }
    return count;
}

void TDispatcher::WaitServing(const std::function<bool()>& Done) {
    for (;;) {
        ServeInvokes();
        uint64_t seen;
        {
            std::lock_guard<std::mutex> guard(FLock);
            // Must be read before Done() is tested. If the count is 4 and a Notify during the test
            // makes it 5, the wait below sees 5 != 4 and returns at once; read afterwards, that
            // Notify would be lost.
            seen = FNotifyCount;
        }
        if (Done()) return;
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait(lock, [&] { return !FInvokes.empty() || FNotifyCount != seen || FClosed; });
        if (FClosed && FInvokes.empty()) {
            lock.unlock();
            // Closed: nobody can Invoke any more; poll the condition without serving.
            while (!Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
    }
}

void TDispatcher::Notify() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        ++FNotifyCount;
    }
    FChanged.notify_all();
}

int TQueueDispatcher::PumpFor(int TimeoutMs) {
    {
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait_for(lock, std::chrono::milliseconds(TimeoutMs),
                          [&] { return !FInvokes.empty() || !FPosted.empty() || FClosed; });
    }
    return ProcessPending();
}

bool TQueueDispatcher::PumpUntil(const std::function<bool()>& Done, int TimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!Done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Done();
        // Sliced into waits of at most 10 ms, because Done may turn true without anything being
        // queued.
        PumpFor(static_cast<int>(std::min<int64_t>(left.count(), 10)));
    }
    return true;
}

void InvokeOrRun(TDispatcher* Target, const std::function<void()>& Fn) {
    if (Target != nullptr) {
        Target->Invoke(Fn);
    } else {
        Fn();
    }
}

}  // namespace celdomo
