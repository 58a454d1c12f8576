#include "app/uClipGuard.h"

#include <algorithm>

#include "decoders/uWaveformScan.h"
#include "ring/uLoudness.h"

namespace celdomo {
namespace {

// The samples measured are bounded: a section up to kWholeMs is read whole, a longer one as
// kPieces pieces of kPieceMs spread evenly over it (first at its start, last at its end), so
// a long section costs no more than a minute of audio and still shows its loud parts.
constexpr int32_t kWholeMs = 60000;
constexpr int kPieces = 12;
constexpr int32_t kPieceMs = kWholeMs / kPieces;
constexpr uint32_t kBlockBytes = 64 * 1024;

}  // namespace

TClipGuard::TClipGuard(QObject* Parent) : QObject(Parent), FThread([this] { Loop(); }) {}

TClipGuard::~TClipGuard() {
    {
        const std::lock_guard<std::mutex> lock(FLock);
        FStop = true;
    }
    FLatest = 0;
    FWake.notify_all();
    FThread.join();
}

void TClipGuard::Check(const std::string& Song, int32_t StartMs, int32_t EndMs, int32_t Gain) {
    {
        const std::lock_guard<std::mutex> lock(FLock);
        const uint64_t id = FLatest + 1;
        FNext = TRequest{Song, StartMs, EndMs, Gain, id};
        FLatest = id;
    }
    FWake.notify_all();
}

void TClipGuard::Cancel() {
    const std::lock_guard<std::mutex> lock(FLock);
    FNext.reset();
    ++FLatest;
}

bool TClipGuard::Given(const TRequest& Request) const { return FLatest != Request.Id; }

void TClipGuard::Loop() {
    for (;;) {
        TRequest request;
        {
            std::unique_lock<std::mutex> lock(FLock);
            FWake.wait(lock, [this] { return FStop || FNext.has_value(); });
            if (FStop) return;
            request = std::move(*FNext);
            FNext.reset();
        }
        double fraction = 0;
        if (!Measure(request, fraction)) continue;
        const uint64_t id = request.Id;
        QMetaObject::invokeMethod(
            this,
            [this, id, fraction] {
                if (id == FLatest && OnResult) OnResult(fraction);
            },
            Qt::QueuedConnection);
    }
}

bool TClipGuard::Measure(const TRequest& Request, double& Fraction) {
    const bool sampled = FSampledSong == Request.Song && FSampledStart == Request.StartMs &&
                         FSampledEnd == Request.EndMs;
    if (!sampled) {
        FSampledSong.clear();
        FPcm.clear();
        if (!FReader || FReaderSong != Request.Song) {
            FReader = std::make_unique<TSongReader>();
            FReaderSong.clear();
            std::string error;
            if (!FReader->Open(Request.Song, error)) return false;
            FReaderSong = Request.Song;
        }
        TDecoderModule* song = FReader->Decoder();
        FPcmInfo = FReader->Info();
        const int64_t frameBytes = int64_t{FPcmInfo.BitsPerSample / 8} * FPcmInfo.Channels;
        if (song == nullptr || frameBytes <= 0 || FPcmInfo.SampleRate <= 0 ||
            FPcmInfo.Duration <= 0)
            return false;
        const int32_t length = Request.EndMs - Request.StartMs;
        const int pieces = length <= kWholeMs ? 1 : kPieces;
        const int32_t pieceMs = pieces == 1 ? length : kPieceMs;
        std::vector<uint8_t> block(kBlockBytes - kBlockBytes % frameBytes);
        for (int i = 0; i < pieces; ++i) {
            const int32_t from =
                pieces == 1 ? Request.StartMs
                            : Request.StartMs + static_cast<int32_t>(int64_t{length - pieceMs} * i /
                                                                     (pieces - 1));
            song->Seek(std::clamp(static_cast<double>(from) / FPcmInfo.Duration, 0.0, 1.0));
            int64_t left = int64_t{pieceMs} * FPcmInfo.SampleRate / 1000 * frameBytes;
            while (left > 0) {
                if (Given(Request)) return false;
                uint32_t size = static_cast<uint32_t>(std::min<int64_t>(left, block.size()));
                const bool more = song->Read(block.data(), size);
                size -= size % frameBytes;
                FPcm.insert(FPcm.end(), block.begin(), block.begin() + size);
                left -= size;
                if (!more || size == 0) break;
            }
        }
        if (FPcm.empty()) return false;
        FSampledSong = Request.Song;
        FSampledStart = Request.StartMs;
        FSampledEnd = Request.EndMs;
    }
    if (Given(Request)) return false;
    Fraction = ClippedFraction(FPcm.data(), static_cast<uint32_t>(FPcm.size()),
                               FPcmInfo.BitsPerSample, FPcmInfo.Channels, Request.Gain);
    return true;
}

}  // namespace celdomo
