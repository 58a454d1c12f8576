#pragma once
#include <memory>
#include <string>

#include "decoders/uBlockDecoder.h"

namespace celdomo {

struct TVorbisApi;

// Ogg Vorbis through libvorbisfile, loaded when the first Vorbis song opens
// (libvorbisfile.so.3): 16-bit interleaved PCM at the song's rate, mono or stereo, converted
// from the library's float samples as the FFmpeg add-in converts FFmpeg's own decoder's
// (which rounds its float arithmetic a little differently: a sample in some thousands comes
// out one step apart). Seeks land on the sample, the sound after them at most one step
// apart from a read from the start (libvorbisfile decodes the packet before the target
// again): close enough for the waveform scan to split a song among workers, as it does MP3.
// A song of more channels or of several chained streams is refused and left to the add-in.
// Threading: as every decoder (uDecoderModule.h).
class TVorbisDecoder : public TBlockDecoder {
public:
    TVorbisDecoder();
    ~TVorbisDecoder() override;
    TVorbisDecoder(const TVorbisDecoder&) = delete;
    TVorbisDecoder& operator=(const TVorbisDecoder&) = delete;

    bool Open(const std::string& FileName, bool OpenShared) override;
    bool Open(const std::string& FileName, bool OpenShared, const TSharedSongIndex& Index) override;
    void Close() override;

    // Whether libvorbisfile can be loaded ($CELDOMO_VORBISFILE_LIBRARY, else
    // libvorbisfile.so.3); the reason when not.
    static bool LibraryAvailable(std::string* Why = nullptr);

protected:
    bool DecodeBlock() override;
    bool SeekBlock(int64_t Frame) override;
    bool IsOpenNow() const override { return FFile != nullptr; }

private:
    struct TFile;
    const TVorbisApi* FApi = nullptr;
    std::unique_ptr<TFile> FFile;  // the OggVorbis_File while a song is open
};

}  // namespace celdomo
