/*
 * Turns sample amplitudes into drawing heights and merges slice loudness into columns. Fit must
 * run before Level, which measures each amplitude against the peak Fit stored; until then every
 * level is 0.
 */
#include "skin/uWaveScale.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace celdomo {

void TWaveScale::Fit(const std::vector<float>& Mins, const std::vector<float>& Maxs) {
    double loudest = 0.0;
    const size_t n = std::min(Mins.size(), Maxs.size());
    for (size_t i = 0; i < n; ++i) {
        if (Mins[i] > Maxs[i]) continue;
        loudest = std::max({loudest, std::abs(static_cast<double>(Mins[i])),
                            std::abs(static_cast<double>(Maxs[i]))});
    }
    // Silence is flagged separately because log10(0) is minus infinity.
    FSilent = loudest <= 0.0;
    FTopDb = FSilent ? 0.0 : 20.0 * std::log10(loudest);
}

double TWaveScale::Level(double Amplitude) const {
    const double a = std::abs(Amplitude);
    if (FSilent || a <= 0.0) return 0.0;
    const double below = FTopDb - 20.0 * std::log10(a);  // dB under the top
    // Both branches meet at 0.5 on the knee; 6 dB under the top gives 1 - 0.5 * 6 / 12 = 0.75.
    const double share = below <= kKneeDb ? 1.0 - 0.5 * below / kKneeDb
                                          : 0.5 * (kRangeDb - below) / (kRangeDb - kKneeDb);
    // An amplitude above the fitted peak would exceed 1.
    return std::clamp(share, 0.0, 1.0);
}

bool ColumnRms(const std::vector<float>& Rms, const std::vector<float>& Mins,
               const std::vector<float>& Maxs, int Column, int Columns, float& Value) {
    const size_t n = std::min({Rms.size(), Mins.size(), Maxs.size()});
    if (n == 0 || Columns <= 0) return false;
    const auto count = static_cast<int64_t>(n);
    const auto a = static_cast<size_t>(int64_t{Column} * count / Columns);
    // At least one slice per column, even with more columns than slices: 3 slices over 6 columns
    // give column 0 slice 0, not an empty run.
    const size_t b = std::max(a + 1, static_cast<size_t>(int64_t{Column + 1} * count / Columns));
    double energy = 0.0;
    int known = 0;
    for (size_t i = a; i < std::min(b, n); ++i) {
        if (Mins[i] > Maxs[i]) continue;
        energy += static_cast<double>(Rms[i]) * Rms[i];
        ++known;
    }
    // Value stays untouched on failure.
    if (known == 0) return false;
    Value = static_cast<float>(std::sqrt(energy / known));
    return true;
}

}  // namespace celdomo
