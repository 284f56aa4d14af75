#pragma once
// Argument conversion shared by every module function.

#include <complex>
#include <optional>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace quorix::binding {

namespace py = pybind11;

// Array kinds: forced (unsafe) casting to a C-contiguous array of the element
// type. An input that already has that form is passed through without a copy.
using Float64Array = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Float32Array = py::array_t<float, py::array::c_style | py::array::forcecast>;
using Complex64Array = py::array_t<std::complex<float>, py::array::c_style | py::array::forcecast>;

// The one-dimensional series check and copy. Throws std::invalid_argument
// "Input series must be a 1D float64 array." for any other number of dimensions.
std::vector<double> load_series(const Float64Array& array);

// An object argument converted by the rules of kind int / kind float; a refused
// value throws py::cast_error (RuntimeError for the caller).
int object_to_int(py::handle value);
double object_to_float(py::handle value);

// None means "not given"; anything else goes through object_to_int.
std::optional<int> optional_int(py::handle value);

}  // namespace quorix::binding
