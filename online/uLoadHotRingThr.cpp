/*
 * Runs a bounded retry loop on a worker thread and reports the outcome through the dispatcher that
 * was current at construction. A completed request ends the loop; a failed one waits on the stop
 * event, which Stop sets to wake it. The destructor stops before it waits, since waiting alone
 * would sit through the remaining attempts.
 */
#include "online/uLoadHotRingThr.h"

#include "platform/uDebugTrace.h"

namespace celdomo {

TLoadHotRingThr::TLoadHotRingThr(std::string URL)
    : FURL(std::move(URL)), FWindow(TDispatcher::Current()) {}

TLoadHotRingThr::~TLoadHotRingThr() {
    Stop();
    WaitFor();
}

void TLoadHotRingThr::Start() {
    if (FThread || FStopped.load()) return;
    FThread = std::make_unique<TThread>([this](TThread&) { Execute(); });
}

void TLoadHotRingThr::Stop() {
    FStopped.store(true);
    FHTTP.Cancel();
    FStopEvent.Set();
}

void TLoadHotRingThr::WaitFor() {
    if (FThread) FThread->WaitFor();
}

void TLoadHotRingThr::Execute() {
    bool success = false;
    if (!FURL.empty()) {
        while (FAttempts < FMaxAttempts && !FStopped.load()) {
            ++FAttempts;
            THttpClient::TResult reply = FHTTP.Get(FURL);
            if (reply.Ok) {
                // Success is wider than delivery: a 204 reply ends the loop and leads to
                // OnSuccess, but OnReply gets no body.
                if (reply.Status == 200) {
                    InvokeOrRun(FWindow, [&] {
                        if (OnReply) OnReply(reply.Body);
                    });
                }
                success = true;
                break;
            }
            DebugTrace("ring list attempt " + std::to_string(FAttempts) + ": " + reply.Error);
            // No wait follows the last attempt, so the default 11 attempts have at most 10 waits.
            if (FAttempts < FMaxAttempts) FStopEvent.WaitFor(FRetryWaitMs);
        }
    }
    if (FStopped.load()) return;  // the frame is going away
    InvokeOrRun(FWindow, [&] {
        if (success && OnSuccess) OnSuccess(this);
        if (!success && OnFailure) OnFailure(this);
    });
}

}  // namespace celdomo
