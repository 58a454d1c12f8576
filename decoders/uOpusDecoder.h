#pragma once
#include <string>
#include <vector>

#include "decoders/uBlockDecoder.h"

namespace celdomo {

struct TOpusApi;

// Opus through libopusfile, loaded when the first Opus song opens (libopusfile.so.0): 16-bit
// interleaved PCM at 48 kHz, mono or stereo, the pre-skip and the end trimmed and the
// header's gain applied, converted from the library's float samples as the FFmpeg add-in
// converts FFmpeg's own decoder's. FFmpeg's decoder is an implementation of its own: on
// tones the two agree to a few steps, where the codec fills bands with noise they differ.
// The length is the song's own (the add-in counts the pre-skip in it). Seeks land on the
// sample but the decoder restarts early, so the sound after them is not bit for bit a read
// from the start: the scan reads such a song in one piece. A song of more channels is
// refused and left to the add-in.
// Threading: as every decoder (uDecoderModule.h).
class TOpusDecoder : public TBlockDecoder {
public:
    TOpusDecoder();
    ~TOpusDecoder() override;
    TOpusDecoder(const TOpusDecoder&) = delete;
    TOpusDecoder& operator=(const TOpusDecoder&) = delete;

    bool Open(const std::string& FileName, bool OpenShared) override;
    bool Open(const std::string& FileName, bool OpenShared, const TSharedSongIndex& Index) override;
    void Close() override;

    // Whether libopusfile can be loaded ($CELDOMO_OPUSFILE_LIBRARY, else libopusfile.so.0);
    // the reason when not.
    static bool LibraryAvailable(std::string* Why = nullptr);

protected:
    bool DecodeBlock() override;
    bool SeekBlock(int64_t Frame) override;
    bool IsOpenNow() const override { return FFile != nullptr; }
    // The decoder restarts a few packets early and its float sums come out a step apart.
    bool ExactSeeks() const override { return false; }

private:
    const TOpusApi* FApi = nullptr;
    void* FFile = nullptr;  // the OggOpusFile while a song is open
    std::vector<float> FFloats;
};

}  // namespace celdomo
