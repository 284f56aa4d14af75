#pragma once
// The periodogram peak the kernels must report, written out. A finite series is
// centred and scaled first: s = ilogb(max |x|), y = scalbn(x, -s), m the mean of y
// summed in index order, d = y - m, e = ilogb(max |d|), c = scalbn(d, -e) (s or e
// is 0 when its maximum is 0). Then the direct scan of every bin of c, except for
// an exactly flat spectrum (all samples equal but at most one), where the tie rule
// gives bin 1 with the scan's power of that bin; the power is scaled back by
// 2^(2 (e + s)). A series holding NaN or an infinity: the direct scan of x itself.

#include <algorithm>
#include <cmath>
#include <vector>

#include "quorix_native/core/spectral.hpp"

namespace quorix::fuzz {

struct Centred {
    std::vector<double> c;
    int exponent = 0;  // e + s
    double mean = 0.0;
    double spread = 0.0;
};

inline Centred centred_scaled(const std::vector<double>& x) {
    double largest = 0.0;
    for (double v : x) largest = std::max(largest, std::fabs(v));
    const int s = largest == 0.0 ? 0 : std::ilogb(largest);
    std::vector<double> y;
    for (double v : x) y.push_back(std::scalbn(v, -s));
    double sum = 0.0;
    for (double v : y) sum = sum + v;
    Centred out;
    out.mean = sum / static_cast<double>(y.size());
    for (double v : y) {
        out.c.push_back(v - out.mean);
        out.spread = std::max(out.spread, std::fabs(v - out.mean));
    }
    const int e = out.spread == 0.0 ? 0 : std::ilogb(out.spread);
    for (double& v : out.c) v = std::scalbn(v, -e);
    out.exponent = e + s;
    return out;
}

inline core::SpectralPeak expected_peak(const std::vector<double>& x, double fs) {
    const bool finite = std::ranges::all_of(x, [](double v) { return std::isfinite(v); });
    if (x.size() < 4 || fs <= 0.0 || !finite) return core::dominant_frequency_direct(x, fs);
    const Centred centred = centred_scaled(x);
    core::SpectralPeak peak;
    if (core::detail::flat_spectrum(centred.c))
        peak = {fs / static_cast<double>(x.size()),
                core::detail::bin_power(centred.c.data(), centred.c.size(), 1)};
    else
        peak = core::dominant_frequency_direct(centred.c, fs);
    peak.power = std::scalbn(peak.power, 2 * centred.exponent);
    return peak;
}

// The frequency the SSA and MSSA kernels group a component by: the lowest bin for
// a level whose spread is at most 2^-36 of its mean, else the peak above.
inline double expected_component_frequency(const std::vector<double>& x, double fs) {
    const bool finite = std::ranges::all_of(x, [](double v) { return std::isfinite(v); });
    if (x.size() >= 4 && fs > 0.0 && finite) {
        const Centred centred = centred_scaled(x);
        if (centred.spread <= std::ldexp(std::fabs(centred.mean), -36))
            return fs / static_cast<double>(x.size());
    }
    return expected_peak(x, fs).frequency;
}

}  // namespace quorix::fuzz
