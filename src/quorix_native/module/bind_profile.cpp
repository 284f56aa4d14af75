#include "quorix_native/module/bindings.hpp"
#include "quorix_native/module/results.hpp"
#include "quorix_native/profile/ma_baseline.hpp"
#include "quorix_native/profile/std.hpp"

namespace quorix::binding {

py::dict std_decompose(const Float64Array& y, py::object period, std::string variant,
                       int max_period_search, double eps) {
    std::vector<double> series = load_series(y);
    const profile::StdVariant kind = profile::parse_std_variant(std::move(variant));
    const std::optional<int> given_period = optional_int(period);
    const profile::StdResult result =
        profile::std_decompose(series, given_period, kind, max_period_search, eps);

    py::dict components;
    if (result.average_shape)
        components["average_seasonal_shape"] = make_series_array(*result.average_shape);
    components["dispersion"] = make_series_array(result.dispersion);
    components["seasonal_shape"] = make_series_array(result.seasonal_shape);
    py::dict meta;
    meta["method"] = profile::std_method_tag(kind);
    meta["period"] = result.period;
    meta["n_cycles"] = result.n_cycles;
    meta["incomplete_cycle"] = result.incomplete_cycle;
    py::dict out;
    out["trend"] = make_series_array(result.trend);
    out["season"] = make_series_array(result.season);
    out["residual"] = make_series_array(result.residual);
    out["components"] = components;
    out["meta"] = meta;
    return out;
}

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
