#pragma once
// Moving-average baseline: centred box trend, per-phase mean season, residual.

#include <optional>
#include <vector>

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

// Decomposes y additively. The trend is a centred moving average of width
// effective_trend_window(trend_window) that counts samples outside the series as
// zeros; it is computed from running totals, so it costs O(n) whatever the width.
// With a season_period of at least 1, the season is the mean detrended value of
// each phase, centred to mean zero over the series; otherwise it is zero.
// Accepts any n, window and period; throws std::bad_alloc when memory runs out.
MaBaselineResult ma_baseline_decompose(const std::vector<double>& y, int trend_window,
                                       std::optional<int> season_period);

// The centred moving average on its own (trend of ma_baseline_decompose).
std::vector<double> centred_moving_average(const std::vector<double>& y, int window);

}  // namespace quorix::profile
