#pragma once
// Periodogram peak of a series, and the rules that sort the reconstructed
// components of a singular spectrum decomposition into trend and season groups.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "quorix_native/core/interrupt.hpp"

namespace quorix::core {

// The strongest bin of a periodogram: its frequency (in cycles per unit of fs)
// and its squared magnitude.
struct SpectralPeak {
    double frequency = 0.0;
    double power = 0.0;
};

// Peak of the plain discrete-Fourier periodogram of x: the bins k = 1 ... floor(n/2)
// in increasing order (the constant bin is never considered). For bin k, with
// N = n as a double:
//     step = (k * 6.283185307179586) / N
//     re, im summed over j = 0 ... n-1 in order from 0.0, with a = j * step:
//         re = re + cos(a) * x[j];   im = im - sin(a) * x[j]
//     power = im * im + re * re
// A bin replaces the best so far only when its power is strictly greater, so the
// lowest k wins ties; its frequency is (k * fs) / N.
// Returns (0.0, 0.0) when n < 4 or fs <= 0 (a NaN fs runs the scan), and
// (0.0, -1.0) when every power is NaN (any NaN in x). Does not throw, except what
// `interrupt` throws; it is polled between blocks of bins.
//
// The result is bit for bit that of the direct scan (dominant_frequency_direct),
// found without evaluating every bin wherever the answer is provable:
//  - a NaN in x makes every power NaN: (0.0, -1.0) at once;
//  - an infinity makes every power +inf or NaN, decided by the infinite terms
//    alone; they are evaluated, bin by bin, until the first +inf power;
//  - otherwise an FFT periodogram with a rigorous per-bin error bound rules out
//    every bin that cannot win, and only the remaining bins are evaluated.
// One class is answered by the tie rule instead of the scan: a series whose
// samples are all equal except at most one has, in exact arithmetic, the same
// power in every bin, so bin 1 wins, with its power as bin_power computes it; the
// direct scan would pick whichever bin its rounding favours.
// Series the screen cannot help with (finite sums near overflow or underflow) and
// calls whose FFT buffers cannot be allocated cost up to the direct scan.
SpectralPeak dominant_frequency(const std::vector<double>& x, double fs,
                                const InterruptCheck& interrupt = {});

// The same peak by the direct O(n^2) scan of every bin, exactly as described
// above: the reference that dominant_frequency must reproduce. Does not throw,
// except what `interrupt` throws.
SpectralPeak dominant_frequency_direct(const std::vector<double>& x, double fs,
                                       const InterruptCheck& interrupt = {});

// The frequency the SSA and MSSA kernels group component x by: its periodogram
// peak (dominant_frequency). Does not throw, except what `interrupt` throws.
double component_frequency(const std::vector<double>& x, double fs,
                           const InterruptCheck& interrupt = {});

namespace detail {

// The power of bin k of x[0 ... n-1] (n >= 1, 1 <= k), computed exactly as the
// scan above states it. The one definition both scans use.
double bin_power(const double* x, std::size_t n, std::size_t k);

// True when every sample of x equals one value except at most one sample (as
// numbers: -0.0 equals 0.0). For finite x and n >= 2 the exact periodogram of such
// a series is flat: bin k of c + d e_p has power |d|^2 for every k = 1 ... n-1.
bool flat_spectrum(const std::vector<double>& x);

// For finite x with n >= 4: the bins, in increasing order, that can hold the
// periodogram peak of x; every other bin has a power strictly below the peak
// power. std::nullopt when the screen does not apply (sum |x_j| above 2^500 or
// below 2^-400 but not zero, n above 2^40); then only the direct scan gives the
// answer. Polls `interrupt` between blocks of bins.
// Throws std::bad_alloc when the FFT's buffers cannot be allocated.
std::optional<std::vector<std::size_t>> peak_candidates(const std::vector<double>& x,
                                                        const InterruptCheck& interrupt = {});

}  // namespace detail

// The trend and season index lists of a decomposition.
struct ComponentGroups {
    std::vector<std::int32_t> trend;
    std::vector<std::int32_t> season;
};

// An optional number taken from the caller lazily: called at most once, when the
// grouping rule first needs the value; std::nullopt means "not given" (None).
// The binding layer supplies it, so a conversion failure (a py::cast_error) is
// raised from inside group_components, and only when the value is needed.
using LazyNumber = std::function<std::optional<double>()>;

// The dominant frequency of component i. Called only by the frequency rule, once
// per component, for i = 0, 1, ..., n_components - 1 in that order: the caller may
// compute it on demand or return a precomputed value.
using ComponentFrequency = std::function<double(std::size_t)>;

// Sorts n_components components (indices 0 ... n_components - 1; at most
// 2147483647 of them) into trend and season:
//  1. Explicit lists: if trend_components or season_components is non-empty, both
//     are returned exactly as given; nothing is converted, no frequency asked for.
//  2. Positional default: if primary_period() is None, trend = (0, 1) and season =
//     (2, 3), each cut to the indices that exist, except that season = (2) only
//     when there are exactly three components and is empty below three.
//  3. Frequency rule, with P = primary_period() and then trend_freq_threshold():
//     f0 = 1/P and threshold = 0.25 f0 (0.05 if f0 is not > 0) when P > 0, else
//     f0 = 0 and threshold = 0.05; a given trend_freq_threshold replaces the
//     threshold. Bounds are floored at 1e-8: trend_bound = max(1e-8, threshold),
//     season_bound = max(1e-8, f0 * season_freq_tol_ratio), with a NaN operand
//     giving a NaN bound (its test never succeeds). Component i with frequency f
//     is trend if trend_bound >= f, else season if f0 > 0 and
//     season_bound >= |f - f0|, else neither.
//     Fallbacks, given at least one component: an empty trend becomes (0) and
//     index 0 then leaves the season, so no component is in both groups; an empty
//     season becomes the smallest index not in the trend, or stays empty when
//     there is none.
// Throws whatever the callables throw.
ComponentGroups group_components(std::size_t n_components,
                                 const std::vector<std::int32_t>& trend_components,
                                 const std::vector<std::int32_t>& season_components,
                                 const LazyNumber& primary_period,
                                 const LazyNumber& trend_freq_threshold,
                                 double season_freq_tol_ratio,
                                 const ComponentFrequency& component_frequency);

}  // namespace quorix::core
