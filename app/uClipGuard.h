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

// Tells whether a gain would clip a section of a song, and how big an Ogg ring of the section
// comes out at a quality, measured on a thread of the guard's own with a decoder of its own,
// so the window never waits for the song to be read or encoded. Of each kind of question the
// latest wins: one still being measured is given up when another of its kind is asked.
// Threading: Check, MeasureOgg, the cancels and the answers on the owner's thread; the
// measuring on the guard's.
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

    // Encodes [StartMs, EndMs) of Song as Vorbis at Quality with Channels (1 mixes down) and
    // counts the bytes of the ring it makes; OnOggBytes receives them, by a queued call.
    void MeasureOgg(const std::string& Song, int32_t StartMs, int32_t EndMs, double Quality,
                    int32_t Channels);
    // No size comes for the questions asked so far.
    void CancelOgg();

    std::function<void(int64_t Bytes)> OnOggBytes;

private:
    struct TRequest {
        std::string Song;
        int32_t StartMs = 0;
        int32_t EndMs = 0;
        int32_t Gain = 10000;
        double Quality = 5;
        int32_t Channels = 2;
        bool Ogg = false;  // a size question
        uint64_t Id = 0;
    };
    // Puts Request, under a new id, in place of the question of its kind waiting.
    void Ask(TRequest Request);
    // Gives up the questions of a kind (Ogg: the sizes) asked so far.
    void Drop(bool Ogg);
    void Loop();
    // Reads the samples of the request's section into FPcm unless they are there; False when
    // the request was given up or the song could not be read.
    bool Sample(const TRequest& Request);
    // False when the request was given up or the song could not be read or encoded.
    bool Measure(const TRequest& Request, double& Fraction);
    bool MeasureBytes(const TRequest& Request, int64_t& Bytes);
    bool Given(const TRequest& Request) const;
    // Hands On the Value measured for Request on the owner's thread, unless it was given up.
    template <typename TValue>
    void Answer(const TRequest& Request, const std::function<void(TValue)>& On, TValue Value);

    std::mutex FLock;
    std::condition_variable FWake;
    std::optional<TRequest> FNext;     // under FLock
    std::optional<TRequest> FNextOgg;  // under FLock
    bool FStop = false;                // under FLock
    std::atomic<uint64_t> FLatest{0};
    std::atomic<uint64_t> FLatestOgg{0};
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
