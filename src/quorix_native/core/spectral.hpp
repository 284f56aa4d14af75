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
// in increasing order (the constant bin is never considered). For bin k of a
// series z of length n, with N = n as a double:
//     step = (k * 6.283185307179586) / N
//     re, im summed over j = 0 ... n-1 in order from 0.0, with a = j * step:
//         re = re + cos(a) * z[j];   im = im - sin(a) * z[j]
//     power = im * im + re * re
// A bin replaces the best so far only when its power is strictly greater, so the
// lowest k wins ties; its frequency is (k * fs) / N.
// Returns (0.0, 0.0) when n < 4 or fs <= 0 (a NaN fs runs the scan), and
// (0.0, -1.0) when every power is NaN (any NaN in x).
//
// A series whose samples are all finite is scanned as z = c, its centred and
// scaled copy (detail::centre_and_scale), not as x: a constant level contributes
// nothing to bins k >= 1 in exact arithmetic, but in the raw scan the rounding of
// step and of j * step lets it leak into every bin with a size of about
// |level| n k 2^-53, enough to outweigh the series' own variation, and a scale near
// overflow or underflow spoils every power. The power returned is then
// scalbn(P, 2 (e + s)), P the power of c's peak bin and s, e the exponents
// of the centring. A series holding an infinity
// (and no NaN) is scanned as it is.
//
// The result is bit for bit that of the direct scan of z, found without
// evaluating every bin wherever the answer is provable:
//  - a NaN in x makes every power NaN: (0.0, -1.0) at once;
//  - an infinity makes every power +inf or NaN, decided by the infinite terms
//    alone; they are evaluated, bin by bin, until the first +inf power;
//  - otherwise an FFT periodogram with a rigorous per-bin error bound rules out
//    every bin that cannot win, and only the remaining bins are evaluated.
// One class is answered by the tie rule instead of the scan: a series whose
// samples are all equal except at most one has, in exact arithmetic, the same
// power in every bin, so bin 1 wins, with its power as bin_power computes it; the
// direct scan would pick whichever bin its rounding favours.
// What still costs up to the direct scan: spectra whose bins tie in exact
// arithmetic without being of that class (a +-1 maximal-length sequence, a
// Legendre sequence), infinite series whose finite samples could overflow a sum,
// and calls whose FFT buffers cannot be allocated.
// Throws std::bad_alloc when the centred copy cannot be allocated, and what
// `interrupt` throws; it is polled between blocks of bins.
SpectralPeak dominant_frequency(const std::vector<double>& x, double fs,
                                const InterruptCheck& interrupt = {});

// The raw scan: every bin of x itself (z = x above, no centring or scaling), by
// the direct O(n^2) evaluation, with the same short-series, rate and NaN rules.
// dominant_frequency of a finite series equals this scan applied to its centred
// and scaled copy (tie rule aside). Does not throw, except what `interrupt` throws.
SpectralPeak dominant_frequency_direct(const std::vector<double>& x, double fs,
                                       const InterruptCheck& interrupt = {});

// The frequency the SSA and MSSA kernels group component x by: its periodogram
// peak (dominant_frequency), except for a level component. A component of n >= 4
// finite samples whose centred copy has spread D <= 2^-36 |m| (m and D as
// detail::centre_and_scale computes them) is a level with rounding noise on it: it
// gets the lowest bin's frequency, fs / N, without a scan (its noise, centred,
// would put its peak anywhere). Throws what dominant_frequency throws.
double component_frequency(const std::vector<double>& x, double fs,
                           const InterruptCheck& interrupt = {});

namespace detail {

// A finite series x with its level taken out and its scale brought to about 1,
// each step exact or defined to the bit:
//   s = ilogb(max |x[j]|) (0 when every x[j] is 0);  y[j] = scalbn(x[j], -s);
//   mean = (y[0] + y[1] + ... + y[n-1]) / N, summed in index order from 0.0;
//   d[j] = y[j] - mean;  spread = max |d[j]|;
//   e = ilogb(spread) (0 when spread is 0);  values[j] = scalbn(d[j], -e).
// Samples equal in x stay equal in values. Throws std::bad_alloc when the copy
// cannot be allocated.
struct CentredSeries {
    std::vector<double> values;
    int level_exponent = 0;   // s
    int spread_exponent = 0;  // e
    double mean = 0.0;        // of y
    double spread = 0.0;      // max |y[j] - mean|
};
CentredSeries centre_and_scale(const std::vector<double>& x);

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
