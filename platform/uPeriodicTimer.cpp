/*
 * Runs a callback on a dedicated thread at absolute deadlines, and builds on that a timer whose
 * callback runs on an owner's dispatcher. The thread loops in Run: wait while disabled, work out
 * the next deadline, sleep without the lock, check the flags again, then call out. TWindowTimer's
 * tick only posts a closure; two atomics shared with that closure merge waiting ticks and drop
 * those left over after destruction.
 */
#include "platform/uPeriodicTimer.h"

#include "platform/uClock.h"

namespace celdomo {
namespace {

constexpr int64_t kNsPerMs = 1000000;

}  // namespace

int64_t NextTimerDeadline(int64_t Previous, int64_t Now, int64_t PeriodNs) {
    // With a period of 10 ms and a previous deadline of 100, a call at 103 gives 110, while one at
    // 115 is more than a period on and gives 125.
    if (Previous == 0 || Now - Previous > PeriodNs) return Now + PeriodNs;
    return Previous + PeriodNs;
}

TPeriodicTimer::TPeriodicTimer(uint32_t IntervalMs, std::function<void()> OnTick, bool Enabled)
    : FIntervalMs(IntervalMs == 0 ? 1 : IntervalMs), FOnTick(std::move(OnTick)), FEnabled(Enabled) {
    FThread = std::thread([this] { Run(); });
}

TPeriodicTimer::~TPeriodicTimer() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FQuit = true;
    }
    FChanged.notify_all();
    FThread.join();
}

void TPeriodicTimer::SetEnabled(bool Value) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FEnabled = Value;
    }
    FChanged.notify_all();
}

bool TPeriodicTimer::Enabled() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FEnabled;
}

void TPeriodicTimer::Run() {
    const int64_t period = static_cast<int64_t>(FIntervalMs) * kNsPerMs;
    int64_t deadline = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(FLock);
            if (!FEnabled) {
                FChanged.wait(lock, [&] { return FEnabled || FQuit; });
                deadline = 0;  // a fresh schedule after every pause
            }
            if (FQuit) return;
        }
        deadline = NextTimerDeadline(deadline, NowNs(), period);
        SleepUntilNs(deadline);
        {
            std::lock_guard<std::mutex> guard(FLock);
            // The flags may have changed during the sleep, which FChanged does not interrupt.
            if (FQuit) return;
            if (!FEnabled) continue;
        }
        FOnTick();
    }
}

TWindowTimer::TWindowTimer(uint32_t IntervalMs, std::function<void()> OnTimer,
                           TDispatcher* Dispatcher)
    : FOnTimer(std::move(OnTimer)),
      FDispatcher(Dispatcher != nullptr ? Dispatcher : TDispatcher::Current()),
      FShared(std::make_shared<TShared>()),
      FTimer(
          IntervalMs,
          [this] {
              if (FDispatcher == nullptr || FShared->Queued.exchange(true)) return;
              FDispatcher->Post([this, shared = FShared] {
                  if (!shared->Alive.load()) return;
                  // Cleared before FOnTimer runs, so a tick falling due meanwhile can be queued.
                  shared->Queued.store(false);
                  if (FTimer.Enabled() && FOnTimer) FOnTimer();
              });
          },
          false) {}

TWindowTimer::~TWindowTimer() { FShared->Alive.store(false); }

void TWindowTimer::SetEnabled(bool Value) { FTimer.SetEnabled(Value); }

}  // namespace celdomo
