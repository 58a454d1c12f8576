#pragma once
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "decoders/uDecoderModule.h"

namespace celdomo {

class TSongReader;

// Tells whether a gain would clip a section of a song, measured on a thread of the guard's
// own with a decoder of its own, so the window never waits for the song to be read. The
// latest question wins: one still being measured is given up when another is asked.
// Threading: Check, Cancel and OnResult on the owner's thread; the measuring on the guard's.
class TClipGuard : public QObject {
public:
    // More than this fraction of the samples clipped is worth a warning.
    static constexpr double kWarnFraction = 0.001;

    explicit TClipGuard(QObject* Parent = nullptr);
    ~TClipGuard() override;
    TClipGuard(const TClipGuard&) = delete;
    TClipGuard& operator=(const TClipGuard&) = delete;

    // Measures the fraction of the samples of [StartMs, EndMs) of Song that Gain (1/10000)
    // pushes beyond full scale; OnResult receives it, by a queued call.
    void Check(const std::string& Song, int32_t StartMs, int32_t EndMs, int32_t Gain);
    // No answer comes for the questions asked so far.
    void Cancel();

    std::function<void(double Fraction)> OnResult;

private:
    struct TRequest {
        std::string Song;
        int32_t StartMs = 0;
        int32_t EndMs = 0;
        int32_t Gain = 10000;
        uint64_t Id = 0;
    };
    void Loop();
    // False when the request was given up or the song could not be read.
    bool Measure(const TRequest& Request, double& Fraction);
    bool Given(const TRequest& Request) const;

    std::mutex FLock;
    std::condition_variable FWake;
    std::optional<TRequest> FNext;  // under FLock
    bool FStop = false;             // under FLock
    std::atomic<uint64_t> FLatest{0};
    // The measuring thread's own: the open song and the samples of the last section read, so
    // a new gain on the same section is measured without reading the song again.
    std::unique_ptr<TSongReader> FReader;
    std::string FReaderSong;
    std::string FSampledSong;
    int32_t FSampledStart = -1;
    int32_t FSampledEnd = -1;
    std::vector<uint8_t> FPcm;
    TAudioInfo FPcmInfo;
    std::thread FThread;  // last: it starts once the fields above exist
};

}  // namespace celdomo
