#pragma once
// The variants of the frame-lane transforms, one per instruction-set level (see
// core/simd.hpp). Callers go through apply_radix2_lanes / apply_direct_lanes /
// apply_direct_block in transform.hpp, which choose the variant.

#include <cstddef>

#include "quorix_native/gabor/transform.hpp"

namespace quorix::gabor::detail {

// (sigma + sigma) pi with sigma = +1 inverse, -1 forward: the factor of k in the
// angle of term (k, j) of the direct transform, ((step * k) * j) / N.
[[gnu::always_inline]] inline double direct_step(bool inverse) {
    const double sigma = inverse ? 1.0 : -1.0;
    return (sigma + sigma) * 3.141592653589793;
}

void radix2_lanes_baseline(const TransformPlan& plan, double* re, double* im, bool reordered);
void direct_lanes_baseline(const DirectTerms& terms, const double* re, const double* im,
                           double* out_re, double* out_im);
#if defined(QUORIX_HAVE_AVX2)
void radix2_lanes_avx2(const TransformPlan& plan, double* re, double* im, bool reordered);
void direct_lanes_avx2(const DirectTerms& terms, const double* re, const double* im, double* out_re,
                       double* out_im);
#endif

}  // namespace quorix::gabor::detail
