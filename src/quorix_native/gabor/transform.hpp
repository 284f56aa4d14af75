#pragma once
// The complex Fourier transform of the Gabor functions: an iterative radix-2 FFT
// for power-of-two lengths and a direct DFT for every other length.
//
// Convention of both paths: forward X[k] = sum_j x[j] e^(-2 pi i jk/N), unscaled;
// inverse x[j] = (1/N) sum_k X[k] e^(+2 pi i jk/N). The arithmetic of each path is
// fixed operation by operation, so results are reproducible to the bit.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quorix_native/core/simd.hpp"

namespace quorix::gabor {

using Complex = std::complex<double>;

// True for 1, 2, 4, 8, ...; false for 0.
bool is_power_of_two(std::size_t n);

// The transform of data: fft_radix2 when the length N >= 1 is a power of two,
// dft_direct otherwise (N = 0 included, which gives an empty result).
std::vector<Complex> complex_transform(std::vector<Complex> data, bool inverse);

// In-place iterative decimation-in-time FFT; data.size() must be a power of two.
// Bit-reversal permutation, then stages len = 2, 4, ..., N with one cos/sin pair
// per stage and the twiddle advanced by recurrence inside each block; the inverse
// multiplies every part by 1.0/N.
void fft_radix2(std::vector<Complex>& data, bool inverse);

// Direct DFT with one sin and one cos per term; the inverse divides by N.
std::vector<Complex> dft_direct(const std::vector<Complex>& data, bool inverse);

// A transform of one length and direction prepared for many frames. It gives the
// same bits as complex_transform for the outputs it computes: the radix-2 plan
// keeps the bit-reversal swaps and the per-stage twiddle sequences (produced by
// the same recurrence, which restarts at 1 + 0i in every block), the direct plan
// can keep the cos/sin of every term.
struct TransformPlan {
    std::size_t length = 0;
    std::size_t outputs = 0;  // leading outputs that are computed (and scaled)
    bool inverse = false;
    bool radix2 = false;
    bool real_only = false;              // direct path: imaginary parts are not computed
    std::vector<std::uint32_t> swaps;    // radix-2: index pairs (i, j), i < j, in order
    std::vector<Complex> twiddles;       // radix-2: stage len at offset len/2 - 1
    std::vector<double> cosines, sines;  // direct: outputs x length, row-major; may be empty
};

// Prepares a transform of `length` points of which the first `outputs` (at most
// `length`) are needed. With real_only, the direct path leaves imaginary parts
// unspecified. With tabulate, the radix-2 plan keeps its swaps and twiddles (about
// 1.25 times the memory of the data) and the direct plan a table of outputs x
// length cos/sin pairs; without it both compute them per transform, as the
// reference functions do. Throws std::bad_alloc when the tables cannot be allocated.
TransformPlan make_transform_plan(std::size_t length, bool inverse, std::size_t outputs,
                                  bool real_only, bool tabulate);

// Transforms data (plan.length values) with the plan. Afterwards data holds the
// result in its first plan.outputs places; later places are unspecified. work is
// scratch space of plan.length values (the direct path swaps it with data).
void apply_transform_plan(const TransformPlan& plan, std::vector<Complex>& data,
                          std::vector<Complex>& work);

// Frames transformed together: kLanes independent signals go through the same
// sequence of operations, each lane with its own values and accumulators, so each
// lane gets the bits of apply_transform_plan and the lanes share vector
// instructions (as wide as the processor's level allows; `level` is for tests,
// which compare every level). The direct path forms each term's cos/sin once (or
// loads it once from a table) for all lanes; the radix-2 path applies each twiddle
// to all lanes.
inline constexpr std::size_t kLanes = 8;

// Direct transform of kLanes signals with a direct (non-radix-2) plan. Element j
// of lane l is at re[j * kLanes + l] and im[j * kLanes + l]; output k of lane l
// goes to out_re[k * kLanes + l] and out_im[...] for k < plan.outputs (out_im is
// left untouched with real_only).
void apply_direct_lanes(const TransformPlan& plan, const double* re, const double* im,
                        double* out_re, double* out_im,
                        core::SimdLevel level = core::simd_level());

// In-place radix-2 transform of kLanes signals (same layout) with a radix-2 plan
// made with tabulate. The first plan.outputs outputs of each lane are scaled in
// an inverse; later ones are unspecified. With reordered, the signals are already
// in bit-reversed order (element j of a signal at place p with
// bit_reversal_sources(plan)[p] == j) and the plan's swaps are not applied.
void apply_radix2_lanes(const TransformPlan& plan, double* re, double* im,
                        core::SimdLevel level = core::simd_level(), bool reordered = false);

// For a tabulated radix-2 plan: the element that each place holds after the plan's
// swaps, so that a caller can load its data in that order directly.
std::vector<std::uint32_t> bit_reversal_sources(const TransformPlan& plan);

// A block of consecutive outputs of a direct transform of `length` points: outputs
// first ... first + count - 1, each with the terms of dft_direct. The cos/sin of
// term j of output first + m are at cosines[m * length + j] and sines[...]
// (tabulate_direct_terms), or, when cosines is null, computed as they are used.
struct DirectTerms {
    std::size_t length = 0;
    bool inverse = false;
    std::size_t first = 0;
    std::size_t count = 0;
    const double* cosines = nullptr;
    const double* sines = nullptr;
    bool real_only = false;   // imaginary outputs are not computed
    bool real_input = false;  // every imaginary input is +0 and is not read
};

// The cos and sin of the terms of outputs first ... first + count - 1 of a direct
// transform of `length` points, count x length values each, row-major: the same
// angles and calls as dft_direct.
void tabulate_direct_terms(std::size_t length, bool inverse, std::size_t first, std::size_t count,
                           double* cosines, double* sines);

// The block's outputs of kLanes signals (layout of apply_direct_lanes): output
// first + m of lane l goes to out_re[m * kLanes + l] and out_im[...] (out_im is
// untouched with real_only; im is not read with real_input).
void apply_direct_block(const DirectTerms& terms, const double* re, const double* im,
                        double* out_re, double* out_im,
                        core::SimdLevel level = core::simd_level());

}  // namespace quorix::gabor
