#include "quorix_native/module/bindings.hpp"
#include "quorix_native/module/results.hpp"
#include "quorix_native/profile/ma_baseline.hpp"

namespace quorix::binding {

py::dict ma_baseline_decompose(const Float64Array& y, int trend_window, py::object season_period) {
    std::vector<double> series = load_series(y);
    const std::optional<int> period = optional_int(season_period);
    const profile::MaBaselineResult result =
        profile::ma_baseline_decompose(series, trend_window, period);

    py::dict params;
    params["trend_window"] = result.trend_window;
    params["season_period"] = result.season_period ? py::object(py::int_(*result.season_period))
                                                   : py::object(py::none());
    py::dict meta;
    meta["method"] = "MA_BASELINE_NATIVE";
    meta["params"] = params;
    py::dict out;
    out["trend"] = make_series_array(result.trend);
    out["season"] = make_series_array(result.season);
    out["residual"] = make_series_array(result.residual);
    out["meta"] = meta;
    return out;
}

}  // namespace quorix::binding
