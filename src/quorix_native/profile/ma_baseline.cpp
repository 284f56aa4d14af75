#include "quorix_native/profile/ma_baseline.hpp"

#include <algorithm>
#include <cstddef>

#include "quorix_native/core/buffers.hpp"

namespace quorix::profile {

int effective_trend_window(int trend_window) {
    int w = trend_window > 1 ? trend_window : 1;
    if (w % 2 == 0) ++w;  // even values are below INT_MAX, so this cannot overflow
    return w;
}

std::vector<double> centred_moving_average(const std::vector<double>& y, int window) {
    const std::size_t n = y.size();
    if (window == 1) return y;
    std::vector<double> trend = core::make_buffer<double>(n);
    if (n == 0) return trend;

    // Running totals c[i] = y[0] + ... + y[i-1], accumulated left to right. Each
    // window sum is a difference of two totals, so a NaN or infinity reaches
    // every later window too; that is the documented behaviour.
    std::vector<double> totals = core::make_buffer<double>(core::checked_sum(n, 1));
    double running = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        running = running + y[i];
        totals[i + 1] = running;
    }
    const std::size_t half = static_cast<std::size_t>(window - 1) / 2;
    const double divisor = static_cast<double>(window);
    for (std::size_t j = 0; j < n; ++j) {
        // Both bounds in size_t: j + half + 1 overflows int for wide windows.
        const std::size_t hi = std::min(j + half + 1, n);
        const std::size_t lo = j > half ? j - half : 0;
        trend[j] = (totals[hi] - totals[lo]) / divisor;
    }
    return trend;
}

namespace {

// Mean detrended value per phase, expanded over the series and centred. Only the
// phases that occur in the series are tabulated (min(period, n) of them), so a
// huge period on a short series costs nothing extra; the values are the same as
// with a full table of `period` entries.
std::vector<double> phase_mean_season(const std::vector<double>& detrended, std::size_t period) {
    const std::size_t n = detrended.size();
    const std::size_t phases = std::min(period, n);
    std::vector<double> sums = core::make_buffer<double>(phases);
    std::vector<std::size_t> counts = core::make_buffer<std::size_t>(phases);
    for (std::size_t i = 0, phase = 0; i < n; ++i) {
        sums[phase] += detrended[i];
        counts[phase] += 1;
        if (++phase == period) phase = 0;
    }
    // Every phase in the table occurs at least once, so no count is zero. The
    // quotient of a phase is the same double wherever it is expanded: divide once.
    std::vector<double>& means = sums;
    for (std::size_t p = 0; p < phases; ++p) means[p] = sums[p] / static_cast<double>(counts[p]);
    std::vector<double> season = core::make_buffer<double>(n);
    for (std::size_t i = 0, phase = 0; i < n; ++i) {
        season[i] = means[phase];
        if (++phase == period) phase = 0;
    }
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) total = total + season[i];
    const double mean = n == 0 ? 0.0 : total / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) season[i] = season[i] - mean;
    return season;
}

}  // namespace

MaBaselineResult ma_baseline_decompose(const std::vector<double>& y, int trend_window,
                                       std::optional<int> season_period) {
    const std::size_t n = y.size();
    MaBaselineResult result;
    result.trend_window = effective_trend_window(trend_window);
    result.trend = centred_moving_average(y, result.trend_window);

    std::vector<double> detrended = core::make_buffer<double>(n);
    for (std::size_t i = 0; i < n; ++i) detrended[i] = y[i] - result.trend[i];

    if (season_period && *season_period >= 1) result.season_period = season_period;
    if (result.season_period) {
        result.season = phase_mean_season(detrended, static_cast<std::size_t>(*result.season_period));
    } else {
        result.season = core::make_buffer<double>(n);
    }

    result.residual = std::move(detrended);
    for (std::size_t i = 0; i < n; ++i) result.residual[i] = result.residual[i] - result.season[i];
    return result;
}

}  // namespace quorix::profile
