#pragma once
// The frame-lane transforms written once for a vector width W (see core/simd.hpp):
// lane_transforms_baseline.cpp instantiates them with W = 2, lane_transforms_avx2.cpp
// with W = 4. kLanes frames are interleaved (element j of frame l at j * kLanes + l),
// so each vector holds the same element of W frames and every operation acts on
// independent values: each frame gets exactly the scalar arithmetic, in its order.
// Everything here has internal linkage, one copy per including translation unit.

#include <cmath>
#include <cstddef>

#include "quorix_native/core/simd.hpp"
#include "quorix_native/gabor/lanes.hpp"
#include "quorix_native/gabor/transform.hpp"

namespace quorix::gabor::detail {

namespace {

template <std::size_t W>
void radix2_lanes(const TransformPlan& plan, double* re, double* im, bool reordered) {
    static_assert(kLanes % W == 0);
    using V = core::Lanes<W>;
    constexpr std::size_t groups = kLanes / W;
    const std::size_t n = plan.length;
    const std::uint32_t* swaps = plan.swaps.data();
    const std::size_t swap_values = reordered ? 0 : plan.swaps.size();
    for (std::size_t p = 0; p < swap_values; p += 2) {
        double* a_re = re + std::size_t{swaps[p]} * kLanes;
        double* a_im = im + std::size_t{swaps[p]} * kLanes;
        double* b_re = re + std::size_t{swaps[p + 1]} * kLanes;
        double* b_im = im + std::size_t{swaps[p + 1]} * kLanes;
        for (std::size_t g = 0; g < kLanes; g += W) {
            const V ar = core::load_lanes<W>(a_re + g);
            const V ai = core::load_lanes<W>(a_im + g);
            core::store_lanes<W>(a_re + g, core::load_lanes<W>(b_re + g));
            core::store_lanes<W>(a_im + g, core::load_lanes<W>(b_im + g));
            core::store_lanes<W>(b_re + g, ar);
            core::store_lanes<W>(b_im + g, ai);
        }
    }
    const double* tw = reinterpret_cast<const double*>(plan.twiddles.data());
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        const double* w = tw + 2 * (half - 1);
        for (std::size_t b = 0; b < n; b += len) {
            for (std::size_t k = 0; k < half; ++k) {
                const V wr = core::splat_lanes<W>(w[2 * k]);
                const V wi = core::splat_lanes<W>(w[2 * k + 1]);
                double* u_re = re + (b + k) * kLanes;
                double* u_im = im + (b + k) * kLanes;
                double* v_re = re + (b + k + half) * kLanes;
                double* v_im = im + (b + k + half) * kLanes;
                // The butterfly of fft_radix2, W frames per operation.
                for (std::size_t g = 0; g < groups; ++g) {
                    const std::size_t o = g * W;
                    const V vr = core::load_lanes<W>(v_re + o);
                    const V vi = core::load_lanes<W>(v_im + o);
                    const V tr = vr * wr - wi * vi;
                    const V ti = vi * wr + wi * vr;
                    const V ur = core::load_lanes<W>(u_re + o);
                    const V ui = core::load_lanes<W>(u_im + o);
                    core::store_lanes<W>(u_re + o, ur + tr);
                    core::store_lanes<W>(u_im + o, ui + ti);
                    core::store_lanes<W>(v_re + o, ur - tr);
                    core::store_lanes<W>(v_im + o, ui - ti);
                }
            }
        }
    }
    if (plan.inverse) {
        const V r = core::splat_lanes<W>(1.0 / static_cast<double>(n));
        for (std::size_t i = 0; i < plan.outputs * kLanes; i += W) {
            core::store_lanes<W>(re + i, core::load_lanes<W>(re + i) * r);
            core::store_lanes<W>(im + i, core::load_lanes<W>(im + i) * r);
        }
    }
}

// Outputs m and (with Pair) m + 1 of the block: each output keeps its own
// accumulators, summed over the terms in increasing order, so taking two outputs
// together only gives the processor two independent chains of additions.
//
// RealInput: the imaginary inputs are +0 and are not read. The reference adds
// x_re co - x_im si and x_im co + x_re si; with x_im = +0 and a finite co and si
// (the cos and sin of a finite angle), x_im co and x_im si are zeros, and
// subtracting or adding a zero changes x_re co or x_re si at most in the sign of a
// zero result (a NaN stays that NaN). The accumulator starts at +0 and a sum is -0
// only when both terms are -0, so it is never -0, and adding +0 or -0 to it gives
// the same bits: the shorter terms x_re co and x_re si give the reference's sums.
template <std::size_t W, bool Tabulated, bool RealOnly, bool RealInput, bool Pair>
[[gnu::always_inline]] inline void direct_outputs(const DirectTerms& terms, const double* re,
                                                  const double* im, double* out_re, double* out_im,
                                                  std::size_t m) {
    using V = core::Lanes<W>;
    constexpr std::size_t groups = kLanes / W;
    constexpr std::size_t outputs = Pair ? 2 : 1;
    const std::size_t n = terms.length;
    const double count = static_cast<double>(n);
    const double step = direct_step(terms.inverse);
    V acc_re[outputs][groups];
    V acc_im[outputs][groups];
    double ck[outputs];
    const double* cosines[outputs];
    const double* sines[outputs];
    for (std::size_t q = 0; q < outputs; ++q) {
        for (std::size_t g = 0; g < groups; ++g) {
            acc_re[q][g] = core::splat_lanes<W>(0.0);
            acc_im[q][g] = core::splat_lanes<W>(0.0);
        }
        ck[q] = step * static_cast<double>(terms.first + m + q);
        cosines[q] = Tabulated ? terms.cosines + (m + q) * n : nullptr;
        sines[q] = Tabulated ? terms.sines + (m + q) * n : nullptr;
    }
    for (std::size_t j = 0; j < n; ++j) {
        V co[outputs];
        V si[outputs];
        for (std::size_t q = 0; q < outputs; ++q) {
            if constexpr (Tabulated) {
                co[q] = core::splat_lanes<W>(cosines[q][j]);
                si[q] = core::splat_lanes<W>(sines[q][j]);
            } else {
                const double theta = (ck[q] * static_cast<double>(j)) / count;
                si[q] = core::splat_lanes<W>(std::sin(theta));
                co[q] = core::splat_lanes<W>(std::cos(theta));
            }
        }
        for (std::size_t g = 0; g < groups; ++g) {
            const V xr = core::load_lanes<W>(re + j * kLanes + g * W);
            if constexpr (RealInput) {
                for (std::size_t q = 0; q < outputs; ++q) {
                    acc_re[q][g] += xr * co[q];
                    if constexpr (!RealOnly) acc_im[q][g] += xr * si[q];
                }
            } else {
                const V xi = core::load_lanes<W>(im + j * kLanes + g * W);
                for (std::size_t q = 0; q < outputs; ++q) {
                    acc_re[q][g] += xr * co[q] - xi * si[q];
                    if constexpr (!RealOnly) acc_im[q][g] += xi * co[q] + xr * si[q];
                }
            }
        }
    }
    const V divisor = core::splat_lanes<W>(count);
    for (std::size_t q = 0; q < outputs; ++q) {
        for (std::size_t g = 0; g < groups; ++g) {
            const std::size_t o = (m + q) * kLanes + g * W;
            core::store_lanes<W>(out_re + o, terms.inverse ? acc_re[q][g] / divisor : acc_re[q][g]);
            if constexpr (!RealOnly)
                core::store_lanes<W>(out_im + o,
                                     terms.inverse ? acc_im[q][g] / divisor : acc_im[q][g]);
        }
    }
}

template <std::size_t W, bool Tabulated, bool RealOnly, bool RealInput>
void direct_block(const DirectTerms& terms, const double* re, const double* im, double* out_re,
                  double* out_im) {
    std::size_t m = 0;
    if constexpr (Tabulated) {
        for (; m + 2 <= terms.count; m += 2)
            direct_outputs<W, true, RealOnly, RealInput, true>(terms, re, im, out_re, out_im, m);
    }
    for (; m < terms.count; ++m)
        direct_outputs<W, Tabulated, RealOnly, RealInput, false>(terms, re, im, out_re, out_im, m);
}

template <std::size_t W>
void direct_lanes(const DirectTerms& terms, const double* re, const double* im, double* out_re,
                  double* out_im) {
    const bool tabulated = terms.cosines != nullptr;
    const auto run = [&]<bool Tabulated, bool RealOnly>() {
        if (terms.real_input) {
            direct_block<W, Tabulated, RealOnly, true>(terms, re, im, out_re, out_im);
        } else {
            direct_block<W, Tabulated, RealOnly, false>(terms, re, im, out_re, out_im);
        }
    };
    if (tabulated && terms.real_only) {
        run.template operator()<true, true>();
    } else if (tabulated) {
        run.template operator()<true, false>();
    } else if (terms.real_only) {
        run.template operator()<false, true>();
    } else {
        run.template operator()<false, false>();
    }
}

}  // namespace

}  // namespace quorix::gabor::detail
