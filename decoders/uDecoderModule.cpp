#include "decoders/uDecoderModule.h"

namespace celdomo {

double TDecoderModule::GetFilePercent() const {
    if (!FStream || !FStream->IsOpen()) return 0.0;
    const int64_t size = FStream->Size();
    if (size == 0) return 0.0;
    return static_cast<double>(FStream->Position()) / static_cast<double>(size);
}

}  // namespace celdomo
