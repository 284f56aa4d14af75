#include "quorix_native/core/spectral.hpp"

#include <algorithm>
#include <cmath>

namespace quorix::core {

SpectralPeak dominant_frequency(const std::vector<double>& x, double fs) {
    const std::size_t n = x.size();
    if (n < 4 || fs <= 0.0) return {0.0, 0.0};

    // best_power starts below any real power, so the first bin is always taken
    // unless its power is NaN; a NaN power never compares greater.
    SpectralPeak best{0.0, -1.0};
    const double count = static_cast<double>(n);
    const double* data = x.data();
    const std::size_t half = n / 2;
    for (std::size_t k = 1; k <= half; ++k) {
        const double kd = static_cast<double>(k);
        const double step = (kd * 6.283185307179586) / count;
        double re = 0.0;
        double im = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            const double a = static_cast<double>(j) * step;
            re = re + std::cos(a) * data[j];
            im = im - std::sin(a) * data[j];
        }
        const double power = im * im + re * re;
        if (power > best.power) {
            best.frequency = (kd * fs) / count;
            best.power = power;
        }
    }
    return best;
}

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
