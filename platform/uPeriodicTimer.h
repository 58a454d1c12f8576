#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/uDispatcher.h"

namespace celdomo {

// A periodic timer in the manner of the multimedia timer: a thread of its own calls OnTick
// every IntervalMs, sleeping to absolute deadlines (clock_nanosleep on the monotonic clock)
// so that the period does not drift with the time OnTick takes. When a tick is late by more
// than a whole period the schedule restarts from now instead of firing a burst.
//
// Threading: OnTick runs on the timer thread and must be short. SetEnabled and Enabled may
// be called from any thread; the destructor must not run on the timer thread. A disabled
// timer waits on FChanged and costs nothing. FLock guards FEnabled and FQuit.
class TPeriodicTimer {
public:
    TPeriodicTimer(uint32_t IntervalMs, std::function<void()> OnTick, bool Enabled = true);
    // Stops the thread; returns within one period.
    ~TPeriodicTimer();
    TPeriodicTimer(const TPeriodicTimer&) = delete;
    TPeriodicTimer& operator=(const TPeriodicTimer&) = delete;

    void SetEnabled(bool Value);
    bool Enabled() const;
    uint32_t IntervalMs() const { return FIntervalMs; }

private:
    void Run();

    const uint32_t FIntervalMs;
    std::function<void()> FOnTick;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    bool FEnabled;       // guarded by FLock
    bool FQuit = false;  // guarded by FLock
    std::thread FThread;
};

// The next absolute deadline (ns on the monotonic clock) after Previous for a timer of
// PeriodNs, now being Now: one period on, so the schedule does not drift; a fresh schedule
// from Now at the start (Previous 0) or after falling behind by more than a period.
int64_t NextTimerDeadline(int64_t Previous, int64_t Now, int64_t PeriodNs);

// A timer whose ticks run on the thread that created it, through that thread's dispatcher
// (the toolkit timer of a window). A tick is not queued again while the previous one is
// still waiting to run, so a busy owner never finds a pile of ticks.
//
// Threading: create, SetEnabled and destroy on the owning thread; OnTimer runs there too.
// Ticks still queued when the timer is destroyed are dropped (FAlive).
class TWindowTimer {
public:
    // Dispatcher nullptr: the calling thread's dispatcher. Created disabled.
    TWindowTimer(uint32_t IntervalMs, std::function<void()> OnTimer,
                 TDispatcher* Dispatcher = nullptr);
    ~TWindowTimer();
    TWindowTimer(const TWindowTimer&) = delete;
    TWindowTimer& operator=(const TWindowTimer&) = delete;

    void SetEnabled(bool Value);
    bool Enabled() const { return FTimer.Enabled(); }

private:
    struct TShared {
        std::atomic<bool> Alive{true};
        std::atomic<bool> Queued{false};
    };
    std::function<void()> FOnTimer;
    TDispatcher* FDispatcher;
    std::shared_ptr<TShared> FShared;
    TPeriodicTimer FTimer;
};

}  // namespace celdomo
