#pragma once
// The fused pass of the mode-update iteration over one mode, one variant per
// instruction-set level (see core/simd.hpp); iterate_modes chooses the variant.

#include <cstddef>

namespace quorix::vmd::detail {

// The serial sums of one iteration: they run through every mode and position in
// order and therefore stay scalar.
struct Sums {
    double change;
    double num;
    double den;
};

// Arguments of one mode's pass. Complex buffers are read as interleaved doubles.
struct ModePass {
    double* __restrict acc;
    const double* __restrict other;  // u_prev[K-1] for mode 0, else u_next[k-1]
    const double* __restrict self;   // u_prev[k]
    double* __restrict out;          // u_next[k]
    const double* __restrict pos;
    const double* __restrict dual_cur;
    double* __restrict dual_next;  // running mode sum until the last mode
    const double* __restrict grid;
    double omega;
    double alpha;
    double tau;
    double length;          // T as a double
    double inverse_length;  // 1 / T, used only when T is a power of two
};

// One mode over the whole spectrum of T = t positions: the negative half (unless
// it is known to stay zero) without the centroid sums, then the positive half,
// from `half` on, with them.
using ModeRunner = void (*)(const ModePass&, std::size_t half, std::size_t t,
                            bool compute_negative_half, Sums&);

// The runner for the first and/or last mode of an iteration and a power-of-two T.
ModeRunner select_mode_runner_baseline(bool first, bool last, bool power_of_two);
#if defined(QUORIX_HAVE_AVX2)
ModeRunner select_mode_runner_avx2(bool first, bool last, bool power_of_two);
#endif

}  // namespace quorix::vmd::detail
