// Fuzzes the moving-average baseline: any window, any period, any data.
#include <new>
#include <optional>

#include "fuzz_input.hpp"
#include "quorix_native/profile/ma_baseline.hpp"

using quorix::fuzz::require;
using quorix::fuzz::same_bits;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorix::fuzz::Input input(data, size);
    const int window = input.int32();
    const int period_value = input.int32();
    const std::optional<int> period =
        (input.byte() & 1u) ? std::optional<int>(period_value) : std::nullopt;
    const std::vector<double> y = input.series(4096);

    const auto result = quorix::profile::ma_baseline_decompose(y, window, period);
    const std::size_t n = y.size();
    require(result.trend.size() == n && result.season.size() == n && result.residual.size() == n);
    require(result.trend_window % 2 == 1 && result.trend_window >= 1);
    require(result.season_period.has_value() == (period && *period >= 1));
    for (std::size_t i = 0; i < n; ++i) {
        // residual = (y - trend) - season, to the bit.
        require(same_bits(result.residual[i], (y[i] - result.trend[i]) - result.season[i]));
    }
    return 0;
}
