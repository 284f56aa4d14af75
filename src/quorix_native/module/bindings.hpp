#pragma once
// The module functions: each converts its arguments, calls one kernel and builds
// the result. Registered in module.cpp, in the order of the function table.

#include <string>

#include <pybind11/pybind11.h>

#include "quorix_native/module/convert.hpp"

namespace quorix::binding {

// profile/
py::dict std_decompose(const Float64Array& y, py::object period, std::string variant,
                       int max_period_search, double eps);
py::dict ma_baseline_decompose(const Float64Array& y, int trend_window, py::object season_period);

}  // namespace quorix::binding
