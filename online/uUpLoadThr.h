#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "online/uHttpClient.h"
#include "platform/uDispatcher.h"
#include "platform/uThread.h"

namespace celdomo {

// Uploads one ring to the ringtone service: MD5 of the file, then a multipart POST.
// Created suspended; Start runs it once.
// Threading: construct, Start, Cancel and read the results on the window thread. The
// worker touches the window only through the three events, each run synchronously on the
// window thread (the dispatcher current when the object was created); the window reads
// FReply, FHashName, FSongSize and FFailed only from those events or after WaitFor.
class TUpLoadThr {
public:
    TUpLoadThr(std::string ZarnuID, std::string Song, std::string FileName, std::string SongTone,
               std::string SongTime, std::string Singer);
    // Cancels and waits.
    ~TUpLoadThr();
    TUpLoadThr(const TUpLoadThr&) = delete;
    TUpLoadThr& operator=(const TUpLoadThr&) = delete;

    // Starts the upload; does nothing after Cancel or a previous Start.
    void Start();
    // Marks the thread terminated and breaks a transfer in progress. An upload never starts
    // after this.
    void Cancel();
    // Waits for the thread to end (serving its event calls meanwhile).
    void WaitFor();
    bool Started() const { return FThread != nullptr; }

    std::function<void(TUpLoadThr* Sender, double Percent)> OnProgress;
    std::function<void(TUpLoadThr* Sender)> OnSuccess;
    std::function<void(TUpLoadThr* Sender)> OnFailure;

    // Texts of the form; FSongSize and FHashName are set by the thread.
    std::string FZarnuID, FSong, FSinger, FSongTime, FSongSize, FSongTone;
    std::string FFileName;
    std::string FHashName;
    std::string FReply;
    std::string FError;  // why it failed, for diagnostics
    // Why it failed, for the user: the ring could not be read, no reply came (host unreachable,
    // network down, stalled), the service answered with an error status (FStatus), or its
    // reply could not be used (endless redirects, an oversized body).
    enum class TFailure { None, RingUnreadable, NoReply, Rejected, BadReply };
    TFailure FFailure = TFailure::None;
    long FStatus = 0;
    bool FFailed = false;
    int64_t FWorkMax = 0;
    double FProgress = 0.0;

private:
    void Execute();
    void Raise(const std::function<void()>& Event);

    TDispatcher* FWindow;
    THttpClient FHTTP;
    std::atomic<bool> FCancelled{false};
    std::unique_ptr<TThread> FThread;
};

}  // namespace celdomo
