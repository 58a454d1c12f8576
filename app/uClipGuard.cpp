#include "app/uClipGuard.h"

#include <algorithm>
#include <cmath>

#include "decoders/uWaveformScan.h"
#include "ring/uLoudness.h"
#include "ring/uVorbisEncoder.h"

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
    FLatestOgg = 0;
    FWake.notify_all();
    FThread.join();
}

void TClipGuard::Ask(TRequest Request) {
    {
        const std::lock_guard<std::mutex> lock(FLock);
        std::atomic<uint64_t>& latest = Request.Ogg ? FLatestOgg : FLatest;
        Request.Id = latest + 1;
        latest = Request.Id;
        (Request.Ogg ? FNextOgg : FNext) = std::move(Request);
    }
    FWake.notify_all();
}

void TClipGuard::Drop(bool Ogg) {
    const std::lock_guard<std::mutex> lock(FLock);
    (Ogg ? FNextOgg : FNext).reset();
    ++(Ogg ? FLatestOgg : FLatest);
}

void TClipGuard::Check(const std::string& Song, int32_t StartMs, int32_t EndMs, int32_t Gain) {
    Ask(TRequest{Song, StartMs, EndMs, Gain, 5, 2, false, 0});
}

void TClipGuard::Cancel() { Drop(false); }

void TClipGuard::MeasureOgg(const std::string& Song, int32_t StartMs, int32_t EndMs, double Quality,
                            int32_t Channels) {
    Ask(TRequest{Song, StartMs, EndMs, 10000, Quality, Channels, true, 0});
}

void TClipGuard::CancelOgg() { Drop(true); }

bool TClipGuard::Given(const TRequest& Request) const {
    return (Request.Ogg ? FLatestOgg : FLatest) != Request.Id;
}

void TClipGuard::Loop() {
    for (;;) {
        TRequest request;
        {
            std::unique_lock<std::mutex> lock(FLock);
            FWake.wait(lock, [this] { return FStop || FNext.has_value() || FNextOgg.has_value(); });
            if (FStop) return;
            // The clipping count is quick: it goes before an encoding.
            std::optional<TRequest>& next = FNext.has_value() ? FNext : FNextOgg;
            request = std::move(*next);
            next.reset();
        }
        if (request.Ogg) {
            int64_t bytes = 0;
            if (MeasureBytes(request, bytes)) Answer(request, OnOggBytes, bytes);
        } else {
            double fraction = 0;
            if (Measure(request, fraction)) Answer(request, OnResult, fraction);
        }
    }
}

template <typename TValue>
void TClipGuard::Answer(const TRequest& Request, const std::function<void(TValue)>& On,
                        TValue Value) {
    // The answer waits in the owner's queue: by the time it is taken, another question of
    // its kind may have been asked, and then it is dropped.
    QMetaObject::invokeMethod(
        this,
        [this, Request, &On, Value] {
            if (!Given(Request) && On) On(Value);
        },
        Qt::QueuedConnection);
}

bool TClipGuard::Sample(const TRequest& Request) {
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
    return !Given(Request);
}

bool TClipGuard::Measure(const TRequest& Request, double& Fraction) {
    if (!Sample(Request)) return false;
    Fraction = ClippedFraction(FPcm.data(), static_cast<uint32_t>(FPcm.size()),
                               FPcmInfo.BitsPerSample, FPcmInfo.Channels, Request.Gain);
    return true;
}

// The gain, the fades and loudness normalisation are left out: the size follows the music at
// the quality, so moving the gain bar or typing a fade starts no new encoding (a fade covers
// seconds, which changes the size very little). A long section is encoded as the pieces the
// clipping count reads, one stream, and its audio scaled from their length to the section's;
// the headers count once.
bool TClipGuard::MeasureBytes(const TRequest& Request, int64_t& Bytes) {
    if (!Sample(Request)) return false;
    const int64_t frameBytes = int64_t{FPcmInfo.BitsPerSample / 8} * FPcmInfo.Channels;
    const int64_t frames = static_cast<int64_t>(FPcm.size()) / frameBytes;
    TVorbisBytes counted;
    std::string error;
    if (!CountVorbisBytes(
            FPcm.data(), frames, FPcmInfo.BitsPerSample, FPcmInfo.Channels, FPcmInfo.SampleRate,
            Request.Channels, Request.Quality, [this, &Request] { return Given(Request); }, counted,
            error)) {
        return false;
    }
    const double sectionFrames =
        static_cast<double>(Request.EndMs - Request.StartMs) * FPcmInfo.SampleRate / 1000.0;
    const double scale = Request.EndMs - Request.StartMs <= kWholeMs
                             ? 1.0
                             : sectionFrames / static_cast<double>(frames);
    Bytes = counted.Header + std::llround(static_cast<double>(counted.Audio) * scale);
    return !Given(Request);
}

}  // namespace celdomo
