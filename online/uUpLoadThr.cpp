/*
 * Carries out one upload on a worker thread: it checks that the file opens, hashes it, posts the
 * form and reports the outcome. The result fields are filled before the event that announces them,
 * and that event runs synchronously, so the handler reads settled values. Cancel sets a flag,
 * which is also handed to the hashing, and cancels the HTTP client.
 */
#include "online/uUpLoadThr.h"

#include "online/ZNMD5.h"
#include "online/uServiceUrls.h"
#include "platform/uDebugTrace.h"
#include "platform/uFileStream.h"

namespace celdomo {

TUpLoadThr::TUpLoadThr(std::string ZarnuID, std::string Song, std::string FileName,
                       std::string SongTone, std::string SongTime, std::string Singer)
    : FZarnuID(std::move(ZarnuID)),
      FSong(std::move(Song)),
      FSinger(std::move(Singer)),
      FSongTime(std::move(SongTime)),
      FSongTone(std::move(SongTone)),
      FFileName(std::move(FileName)),
      FWindow(TDispatcher::Current()) {}

// The worker uses this object's members, so it must have ended before they are destroyed;
// cancelling first shortens that wait.
TUpLoadThr::~TUpLoadThr() {
    Cancel();
    WaitFor();
}

void TUpLoadThr::Start() {
    if (FThread || FCancelled.load()) return;
    FThread = std::make_unique<TThread>([this](TThread&) { Execute(); });
}

void TUpLoadThr::Cancel() {
    FCancelled.store(true);
    FHTTP.Cancel();
}

void TUpLoadThr::WaitFor() {
    if (FThread) FThread->WaitFor();
}

void TUpLoadThr::Raise(const std::function<void()>& Event) { InvokeOrRun(FWindow, Event); }

void TUpLoadThr::Execute() {
    FFailed = false;
    FFailure = TFailure::None;
    bool ok = false;
    {
        TFileStream probe;
        if (!probe.Open(FFileName, TFileStream::TMode::Read)) {
            FError = "cannot open " + FFileName;
            FFailure = TFailure::RingUnreadable;
        } else {
            // Size and hash must be set before the form is built, because each part holds its own
            // copy of the text.
            FSongSize = std::to_string(probe.Size());
            probe.Close();
            FHashName = MD5File(FFileName, &FCancelled);
            std::vector<TFormPart> parts = {
                {"ZarnuID", FZarnuID, false},   {"HashName", FHashName, false},
                {"Song", FSong, false},         {"Singer", FSinger, false},
                {"SongTime", FSongTime, false}, {"SongSize", FSongSize, false},
                {"SongTone", FSongTone, false}, {"img", FFileName, true},
            };
            // Starts below zero so that 0 percent is reported too.
            int lastPercent = -1;
            auto progress = [&](int64_t sent, int64_t total) {
                if (total <= 0) return;  // not sending yet
                FWorkMax = total;
                FProgress = FWorkMax > 0 ? static_cast<double>(sent) / FWorkMax : 0.0;
                const int percent = static_cast<int>(FProgress * 100);
                // Each report blocks the transfer until the window has handled it, so equal
                // percentages are dropped: of 4,000,000 bytes, counts from 40,000 to 79,999 are
                // all 1 percent and raise one event.
                if (percent == lastPercent) return;  // the bar cannot show finer steps
                lastPercent = percent;
                // The event receives the fraction, so half sent is 0.5, not 50.
                const double value = FProgress;
                Raise([&] {
                    if (OnProgress) OnProgress(this, value);
                });
            };
            THttpClient::TResult reply = FHTTP.PostForm(UploadUrl(), parts, progress);
            if (reply.Ok) {
                FReply = reply.Body;
                ok = true;
            } else {
                FError = reply.Error;
                FStatus = reply.Status;
                // Status 0 is NoReply and 503 is Rejected; a request that failed despite a status
                // such as 200 is left as BadReply.
                FFailure = reply.Status == 0     ? TFailure::NoReply
                           : reply.Status >= 400 ? TFailure::Rejected
                                                 : TFailure::BadReply;
            }
        }
    }
    // Checked for both outcomes: even a completed upload raises no final event if Cancel came
    // first, although FReply is already filled.
    if (FCancelled.load()) return;  // the window no longer waits for an answer
    if (!ok) {
        FFailed = true;
        DebugTrace("upload failed: " + FError);
        Raise([&] {
            if (OnFailure) OnFailure(this);
        });
    } else {
        Raise([&] {
            if (OnSuccess) OnSuccess(this);
        });
    }
}

}  // namespace celdomo
