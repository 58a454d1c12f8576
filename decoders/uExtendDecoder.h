#pragma once
#include <memory>
#include <string>

#include "decoders/uAddInDecoder.h"

namespace celdomo {

// The decoder of the add-in family: a song its format's own library reads (FLAC through
// libFLAC, Ogg Vorbis through libvorbisfile, Opus through libopusfile) goes there, every
// other song to the add-ins. Far less to load than FFmpeg, and
// the format's library can answer what the add-in interface cannot (ranges, exact seeks).
// Threading: as every decoder (uDecoderModule.h).
class TExtendDecoder : public TAddInDecoder {
public:
    TExtendDecoder();
    // Uses Modules for the add-ins (they must outlive the decoder).
    explicit TExtendDecoder(const std::vector<TPluginModule>& Modules);
    ~TExtendDecoder() override;

    bool Open(const std::string& FileName, bool OpenShared) override;
    bool Open(const std::string& FileName, bool OpenShared, const TSharedSongIndex& Index) override;
    void Close() override;
    void Seek(double Percent) override;
    int32_t GetPosition() override;
    bool Read(void* Buffer, uint32_t& Size) override;
    TSharedSongIndex SongIndex() const override;
    int64_t FrameCount() const override;
    bool SeekToFrame(int64_t Frame) override;
    int64_t SeekLanding(double Percent) const override;
    bool CanDecodeRanges() const override;
    bool CanSeekToFrame() const override;
    std::string GetTypeName() const override;

    // The format library's decoder that has the song, or nullptr (the add-ins have it).
    const TDecoderModule* Native() const { return FNative.get(); }

private:
    std::unique_ptr<TDecoderModule> FNative;
};

}  // namespace celdomo
