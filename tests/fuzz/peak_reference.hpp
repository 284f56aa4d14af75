#pragma once
// The periodogram peak the kernels must report, written out: the direct scan of
// every bin, except for an exactly flat spectrum (finite samples, all equal but at
// most one), where the tie rule gives bin 1 with the scan's power of that bin.

#include <algorithm>
#include <cmath>
#include <vector>

#include "quorix_native/core/spectral.hpp"

namespace quorix::fuzz {

inline core::SpectralPeak expected_peak(const std::vector<double>& x, double fs) {
    const bool finite = std::ranges::all_of(x, [](double v) { return std::isfinite(v); });
    if (x.size() < 4 || fs <= 0.0 || !finite || !core::detail::flat_spectrum(x))
        return core::dominant_frequency_direct(x, fs);
    const double power = core::detail::bin_power(x.data(), x.size(), 1);
    if (!(power > -1.0)) return {0.0, -1.0};
    return {fs / static_cast<double>(x.size()), power};
}

}  // namespace quorix::fuzz
