// The SSA analysis module _quorix_ssa: the docstring and the function table.
//
// A second extension beside _quorix_native over the same kernels. Like it, the
// module does not declare itself safe without the global lock and refuses
// sub-interpreters.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "quorix_native/module/ssa_analysis/bind_analysis.hpp"

namespace py = pybind11;
namespace qb = quorix::binding;

namespace {

// The decompositions take the parameters and defaults of ssa_decompose.
template <typename Function>
void def_singular_spectrum(py::module_& m, const char* name, Function function) {
    m.def(name, function, py::arg("y"), py::arg("window"), py::arg("rank"),
          py::arg("trend_components") = std::vector<std::int32_t>{},
          py::arg("season_components") = std::vector<std::int32_t>{}, py::arg("fs") = 1.0,
          py::arg("primary_period") = py::none(), py::arg("season_freq_tol_ratio") = 0.25,
          py::arg("trend_freq_threshold") = py::none(), py::arg("speed_mode") = "exact",
          py::arg("power_iterations") = 12, py::arg("seed") = std::uint32_t{42});
}

}  // namespace

PYBIND11_MODULE(_quorix_ssa, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Singular spectrum analysis with its components: the compiled layer of quorix.ssa.";

    def_singular_spectrum(m, "ssa_components", &qb::ssa_components);
    def_singular_spectrum(m, "mssa_components", &qb::mssa_components);
    m.def("component_frequencies", &qb::component_frequencies, py::arg("components"),
          py::arg("fs") = 1.0);
    m.def("w_correlation", &qb::w_correlation, py::arg("components"), py::arg("window"));
}
