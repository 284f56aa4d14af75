#include "quorix_native/core/spectral.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "quorix_native/core/buffers.hpp"
#include "quorix_native/core/fft.hpp"

namespace quorix::core {

namespace detail {

double bin_power(const double* x, std::size_t n, std::size_t k) {
    const double count = static_cast<double>(n);
    const double step = (static_cast<double>(k) * 6.283185307179586) / count;
    double re = 0.0;
    double im = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        const double a = static_cast<double>(j) * step;
        re = re + std::cos(a) * x[j];
        im = im - std::sin(a) * x[j];
    }
    return im * im + re * re;
}

}  // namespace detail

namespace {

// best_power starts below any real power, so the first bin offered is always
// taken unless its power is NaN; a NaN power never compares greater.
constexpr SpectralPeak kNoPeak{0.0, -1.0};

void take_if_stronger(SpectralPeak& best, std::size_t k, double power, double fs,
                      double count) {
    if (power > best.power) {
        best.frequency = (static_cast<double>(k) * fs) / count;
        best.power = power;
    }
}

}  // namespace

SpectralPeak dominant_frequency_direct(const std::vector<double>& x, double fs) {
    const std::size_t n = x.size();
    if (n < 4 || fs <= 0.0) return {0.0, 0.0};
    SpectralPeak best = kNoPeak;
    const double count = static_cast<double>(n);
    for (std::size_t k = 1; k <= n / 2; ++k)
        take_if_stronger(best, k, detail::bin_power(x.data(), n, k), fs, count);
    return best;
}

SpectralPeak dominant_frequency(const std::vector<double>& x, double fs) {
    const std::size_t n = x.size();
    if (n < 4 || fs <= 0.0) return {0.0, 0.0};
    std::optional<std::vector<std::size_t>> candidates;
    try {
        candidates = detail::peak_candidates(x);
    } catch (const std::bad_alloc&) {
        // The screen's work buffers are a convenience: without them the direct
        // scan still gives the answer.
    }
    if (!candidates) return dominant_frequency_direct(x, fs);
    // Every bin left out has a power strictly below the peak power, so the scan
    // over the candidates in increasing k takes the same first strongest bin.
    SpectralPeak best = kNoPeak;
    const double count = static_cast<double>(n);
    for (std::size_t k : *candidates)
        take_if_stronger(best, k, detail::bin_power(x.data(), n, k), fs, count);
    return best;
}

// Screening bound
// ===============
// u = 2^-53, gamma_m = m u / (1 - m u), S >= sum_j |x_j|, X_k the exact DFT,
// P_k the power bin_power computes, Q_k the power of the FFT value X^_k of
// dft_real. We need E with |Q_k - P_k| <= E for all k = 1 ... floor(n/2).
//
// Direct scan. theta_j = 2 pi j k / n < pi n (j < n, k <= n/2). The computed
// angle a_j = fl(j fl(fl(k 2pi_d) / N)) carries the relative error of 2pi_d
// (0.35u) and three roundings: |a_j - theta_j| <= 3.5u theta_j < 11 n u. cos and
// sin are 1-Lipschitz and within 4u of their exact values at a_j (2 ulps, see
// fft.cpp), so |c^_j - cos theta_j|, |s^_j - sin theta_j| <= (11 n + 4) u, and
// |c^_j|, |s^_j| <= 1 + 4u. The running sums start from 0.0, so each term sees one
// product and at most n - 1 additions: |re - sum_j c^_j x_j| <= gamma_n (1 + 4u) S
// (Higham, Accuracy and Stability of Numerical Algorithms, 2nd ed., section 3.1).
// Hence re and im are each within
//     D = [(11 n + 4) u + gamma_n (1 + 4u)] S
// of Re X_k and Im X_k. With A >= |X_k| and |Re X_k| + |Im X_k| <= sqrt(2) |X_k|,
//     |re^2 + im^2 - |X_k|^2| <= D (2 |Re X_k| + D) + D (2 |Im X_k| + D)
//                             <= 2 D (sqrt(2) A + D),
// and the three roundings of im*im + re*re add at most gamma_2 (A + 2D)^2.
//
// FFT. dft_real_error_bound gives F >= |X^_k - X_k| (fft.cpp), so
//     |Q_k - |X_k|^2| <= F (2A + F) + gamma_2 (A + F)^2.
//
// A. |X_k| <= |X^_k| + F and
// |X^_k|^2 <= Q_k (1 + 3u) <= Qmax (1 + 3u), Qmax = max_k Q_k; with the rounding
// of the square root and of the product, A = sqrt(Qmax) (1 + 8u) + F bounds
// every |X_k|. (Underflow in Q_k can hide up to 2^-1073, i.e. 2^-536 in A.)
//
// E = 1.01 [2 D (sqrt(2) A + D) + gamma_2 (A + 2D)^2 + F (2A + F) + gamma_2 (A + F)^2].
// The 1% margin covers gradual underflow (at most 2^-1075 per product or square,
// n 2^-1074 in a sum, 2^-536 in A; for S >= 2^-400, D >= 2^-447 dwarfs them), the
// rounding of S_computed into S (below) and of the evaluation of E. The leading
// term is 2 sqrt(2) D A ~ 34 n u S sqrt(Qmax): relative to the peak power Qmax
// it is about 34 n u S / sqrt(Qmax), small for any series with a clear peak, even
// on a large offset.
//
// Candidates. Let t = Qmax - 2E. If Q_k < t then
// P_k <= Q_k + E < Qmax - E <= P_kmax: bin k is strictly weaker than the bin of
// Qmax, so it is neither the peak nor tied with it. t is computed in floating
// point; its rounding error is at most u (Qmax + 2E), while the margin lowers t
// by 2E (1 - 1/1.01) > 0.0198 E; as E >= 2.8 D sqrt(Qmax), D >= 48 u S (n >= 4)
// and sqrt(Qmax) <= 1.01 S, 0.0198 E >= 2.6 u S sqrt(Qmax) > u Qmax + 2u E, so
// the computed t is below the exact one.
//
// The sum S_computed = fl(sum |x_j|) satisfies S <= S_computed (1 + 2 n u) for
// n u <= 1e-3 (Higham, section 4.2); the product's own rounding is within the gap
// between gamma_{n-1} and 2 n u. Finite x with S <= 2^500 keeps every |re|, |im|
// below 2^501 and every power below 2^1003, so nothing overflows and no power is
// NaN; every P_k is then >= 0 and the direct scan's first-bin rule (best power
// starting at -1) is reproduced by taking the first candidate.
namespace detail {

std::optional<std::vector<std::size_t>> peak_candidates(const std::vector<double>& x) {
    constexpr double u = 0x1p-53;
    const std::size_t n = x.size();
    const std::size_t half = n / 2;

    double l1 = 0.0;
    for (double v : x) l1 = l1 + std::fabs(v);
    // Also false for NaN and infinities.
    if (!(l1 <= 0x1p500)) return std::nullopt;
    // An all-zero series: every product, sum and square is a zero and every power
    // is +0.0, so the first bin is the peak.
    if (l1 == 0.0) return std::vector<std::size_t>{1};
    if (l1 < 0x1p-400 || n > (std::size_t{1} << 40)) return std::nullopt;

    const double nd = static_cast<double>(n);
    const auto gamma = [](double m) { return (m * u) / (1.0 - m * u); };
    const double S = l1 * (1.0 + 2.0 * nd * u);
    const double D = ((11.0 * nd + 4.0) * u + gamma(nd) * (1.0 + 4.0 * u)) * S;
    const double F = dft_real_error_bound(n, S);

    const std::vector<Complex> spectrum = dft_real(x, half + 1);
    const auto power = [&](std::size_t k) {
        return spectrum[k].re * spectrum[k].re + spectrum[k].im * spectrum[k].im;
    };
    double peak = 0.0;
    for (std::size_t k = 1; k <= half; ++k) peak = std::max(peak, power(k));

    const double A = std::sqrt(peak) * (1.0 + 8.0 * u) + F;
    const double g2 = gamma(2.0);
    const double bound = 1.01 * (2.0 * D * (std::sqrt(2.0) * A + D) +
                                 g2 * (A + 2.0 * D) * (A + 2.0 * D) + F * (2.0 * A + F) +
                                 g2 * (A + F) * (A + F));
    const double threshold = peak - 2.0 * bound;

    std::size_t kept = 0;
    for (std::size_t k = 1; k <= half; ++k)
        if (power(k) >= threshold) ++kept;
    std::vector<std::size_t> candidates = make_buffer<std::size_t>(kept);
    std::size_t next = 0;
    for (std::size_t k = 1; k <= half; ++k)
        if (power(k) >= threshold) candidates[next++] = k;
    return candidates;
}

}  // namespace detail

namespace detail {

// max(floor, value) as the grouping rule states it: a NaN value is kept, so that
// every later comparison with it fails.
inline double floored_bound(double value) { return 1e-8 > value ? 1e-8 : value; }

}  // namespace detail

ComponentGroups group_components(std::size_t n_components,
                                 const std::vector<std::int32_t>& trend_components,
                                 const std::vector<std::int32_t>& season_components,
                                 const LazyNumber& primary_period,
                                 const LazyNumber& trend_freq_threshold,
                                 double season_freq_tol_ratio,
                                 const ComponentFrequency& component_frequency) {
    if (!trend_components.empty() || !season_components.empty())
        return {trend_components, season_components};

    ComponentGroups groups;
    const std::optional<double> period = primary_period();
    if (!period) {
        if (n_components >= 1) groups.trend.push_back(0);
        if (n_components >= 2) groups.trend.push_back(1);
        if (n_components >= 3) groups.season.push_back(2);
        if (n_components >= 4) groups.season.push_back(3);
        return groups;
    }

    double f0 = 0.0;
    double threshold = 0.05;
    if (*period > 0.0) {
        f0 = 1.0 / *period;
        threshold = f0 > 0.0 ? 0.25 * f0 : 0.05;
    }
    if (const std::optional<double> given = trend_freq_threshold()) threshold = *given;
    const double trend_bound = detail::floored_bound(threshold);
    const double season_bound = detail::floored_bound(f0 * season_freq_tol_ratio);

    for (std::size_t i = 0; i < n_components; ++i) {
        const double f = component_frequency(i);
        const auto index = static_cast<std::int32_t>(i);
        if (trend_bound >= f) {
            groups.trend.push_back(index);
        } else if (f0 > 0.0 && season_bound >= std::fabs(f - f0)) {
            groups.season.push_back(index);
        }
    }
    if (n_components == 0) return groups;

    if (groups.trend.empty()) {
        groups.trend.push_back(0);
        // Component 0 may have qualified as season; it must not be summed twice.
        std::erase(groups.season, 0);
    }
    if (groups.season.empty()) {
        // The trend list is sorted (built in increasing order, or just (0)).
        std::int32_t candidate = 0;
        for (std::int32_t member : groups.trend) {
            if (member != candidate) break;
            ++candidate;
        }
        if (static_cast<std::size_t>(candidate) < n_components) groups.season.push_back(candidate);
    }
    return groups;
}

}  // namespace quorix::core
