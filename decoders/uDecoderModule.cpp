/*
 * Gives the decoders their shared view of the stream: how far the file has been read, and whether
 * reading failed.
 */
#include "decoders/uDecoderModule.h"

#include <cstring>

#include "platform/uDebugTrace.h"

namespace celdomo {

double TDecoderModule::GetFilePercent() const {
    if (!FStream || !FStream->IsOpen()) return 0.0;
    const int64_t size = FStream->Size();
    if (size == 0) return 0.0;
    return static_cast<double>(FStream->Position()) / static_cast<double>(size);
}

bool TDecoderModule::StreamBroken() {
    if (!ReadFailed()) {
        // Re-arms the trace, so a failure after a good state is reported again.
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
