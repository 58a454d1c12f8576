#pragma once
#include <cstdint>
#include <string>

#include "decoders/uBlockDecoder.h"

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
class TFLACDecoder : public TBlockDecoder {
public:
    TFLACDecoder();
    ~TFLACDecoder() override;
    TFLACDecoder(const TFLACDecoder&) = delete;
    TFLACDecoder& operator=(const TFLACDecoder&) = delete;

    bool Open(const std::string& FileName, bool OpenShared) override;
    bool Open(const std::string& FileName, bool OpenShared, const TSharedSongIndex& Index) override;
    void Close() override;

    // Whether libFLAC can be loaded here (the file $CELDOMO_FLAC_LIBRARY names, else
    // libFLAC.so.12); the reason when not.
    static bool LibraryAvailable(std::string* Why = nullptr);

    // Called by libFLAC (through the binding) while this object decodes.
    void TakeBlock(uint32_t Frames, uint32_t Channels, uint32_t Bits,
                   const int32_t* const* Samples);
    void TakeInfo(uint32_t Rate, uint32_t Channels, uint32_t Bits, uint64_t Total);

protected:
    bool DecodeBlock() override;
    bool SeekBlock(int64_t Frame) override;
    bool IsOpenNow() const override { return FHandle != nullptr; }

private:
    const TFLACApi* FApi = nullptr;
    void* FHandle = nullptr;  // the FLAC__StreamDecoder
    uint32_t FSourceBits = 0;
    uint32_t FSourceChannels = 0;
};

}  // namespace celdomo
