#pragma once
// Seasonal-trend-dispersion decomposition: the series is cut into consecutive
// cycles of one period; each cycle is described by its mean (trend), the
// Euclidean norm of its deviations from that mean (dispersion) and the deviations
// divided by that norm (shape). The season is dispersion times shape.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "quorix_native/core/interrupt.hpp"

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
// The estimate normally costs O(n log n) (see core::dominant_frequency) and polls
// `interrupt`. Does not throw, except what `interrupt` throws.
int resolve_std_period(const std::vector<double>& y, std::optional<int> period,
                       int max_period_search, const core::InterruptCheck& interrupt = {});

// How a series of n samples is cut into cycles for a raw period p: the
// effective period P = max(1, min(p, n)), ceil(n / P) cycles, and whether the last
// one is shorter. For n = 0 everything is zero (no cycles, period 0).
struct StdCycles {
    int period = 0;
    std::size_t n_cycles = 0;
    bool incomplete_cycle = false;
};
StdCycles std_cycles(int raw_period, std::size_t n);

// Where std_decompose_into writes its per-sample results: five arrays of n doubles
// each, not overlapping y or one another. Every element is written exactly once
// per pass, so the storage need not be initialised.
struct StdOutputs {
    double* trend;
    double* season;
    double* residual;
    double* dispersion;
    double* seasonal_shape;
};

// The cycle walk over y[0 .. n-1] with cycles of length period (1 <= period <= n,
// as from std_cycles): trend = cycle mean m, dispersion W = sqrt of the sum of
// squared deviations (each sum left to right from 0.0), shape = deviation / W, or
// W = 0 and shape 0 when W is not greater than eps (NaN included), season = W *
// shape. For STDR, shape and season are then rebuilt from the phase-wise mean of
// the cycle shapes (accumulated in cycle order), which is returned; for STD the
// returned vector is empty. Finally residual = (y - trend) - season.
// `interrupt` is polled about every million samples.
// Throws std::bad_alloc when memory runs out, and whatever `interrupt` throws.
std::vector<double> std_decompose_into(const double* y, std::size_t n, std::size_t period,
                                       StdVariant variant, double eps, const StdOutputs& out,
                                       const core::InterruptCheck& interrupt = {});

struct StdResult {
    std::vector<double> trend;
    std::vector<double> season;
    std::vector<double> residual;
    std::vector<double> dispersion;
    std::vector<double> seasonal_shape;
    // "STDR" only, and not for an empty series: the average shape, one per phase.
    std::optional<std::vector<double>> average_shape;
    StdCycles cycles;
};

// The whole decomposition into owned vectors: the period from
// resolve_std_period, the cycles from std_cycles, then std_decompose_into.
// Accepts any n, period and eps; throws std::bad_alloc when memory runs out.
StdResult std_decompose(const std::vector<double>& y, std::optional<int> period,
                        StdVariant variant, int max_period_search, double eps);

}  // namespace quorix::profile
