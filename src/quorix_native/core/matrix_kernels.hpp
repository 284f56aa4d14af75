#pragma once
// The matrix-vector products of the power iteration and the row sweep of the
// diagonal averaging, written once for a vector width W (see core/simd.hpp):
// matrix_kernels_baseline.cpp instantiates them with W = 2,
// matrix_kernels_avx2.cpp with W = 4. Lanes hold independent sums only (one row's
// accumulator, or one output element); every sum keeps its single accumulator and
// its order. Everything here has internal linkage, one copy per including unit.

#include <cstddef>

#include "quorix_native/core/simd.hpp"

namespace quorix::core::detail {

namespace {

// The W x W block of rows r[0 ... W-1] at column j, regrouped by column: col[c]
// holds column j + c of the W rows.
template <std::size_t W>
[[gnu::always_inline]] inline void load_columns(const double* const* r, std::size_t j,
                                                Lanes<W>* col) {
    if constexpr (W == 2) {
        const Lanes<2> top = load_lanes<2>(r[0] + j);
        const Lanes<2> bottom = load_lanes<2>(r[1] + j);
        col[0] = __builtin_shufflevector(top, bottom, 0, 2);
        col[1] = __builtin_shufflevector(top, bottom, 1, 3);
    } else {
        const Lanes<4> a = load_lanes<4>(r[0] + j);
        const Lanes<4> b = load_lanes<4>(r[1] + j);
        const Lanes<4> c = load_lanes<4>(r[2] + j);
        const Lanes<4> d = load_lanes<4>(r[3] + j);
        const Lanes<4> ab_even = __builtin_shufflevector(a, b, 0, 4, 2, 6);
        const Lanes<4> ab_odd = __builtin_shufflevector(a, b, 1, 5, 3, 7);
        const Lanes<4> cd_even = __builtin_shufflevector(c, d, 0, 4, 2, 6);
        const Lanes<4> cd_odd = __builtin_shufflevector(c, d, 1, 5, 3, 7);
        col[0] = __builtin_shufflevector(ab_even, cd_even, 0, 1, 4, 5);
        col[1] = __builtin_shufflevector(ab_odd, cd_odd, 0, 1, 4, 5);
        col[2] = __builtin_shufflevector(ab_even, cd_even, 2, 3, 6, 7);
        col[3] = __builtin_shufflevector(ab_odd, cd_odd, 2, 3, 6, 7);
    }
}

// out = A x: eight rows at a time, W rows per vector, lane k of an accumulator the
// single accumulator of one row. Each step takes W adjacent columns of the rows
// and regroups them by column, so every row still adds its terms one at a time
// in increasing column order; the products and sums are the IEEE operations of
// the scalar loop. Remaining rows four at a time, then one at a time.
template <std::size_t W>
void mat_vec_rows(const double* a, std::size_t rows, std::size_t cols, const double* x,
                  double* out) {
    constexpr std::size_t kBlock = 8;
    constexpr std::size_t groups = kBlock / W;
    std::size_t i = 0;
    for (; i + kBlock <= rows; i += kBlock) {
        const double* r[kBlock];
        for (std::size_t q = 0; q < kBlock; ++q) r[q] = a + (i + q) * cols;
        Lanes<W> acc[groups];
        for (std::size_t g = 0; g < groups; ++g) acc[g] = splat_lanes<W>(0.0);
        std::size_t j = 0;
        for (; j + W <= cols; j += W) {
            for (std::size_t g = 0; g < groups; ++g) {
                Lanes<W> col[W];
                load_columns<W>(r + g * W, j, col);
                for (std::size_t c = 0; c < W; ++c)
                    acc[g] = acc[g] + col[c] * splat_lanes<W>(x[j + c]);
            }
        }
        for (; j < cols; ++j) {
            const Lanes<W> xj = splat_lanes<W>(x[j]);
            for (std::size_t g = 0; g < groups; ++g) {
                Lanes<W> column;
                for (std::size_t l = 0; l < W; ++l) column[l] = r[g * W + l][j];
                acc[g] = acc[g] + column * xj;
            }
        }
        for (std::size_t g = 0; g < groups; ++g) store_lanes<W>(out + i + g * W, acc[g]);
    }
    for (; i + 4 <= rows; i += 4) {
        const double* r0 = a + i * cols;
        const double* r1 = r0 + cols;
        const double* r2 = r1 + cols;
        const double* r3 = r2 + cols;
        double s0 = 0.0;
        double s1 = 0.0;
        double s2 = 0.0;
        double s3 = 0.0;
        for (std::size_t j = 0; j < cols; ++j) {
            const double xj = x[j];
            s0 = s0 + r0[j] * xj;
            s1 = s1 + r1[j] * xj;
            s2 = s2 + r2[j] * xj;
            s3 = s3 + r3[j] * xj;
        }
        out[i] = s0;
        out[i + 1] = s1;
        out[i + 2] = s2;
        out[i + 3] = s3;
    }
    for (; i < rows; ++i) {
        const double* row = a + i * cols;
        double sum = 0.0;
        for (std::size_t j = 0; j < cols; ++j) sum = sum + row[j] * x[j];
        out[i] = sum;
    }
}

// out = A^T x: four rows per sweep over out, W elements of out per vector: out[j]
// takes the four terms one after the other, in increasing row order, exactly as
// four single-row sweeps would; then the remaining rows one at a time.
template <std::size_t W>
void mat_t_vec_rows(const double* a, std::size_t rows, std::size_t cols, const double* x,
                    double* out) {
    for (std::size_t j = 0; j < cols; ++j) out[j] = 0.0;
    std::size_t i = 0;
    for (; i + 4 <= rows; i += 4) {
        const double* r0 = a + i * cols;
        const double* r1 = r0 + cols;
        const double* r2 = r1 + cols;
        const double* r3 = r2 + cols;
        const double x0 = x[i];
        const double x1 = x[i + 1];
        const double x2 = x[i + 2];
        const double x3 = x[i + 3];
        const Lanes<W> v0 = splat_lanes<W>(x0);
        const Lanes<W> v1 = splat_lanes<W>(x1);
        const Lanes<W> v2 = splat_lanes<W>(x2);
        const Lanes<W> v3 = splat_lanes<W>(x3);
        std::size_t j = 0;
        for (; j + W <= cols; j += W) {
            const Lanes<W> sum = load_lanes<W>(r3 + j) * v3 +
                                 (load_lanes<W>(r2 + j) * v2 +
                                  (load_lanes<W>(r1 + j) * v1 +
                                   (load_lanes<W>(r0 + j) * v0 + load_lanes<W>(out + j))));
            store_lanes<W>(out + j, sum);
        }
        for (; j < cols; ++j)
            out[j] = r3[j] * x3 + (r2[j] * x2 + (r1[j] * x1 + (r0[j] * x0 + out[j])));
    }
    for (; i < rows; ++i) {
        const double* row = a + i * cols;
        const double xi = x[i];
        const Lanes<W> v = splat_lanes<W>(xi);
        std::size_t j = 0;
        for (; j + W <= cols; j += W)
            store_lanes<W>(out + j, load_lanes<W>(row + j) * v + load_lanes<W>(out + j));
        for (; j < cols; ++j) out[j] = row[j] * xi + out[j];
    }
}

// sums[i + j] += (sigma * u[i]) * v[j], row by row: each sums[t] collects its terms
// in increasing i, W consecutive (independent) elements per vector.
template <std::size_t W>
void diagonal_sums(const double* u, std::size_t rows, const double* v, std::size_t cols,
                   double sigma, double* sums) {
    for (std::size_t i = 0; i < rows; ++i) {
        const double scaled = sigma * u[i];
        const Lanes<W> factor = splat_lanes<W>(scaled);
        double* target = sums + i;
        std::size_t j = 0;
        for (; j + W <= cols; j += W)
            store_lanes<W>(target + j, factor * load_lanes<W>(v + j) + load_lanes<W>(target + j));
        for (; j < cols; ++j) target[j] = scaled * v[j] + target[j];
    }
}

}  // namespace

}  // namespace quorix::core::detail
