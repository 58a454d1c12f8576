#include "ring/uEncoderModule.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "ring/uSampleOps.h"

namespace celdomo {

void DeleteRingFile(const std::string& FileName) {
    struct stat st {};
    if (FileName.empty() || stat(FileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    ::unlink(FileName.c_str());
}

int32_t TEncoderModule::MsToSourceBytes(const TAudioInfo& Info, int32_t Ms) {
    if (Ms <= 0) return 0;
    const int64_t perSecond =
        static_cast<int64_t>(Info.SampleRate) * (Info.BitsPerSample / 8) * Info.Channels;
    const double bytes = std::trunc(static_cast<double>(perSecond) / 1000.0 * Ms);
    return static_cast<int32_t>(std::clamp(bytes, 0.0, static_cast<double>(INT32_MAX)));
}

int32_t TEncoderModule::SourceBlockAlign() const {
    if (FSource == nullptr) return 0;
    const int64_t align =
        static_cast<int64_t>(FSource->FInfo.BitsPerSample / 8) * FSource->FInfo.Channels;
    return align > 0 && align <= INT32_MAX ? static_cast<int32_t>(align) : 0;
}

void TEncoderModule::StartJob(TDecoderModule* Source, int32_t TotalBytes, int32_t FadeInMs,
                              int32_t FadeOutMs, int32_t Gain, int32_t Channels) {
    FSource = Source;
    FRemaining = TotalBytes;
    FFadeInDone = 0;
    FGain = Gain;
    FChannels = Channels;
    FFadeInBytes = MsToSourceBytes(Source->FInfo, FadeInMs);
    FFadeOutBytes = MsToSourceBytes(Source->FInfo, FadeOutMs);
    if (const int32_t align = SourceBlockAlign(); align > 0) {
        FFadeOutBytes -= FFadeOutBytes % align;
    }
}

bool TEncoderModule::ReadChunk(uint8_t* Buffer, uint32_t Capacity, uint32_t& Size) {
    Size = 0;
    if (FSource == nullptr) return false;
    const int32_t align = SourceBlockAlign();
    // Whole frames only, so that a chunk never ends inside a frame (24-bit stereo: 32766).
    if (align > 0 && Capacity >= static_cast<uint32_t>(align)) Capacity -= Capacity % align;
    const uint32_t remaining = FRemaining > 0 ? static_cast<uint32_t>(FRemaining) : 0;
    Size = std::min(remaining, Capacity);
    // The fade-out region begins with a fresh chunk.
    if (FFadeOutBytes < FRemaining && FRemaining - static_cast<int32_t>(Size) < FFadeOutBytes) {
        Size = static_cast<uint32_t>(FRemaining - FFadeOutBytes);
    }
    const uint32_t wanted = Size;
    bool more = FSource->Read(Buffer, Size);
    if (more && Size == 0 && wanted > 0) more = false;

    const auto& info = FSource->FInfo;
    if (FGain != 10000) ApplyGain(Buffer, Size, info.BitsPerSample, info.Channels, FGain);
    ApplyFadeIn(Buffer, Size, info.BitsPerSample, info.Channels, FFadeInBytes, FFadeInDone);
    ApplyFadeOut(Buffer, Size, info.BitsPerSample, info.Channels, FFadeOutBytes, FRemaining);
    return more;
}

bool TEncoderModule::EndChunk(bool More, uint32_t Size) {
    FRemaining -= static_cast<int32_t>(Size);
    return More && FRemaining > 0;
}

}  // namespace celdomo
