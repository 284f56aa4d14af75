#pragma once
// The module functions: each converts its arguments, calls one kernel and builds
// the result. Registered in module.cpp, in the order of the function table.

#include <cstdint>

#include <pybind11/pybind11.h>

#include "quorix_native/module/convert.hpp"

namespace quorix::binding {

// profile/
py::dict ma_baseline_decompose(const Float64Array& y, int trend_window, py::object season_period);

// vmd/
py::dict vmd_decompose(const Float64Array& y, double alpha, double tau, int K, int DC, int init,
                       double tol, int max_iter, std::uint32_t seed);

}  // namespace quorix::binding
