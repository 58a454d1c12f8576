#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "phone/uPhoneTargets.h"
#include "platform/uThread.h"

namespace celdomo {

// One send on a worker thread, for the window: its events run on the thread that created
// the job (through that thread's dispatcher; at once on the worker when there is none).
// Threading: Start, Cancel, WaitFor and the destructor on the creating thread. The worker
// calls Targets.Send; the Targets object must not be used by anyone else meanwhile.
// Progress reaches the window at most once per percent.
class TPhoneSendJob {
public:
    explicit TPhoneSendJob(TPhoneTargets& Targets);
    // Cancels and waits.
    ~TPhoneSendJob();
    TPhoneSendJob(const TPhoneSendJob&) = delete;
    TPhoneSendJob& operator=(const TPhoneSendJob&) = delete;

    // Does nothing while a send runs.
    void Start(const std::string& Id, const TRingToSend& Ring);
    void Cancel() { FCancel.store(true); }
    // Waits for the worker, serving its events meanwhile.
    void WaitFor();
    bool Running() const { return FThread && !FThread->Finished(); }

    std::function<void(int Percent)> OnProgress;
    std::function<void(const std::string& Address)> OnAddress;
    std::function<void(const TSendResult& Result)> OnFinished;

private:
    TPhoneTargets& FTargets;
    TDispatcher* FWindow;
    std::atomic<bool> FCancel{false};
    std::unique_ptr<TThread> FThread;
};

// Lists the reachable targets every PeriodMs on its own thread (D-Bus and USB questions may
// take a moment) and tells the creating thread when the list changed.
// Threading: Start and the destructor on the creating thread; OnChanged runs there (through
// its dispatcher). FLock guards FStopped.
class TTargetWatcher {
public:
    TTargetWatcher(std::unique_ptr<TPhoneTargets> Targets, int PeriodMs);
    ~TTargetWatcher();
    TTargetWatcher(const TTargetWatcher&) = delete;
    TTargetWatcher& operator=(const TTargetWatcher&) = delete;

    // The first list comes at once, later ones only when something changed.
    void Start();
    std::function<void(const std::vector<TPhoneTarget>& Targets)> OnChanged;

private:
    void Run();

    std::unique_ptr<TPhoneTargets> FTargets;
    int FPeriodMs;
    TDispatcher* FWindow;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FStopped = false;
    std::unique_ptr<TThread> FThread;
};

// The target to show as chosen: Current while it is listed, else Remembered (the last one
// used) when listed, else the first; empty for an empty list.
std::string ChooseTarget(const std::vector<TPhoneTarget>& Targets, const std::string& Current,
                         const std::string& Remembered);

}  // namespace celdomo
