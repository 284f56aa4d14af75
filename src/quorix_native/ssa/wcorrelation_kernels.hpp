#pragma once
// The tiled Gram sums of the w-correlation, written once for a vector width W (see
// core/simd.hpp): wcorrelation_baseline.cpp instantiates them with W = 2,
// wcorrelation_avx2.cpp with W = 4. A lane holds one pair (i, j) and its single
// accumulator; every sum keeps its order. Internal linkage, one copy per unit.

#include <cstddef>

#include "quorix_native/core/simd.hpp"

namespace quorix::ssa::detail {

namespace {

// Four rows i0 ... i0 + 3 against 2W columns j0 ... j0 + 2W - 1 at a time, for
// every tile that reaches the diagonal or lies above it: the eight accumulators
// stay in registers for the whole chunk (eight independent sums hide the latency
// of the additions) and each adds its terms one at a time in increasing t, as
// g = g + (w_t * x_i[t]) * x_j[t]. Tiles that straddle the diagonal also sum
// some pairs with j < i; the caller ignores those. padded is a multiple of 8.
template <std::size_t W>
void gram_chunk(const double* plain, const double* weighted, std::size_t len, std::size_t padded,
                double* gram) {
    constexpr std::size_t kRows = 4;
    constexpr std::size_t kCols = 2 * W;
    for (std::size_t i0 = 0; i0 < padded; i0 += kRows) {
        for (std::size_t j0 = i0 / kCols * kCols; j0 < padded; j0 += kCols) {
            core::Lanes<W> left[kRows];
            core::Lanes<W> right[kRows];
            for (std::size_t r = 0; r < kRows; ++r) {
                left[r] = core::load_lanes<W>(gram + (i0 + r) * padded + j0);
                right[r] = core::load_lanes<W>(gram + (i0 + r) * padded + j0 + W);
            }
            for (std::size_t t = 0; t < len; ++t) {
                const core::Lanes<W> xl = core::load_lanes<W>(plain + t * padded + j0);
                const core::Lanes<W> xr = core::load_lanes<W>(plain + t * padded + j0 + W);
                const double* wi = weighted + t * padded + i0;
                for (std::size_t r = 0; r < kRows; ++r) {
                    const core::Lanes<W> scale = core::splat_lanes<W>(wi[r]);
                    left[r] = left[r] + scale * xl;
                    right[r] = right[r] + scale * xr;
                }
            }
            for (std::size_t r = 0; r < kRows; ++r) {
                core::store_lanes<W>(gram + (i0 + r) * padded + j0, left[r]);
                core::store_lanes<W>(gram + (i0 + r) * padded + j0 + W, right[r]);
            }
        }
    }
}

}  // namespace

}  // namespace quorix::ssa::detail
