#pragma once
// Moving-average baseline: centred box trend, per-phase mean season, residual.

#include <cstddef>
#include <optional>
#include <vector>

#include "quorix_native/core/interrupt.hpp"

namespace quorix::profile {

struct MaBaselineResult {
    std::vector<double> trend;
    std::vector<double> season;
    std::vector<double> residual;
    int trend_window = 1;               // effective window: odd, at least 1
    std::optional<int> season_period;   // absent when no season was asked for
};

// The effective trend window: max(trend_window, 1), raised by one when even.
int effective_trend_window(int trend_window);

// The period in use: the given one when it is at least 1, otherwise none.
std::optional<int> effective_season_period(std::optional<int> season_period);

// Where ma_baseline_into writes: three arrays of n doubles each, not overlapping
// the series or one another. Every element is written; none is read first.
struct MaBaselineOutputs {
    double* trend;
    double* season;
    double* residual;
};

// The decomposition of y[0 .. n-1] with an effective window (odd, >= 1) and an
// effective period (>= 1, or none). The trend is a centred moving average that
// counts samples outside the series as zeros, computed from running totals, so
// it costs O(n) whatever the width. With a period, the season is the mean
// detrended value of each phase, centred to mean zero over the series;
// otherwise it is zero. residual = (y - trend) - season.
// `interrupt` is polled between the passes over the series.
// Throws std::bad_alloc when memory runs out, and whatever `interrupt` throws.
void ma_baseline_into(const double* y, std::size_t n, int window, std::optional<int> period,
                      const MaBaselineOutputs& out, const core::InterruptCheck& interrupt = {});

// The whole decomposition into owned vectors, from the requested window and
// period. Accepts any n, window and period.
MaBaselineResult ma_baseline_decompose(const std::vector<double>& y, int trend_window,
                                       std::optional<int> season_period);

}  // namespace quorix::profile
