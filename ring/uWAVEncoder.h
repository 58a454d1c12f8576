#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ring/uEncoderModule.h"

namespace celdomo {

// Writes a RIFF WAVE ring (44-byte header, PCM in the source's rate and sample width) from
// 32768-byte chunks of the source. The header is written as zeros first and filled in by
// Close, so the data streams without knowing its length.
// Threading: see TEncoderModule.
class TWAVEncoder : public TEncoderModule {
public:
    static constexpr uint32_t kChunkBytes = 32768;
    static constexpr int kHeaderBytes = 44;

    TWAVEncoder();
    ~TWAVEncoder() override;

    bool Open(TDecoderModule* Source, const std::string& FileName, int32_t TotalBytes,
              int32_t FadeInMs, int32_t FadeOutMs, int32_t Gain, int32_t Channels) override;
    // Writes the final header and puts the ring in place. A write error there throws
    // EStreamError; the output is dropped and every buffer released all the same.
    void Close() override;
    // Stop is ignored: a WAV job runs to its end.
    bool Encode(bool Stop, uint32_t& Size) override;
    void GetSettingsText(std::string& Text) override;

protected:
    void ReleaseJob() override;

private:
    // Channels in the written data: the mix-down happens only for 2-channel sources.
    int32_t OutputChannels() const;
    void WriteHeader();

    std::vector<uint8_t> FBuffer;
    std::array<uint8_t, kHeaderBytes> FHeader{};
};

}  // namespace celdomo
