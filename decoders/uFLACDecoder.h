#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decoders/uDecoderModule.h"

namespace celdomo {

struct TFLACApi;

// FLAC through libFLAC, loaded when the first FLAC song opens (libFLAC.so.12). Delivers what
// the FFmpeg add-in delivers for the same file, sample for sample: 16-bit interleaved PCM at
// the song's rate, deeper samples shifted down (truncated) and shallower ones shifted up.
// Mono and stereo only: a song of more channels, or of no known length, is refused and left
// to the add-in and its downmix. FLAC frames decode independently and libFLAC seeks to the
// sample, so the waveform scan splits a song among workers (CanDecodeRanges).
// Threading: as every decoder (uDecoderModule.h): one thread at a time per object; the
// library binding is loaded once and then read-only.
class TFLACDecoder : public TDecoderModule {
public:
    TFLACDecoder();
    ~TFLACDecoder() override;
    TFLACDecoder(const TFLACDecoder&) = delete;
    TFLACDecoder& operator=(const TFLACDecoder&) = delete;

    bool Open(const std::string& FileName, bool OpenShared) override;
    bool Open(const std::string& FileName, bool OpenShared, const TSharedSongIndex& Index) override;
    void Close() override;
    void Seek(double Percent) override;
    int32_t GetPosition() override;
    bool Read(void* Buffer, uint32_t& Size) override;

    TSharedSongIndex SongIndex() const override { return FIndex; }
    int64_t FrameCount() const override { return FTotalFrames; }
    bool SeekToFrame(int64_t Frame) override;
    int64_t SeekLanding(double Percent) const override;
    bool CanDecodeRanges() const override { return FHandle != nullptr; }

    // Whether libFLAC can be loaded here (the file $CELDOMO_FLAC_LIBRARY names, else
    // libFLAC.so.12); the reason when not.
    static bool LibraryAvailable(std::string* Why = nullptr);

    // Called by libFLAC (through the binding) while this object decodes.
    void TakeBlock(uint32_t Frames, uint32_t Channels, uint32_t Bits,
                   const int32_t* const* Samples);
    void TakeInfo(uint32_t Rate, uint32_t Channels, uint32_t Bits, uint64_t Total);
    void NoteError() { FErrors = true; }

private:
    // Decodes until samples are pending; false at the end of the stream.
    bool DecodeMore();

    const TFLACApi* FApi = nullptr;
    void* FHandle = nullptr;  // the FLAC__StreamDecoder
    TSharedSongIndex FIndex;
    int64_t FTotalFrames = 0;
    int64_t FDelivered = 0;  // frames handed out: the read position
    uint32_t FSourceBits = 0;
    uint32_t FSourceChannels = 0;
    bool FEnded = false;
    bool FErrors = false;
    std::vector<int16_t> FPending;  // converted samples not yet delivered
    size_t FPendingPos = 0;         // in samples
};

}  // namespace celdomo
