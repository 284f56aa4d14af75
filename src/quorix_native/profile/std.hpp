#pragma once
// Seasonal-trend-dispersion decomposition: the series is cut into consecutive
// cycles of one period; each cycle is described by its mean (trend), the
// Euclidean norm of its deviations from that mean (dispersion) and the deviations
// divided by that norm (shape). The season is dispersion times shape.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorix::profile {

// "STD": every cycle keeps its own shape. "STDR": every cycle's shape is replaced
// by the phase-wise average shape over all cycles.
enum class StdVariant { std, stdr };

// The variant named by text, compared after upper-casing ASCII letters only.
// Throws std::invalid_argument "STD native kernel variant must be 'STD' or
// 'STDR'." for anything but STD or STDR in any letter case (no blanks allowed).
StdVariant parse_std_variant(std::string text);

// "STD_NATIVE" or "STDR_NATIVE".
const char* std_method_tag(StdVariant variant);

// The raw period before it is fitted to the series: a given period unchanged;
// otherwise n for n = 2 or 3, 1 for n < 2, and for n >= 4 the period estimated from
// the periodogram peak f of y (dominant_frequency with fs = 1): 1/f rounded half
// away from zero and clamped to [2, min(max_period_search, n)], or, when
// f <= 1e-12 (NaN in y), max(2, min(max(2, n/4), max_period_search)).
// The estimate costs O(n^2) trigonometric pairs. Does not throw.
int resolve_std_period(const std::vector<double>& y, std::optional<int> period,
                       int max_period_search);

struct StdResult {
    std::vector<double> trend;
    std::vector<double> season;
    std::vector<double> residual;
    std::vector<double> dispersion;
    std::vector<double> seasonal_shape;
    // "STDR" only, and not for an empty series: the average shape, one per phase.
    std::optional<std::vector<double>> average_shape;
    int period = 0;            // effective period P; 0 for an empty series
    std::size_t n_cycles = 0;  // ceil(n / P)
    bool incomplete_cycle = false;
};

// Decomposes y with the period resolve_std_period(y, period, max_period_search),
// fitted to the series as P = max(1, min(p, n)). A cycle whose dispersion is not
// greater than eps (NaN included) is flat: dispersion, shape and season 0.
// residual = (y - trend) - season. Accepts any n, period and eps; throws
// std::bad_alloc when memory runs out.
StdResult std_decompose(const std::vector<double>& y, std::optional<int> period,
                        StdVariant variant, int max_period_search, double eps);

}  // namespace quorix::profile
