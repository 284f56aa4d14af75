/*
 * Computes how strongly reconstructed components overlap under a weighted inner product. The
 * weights count how often each sample occurs in the trajectory matrix; weighted Gram sums are
 * formed for pairs i <= j, then divided by the norms taken from their diagonal and mirrored. The
 * sums exist in two forms, a plain pairwise loop and a chunked one feeding vector kernels, which
 * must add the same terms in the same order to agree bit for bit.
 */
#include "quorix_native/ssa/wcorrelation.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "quorix_native/core/buffers.hpp"

namespace quorix::ssa {

namespace detail {
namespace {

// Samples per chunk: the chunk's two transposed buffers stay in the cache while
// every tile of pairs sweeps them.
constexpr std::size_t kChunk = 128;

// Samples of a block that share one weight (the channels of a multichannel block).
std::size_t samples_per_weight(std::size_t block, std::span<const double> weights) {
    // The empty test must precede the remainder, which would otherwise divide by zero. A zero
    // block is refused because the result would be 0 and callers divide by it. A block of 30 with
    // 10 weights gives 3, so sample 7 uses weight 2.
    if (weights.empty() || block == 0 || block % weights.size() != 0)
        throw std::invalid_argument(
            "w-correlation: block size is not a multiple of the number of weights.");
    return block / weights.size();
}

}  // namespace

std::vector<double> weighted_gram_reference(std::span<const double> series, std::size_t count,
                                            std::size_t block, std::span<const double> weights) {
    const std::size_t per = samples_per_weight(block, weights);
    std::vector<double> gram = core::make_buffer<double>(core::checked_product(count, count));
    for (std::size_t i = 0; i < count; ++i) {
        const double* xi = series.data() + i * block;
        for (std::size_t j = i; j < count; ++j) {
            const double* xj = series.data() + j * block;
            double sum = 0.0;
            // The grouping (weight * xi) * xj is part of the contract: the chunked version stores
            // weight * xi first, and another grouping could round differently.
            for (std::size_t k = 0; k < block; ++k) sum = sum + (weights[k / per] * xi[k]) * xj[k];
            gram[i * count + j] = sum;
        }
    }
    return gram;
}

std::vector<double> weighted_gram(std::span<const double> series, std::size_t count,
                                  std::size_t block, std::span<const double> weights,
                                  const core::InterruptCheck& interrupt, core::SimdLevel level) {
    const std::size_t per = samples_per_weight(block, weights);
    // Padding to whole tiles: the padded series are zero and their sums are dropped.
    const std::size_t padded = core::checked_sum(count, 7) / 8 * 8;
    // A count of 5 pads to 8 and 9 pads to 16. The kernels add to tiles chunk after chunk, so it
    // must start at zero and must not be reset between chunks.
    std::vector<double> tiles = core::make_buffer<double>(core::checked_product(padded, padded));
    std::vector<double> plain = core::make_buffer<double>(core::checked_product(kChunk, padded));
    std::vector<double> weighted = core::make_buffer<double>(kChunk * padded);
    // Chunks run in increasing k, which keeps the order of additions equal to the reference.
    for (std::size_t k0 = 0; k0 < block; k0 += kChunk) {
        core::poll(interrupt);
        // A block of 300 gives chunks of 128, 128 and 44. After a short chunk the later rows still
        // hold old samples, which the kernel skips because it stops at len.
        const std::size_t len = std::min(kChunk, block - k0);
        for (std::size_t f = 0; f < count; ++f) {
            const double* x = series.data() + f * block + k0;
            for (std::size_t t = 0; t < len; ++t) {
                // Transposes the chunk so that one sample of all series lies side by side, as the
                // kernels load it. Columns from count up to padded are never written and stay
                // zero.
                plain[t * padded + f] = x[t];
                weighted[t * padded + f] = weights[(k0 + t) / per] * x[t];
            }
        }
#if defined(QUORIX_HAVE_AVX2)
        if (level == core::SimdLevel::avx2)
            gram_chunk_avx2(plain.data(), weighted.data(), len, padded, tiles.data());
        else
#endif
            gram_chunk_baseline(plain.data(), weighted.data(), len, padded, tiles.data());
    }
    (void)level;
    std::vector<double> gram = core::make_buffer<double>(count * count);
    // Copies only j >= i, since the kernels fill just some of the pairs below the diagonal.
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t j = i; j < count; ++j) gram[i * count + j] = tiles[i * padded + j];
    return gram;
}

}  // namespace detail

std::vector<double> wcorrelation_weights(std::size_t n, std::size_t window) {
    const std::size_t cols = n - window + 1;
    std::vector<double> weights = core::make_buffer<double>(n);
    // For n = 6 and window = 3 the weights are 1, 2, 3, 3, 2, 1, adding up to 12, the number of
    // cells in the 3 x 4 matrix.
    for (std::size_t t = 0; t < n; ++t)
        weights[t] = static_cast<double>(std::min({t + 1, window, cols, n - t}));
    return weights;
}

std::vector<double> wcorrelation_matrix(std::span<const double> series, std::size_t count,
                                        std::size_t block, std::span<const double> weights,
                                        const core::InterruptCheck& interrupt) {
    const std::vector<double> gram =
        detail::weighted_gram(series, count, block, weights, interrupt);
    std::vector<double> norms = core::make_buffer<double>(count);
    // The norms must be complete before the pair loop, because row i already needs the norm of
    // every later j.
    for (std::size_t i = 0; i < count; ++i) norms[i] = std::sqrt(gram[i * count + i]);
    std::vector<double> result = core::make_buffer<double>(count * count);
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = i; j < count; ++j) {
            // A series without weight in the inner product correlates with nothing.
            // A series without weight in the inner product correlates with
            // nothing; any other correlates exactly 1 with itself, whatever the
            // rounding of its norm.
            double value = 0.0;
            // With G(i, i) = 4, G(j, j) = 9 and G(i, j) = 3, the value is 3 / (2 * 3) = 0.5.
            if (norms[i] != 0.0 && norms[j] != 0.0)
                value = i == j ? 1.0 : gram[i * count + j] / (norms[i] * norms[j]);
            result[i * count + j] = value;
            // The Gram matrix is filled only for i <= j, so the lower half is mirrored from the
            // computed value, making the result exactly symmetric.
            result[j * count + i] = value;
        }
    }
    return result;
}

}  // namespace quorix::ssa
