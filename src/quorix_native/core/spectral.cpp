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

// Bins per interrupt poll: about 2^16 terms (a millisecond or two) between polls.
std::size_t bins_per_poll(std::size_t n) { return std::max<std::size_t>(1, (1u << 16) / n); }

// The peak of a series holding +inf or -inf and no NaN, or std::nullopt when the
// finite samples could overflow a running sum (then only the direct scan
// answers).
//
// The terms cos(a) * x[j] and sin(a) * x[j] of an infinite x[j] are evaluated as
// the scan evaluates them: each is +inf, -inf or NaN. While sum_j |x_j| over the
// finite samples is at most 2^1000, no running sum of finite terms overflows (each
// is at most (1 + u)^n (1 + 4u) times that sum), and a finite term added to an
// infinity or a NaN leaves it as it is; so re and im of the scan equal the sums,
// in order from 0.0, of the infinite terms alone. A power is then +inf or NaN,
// and the first bin whose power is +inf is the peak.
std::optional<SpectralPeak> infinite_peak(const std::vector<double>& x, double fs,
                                          const InterruptCheck& interrupt) {
    const std::size_t n = x.size();
    // sin(0) is 0, and 0 * inf is NaN: every bin's im is NaN.
    if (std::isinf(x[0])) return kNoPeak;
    double finite_l1 = 0.0;
    std::vector<std::size_t> infinite;
    for (std::size_t j = 0; j < n; ++j) {
        if (std::isinf(x[j]))
            infinite.push_back(j);
        else
            finite_l1 = finite_l1 + std::fabs(x[j]);
    }
    if (!(finite_l1 <= 0x1p1000)) return std::nullopt;

    const double count = static_cast<double>(n);
    const std::size_t per_poll = bins_per_poll(infinite.size());
    for (std::size_t k = 1; k <= n / 2; ++k) {
        if (k % per_poll == 0) poll(interrupt);
        const double step = (static_cast<double>(k) * 6.283185307179586) / count;
        double re = 0.0;
        double im = 0.0;
        for (std::size_t j : infinite) {
            const double a = static_cast<double>(j) * step;
            re = re + std::cos(a) * x[j];
            im = im - std::sin(a) * x[j];
            if (std::isnan(re) || std::isnan(im)) break;
        }
        const double power = im * im + re * re;
        if (!std::isnan(power)) return SpectralPeak{(static_cast<double>(k) * fs) / count, power};
    }
    return kNoPeak;
}

}  // namespace

SpectralPeak dominant_frequency_direct(const std::vector<double>& x, double fs,
                                       const InterruptCheck& interrupt) {
    const std::size_t n = x.size();
    if (n < 4 || fs <= 0.0) return {0.0, 0.0};
    SpectralPeak best = kNoPeak;
    const double count = static_cast<double>(n);
    const std::size_t per_poll = bins_per_poll(n);
    for (std::size_t k = 1; k <= n / 2; ++k) {
        if (k % per_poll == 0) poll(interrupt);
        take_if_stronger(best, k, detail::bin_power(x.data(), n, k), fs, count);
    }
    return best;
}

namespace {

// The peak of a finite series by the tie rule, the screen and the scan of the
// remaining bins: bit for bit the direct scan, but for the tie rule.
SpectralPeak finite_peak(const std::vector<double>& x, double fs,
                         const InterruptCheck& interrupt) {
    const std::size_t n = x.size();
    SpectralPeak best = kNoPeak;
    const double count = static_cast<double>(n);
    // Equal exact powers in every bin: the lowest bin wins the tie.
    if (detail::flat_spectrum(x)) {
        take_if_stronger(best, 1, detail::bin_power(x.data(), n, 1), fs, count);
        return best;
    }
    std::optional<std::vector<std::size_t>> candidates;
    try {
        candidates = detail::peak_candidates(x, interrupt);
    } catch (const std::bad_alloc&) {
        // The screen's work buffers are a convenience: without them the direct
        // scan still gives the answer.
    }
    if (!candidates) return dominant_frequency_direct(x, fs, interrupt);
    // Every bin left out has a power strictly below the peak power, so the scan
    // over the candidates in increasing k takes the same first strongest bin.
    const std::size_t per_poll = bins_per_poll(n);
    for (std::size_t i = 0; i < candidates->size(); ++i) {
        if (i % per_poll == per_poll - 1) poll(interrupt);
        const std::size_t k = (*candidates)[i];
        take_if_stronger(best, k, detail::bin_power(x.data(), n, k), fs, count);
    }
    return best;
}

// The peak of a finite series, found on its centred and scaled copy, with the
// power brought back to the series' scale.
SpectralPeak centred_peak(const detail::CentredSeries& centred, double fs,
                          const InterruptCheck& interrupt) {
    SpectralPeak peak = finite_peak(centred.values, fs, interrupt);
    peak.power = std::scalbn(peak.power, 2 * (centred.spread_exponent + centred.level_exponent));
    return peak;
}

bool all_finite(const std::vector<double>& x) {
    return std::ranges::all_of(x, [](double v) { return std::isfinite(v); });
}

}  // namespace

namespace detail {

CentredSeries centre_and_scale(const std::vector<double>& x) {
    CentredSeries out;
    double largest = 0.0;
    for (double v : x) largest = std::max(largest, std::fabs(v));
    out.level_exponent = largest == 0.0 ? 0 : std::ilogb(largest);
    out.values = make_buffer<double>(x.size());
    double sum = 0.0;
    for (std::size_t j = 0; j < x.size(); ++j) {
        out.values[j] = std::scalbn(x[j], -out.level_exponent);
        sum = sum + out.values[j];
    }
    out.mean = sum / static_cast<double>(x.size());
    for (double& v : out.values) {
        v = v - out.mean;
        out.spread = std::max(out.spread, std::fabs(v));
    }
    out.spread_exponent = out.spread == 0.0 ? 0 : std::ilogb(out.spread);
    for (double& v : out.values) v = std::scalbn(v, -out.spread_exponent);
    return out;
}

}  // namespace detail

SpectralPeak dominant_frequency(const std::vector<double>& x, double fs,
                                const InterruptCheck& interrupt) {
    const std::size_t n = x.size();
    if (n < 4 || fs <= 0.0) return {0.0, 0.0};
    // cos(a) * NaN is NaN, so a NaN sample makes every re, and every power, NaN.
    if (std::ranges::any_of(x, [](double v) { return std::isnan(v); })) return kNoPeak;
    if (std::ranges::any_of(x, [](double v) { return std::isinf(v); })) {
        if (const std::optional<SpectralPeak> peak = infinite_peak(x, fs, interrupt)) return *peak;
        return dominant_frequency_direct(x, fs, interrupt);
    }
    return centred_peak(detail::centre_and_scale(x), fs, interrupt);
}

double component_frequency(const std::vector<double>& x, double fs,
                           const InterruptCheck& interrupt) {
    const std::size_t n = x.size();
    if (n < 4 || fs <= 0.0 || !all_finite(x)) return dominant_frequency(x, fs, interrupt).frequency;
    const detail::CentredSeries centred = detail::centre_and_scale(x);
    // A level whose variation is rounding noise (an SVD's, say): centred, that
    // noise would decide the peak and send the level out of the trend.
    if (centred.spread <= 0x1p-36 * std::fabs(centred.mean)) return fs / static_cast<double>(n);
    return centred_peak(centred, fs, interrupt).frequency;
}

// Screening bound
// ===============
// u = 2^-53, gamma_m = m u / (1 - m u). For bin k (1 <= k <= n/2) let
// theta = 2 pi k / n, X_k = sum_j x_j e^{-i j theta} the exact DFT, P_k the power
// bin_power computes and Q_k the power of the FFT value of the screen. Pick any
// double c (the screen takes the computed mean) and write x_j = c + r_j. As
// sum_j e^{-i j theta} = 0 for these k, X_k is also the exact DFT of r, and the
// screen transforms z_j = fl(x_j - c) = r_j (1 + eta_j), |eta_j| <= u: the
// offset, which may dwarf the variation, leaves the FFT's error bound. S, R and W
// bound sum_j |x_j|, sum_j |r_j| and sum_j j |x_j|.
//
// Direct scan, re against Re X_k (im alike: sin is as Lipschitz and its partial
// sums are bounded alike). step = fl(fl(k 2pi_d) / N) = theta (1 + delta),
// |delta| <= 2.36u (2pi_d is within 0.35u of 2 pi); a_j = fl(j step). Then
//   re - Re X_k = [re - sum c^_j x_j]                        rounding
//               + sum (c^_j - cos a_j) x_j                    libm
//               + sum (cos a_j - cos(j step)) x_j             angle rounding
//               + sum (cos(j step) - cos(j theta)) x_j        step error
// libm: cos and sin within 4u (2 ulps, see fft.cpp): at most 4u S.
// Angle rounding: |a_j - j step| <= u j step: at most u step W.
// Step error, split by x_j = c + r_j. The offset part is c Re sum_j e^{i j step},
// a geometric sum: |sin(n step / 2) / sin(step / 2)| with |sin(pi k (1 + delta))|
// <= pi k |delta| and sin(step / 2) >= 2k (1 - |delta|) / n (sin y >= 2y / pi up
// to pi / 2, and step / 2 exceeds pi / 2 by less than 2^-50 only at k = n/2):
// at most |c| pi n |delta| / (2 (1 - |delta|)) <= 3.8 n u |c|. The rest:
// |j step - j theta| <= pi n |delta| <= 7.42 n u, so at most 7.42 n u R.
// Products: fl(c^_j x_j) is within u (1 + 4u) |x_j|: at most u (1 + 4u) S.
// Accumulation: each of the n - 1 additions rounds by at most u |partial sum|.
// The exact partial sums of c cos(j theta) are at most |c| / sin(theta / 2) <=
// |c| n / (2k); those of r_j cos(j theta) at most R; the computed ones differ by
// the errors above, where the step error of a partial sum of the offset is at most
// |c| theta |delta| n^2 / 2 <= 7.42 u k n |c| (no cancellation assumed). With B the
// sum of these, the accumulated rounding is at most n u B / (1 - n u).
// Delta_k, the sum of all of it, bounds |re - Re X_k| and |im - Im X_k|.
// With A >= |X_k| for every k, and |Re X_k| + |Im X_k| <= sqrt(2) |X_k|,
//     |P_k - |X_k|^2| <= 2 Delta_k (sqrt(2) A + Delta_k) + gamma_2 (A + 2 Delta_k)^2.
//
// FFT. dft_real_error_bound(n, R) bounds the error of the transform of z (fft.cpp;
// sum_j |z_j| <= R (1 + u)); the exact transforms of z and r differ by at most
// u R; gradual underflow adds at most 2^-950 (fft.cpp), all together F. Then
//     |Q_k - |X_k|^2| <= F (2A + F) + gamma_2 (A + F)^2,
// and A = sqrt(Qmax) (1 + 8u) + F bounds every |X_k| (Qmax = max_k Q_k; the
// square root and the product round, and underflow in Q_k hides at most 2^-536 in
// A, far inside the margin below).
//
// Candidates. E_k is 1.25 times the sum of the two bounds, E*_k. With m the bin of
// Qmax and L = Q_m - E_m, bin k is left out when Q_k + E_k < L: then P_k < P_m,
// so k is neither the peak nor tied with it. (A bound above every E_k rules out
// most bins before their own E_k is evaluated.) The margin
// (E_k - E*_k) + (E_m - E*_m) >= 0.24 (E*_k + E*_m) covers the roundings of
// evaluating E_k (a few dozen operations), of Q_k + E_k and of Q_m - E_m (at most
// u (Qmax + E) each): Delta_k >= 5u S (libm and products) and S >= sqrt(Qmax) up
// to the FFT's tiny relative error, so E*_k >= 2 sqrt(2) Delta_k A >= 14u Qmax.
// It also covers gradual underflow in the scan (at most 2^-1075 per product or
// square, n 2^-1074 in a sum; for S >= 2^-400 the term 5u S of Delta_k dwarfs
// them).
//
// The sums S, R, W are computed in floating point: S <= fl(S) (1 + 2 n u) for
// n u <= 1e-3 (Higham, Accuracy and Stability of Numerical Algorithms, 2nd ed.,
// section 4.2), and R picks up one more u from the subtractions. Finite x with
// S <= 2^500 keeps every |re|, |im| below 2^501 and every power below 2^1003, so
// nothing overflows and no power is NaN; every P_k is then >= 0 and the direct
// scan's first-bin rule (best power starting at -1) is reproduced by taking the
// first candidate.
namespace detail {

bool flat_spectrum(const std::vector<double>& x) {
    const std::size_t n = x.size();
    if (n < 3) return true;
    // The common value is the one at least two of the first three samples share.
    const double common = x[0] == x[1] || x[0] == x[2] ? x[0] : x[1];
    std::size_t others = 0;
    for (double v : x)
        if (!(v == common) && ++others > 1) return false;
    return true;
}

std::optional<std::vector<std::size_t>> peak_candidates(const std::vector<double>& x,
                                                        const InterruptCheck& interrupt) {
    constexpr double u = 0x1p-53;
    const std::size_t n = x.size();
    const std::size_t half = n / 2;

    double l1 = 0.0;
    double weighted = 0.0;
    double total = 0.0;
    double index = 0.0;  // j, counted exactly in a double
    for (double v : x) {
        l1 = l1 + std::fabs(v);
        weighted = weighted + index * std::fabs(v);
        total = total + v;
        index = index + 1.0;
    }
    // Also false for NaN and infinities.
    if (!(l1 <= 0x1p500)) return std::nullopt;
    // An all-zero series: every product, sum and square is a zero and every power
    // is +0.0, so the first bin is the peak.
    if (l1 == 0.0) return std::vector<std::size_t>{1};
    if (l1 < 0x1p-400 || n > (std::size_t{1} << 40)) return std::nullopt;

    const double nd = static_cast<double>(n);
    const double offset = total / nd;
    double spread = 0.0;
    for (double v : x) spread = spread + std::fabs(v - offset);
    const double margin = 1.0 + 2.0 * (nd + 2.0) * u;
    const double S = l1 * margin;
    const double R = spread * margin;
    const double W = weighted * margin;
    const double c = std::fabs(offset);
    const auto gamma = [](double m) { return (m * u) / (1.0 - m * u); };
    const double F = dft_real_error_bound(n, R) + u * R + 0x1p-950;

    const std::vector<Complex> spectrum = dft_real(x, half + 1, offset);
    poll(interrupt);
    const auto power = [&](std::size_t k) {
        return spectrum[k].re * spectrum[k].re + spectrum[k].im * spectrum[k].im;
    };
    std::size_t strongest = 1;
    double peak = 0.0;
    for (std::size_t k = 1; k <= half; ++k) {
        if (power(k) > peak) {
            peak = power(k);
            strongest = k;
        }
    }

    const double A = std::sqrt(peak) * (1.0 + 8.0 * u) + F;
    const double g2 = gamma(2.0);
    const double fft_part = F * (2.0 * A + F) + g2 * (A + F) * (A + F);
    // Delta_k as derived above; its parts that do not depend on k first.
    const double fixed = 4.0 * u * S + 3.8 * nd * u * c + 7.42 * nd * u * R + u * (1.0 + 4.0 * u) * S;
    const double growth = nd * u / (1.0 - nd * u);
    // E from the two parts of Delta_k that depend on k: the angle rounding and
    // the partial sums. Every operation is monotone in them.
    const auto bound_from = [&](double angle, double partial) {
        const double delta = fixed + angle + growth * partial;
        const double scan_part = 2.0 * delta * (std::sqrt(2.0) * A + delta) +
                                 g2 * (A + 2.0 * delta) * (A + 2.0 * delta);
        return 1.25 * (scan_part + fft_part);
    };
    const auto angle_part = [&](double kd) { return u * ((kd * 6.283185307179586) / nd) * W; };
    const auto bound = [&](std::size_t k) {
        const double kd = static_cast<double>(k);
        const double angle = angle_part(kd);
        return bound_from(angle, c * nd / (2.0 * kd) + R + fixed + angle + 7.42 * u * kd * nd * c);
    };
    // At least E_k for every k: each k-dependent term at its largest.
    const double half_d = static_cast<double>(half);
    const double widest = bound_from(angle_part(half_d), c * nd / 2.0 + R + fixed +
                                                             angle_part(half_d) +
                                                             7.42 * u * half_d * nd * c);

    // A lower bound of the peak power; only bins that can reach it stay.
    const double lowest_peak = peak - bound(strongest);
    const auto can_reach = [&](std::size_t k) {
        return power(k) + widest >= lowest_peak && power(k) + bound(k) >= lowest_peak;
    };
    std::size_t kept = 0;
    for (std::size_t k = 1; k <= half; ++k)
        if (can_reach(k)) ++kept;
    std::vector<std::size_t> candidates = make_buffer<std::size_t>(kept);
    std::size_t next = 0;
    for (std::size_t k = 1; k <= half; ++k)
        if (can_reach(k)) candidates[next++] = k;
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
