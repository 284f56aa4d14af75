#include "quorix_native/module/linalg.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "quorix_native/core/buffers.hpp"
#include "quorix_native/module/convert.hpp"
#include "quorix_native/module/results.hpp"

namespace quorix::binding {

core::SvdFactors numpy_svd_factors(std::vector<double> x, std::size_t rows, std::size_t cols,
                                   std::size_t count) {
    const py::module_ linalg = py::module_::import("numpy.linalg");
    if (std::ranges::any_of(x, [](double v) { return std::isinf(v); })) {
        PyErr_SetString(linalg.attr("LinAlgError").ptr(), "SVD input holds an infinite value.");
        throw py::error_already_set();
    }
    py::object result;
    {
        // The only copy of the matrix: NumPy works on its own copy of it, so it
        // is freed as soon as the call returns, before the factors are read.
        const py::array_t<double> a = matrix_into_array(std::move(x), rows, cols);
        result = linalg.attr("svd")(a, py::arg("full_matrices") = false);
    }

    // NumPy returns a tuple subclass, used as it is; anything else is converted.
    const py::tuple items = py::isinstance<py::tuple>(result)
                                ? py::reinterpret_borrow<py::tuple>(result)
                                : py::reinterpret_steal<py::tuple>(PySequence_Tuple(result.ptr()));
    if (!items) throw py::error_already_set();
    // Converting constructors: a failed conversion raises its Python exception.
    const Float64Array u_array(items[0]);
    const Float64Array s_array(items[1]);
    const Float64Array vt_array(items[2]);
    // The typed views make the dimension checks, in the order U, S, Vt.
    const auto u = u_array.unchecked<2>();
    const auto s = s_array.unchecked<1>();
    const auto vt = vt_array.unchecked<2>();

    const auto m = std::min(static_cast<std::size_t>(s.shape(0)), count);
    if (static_cast<std::size_t>(u.shape(0)) < rows || static_cast<std::size_t>(u.shape(1)) < m ||
        static_cast<std::size_t>(vt.shape(0)) < m || static_cast<std::size_t>(vt.shape(1)) < cols)
        throw std::invalid_argument("numpy.linalg.svd returned factors of unexpected shape.");

    core::SvdFactors factors;
    factors.s = core::make_buffer<double>(m);
    factors.u = core::make_buffer<double>(core::checked_product(m, rows));
    factors.vt = core::make_buffer<double>(core::checked_product(m, cols));
    for (std::size_t f = 0; f < m; ++f) {
        const auto i = static_cast<py::ssize_t>(f);
        factors.s[f] = s(i);
        for (std::size_t r = 0; r < rows; ++r)
            factors.u[f * rows + r] = u(static_cast<py::ssize_t>(r), i);
        for (std::size_t c = 0; c < cols; ++c)
            factors.vt[f * cols + c] = vt(i, static_cast<py::ssize_t>(c));
    }
    return factors;
}

}  // namespace quorix::binding
