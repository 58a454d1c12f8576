#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decoders/uDecoderModule.h"

namespace celdomo {

// What the header scan found in a RIFF WAVE file.
enum TWaveFormatKind : uint8_t {
    wfkNone = 0,
    wfkPCM = 1,         // format tag 1
    wfkIMAADPCM = 2,    // format tag 0x11 (recognised, not decoded)
    wfkMSADPCM = 3,     // format tag 2
    wfkMPEGLayer3 = 4,  // format tag 0x55 (recognised, not decoded)
    wfkFloat = 5,       // 32-bit IEEE float (tag 3, or extensible), delivered as 32-bit PCM
};

// The sub-format of a WAVE_FORMAT_EXTENSIBLE header (tag 0xFFFE, "fmt " body of 40 bytes or
// more): 1 (PCM) or 3 (IEEE float) when its GUID is the standard one, else 0.
uint16_t ExtensibleSubFormat(const uint8_t* FormatBody, uint32_t BodySize);

struct TIMAADPCMInfo {
    uint16_t BlockAlign = 0;
    uint16_t SamplesPerBlock = 0;
    uint32_t Length = 0;
};

struct TMSADPCMInfo {
    static constexpr int kMaxCoefficients = 32;
    uint16_t BlockAlign = 0;
    uint16_t SamplesPerBlock = 0;
    uint32_t Length = 0;  // per-channel sample count from the "fact" chunk
    uint16_t CoefficientCount = 0;
    // First multiplies the previous sample, second the one before it.
    std::array<std::array<int16_t, 2>, kMaxCoefficients> Coefficients{};
};

// Header of one MS ADPCM block; index 0 is the left or only channel.
struct TMSADPCMBlockHeader {
    uint8_t Predictor[2] = {0, 0};
    int16_t Delta[2] = {0, 0};
    int16_t Sample1[2] = {0, 0};
    int16_t Sample2[2] = {0, 0};
};

// RIFF WAVE decoder: PCM of any width delivered unchanged (also in the extensible layout),
// 32-bit float as 32-bit PCM, Microsoft ADPCM decoded to 16-bit.
// Threading: not thread-safe, no lock (see TDecoderModule).
class TWAVDecoder : public TDecoderModule {
public:
    static constexpr int kHeaderWindow = 4096;
    static constexpr int kPCMBufferBytes = 16384;
    // More channels are left to the add-ins, which mix them down.
    static constexpr int kMaxChannels = 64;

    TWAVDecoder() = default;
    ~TWAVDecoder() override;

    bool Open(const std::string& FileName, bool OpenShared) override;
    void Close() override;
    void Seek(double Percent) override;
    int32_t GetPosition() override;
    bool Read(void* Buffer, uint32_t& Size) override;

    // PCM and float: the data chunk's whole frames, seeks to the frame itself. MS ADPCM: seeks
    // to the block that holds the frame and drops the block's samples before it; its length
    // is told by Duration only.
    int64_t FrameCount() const override;
    bool SeekToFrame(int64_t Frame) override;
    bool CanSeekToFrame() const override;
    int64_t SeekLanding(double Percent) const override;
    bool RefusedAsDamaged() const override { return FDamaged; }

    TWaveFormatKind FormatKind() const { return FFormatKind; }
    int32_t DataOffset() const { return FDataOffset; }
    int32_t DataSize() const { return FDataSize; }
    const TMSADPCMInfo& MSInfo() const { return FMSInfo; }

private:
    class THeaderWindow;
    // Scans the chunks up to the data chunk's body, filling FInfo's format and the fields of
    // the kind found.
    TWaveFormatKind ParseHeader();
    // The chunks in order; Wave is set once "WAVE" was found (a damaged WAVE file from then on).
    TWaveFormatKind ScanChunks(THeaderWindow& Window, bool& Wave);
    // The format fields against each other and what this decoder takes. False refuses the
    // file; where the fields lie, FDamaged is set too. PCM's width becomes its container's.
    bool FormatAgrees();
    // The "fmt " chunk's body: the kind, the format fields and, for ADPCM, the block layout;
    // wfkNone for a format we do not know or a body too short for its kind.
    TWaveFormatKind ReadFormatChunk(const uint8_t* Body, uint32_t Size);
    // The "fact" chunk's decoded length (samples per channel), for ADPCM.
    void ReadFactChunk(TWaveFormatKind Kind, const uint8_t* Body);
    bool ReadADPCMBlock();
    void DecodeMonoBlock();
    void DecodeStereoBlock();
    bool OpenFile(const std::string& FileName, bool OpenShared);
    // The frame Seek(Percent) aims at, before ADPCM rounds it down to its block.
    int64_t FrameOfPercent(double Percent) const;

    std::array<uint8_t, kPCMBufferBytes> FPCMBuffer{};
    int32_t FPCMPending = 0;
    std::vector<uint8_t> FBlockBuffer;
    int32_t FBlockBodySize = 0;
    int32_t FBlockBodyRead = 0;  // bytes of the current block's body that were in the file
    TWaveFormatKind FFormatKind = wfkNone;
    int32_t FDataOffset = 0;
    int32_t FDataSize = 0;        // decoded length in bytes
    int64_t FDataEnd = 0;         // file offset where the audio data stops
    bool FDataFound = false;      // the scan reached the "data" chunk
    bool FDamaged = false;        // the last Open found a WAVE file that lies about itself
    uint32_t FDataChunkSize = 0;  // declared size of the "data" chunk
    int32_t FBytesPerFrame = 0;
    TIMAADPCMInfo FIMAInfo;
    TMSADPCMInfo FMSInfo;
    TMSADPCMBlockHeader FBlockHeader;
};

}  // namespace celdomo
