#include "quorix_native/module/fft.hpp"

#include <algorithm>
#include <stdexcept>

#include "quorix_native/module/results.hpp"

namespace quorix::binding {

namespace {

using Complex128Array =
    py::array_t<std::complex<double>, py::array::c_style | py::array::forcecast>;

// Looked up on every call, never cached: nothing may outlive a call.
py::object numpy_fft(const char* name) { return py::module_::import("numpy.fft").attr(name); }

}  // namespace

vmd::ComplexVector fft_forward(const std::vector<double>& x) {
    const py::object transform = numpy_fft("fft");
    return complex_array_to_vector(transform(make_series_array(x)));
}

vmd::ComplexVector fft_inverse(const vmd::ComplexVector& z) {
    const py::object transform = numpy_fft("ifft");
    return complex_array_to_vector(transform(complex_vector_to_array(z)));
}

vmd::ComplexVector complex_array_to_vector(py::handle object) {
    // The converting constructor raises NumPy's own error when the cast fails
    // (ensure() would swallow it).
    const Complex128Array array(py::reinterpret_borrow<py::object>(object));
    if (array.ndim() != 1) throw std::invalid_argument("Expected a 1D complex array.");
    const std::complex<double>* data = array.data();
    return vmd::ComplexVector(data, data + array.shape(0));
}

py::array_t<std::complex<double>> complex_vector_to_array(const vmd::ComplexVector& z) {
    py::array_t<std::complex<double>> array(static_cast<py::ssize_t>(z.size()));
    std::copy(z.begin(), z.end(), array.mutable_data());
    return array;
}

}  // namespace quorix::binding
