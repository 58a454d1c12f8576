#pragma once
#include <cstdint>
#include <string>

#include "ring/uLossyEncoder.h"

struct OggOpusEnc;
struct OggOpusComments;

namespace celdomo {

struct TOpusEncApi;

// Writes an Ogg Opus ring through libopusenc (bound at run time) at 48 kHz: other songs are
// resampled first. The header's pre-skip and the last page's position give players the
// exact length.
// Threading: see TEncoderModule.
class TOpusEncoder : public TLossyEncoder {
public:
    static constexpr int32_t kMinKbps = 32;
    static constexpr int32_t kMaxKbps = 256;
    static constexpr int32_t kRate = 48000;

    TOpusEncoder();
    ~TOpusEncoder() override;
    void GetSettingsText(std::string& Text) override;
    // kbit/s, kept within kMinKbps..kMaxKbps.
    void SetBitrateKbps(int32_t Kbps);

protected:
    int32_t CodecRate(int32_t SourceRate) const override {
        (void)SourceRate;
        return kRate;
    }
    bool LibraryReady() override;
    bool StartCodec(int32_t Rate, int32_t Channels) override;
    void EncodeFloat(const float* Samples, int32_t Frames) override;
    void FinishCodec() override;
    void ReleaseCodec() override;

private:
    void Check(int Result, const char* Call) const;
    static int WritePage(void* User, const unsigned char* Data, int32_t Length);
    static int CloseStream(void* User);

    const TOpusEncApi* FApi = nullptr;
    int32_t FKbps = 96;
    OggOpusEnc* FEncoder = nullptr;
    OggOpusComments* FComments = nullptr;
    bool FWriteFailed = false;
};

}  // namespace celdomo
