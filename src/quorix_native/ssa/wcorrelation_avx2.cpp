// The tiled w-correlation sums for AVX2: four doubles per vector. Built with -mavx2
// (never -mfma); called only where the processor has AVX2.
#include "quorix_native/ssa/wcorrelation.hpp"
#include "quorix_native/ssa/wcorrelation_kernels.hpp"

namespace quorix::ssa::detail {

void gram_chunk_avx2(const double* plain, const double* weighted, std::size_t len,
                     std::size_t padded, double* gram) {
    gram_chunk<4>(plain, weighted, len, padded, gram);
}

}  // namespace quorix::ssa::detail
