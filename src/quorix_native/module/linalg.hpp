#pragma once
// NumPy's singular value decomposition, handed to the kernels as a
// core::SvdFunction so that they stay free of Python.

#include <cstddef>
#include <vector>

#include "quorix_native/core/solvers.hpp"

namespace quorix::binding {

// numpy.linalg.svd(A, full_matrices=False) of the rows x cols row-major matrix x,
// reduced to the leading m = min(len(S), count) values with their columns of U and
// rows of Vt. A is x itself, handed to NumPy without a copy and released as soon
// as the call returns. When x holds +inf or -inf, raises numpy.linalg.LinAlgError
// "SVD input holds an infinite value." instead of calling svd (LAPACK can loop
// forever on such a matrix). Every Python exception (import, lookup, the call,
// tuple conversion, a missing item, array conversion) propagates unchanged as
// py::error_already_set. Throws std::domain_error "array has incorrect number of
// dimensions: ..." when U, S or Vt (checked in that order) does not have 2, 1 and
// 2 dimensions, and std::invalid_argument when U or Vt is too small to hold the
// factors read.
core::SvdFactors numpy_svd_factors(std::vector<double> x, std::size_t rows, std::size_t cols,
                                   std::size_t count);

}  // namespace quorix::binding
