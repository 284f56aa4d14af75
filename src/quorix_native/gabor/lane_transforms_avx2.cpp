// The frame-lane transforms for AVX2: four doubles per vector. Built with -mavx2
// (never -mfma); called only where the processor has AVX2.
#include "quorix_native/gabor/lanes_kernels.hpp"

namespace quorix::gabor::detail {

void radix2_lanes_avx2(const TransformPlan& plan, double* re, double* im, bool reordered) {
    radix2_lanes<4>(plan, re, im, reordered);
}

void direct_lanes_avx2(const DirectTerms& terms, const double* re, const double* im, double* out_re,
                       double* out_im) {
    direct_lanes<4>(terms, re, im, out_re, out_im);
}

}  // namespace quorix::gabor::detail
