#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "online/uHttpClient.h"
#include "platform/uDispatcher.h"
#include "platform/uEvent.h"
#include "platform/uThread.h"

namespace celdomo {

// Fetches the recommended-ring list: up to FMaxAttempts GETs, FRetryWaitMs apart.
// Created suspended; Start runs it once.
// Threading: construct, Start, Stop and destroy on the window thread. The worker only
// performs the requests; OnReply (with the body of a 200 reply), OnSuccess and OnFailure
// run synchronously on the window thread (the dispatcher current at creation).
class TLoadHotRingThr {
public:
    explicit TLoadHotRingThr(std::string URL);
    // Stops and waits.
    ~TLoadHotRingThr();
    TLoadHotRingThr(const TLoadHotRingThr&) = delete;
    TLoadHotRingThr& operator=(const TLoadHotRingThr&) = delete;

    void Start();
    // Asks the loader to stop: no further attempt, a transfer in progress is broken.
    void Stop();
    void WaitFor();

    std::function<void(const std::string& ReplyText)> OnReply;
    std::function<void(TLoadHotRingThr* Sender)> OnSuccess;
    std::function<void(TLoadHotRingThr* Sender)> OnFailure;

    int FMaxAttempts = 11;
    int FRetryWaitMs = 1000;
    int FAttempts = 0;  // attempts made; read after the end
    std::string FURL;

private:
    void Execute();

    TDispatcher* FWindow;
    THttpClient FHTTP;
    std::atomic<bool> FStopped{false};
    TEvent FStopEvent;  // cuts the wait between attempts short
    std::unique_ptr<TThread> FThread;
};

}  // namespace celdomo
