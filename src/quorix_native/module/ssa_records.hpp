#pragma once
// The pieces of the SSA and MSSA bindings that both extension modules use: the
// grouping arguments as the kernels take them, and the `meta` records.

#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "quorix_native/ssa/ssa.hpp"

namespace quorix::binding {

namespace py = pybind11;

// The grouping arguments; primary_period and trend_freq_threshold are converted
// only when the grouping asks for them (None means "not given").
ssa::Grouping make_grouping(std::vector<std::int32_t> trend_components,
                            std::vector<std::int32_t> season_components, double fs,
                            py::object primary_period, double season_freq_tol_ratio,
                            py::object trend_freq_threshold);

// The `meta` dict of ssa_decompose for this result.
py::dict ssa_meta(const ssa::SsaResult& result, int window, int rank,
                  const std::string& speed_mode);

// The `meta` dict of mssa_decompose for this result.
py::dict mssa_meta(const ssa::MssaResult& result, int window, std::size_t channels,
                   const std::string& speed_mode);

}  // namespace quorix::binding
