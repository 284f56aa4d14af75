// The matrix kernels for AVX2: four doubles per vector. Built with -mavx2 (never
// -mfma); called only where the processor has AVX2.
#include "quorix_native/core/matrix_kernels.hpp"
#include "quorix_native/core/matrix_variants.hpp"

namespace quorix::core::detail {

void mat_vec_rows_avx2(const double* a, std::size_t rows, std::size_t cols, const double* x,
                       double* out) {
    mat_vec_rows<4>(a, rows, cols, x, out);
}

void mat_t_vec_rows_avx2(const double* a, std::size_t rows, std::size_t cols, const double* x,
                         double* out) {
    mat_t_vec_rows<4>(a, rows, cols, x, out);
}

void diagonal_sums_avx2(const double* u, std::size_t rows, const double* v, std::size_t cols,
                        double sigma, double* sums) {
    diagonal_sums<4>(u, rows, v, cols, sigma, sums);
}

}  // namespace quorix::core::detail
