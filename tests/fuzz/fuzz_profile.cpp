// Fuzzes the periodic-profile kernels (moving-average baseline, STD and STDR):
// any window, any period, any data.
#include <optional>

#include "fuzz_input.hpp"
#include "quorix_native/profile/ma_baseline.hpp"
#include "quorix_native/profile/std.hpp"

using quorix::fuzz::require;
using quorix::fuzz::same_bits;

namespace {

// Sizes are required before the loop, because y's length then indexes the other three vectors; an
// empty series passes with nothing to compare.
void check_residual(const std::vector<double>& y, const std::vector<double>& trend,
                    const std::vector<double>& season, const std::vector<double>& residual) {
    const std::size_t n = y.size();
    require(trend.size() == n && season.size() == n && residual.size() == n);
    // residual = (y - trend) - season, to the bit.
    for (std::size_t i = 0; i < n; ++i)
        require(same_bits(residual[i], (y[i] - trend[i]) - season[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorix::fuzz::Input input(data, size);
    const std::uint8_t selector = input.byte();
    // Both integers are drawn before the branch, so the bytes after them start at the same place
    // for either kernel. The moving-average call takes second as its optional period, the STD call
    // takes first.
    const int first = input.int32();
    const int second = input.int32();
    const bool given = (selector & 2u) != 0;

    if (selector & 1u) {
        const std::vector<double> y = input.series(4096);
        const auto result = quorix::profile::ma_baseline_decompose(
            y, first, given ? std::optional<int>(second) : std::nullopt);
        check_residual(y, result.trend, result.season, result.residual);
        require(result.trend_window % 2 == 1 && result.trend_window >= 1);
        // A given period below 1 must be reported as none: second = 0 with the flag set still
        // expects no season_period.
        require(result.season_period.has_value() == (given && second >= 1));
        return 0;
    }

    // An estimated period costs O(n^2): keep those series short.
    const std::vector<double> y = input.series(given ? 4096 : 300);
    const auto variant = (selector & 4u) ? quorix::profile::StdVariant::stdr
                                         : quorix::profile::StdVariant::std;
    // A drawn eps may be NaN, infinite, negative or zero; the checks below must hold for those
    // too.
    const double eps = (selector & 8u) ? input.real() : 1e-12;
    const auto result = quorix::profile::std_decompose(
        y, given ? std::optional<int>(first) : std::nullopt, variant, second, eps);
    check_residual(y, result.trend, result.season, result.residual);
    require(result.dispersion.size() == y.size() && result.seasonal_shape.size() == y.size());
    if (!y.empty()) {
        // Skipped for an empty series, where no period could satisfy 1 <= period <= 0. A negative
        // period turns into a huge size_t here and fails the upper bound.
        const auto period = static_cast<std::size_t>(result.cycles.period);
        require(period >= 1 && period <= y.size());
        // Rounded up, so a partial last cycle counts: 10 samples with period 4 give (10 + 3) / 4 =
        // 3 cycles.
        require(result.cycles.n_cycles == (y.size() + period - 1) / period);
        require(result.average_shape.has_value() == (variant == quorix::profile::StdVariant::stdr));
        if (result.average_shape) require(result.average_shape->size() == period);
    }
    return 0;
}
