#pragma once
// Weighted correlations (w-correlations) of reconstructed SSA components: how far
// two components are separable, in the inner product that counts each sample as
// often as it appears in the trajectory matrix.

#include <cstddef>
#include <span>
#include <vector>

#include "quorix_native/core/interrupt.hpp"
#include "quorix_native/core/simd.hpp"

namespace quorix::ssa {

// The weights of a series of n samples embedded with window L: sample t appears
// w[t] = min(t + 1, L, K, n - t) times in the L x K trajectory matrix, K = n - L + 1.
// Requires 1 <= L <= n. Throws std::bad_alloc when memory runs out.
std::vector<double> wcorrelation_weights(std::size_t n, std::size_t window);

// The count x count matrix (row-major) of w-correlations of `count` series, series
// f being block f of `block` doubles of `series`; sample k of a block has weight
// weights[k / (block / weights.size())], so that a multichannel block (n samples of
// C channels, time-major) gives each channel's sample t the weight of t.
// Requires block to be a positive multiple of weights.size().
//
// With G(i, j) = sum over k of (weight_k * x_i[k]) * x_j[k], accumulated in one
// accumulator in increasing k, the entry (i, j) for i <= j is
//     G(i, j) / (sqrt(G(i, i)) * sqrt(G(j, j)))
// and entry (j, i) is the same value; the diagonal is exactly 1.0, and an entry
// whose series has G = 0 is 0.0 (the diagonal included).
// Costs count^2 / 2 * block multiply-adds. `interrupt` is polled between blocks of
// samples. Throws std::invalid_argument "w-correlation: block size is not a
// multiple of the number of weights." and std::bad_alloc.
std::vector<double> wcorrelation_matrix(std::span<const double> series, std::size_t count,
                                        std::size_t block, std::span<const double> weights,
                                        const core::InterruptCheck& interrupt = {});

namespace detail {

// The Gram sums G(i, j) of wcorrelation_matrix for i <= j (entries below the
// diagonal are 0.0), written literally, one pair after another: the reference
// the tiled sums must match bit for bit.
std::vector<double> weighted_gram_reference(std::span<const double> series, std::size_t count,
                                            std::size_t block, std::span<const double> weights);

// The same sums G(i, j), i <= j, computed in tiles of samples and pairs (several
// pairs side by side, each with its own accumulator, in increasing k). `level`
// picks the vector width (tests compare every level with the reference).
std::vector<double> weighted_gram(std::span<const double> series, std::size_t count,
                                  std::size_t block, std::span<const double> weights,
                                  const core::InterruptCheck& interrupt = {},
                                  core::SimdLevel level = core::simd_level());

// One chunk of the tiled sums: gram(i, j) = gram(i, j) + weighted(t, i) * plain(t, j)
// for t = 0 ... len - 1 in order, for every pair i <= j (and some pairs beside the
// diagonal with j < i). plain and weighted hold len rows of `padded` values
// (sample t of series f at t * padded + f); gram is padded x padded; padded is a
// multiple of 8. One variant per instruction-set level.
void gram_chunk_baseline(const double* plain, const double* weighted, std::size_t len,
                         std::size_t padded, double* gram);
#if defined(QUORIX_HAVE_AVX2)
void gram_chunk_avx2(const double* plain, const double* weighted, std::size_t len,
                     std::size_t padded, double* gram);
#endif

}  // namespace detail

}  // namespace quorix::ssa
