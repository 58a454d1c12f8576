#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ring/uLossyEncoder.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVIOContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

namespace celdomo {

struct TAvformatEncodeApi;

// Writes an AAC ring in an MP4 file (the iPod flavour, brand "M4A ": .m4r and .m4a) through
// libavcodec's AAC encoder and libavformat, both bound at run time. The file's edit list
// carries the encoder delay and the exact length, so players play just the section.
// Threading: see TEncoderModule.
class TAACEncoder : public TLossyEncoder {
public:
    static constexpr int32_t kMinKbps = 64;
    static constexpr int32_t kMaxKbps = 256;

    TAACEncoder();
    ~TAACEncoder() override;
    void GetSettingsText(std::string& Text) override;
    // kbit/s, kept within kMinKbps..kMaxKbps.
    void SetBitrateKbps(int32_t Kbps);
    int32_t BitrateKbps() const { return FKbps; }
    // The rate an AAC ring of a SourceRate song is written at: the song's own when the
    // encoder takes it, else the next rate up that it takes (at most 96000).
    static int32_t AACRate(int32_t SourceRate);

protected:
    int32_t CodecRate(int32_t SourceRate) const override { return AACRate(SourceRate); }
    bool LibraryReady() override;
    bool StartCodec(int32_t Rate, int32_t Channels) override;
    void EncodeFloat(const float* Samples, int32_t Frames) override;
    void FinishCodec() override;
    void ReleaseCodec() override;
    bool NeedsSeekableOutput() const override { return true; }

private:
    // Sends the frame (nullptr: the end) and writes every packet the encoder has ready.
    void SendFrame(AVFrame* Frame);
    void SendPending(int32_t Frames);
    // Throws EStreamError naming Call and libav's text for Result when it is negative.
    void Check(int Result, const char* Call) const;
    static int WritePacket(void* Opaque, uint8_t* Buffer, int Size);
    static int64_t SeekStream(void* Opaque, int64_t Offset, int Whence);

    const TAvformatEncodeApi* FApi = nullptr;
    int32_t FKbps = 256;
    AVFormatContext* FFormat = nullptr;
    AVIOContext* FIO = nullptr;
    AVCodecContext* FCodec = nullptr;
    AVStream* FStreamInfo = nullptr;
    AVFrame* FFrame = nullptr;
    AVPacket* FPacket = nullptr;
    int64_t FNextPts = 0;
    bool FIOFailed = false;
    std::vector<float> FPending;  // interleaved samples short of a whole codec frame
};

}  // namespace celdomo
