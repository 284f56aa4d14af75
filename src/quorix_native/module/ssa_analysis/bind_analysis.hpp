#pragma once
// The functions of the SSA analysis module (_quorix_ssa): the decompositions with
// their components, singular values and vectors, the frequencies the grouping
// uses, and w-correlations. Registered in module.cpp of this folder.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quorix_native/module/convert.hpp"

namespace quorix::binding {

// ssa_decompose's result (same arguments, checks and bits) with the components
// (F, n), singular values, U (L, F), V (K, F) and the frequencies the grouping
// measured (NaN where it measured none).
py::dict ssa_components(const Float64Array& y, int window, int rank,
                        std::vector<std::int32_t> trend_components,
                        std::vector<std::int32_t> season_components, double fs,
                        py::object primary_period, double season_freq_tol_ratio,
                        py::object trend_freq_threshold, std::string speed_mode,
                        int power_iterations, std::uint32_t seed);

// mssa_decompose's result with the components (F, n, C), singular values,
// U (C * L, F), V (K, F) and every component's frequency.
py::dict mssa_components(const Float64Array& y, int window, int rank,
                         std::vector<std::int32_t> trend_components,
                         std::vector<std::int32_t> season_components, double fs,
                         py::object primary_period, double season_freq_tol_ratio,
                         py::object trend_freq_threshold, std::string speed_mode,
                         int power_iterations, std::uint32_t seed);

// The frequency the SSA grouping gives each row of a (F, n) array.
py::array_t<double> component_frequencies(const Float64Array& components, double fs);

// The (F, F) w-correlation matrix of the rows of a (F, n) or (F, n, C) array for
// the window that embedded them.
py::array_t<double> w_correlation(const Float64Array& components, int window);

}  // namespace quorix::binding
