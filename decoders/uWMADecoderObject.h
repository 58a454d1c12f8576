#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "decoders/uMediaObject.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVBufferRef;

namespace celdomo {

constexpr uint16_t kWaveFormatWMAv1 = 0x160;
constexpr uint16_t kWaveFormatWMAv2 = 0x161;

// The decoding object for Windows Media Audio v1 and v2 payloads, over libavcodec.
// Input: audio of subtype "PCM subtype with Data1 = format tag" and a WAVEFORMATEX block with
// the codec's extra bytes. Output: 16-bit interleaved PCM of the same rate and channels.
// Input is a byte stream: bytes are gathered into blocks of the stream's block align, each
// block is one superframe for the codec. A buffer passed with the sync-point flag starts at a
// block boundary (a partial block left from earlier input is dropped).
// ProcessOutput writes whole sample frames after the output buffer's current length and
// reports INCOMPLETE while decoded samples or complete input blocks remain; ProcessInput
// refuses new input (DMO_E_NOTACCEPTING) until they are taken.
// Threading: not thread-safe; one owner thread.
class TWMADecoderObject final : public TMediaObject {
public:
    // nullptr when this libavcodec has no WMA v1/v2 decoder.
    static std::unique_ptr<TWMADecoderObject> Create();
    ~TWMADecoderObject() override;

    HRESULT SetInputType(uint32_t StreamIndex, const TDMOMediaType* Type, uint32_t Flags) override;
    HRESULT SetOutputType(uint32_t StreamIndex, const TDMOMediaType* Type, uint32_t Flags) override;
    HRESULT GetOutputSizeInfo(uint32_t StreamIndex, uint32_t* Size, uint32_t* Alignment) override;
    HRESULT ProcessInput(uint32_t StreamIndex, TMediaBuffer* Buffer, uint32_t Flags,
                         int64_t Timestamp, int64_t Timelength) override;
    HRESULT ProcessOutput(uint32_t Flags, uint32_t OutputBufferCount,
                          TDMOOutputDataBuffer* OutputBuffers, uint32_t* Status) override;
    HRESULT Discontinuity(uint32_t StreamIndex) override;
    HRESULT Flush() override;

private:
    struct TContextDeleter {
        void operator()(AVCodecContext* Context) const;
    };
    struct TFrameDeleter {
        void operator()(AVFrame* Frame) const;
    };
    struct TPacketDeleter {
        void operator()(AVPacket* Packet) const;
    };
    using TContextPtr = std::unique_ptr<AVCodecContext, TContextDeleter>;

    TWMADecoderObject(const AVCodec* V1, const AVCodec* V2);
    // A codec context opened for the format, or nullptr when the codec refuses it.
    TContextPtr OpenContext(const TWaveFormatEx& Format, const uint8_t* Extra,
                            uint32_t ExtraSize) const;
    // True while output is waiting: decoded samples, or a complete block of input.
    bool HasPendingOutput() const;
    // Takes the next complete block from the carried bytes and the held input into
    // FBlock; false when less than a block is left (those bytes are then carried).
    bool TakeBlock();
    void DecodeBlock();
    // Moves every frame the codec has ready into FPcm; false when it never stops failing.
    bool ReceiveFrames();
    // Takes the frames the codec still holds at the end of a stream, then resets it.
    void Drain();
    void AppendFrame(const AVFrame* Frame);
    void DropBuffers();

    const AVCodec* FCodecV1;
    const AVCodec* FCodecV2;
    TContextPtr FContext;
    std::unique_ptr<AVFrame, TFrameDeleter> FFrame;
    std::unique_ptr<AVPacket, TPacketDeleter> FPacket;

    bool FInputSet = false;
    bool FOutputSet = false;
    TWaveFormatEx FInputFormat;
    uint32_t FBlockAlign = 0;  // input block size

    TMediaBufferRef FInput;       // the input buffer being consumed
    uint32_t FInputPos = 0;       // bytes of FInput already taken
    std::vector<uint8_t> FCarry;  // a partial block from earlier input
    std::vector<uint8_t> FBlock;  // one block plus the codec's zeroed padding
    std::vector<int16_t> FPcm;    // decoded samples not yet delivered
    size_t FPcmPos = 0;
    bool FDraining = false;  // a discontinuity waits for the input to be used up
};

}  // namespace celdomo
