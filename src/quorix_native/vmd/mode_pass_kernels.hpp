#pragma once
// The fused mode pass written once for a vector width W (see core/simd.hpp):
// mode_pass_baseline.cpp instantiates it with W = 2, mode_pass_avx2.cpp with
// W = 4. Everything here has internal linkage, one copy per including unit.

#include <cstddef>
#include <utility>

#include "quorix_native/core/simd.hpp"
#include "quorix_native/vmd/mode_pass.hpp"

namespace quorix::vmd::detail {

namespace {

// A vector holds W/2 complex positions, real part first: lanes only ever hold
// independent values (the parts of a complex number, or the same quantity for
// neighbouring positions), so a lane computes exactly what the scalar code
// computes. Two vectors (W positions) are taken per step.
template <std::size_t W>
using V = core::Lanes<W>;

// The real parts (evens) and imaginary parts (odds) of the W positions of a and
// b, in position order.
template <std::size_t W>
[[gnu::always_inline]] inline V<W> evens(V<W> a, V<W> b) {
    if constexpr (W == 2) {
        return __builtin_shufflevector(a, b, 0, 2);
    } else {
        return __builtin_shufflevector(a, b, 0, 2, 4, 6);
    }
}

template <std::size_t W>
[[gnu::always_inline]] inline V<W> odds(V<W> a, V<W> b) {
    if constexpr (W == 2) {
        return __builtin_shufflevector(a, b, 1, 3);
    } else {
        return __builtin_shufflevector(a, b, 1, 3, 5, 7);
    }
}

// A per-position value of the first (low) or second (high) half of the step's
// positions, each repeated for the two parts of its position.
template <std::size_t W>
[[gnu::always_inline]] inline V<W> low_positions(V<W> d) {
    if constexpr (W == 2) {
        return __builtin_shufflevector(d, d, 0, 0);
    } else {
        return __builtin_shufflevector(d, d, 0, 0, 1, 1);
    }
}

template <std::size_t W>
[[gnu::always_inline]] inline V<W> high_positions(V<W> d) {
    if constexpr (W == 2) {
        return __builtin_shufflevector(d, d, 1, 1);
    } else {
        return __builtin_shufflevector(d, d, 2, 2, 3, 3);
    }
}

// Steps 1/3 (accumulator, filter), the share of step 4 (the mode sum, and the
// dual ascent at the last mode), the share of step 6 (change) and, on the
// positive half, the centroid sums, fused into one pass over [begin, end). Every
// operation is the one of the step-by-step reference, in its order; only the
// loops are merged, and the scalar sums still see their terms in mode-major,
// ascending-position order. Positions are taken W at a time, so that the change
// terms of W positions share one packed division.
//
// PowerOfTwo: the change term x / T is computed as x * (1 / T). For T = 2^m,
// 1 / T is exact and both forms are the correctly rounded value of the same real
// number x * 2^-m, so they agree in every bit (subnormal, infinite and NaN x
// included); it is the rewrite the compiler makes for a constant power-of-two
// divisor, and it spares one of the three divisions per position.
template <std::size_t W, bool First, bool Last, bool Centroid, bool PowerOfTwo>
void mode_pass(const ModePass& p, std::size_t begin, std::size_t end, Sums& sums) {
    double change = sums.change;
    double num = sums.num;
    double den = sums.den;
    const auto per_length = [&]<std::size_t N>(V<N> x) {
        if constexpr (PowerOfTwo) {
            return x * core::splat_lanes<N>(p.inverse_length);
        } else {
            return x / core::splat_lanes<N>(p.length);
        }
    };

    // The complex positions of one vector from position i, with their filter
    // denominators d: returns the squared parts of their change and their values.
    const auto update = [&]<std::size_t N>(std::size_t i, V<N> d) {
        const V<N> zero = core::splat_lanes<N>(0.0);
        const std::size_t r = 2 * i;
        const V<N> self = core::load_lanes<N>(p.self + r);
        const V<N> pos = core::load_lanes<N>(p.pos + r);
        const V<N> dual_cur = core::load_lanes<N>(p.dual_cur + r);
        const V<N> acc = (core::load_lanes<N>(p.acc + r) + core::load_lanes<N>(p.other + r)) - self;
        core::store_lanes<N>(p.acc + r, acc);
        const V<N> u = ((pos - acc) - dual_cur / core::splat_lanes<N>(2.0)) / d;
        core::store_lanes<N>(p.out + r, u);
        // The mode sum starts from zero (0.0 + x is not always x: it turns -0
        // into +0), and dual_next holds it until the last mode.
        const V<N> sum = (First ? zero : core::load_lanes<N>(p.dual_next + r)) + u;
        core::store_lanes<N>(p.dual_next + r,
                             Last ? (sum - pos) * core::splat_lanes<N>(p.tau) + dual_cur : sum);
        const V<N> delta = u - self;
        return std::pair<V<N>, V<N>>{delta * delta, u * u};
    };

    const V<W> omega = core::splat_lanes<W>(p.omega);
    const V<W> alpha = core::splat_lanes<W>(p.alpha);
    const V<W> one = core::splat_lanes<W>(1.0);
    std::size_t i = begin;
    for (; i + W <= end; i += W) {
        const V<W> grid = core::load_lanes<W>(p.grid + i);
        const V<W> diff = grid - omega;
        const V<W> d = diff * diff * alpha + one;
        const auto [delta_low, power_low] = update.template operator()<W>(i, low_positions<W>(d));
        const auto [delta_high, power_high] =
            update.template operator()<W>(i + W / 2, high_positions<W>(d));
        // re^2 + im^2 of each position, then divided by T.
        const V<W> terms = per_length.template operator()<W>(evens<W>(delta_low, delta_high) +
                                                             odds<W>(delta_low, delta_high));
        for (std::size_t l = 0; l < W; ++l) change = change + terms[l];
        if constexpr (Centroid) {
            const V<W> power = evens<W>(power_low, power_high) + odds<W>(power_low, power_high);
            const V<W> weighted = grid * power;
            for (std::size_t l = 0; l < W; ++l) num = num + weighted[l];
            for (std::size_t l = 0; l < W; ++l) den = den + power[l];
        }
    }
    for (; i < end; ++i) {
        const double diff = p.grid[i] - p.omega;
        const double d = diff * diff * p.alpha + 1.0;
        const auto [delta_sq, power_sq] = update.template operator()<2>(i, core::splat_lanes<2>(d));
        change = change + per_length.template operator()<2>(
                              core::splat_lanes<2>(delta_sq[0] + delta_sq[1]))[0];
        if constexpr (Centroid) {
            const double power = power_sq[0] + power_sq[1];
            num = num + p.grid[i] * power;
            den = den + power;
        }
    }
    sums = Sums{change, num, den};
}

template <std::size_t W, bool First, bool Last, bool PowerOfTwo>
void run_mode(const ModePass& p, std::size_t half, std::size_t t, bool compute_negative_half,
              Sums& sums) {
    if (compute_negative_half) mode_pass<W, First, Last, false, PowerOfTwo>(p, 0, half, sums);
    mode_pass<W, First, Last, true, PowerOfTwo>(p, half, t, sums);
}

template <std::size_t W, bool PowerOfTwo>
ModeRunner select_runner(bool first, bool last) {
    if (first && last) return &run_mode<W, true, true, PowerOfTwo>;
    if (first) return &run_mode<W, true, false, PowerOfTwo>;
    if (last) return &run_mode<W, false, true, PowerOfTwo>;
    return &run_mode<W, false, false, PowerOfTwo>;
}

template <std::size_t W>
ModeRunner select_runner(bool first, bool last, bool power_of_two) {
    return power_of_two ? select_runner<W, true>(first, last)
                        : select_runner<W, false>(first, last);
}

}  // namespace

}  // namespace quorix::vmd::detail
