#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ring/uEncoderModule.h"
#include "ring/uResampler.h"

namespace celdomo {

// What the AAC, Vorbis and Opus rings share: the chunk pipeline (read, gain, fades), the
// conversion to interleaved float with the mono mix-down, resampling to the rate the codec
// takes, and the end of the job (the codec's flush, tags, size check, rename). A codec adds
// its library check, its start, its float input and its flush.
// Threading: see TEncoderModule.
class TLossyEncoder : public TEncoderModule {
public:
    static constexpr uint32_t kChunkBytes = 32768;

    ~TLossyEncoder() override = default;

    bool Open(TDecoderModule* Source, const std::string& FileName, int32_t TotalBytes,
              int32_t FadeInMs, int32_t FadeOutMs, int32_t Gain, int32_t Channels) override;
    // Flushes the codec, tags the file and puts it in place; throws EStreamError (no ring)
    // when any of that fails.
    void Close() override;
    // Returns False at once when Stop is set or without a job. Codec errors throw.
    bool Encode(bool Stop, uint32_t& Size) override;

    // Rate and channels of the ring the last Open started.
    int32_t OutputRate() const { return FOutRate; }
    int32_t OutputChannels() const { return FOutChannels; }

protected:
    // The rate the codec encodes a source of SourceRate Hz at.
    virtual int32_t CodecRate(int32_t SourceRate) const { return SourceRate; }
    // Binds the codec's library; False with FLastError set when it is missing.
    virtual bool LibraryReady() = 0;
    // Starts the codec for Rate and Channels writing to FStream (open). False with FLastError.
    virtual bool StartCodec(int32_t Rate, int32_t Channels) = 0;
    // Encodes Frames interleaved frames; throws EStreamError on a codec or write error.
    virtual void EncodeFloat(const float* Samples, int32_t Frames) = 0;
    // Ends the stream (flush, trailer); throws EStreamError on an error.
    virtual void FinishCodec() = 0;
    // Frees the codec's job state; harmless without one.
    virtual void ReleaseCodec() = 0;
    // Whether the codec can write to a target that cannot seek (MP4 cannot).
    virtual bool NeedsSeekableOutput() const { return false; }
    void ReleaseJob() override;

    // Derived destructors call this: the codec's state goes while the object is whole.
    void AbandonJob() { Abandon(); }

    int32_t FOutRate = 0;
    int32_t FOutChannels = 0;

private:
    void Feed(const float* Samples, int32_t Frames);

    bool FRunning = false;
    std::unique_ptr<TResampler> FResampler;
    std::vector<uint8_t> FPCM;
    std::vector<float> FFloat;
    std::vector<float> FResampled;
};

}  // namespace celdomo
