#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "decoders/uDecoderModule.h"
#include "platform/uSharedLibrary.h"

namespace celdomo {

// What the format libraries' decoders share: a codec that decodes a block at a time into
// 16-bit interleaved samples, seeks to the sample, and knows the song's length; reads of any
// size are served from the block decoded last. A codec whose output after a seek is the very
// output of a read from the start (ExactSeeks) answers SeekToFrame, and its song can be split
// among the waveform scan's workers, each opened with the first one's index (which only
// names the file).
// Threading: as every decoder (uDecoderModule.h).
class TBlockDecoder : public TDecoderModule {
public:
    bool Read(void* Buffer, uint32_t& Size) override;
    int32_t GetPosition() override;
    void Seek(double Percent) override;
    bool SeekToFrame(int64_t Frame) override;
    int64_t SeekLanding(double Percent) const override;
    int64_t FrameCount() const override { return FTotalFrames; }
    TSharedSongIndex SongIndex() const override { return FIndex; }
    bool CanDecodeRanges() const override { return IsOpenNow() && ExactSeeks(); }
    bool CanSeekToFrame() const override { return IsOpenNow() && ExactSeeks(); }

protected:
    // Appends the next block's samples to FPending; false at the end of the stream.
    virtual bool DecodeBlock() = 0;
    // Moves the codec to Frame (within the song); false when it cannot.
    virtual bool SeekBlock(int64_t Frame) = 0;
    virtual bool IsOpenNow() const = 0;
    // Whether a seek gives the very samples a read from the start gives there.
    virtual bool ExactSeeks() const { return true; }
    // Seek's move: the codec to Frame, the position with it.
    bool MoveTo(int64_t Frame);

    // After the codec opened and FInfo, FTotalFrames are set: the bit rate the FFmpeg
    // add-in gives (all the file's bytes over its length) and the index, Offered when it
    // names this file as it is now and was made by a decoder of the same Codec.
    void Opened(const std::string& FileName, bool OpenShared, const TSharedSongIndex& Offered,
                int32_t Codec);
    // Forgets the song (the codec is released by the caller).
    void Forget();
    // A float sample (-1..1) as 16 bits, the way FFmpeg's converter makes it.
    static int16_t FloatTo16(float Value);

    std::vector<int16_t> FPending;  // decoded samples not yet delivered
    size_t FPendingPos = 0;         // in samples
    int64_t FTotalFrames = 0;
    int64_t FDelivered = 0;  // frames handed out: the read position
    bool FEnded = true;

private:
    TSharedSongIndex FIndex;
};

// FileName holds the Length bytes of Magic at Offset.
bool FileHasAt(const std::string& FileName, int64_t Offset, const char* Magic, size_t Length);

// Loads a format library: the file the environment variable Env names, else Default; Bind
// resolves its entry points. False (Why says what failed, naming What) when either fails.
bool LoadCodecLibrary(TSharedLibrary& Library, const char* Env, const char* Default,
                      const char* What, const std::function<bool(TSharedLibrary&)>& Bind,
                      std::string& Why);

}  // namespace celdomo
