/*
 * Holds the parts of TDecoderModule that work the same for each family, built on the virtual calls
 * a decoder overrides: turning a percentage into a frame, seeking to it, skipping frames by
 * reading them, and reporting a failed stream.
 */
#include "decoders/uDecoderModule.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/uDebugTrace.h"

namespace celdomo {

int64_t FrameOfPercent(double Percent, int32_t DurationMs, int32_t SampleRate) {
    if (!(Percent > 0.0)) return 0;  // also NaN
    // Half of 3000 ms at 44100 Hz gives 3000 * 0.5 / 1000 * 44100 = frame 66150.
    return static_cast<int64_t>(
        std::trunc(DurationMs * std::min(Percent, 1.0) / 1000.0 * SampleRate));
}

void TDecoderModule::SeekToSample(double Percent) {
    const int64_t frame = FrameOfPercent(Percent, FInfo.Duration, FInfo.SampleRate);
    // A decoder whose own seek lands on that frame needs nothing more.
    if (SeekLanding(Percent) == frame || !CanSeekToFrame() || !SeekToFrame(frame)) Seek(Percent);
}

double TDecoderModule::GetFilePercent() const {
    if (!FStream || !FStream->IsOpen()) return 0.0;
    const int64_t size = FStream->Size();
    if (size == 0) return 0.0;
    return static_cast<double>(FStream->Position()) / static_cast<double>(size);
}

bool TDecoderModule::DropFrames(int64_t Frames) {
    const int64_t frameBytes = int64_t{FInfo.Channels} * (FInfo.BitsPerSample / 8);
    if (Frames <= 0) return true;
    if (frameBytes <= 0) return false;
    std::array<uint8_t, 16384> scratch;
    // Reads ask for whole frames only: 16-bit stereo has 4 bytes a frame, so 4096 frames fill the
    // scratch buffer.
    const int64_t perRead = static_cast<int64_t>(scratch.size()) / frameBytes;
    if (perRead <= 0) return false;
    int idle = 0;
    for (int64_t left = Frames * frameBytes; left > 0;) {
        auto size = static_cast<uint32_t>(std::min(left, perRead * frameBytes));
        const bool more = Read(scratch.data(), size);
        left -= size;
        // Tested before more, because the read that returns False may still have delivered the
        // last bytes needed.
        if (left <= 0) return true;
        // A decoder that goes on giving nothing has nothing more to give.
        if (!more || (size == 0 && ++idle > 64)) return false;
        if (size > 0) idle = 0;
    }
    return true;
}

bool TDecoderModule::StreamBroken() {
    if (!ReadFailed()) {
        // A healthy stream rearms the trace, so a later failure is reported again.
        FFailureTraced = false;
        return false;
    }
    if (!FFailureTraced) {
        DebugTrace("Read error: " + FFileName + ": " + std::strerror(FStream->Error()));
        FFailureTraced = true;
    }
    return true;
}

}  // namespace celdomo
