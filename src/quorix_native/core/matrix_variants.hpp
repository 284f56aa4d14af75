#pragma once
// The variants of the matrix kernels, one per instruction-set level (see
// core/simd.hpp); callers go through detail::mat_vec_rows, mat_t_vec_rows and
// diagonal_sums in vectors.hpp, which choose the variant.

#include <cstddef>

namespace quorix::core::detail {

void mat_vec_rows_baseline(const double* a, std::size_t rows, std::size_t cols, const double* x,
                           double* out);
void mat_t_vec_rows_baseline(const double* a, std::size_t rows, std::size_t cols, const double* x,
                             double* out);
void diagonal_sums_baseline(const double* u, std::size_t rows, const double* v, std::size_t cols,
                            double sigma, double* sums);
#if defined(QUORIX_HAVE_AVX2)
void mat_vec_rows_avx2(const double* a, std::size_t rows, std::size_t cols, const double* x,
                       double* out);
void mat_t_vec_rows_avx2(const double* a, std::size_t rows, std::size_t cols, const double* x,
                         double* out);
void diagonal_sums_avx2(const double* u, std::size_t rows, const double* v, std::size_t cols,
                        double sigma, double* sums);
#endif

}  // namespace quorix::core::detail
