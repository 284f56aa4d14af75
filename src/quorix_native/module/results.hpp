#pragma once
// Builders that turn kernel results into new Python objects.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace quorix::binding {

namespace py = pybind11;

// New one-dimensional float64 array, element i = values[i].
py::array_t<double> make_series_array(const std::vector<double>& values);

// New C-contiguous float64 array of shape (rows, cols) from row-major data.
py::array_t<double> matrix_to_array(const std::vector<double>& data, std::size_t rows,
                                    std::size_t cols);

// A C-contiguous float64 array of shape (rows, cols) over the row-major data
// itself, without a copy: the array owns the vector's storage from now on and
// frees it when its last reference goes. For arrays handed to NumPy, not results.
py::array_t<double> matrix_into_array(std::vector<double> data, std::size_t rows,
                                      std::size_t cols);

py::list to_float_list(const std::vector<double>& values);
py::list to_int_list(const std::vector<std::int32_t>& values);

}  // namespace quorix::binding
