#include "quorix_native/module/results.hpp"

#include <algorithm>

namespace quorix::binding {

py::array_t<double> make_series_array(const std::vector<double>& values) {
    py::array_t<double> array(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), array.mutable_data());
    return array;
}

py::array_t<double> matrix_to_array(const std::vector<double>& data, std::size_t rows,
                                    std::size_t cols) {
    py::array_t<double> array({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
    std::copy_n(data.begin(), rows * cols, array.mutable_data());
    return array;
}

py::list to_float_list(const std::vector<double>& values) {
    py::list list(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) list[i] = py::float_(values[i]);
    return list;
}

py::list to_int_list(const std::vector<std::int32_t>& values) {
    py::list list(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) list[i] = py::int_(values[i]);
    return list;
}

}  // namespace quorix::binding
