#include "player/uOutputModule.h"

#include <algorithm>
#include <cmath>

#include "platform/uGlobalFunc.h"

namespace celdomo {

int32_t LinearToMillibel(int32_t V) {
    // log10 of 0 has no value; the scale starts at 0.
    const double v = std::clamp(V, 0, 10000);
    return static_cast<int32_t>(Round(2500.0 * std::log10((v + 1.0) / 10000.0)));
}

int32_t MillibelToLinear(int32_t A) {
    return static_cast<int32_t>(Round(std::pow(10.0, A / 2500.0) * 10001.0 - 1.0));
}

}  // namespace celdomo
