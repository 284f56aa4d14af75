// The frame-lane transforms at the baseline instruction set: two doubles per vector.
#include "quorix_native/gabor/lanes_kernels.hpp"

namespace quorix::gabor::detail {

void radix2_lanes_baseline(const TransformPlan& plan, double* re, double* im, bool reordered) {
    radix2_lanes<2>(plan, re, im, reordered);
}

void direct_lanes_baseline(const DirectTerms& terms, const double* re, const double* im,
                           double* out_re, double* out_im) {
    direct_lanes<2>(terms, re, im, out_re, out_im);
}

}  // namespace quorix::gabor::detail
