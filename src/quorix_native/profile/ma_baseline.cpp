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

std::optional<int> effective_season_period(std::optional<int> season_period) {
    if (season_period && *season_period >= 1) return season_period;
    return std::nullopt;
}

namespace {

void centred_moving_average_into(const double* y, std::size_t n, int window, double* trend) {
    if (window == 1) {
        std::copy_n(y, n, trend);
        return;
    }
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
}

// Mean detrended value per phase, expanded over the series and centred. Only the
// phases that occur in the series are tabulated (min(period, n) of them), so a
// huge period on a short series costs nothing extra; the values are the same as
// with a full table of `period` entries.
void phase_mean_season_into(const double* detrended, std::size_t n, std::size_t period,
                            double* season) {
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
    double total = 0.0;
    for (std::size_t i = 0, phase = 0; i < n; ++i) {
        season[i] = means[phase];
        total = total + season[i];
        if (++phase == period) phase = 0;
    }
    const double mean = n == 0 ? 0.0 : total / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) season[i] = season[i] - mean;
}

}  // namespace

void ma_baseline_into(const double* y, std::size_t n, int window, std::optional<int> period,
                      const MaBaselineOutputs& out, const core::InterruptCheck& interrupt) {
    // Each pass streams the series once: even at 10^8 samples it takes about a
    // tenth of a second, so one poll per pass is enough.
    centred_moving_average_into(y, n, window, out.trend);
    core::poll(interrupt);
    // The detrended series d = y - trend lives in the residual until the season
    // is known; then residual = d - season.
    for (std::size_t i = 0; i < n; ++i) out.residual[i] = y[i] - out.trend[i];
    core::poll(interrupt);
    if (period) {
        phase_mean_season_into(out.residual, n, static_cast<std::size_t>(*period), out.season);
    } else {
        std::fill_n(out.season, n, 0.0);
    }
    core::poll(interrupt);
    for (std::size_t i = 0; i < n; ++i) out.residual[i] = out.residual[i] - out.season[i];
}

MaBaselineResult ma_baseline_decompose(const std::vector<double>& y, int trend_window,
                                       std::optional<int> season_period) {
    const std::size_t n = y.size();
    MaBaselineResult result;
    result.trend_window = effective_trend_window(trend_window);
    result.season_period = effective_season_period(season_period);
    result.trend = core::make_buffer<double>(n);
    result.season = core::make_buffer<double>(n);
    result.residual = core::make_buffer<double>(n);
    ma_baseline_into(y.data(), n, result.trend_window, result.season_period,
                     {result.trend.data(), result.season.data(), result.residual.data()});
    return result;
}

}  // namespace quorix::profile
