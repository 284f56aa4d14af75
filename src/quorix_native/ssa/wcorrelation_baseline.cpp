// The tiled w-correlation sums at the baseline instruction set: two doubles per vector.
#include "quorix_native/ssa/wcorrelation.hpp"
#include "quorix_native/ssa/wcorrelation_kernels.hpp"

namespace quorix::ssa::detail {

void gram_chunk_baseline(const double* plain, const double* weighted, std::size_t len,
                         std::size_t padded, double* gram) {
    gram_chunk<2>(plain, weighted, len, padded, gram);
}

}  // namespace quorix::ssa::detail
