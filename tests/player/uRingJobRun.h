#pragma once
// Runs one ring job to its end on the calling thread, for the tests that compare the ring
// preview with the ring maker's own output.
#include <string>

#include "platform/uDispatcher.h"
#include "ring/uRingJob.h"
#include "ring/uRingMaker.h"

namespace celdomo::test {

struct TRingJobRun {
    TQueueDispatcher Dispatcher;  // first: the ring maker sends its events through it
    TRingMaker Maker;

    // True when the job of Options wrote Out (WAV decoding of Song); Maker then tells what it
    // did (TotalBytes, the encoder's Normalized).
    bool Run(const std::string& Song, const TRingJobOptions& Options, const std::string& Out) {
        Maker.FPauseAfterProgressMs = 0;
        bool finished = false;
        bool failed = false;
        Maker.OnFinish = [&](void*) { finished = true; };
        Maker.OnError = [&](void*) { failed = true; };
        const bool ran = StartRingJob(Maker, Song, dtWAV, Options, Out) &&
                         Dispatcher.PumpUntil([&] { return finished || failed; }, 60000);
        Maker.OnFinish = nullptr;
        Maker.OnError = nullptr;
        return ran && finished;
    }
};

}  // namespace celdomo::test
