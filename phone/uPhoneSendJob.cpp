/*
 * Runs one send, and a repeated listing of targets, on worker threads and brings their news back
 * to the creating thread. Both classes take that thread's dispatcher in the constructor and hand
 * it to InvokeOrRun for each callback, so construct them on the thread that should get the events.
 * Both destructors tell the worker to end and then wait, because its lambda uses the object's
 * members.
 */
#include "phone/uPhoneSendJob.h"

#include <chrono>

namespace celdomo {

TPhoneSendJob::TPhoneSendJob(TPhoneTargets& Targets)
    : FTargets(Targets), FWindow(TDispatcher::Current()) {}

TPhoneSendJob::~TPhoneSendJob() {
    Cancel();
    WaitFor();
}

void TPhoneSendJob::Start(const std::string& Id, const TRingToSend& Ring) {
    if (Running()) return;
    // A finished thread may still sit in FThread; wait for it before FCancel is cleared and the
    // pointer replaced.
    WaitFor();
    FCancel.store(false);
    FThread = std::make_unique<TThread>([this, Id, Ring](TThread&) {
        // Starts at -1 so that 0 percent is reported too.
        int lastPercent = -1;
        TSendEvents events;
        events.OnProgress = [&](int64_t Done, int64_t Total) {
            if (Total <= 0) return;
            // Rounds down: 1500 of 4000 bytes gives 37, and 1510 gives 37 again and is dropped.
            const int percent = static_cast<int>(Done * 100 / Total);
            if (percent == lastPercent) return;
            lastPercent = percent;
            InvokeOrRun(FWindow, [&] {
                if (OnProgress) OnProgress(percent);
            });
        };
        events.OnAddress = [&](const std::string& Address) {
            InvokeOrRun(FWindow, [&] {
                if (OnAddress) OnAddress(Address);
            });
        };
        const TSendResult result = FTargets.Send(Id, Ring, events, FCancel);
        InvokeOrRun(FWindow, [&] {
            if (OnFinished) OnFinished(result);
        });
    });
}

void TPhoneSendJob::WaitFor() {
    if (FThread) FThread->WaitFor();
}

TTargetWatcher::TTargetWatcher(std::unique_ptr<TPhoneTargets> Targets, int PeriodMs)
    : FTargets(std::move(Targets)), FPeriodMs(PeriodMs), FWindow(TDispatcher::Current()) {}

TTargetWatcher::~TTargetWatcher() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStopped = true;
    }
    FWake.notify_all();
    if (FThread) FThread->WaitFor();
}

void TTargetWatcher::Start() {
    if (!FThread) FThread = std::make_unique<TThread>([this](TThread&) { Run(); });
}

void TTargetWatcher::Run() {
    std::vector<std::string> last;
    bool first = true;
    for (;;) {
        std::vector<TPhoneTarget> targets = FTargets->List();
        std::vector<std::string> now;
        // Id and Name make the comparison key, so a renamed phone counts as a change but a new
        // Detail alone does not.
        for (const TPhoneTarget& t : targets) now.push_back(t.Id + "\n" + t.Name);
        // Without first, an empty first list would equal last and never be reported.
        if (first || now != last) {
            first = false;
            last = now;
            InvokeOrRun(FWindow, [&] {
                if (OnChanged) OnChanged(targets);
            });
        }
        std::unique_lock<std::mutex> lock(FLock);
        // Serves as both the pause and the stop signal. The predicate is tested before sleeping,
        // so a stop set during List ends the loop at once.
        if (FWake.wait_for(lock, std::chrono::milliseconds(FPeriodMs), [this] { return FStopped; }))
            return;
    }
}

std::string ChooseTarget(const std::vector<TPhoneTarget>& Targets, const std::string& Current,
                         const std::string& Remembered) {
    auto listed = [&](const std::string& Id) {
        for (const TPhoneTarget& t : Targets) {
            if (t.Id == Id) return true;
        }
        return false;
    };
    if (!Current.empty() && listed(Current)) return Current;
    if (!Remembered.empty() && listed(Remembered)) return Remembered;
    return Targets.empty() ? std::string() : Targets.front().Id;
}

}  // namespace celdomo
