#pragma once
// The module functions: each converts its arguments, calls one kernel and builds
// the result. Registered in module.cpp, in the order of the function table.

#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "quorix_native/module/convert.hpp"

namespace quorix::binding {

// ssa/
py::dict ssa_decompose(const Float64Array& y, int window, int rank,
                       std::vector<std::int32_t> trend_components,
                       std::vector<std::int32_t> season_components, double fs,
                       py::object primary_period, double season_freq_tol_ratio,
                       py::object trend_freq_threshold, std::string speed_mode,
                       int power_iterations, std::uint32_t seed);
py::dict mssa_decompose(const Float64Array& y, int window, int rank,
                        std::vector<std::int32_t> trend_components,
                        std::vector<std::int32_t> season_components, double fs,
                        py::object primary_period, double season_freq_tol_ratio,
                        py::object trend_freq_threshold, std::string speed_mode,
                        int power_iterations, std::uint32_t seed);

// profile/
py::dict std_decompose(const Float64Array& y, py::object period, std::string variant,
                       int max_period_search, double eps);
py::dict ma_baseline_decompose(const Float64Array& y, int trend_window, py::object season_period);

}  // namespace quorix::binding
