// Module entry: the docstring and the function table, in table order.
//
// PYBIND11_MODULE gives multi-phase initialisation with the interpreter version
// check, a create slot that returns the module already built in this interpreter,
// and an exec slot that runs the body once per interpreter. The module does not
// declare itself safe without the global lock (its kernels do not release it),
// and it refuses sub-interpreters.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "quorix_native/module/bindings.hpp"

namespace py = pybind11;
namespace qb = quorix::binding;

PYBIND11_MODULE(_quorix_native, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Native compiled kernels of the Quorix time-series decomposition package.";

    m.def("ssa_decompose", &qb::ssa_decompose,
          py::arg("y"), py::arg("window"), py::arg("rank"),
          py::arg("trend_components") = std::vector<std::int32_t>{},
          py::arg("season_components") = std::vector<std::int32_t>{}, py::arg("fs") = 1.0,
          py::arg("primary_period") = py::none(), py::arg("season_freq_tol_ratio") = 0.25,
          py::arg("trend_freq_threshold") = py::none(), py::arg("speed_mode") = "exact",
          py::arg("power_iterations") = 12, py::arg("seed") = std::uint32_t{42});
    m.def("std_decompose", &qb::std_decompose,
          py::arg("y"), py::arg("period") = py::none(), py::arg("variant") = "STD",
          py::arg("max_period_search") = 128, py::arg("eps") = 1e-12);
    m.def("ma_baseline_decompose", &qb::ma_baseline_decompose,
          py::arg("y"), py::arg("trend_window"), py::arg("season_period") = py::none());
    m.def("mssa_decompose", &qb::mssa_decompose,
          py::arg("y"), py::arg("window"), py::arg("rank"),
          py::arg("trend_components") = std::vector<std::int32_t>{},
          py::arg("season_components") = std::vector<std::int32_t>{}, py::arg("fs") = 1.0,
          py::arg("primary_period") = py::none(), py::arg("season_freq_tol_ratio") = 0.25,
          py::arg("trend_freq_threshold") = py::none(), py::arg("speed_mode") = "exact",
          py::arg("power_iterations") = 12, py::arg("seed") = std::uint32_t{42});
}
