#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "decoders/uDecoderChoice.h"
#include "decoders/uDecoderModule.h"

namespace celdomo {

// Reads exact stretches of one song with a decoder of its own: sample-exact where the decoder
// can seek to the sample (PCM WAV, indexed MPEG songs), otherwise by seeking to the
// millisecond and reading on.
// Threading: not thread-safe; one owner thread (any thread, apart from the song's player).
class TSongReader {
public:
    // Interleaved samples as signed working values (full scale 2^(BitsPerSample-1)).
    using TSink = std::function<void(const int32_t* Samples, int64_t Frames)>;

    explicit TSongReader(TDecoderSet::TFactory Factory = {});
    // False with Error when no decoder reads FileName (or it delivers a sample width other
    // than 8, 16, 24 or 32 bits). Index: what an earlier open of the same file learnt (see
    // FrameIndex), used while the file is unchanged.
    bool Open(const std::string& FileName, std::string& Error, TSharedSongIndex Index = nullptr);
    // Closes the song's decoder; Info stays.
    void Close();
    // The open song's index for other readers of the song; nullptr when its decoder keeps
    // none.
    TSharedSongIndex FrameIndex() const;
    const TAudioInfo& Info() const { return FInfo; }
    // The open song's decoder; nullptr before a successful Open.
    TDecoderModule* Decoder() const { return FSong; }
    // Hands frames [StartFrame, StartFrame + Frames) to Sink in blocks (Frames < 0: to the
    // end). False with Error when nothing could be read there; stops early once *Cancel is set.
    bool Read(int64_t StartFrame, int64_t Frames, const TSink& Sink, std::string& Error,
              const std::atomic<bool>* Cancel = nullptr);
    // The song frame a ring cut from Ms begins with: the frame its decoder lands on when
    // seeked to Ms of the song's length, as the ring maker seeks (SeekToSample). Songs whose
    // decoder seeks to the sample (WAV, indexed MPEG) land on the frame of Ms itself (rounded
    // down), others where their seek lands when they can tell, else on the frame nearest Ms.
    // -1 before a successful Open.
    int64_t FrameOfMs(int32_t Ms) const;
    // As Read, with the channels mixed to one (their mean, as fractions of full scale).
    using TMonoSink = std::function<void(const float* Samples, int64_t Frames)>;
    bool ReadMono(int64_t StartFrame, int64_t Frames, const TMonoSink& Sink, std::string& Error,
                  const std::atomic<bool>* Cancel = nullptr);

private:
    TDecoderSet FDecoders;
    TDecoderModule* FSong = nullptr;
    std::string FFileName;
    TAudioInfo FInfo;
};

}  // namespace celdomo
