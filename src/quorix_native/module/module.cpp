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

namespace {

// ssa_decompose and mssa_decompose take the same twelve parameters and defaults.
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

PYBIND11_MODULE(_quorix_native, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Native compiled kernels of the Quorix time-series decomposition package.";

    def_singular_spectrum(m, "ssa_decompose", &qb::ssa_decompose);
    m.def("std_decompose", &qb::std_decompose,
          py::arg("y"), py::arg("period") = py::none(), py::arg("variant") = "STD",
          py::arg("max_period_search") = 128, py::arg("eps") = 1e-12);
    m.def("ma_baseline_decompose", &qb::ma_baseline_decompose,
          py::arg("y"), py::arg("trend_window"), py::arg("season_period") = py::none());
    def_singular_spectrum(m, "mssa_decompose", &qb::mssa_decompose);
    m.def("vmd_decompose", &qb::vmd_decompose,
          py::arg("y"), py::arg("alpha"), py::arg("tau"), py::arg("K"), py::arg("DC"),
          py::arg("init"), py::arg("tol"), py::arg("max_iter") = 500, py::arg("seed") = 42u);
    m.def("gabor_stft_rfft", &qb::gabor_stft_rfft,
          py::arg("x"), py::arg("win_len"), py::arg("hop"), py::arg("n_fft"), py::arg("window"));
    m.def("gabor_istft_rfft", &qb::gabor_istft_rfft,
          py::arg("Z"), py::arg("win_len"), py::arg("hop"), py::arg("n_fft"), py::arg("window"),
          py::arg("length"));
    m.def("gabor_cluster_decompose", &qb::gabor_cluster_decompose,
          py::arg("x"), py::arg("centroids"), py::arg("mu"), py::arg("sigma"), py::arg("win_len"),
          py::arg("hop"), py::arg("n_fft"), py::arg("window"), py::arg("use_log_amp"),
          py::arg("max_clusters") = -1, py::arg("trend_freq_thr") = 0.08);
}
