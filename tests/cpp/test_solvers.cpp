/*
 * Compares the matrix kernels and the power iteration bit for bit with plain reference versions,
 * then pins their edge cases: interrupt polls, small step counts, rank-one, zero and NaN matrices,
 * and negligible singular values. Inputs come from seeded normal streams, so each run sees the
 * same data. Matrices are flat row-major vectors passed with their row and column counts. The SVD
 * solver receives its factorisation through a callback, which lets the tests feed it chosen values
 * and signs.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "quorix_native/core/random.hpp"
#include "quorix_native/core/solvers.hpp"
#include "quorix_native/core/vectors.hpp"

namespace core = quorix::core;
using Vec = std::vector<double>;

namespace {

// Bitwise equality: distinguishes -0.0 from 0.0 and compares NaN payloads.
void expect_same_bits(const Vec& a, const Vec& b) {
    // The size check must be fatal, because the loop indexes b by the size of a. It ends only this
    // helper; the calling test goes on.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(a[i]), std::bit_cast<std::uint64_t>(b[i]))
            << "at " << i;
}

void expect_same_triplets(const std::vector<core::Triplet>& a,
                          const std::vector<core::Triplet>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(a[k].sigma),
                  std::bit_cast<std::uint64_t>(b[k].sigma));
        expect_same_bits(a[k].u, b[k].u);
        expect_same_bits(a[k].v, b[k].v);
    }
}

// Values fill the storage in order from a single stream, so the seed and the element count fix the
// content, while the shape only decides how it is read.
Vec random_matrix(std::size_t rows, std::size_t cols, std::uint32_t seed) {
    core::NormalStream stream(seed);
    Vec x(rows * cols);
    for (double& value : x) value = core::next_normal(stream);
    return x;
}

// A noisy Hankel matrix: trend, two sines and noise, as the decompositions see it.
Vec noisy_trajectory(std::size_t n, std::size_t window) {
    core::NormalStream stream(7u);
    Vec y(n);
    for (std::size_t t = 0; t < n; ++t) {
        const double s = static_cast<double>(t);
        y[t] = 0.01 * s + std::sin(s * 0.5) + 0.5 * std::cos(s * 0.13) +
               0.1 * core::next_normal(stream);
    }
    return core::trajectory_matrix(y, window);
}

}  // namespace

TEST(CoreSolvers, ProductKernelsMatchLiteralHelpers) {
    // Row counts around the four-row grouping, column counts around the blocks.
    for (const std::size_t rows : {1u, 3u, 4u, 7u, 8u, 9u, 21u}) {
        for (const std::size_t cols : {1u, 5u, 2047u, 2049u, 4100u}) {
            // Column counts stay below 10000, so each shape gets its own seed: 7 rows by 2049
            // columns gives 72049.
            const auto seed = static_cast<std::uint32_t>(rows * 10000 + cols);
            const Vec a = random_matrix(rows, cols, seed);
            const Vec x = random_matrix(1, cols, 1u);
            const Vec y = random_matrix(1, rows, 2u);
            // The 99s expose a transposed kernel that adds into its output without clearing it
            // first.
            Vec out(rows), out_t(cols, 99.0);
            core::detail::mat_vec_into(a.data(), rows, cols, x.data(), out.data());
            core::detail::mat_t_vec_into(a.data(), rows, cols, y.data(), out_t.data());
            expect_same_bits(out, core::mat_vec(a, rows, cols, x));
            expect_same_bits(out_t, core::mat_t_vec(a, rows, cols, y));
        }
    }
}

TEST(CoreSolvers, PowerIterationMatchesReferenceBitForBit) {
    struct Case {
        std::size_t rows, cols, count;
        int iterations;
    };
    // The last case asks for 13 triplets of a matrix of rank 11 at most, so the behaviour once the
    // matrix is used up is compared too.
    for (const Case c : {Case{7, 5, 5, 3}, Case{6, 2100, 4, 12}, Case{13, 11, 13, 2}}) {
        const Vec x = random_matrix(c.rows, c.cols, 11u);
        expect_same_triplets(
            core::power_iteration_triplets(x, c.rows, c.cols, c.count, c.iterations, 42u),
            core::detail::power_iteration_triplets_reference(x, c.rows, c.cols, c.count,
                                                             c.iterations, 42u));
    }
    const Vec hankel = noisy_trajectory(300, 40);
    // 300 samples in windows of 40 give 300 - 40 + 1 = 261 columns.
    const auto fast = core::power_iteration_triplets(hankel, 40, 261, 8, 12, 3u);
    ASSERT_EQ(fast.size(), 8u);
    expect_same_triplets(fast, core::detail::power_iteration_triplets_reference(hankel, 40, 261, 8,
                                                                                12, 3u));
    // A repeated call must give the same bits, so no state may carry over from one call to the
    // next.
    expect_same_triplets(fast, core::power_iteration_triplets(hankel, 40, 261, 8, 12, 3u));
}

TEST(CoreSolvers, PowerIterationPollsBeforeEveryMatrixPass) {
    // Four triplets of 12 steps: 2 * 12 + 1 products each and a deflation between
    // triplets, one poll before each pass.
    const Vec x = noisy_trajectory(300, 40);
    int calls = 0;
    const core::InterruptCheck count_calls = [&] { ++calls; };
    const auto polled = core::power_iteration_triplets(x, 40, 261, 4, 12, 3u, count_calls);
    expect_same_triplets(polled, core::power_iteration_triplets(x, 40, 261, 4, 12, 3u));
    // Each triplet takes 2 * 12 + 1 = 25 products, and four triplets have three deflations between
    // them, 103 polls in all.
    EXPECT_EQ(calls, 4 * 25 + 3);
    // A check that throws stops the call with its exception, at any poll.
    struct Stop {};
    // Poll 26 is the first deflation, right after the 25 products of the first triplet, and poll
    // 103 is the last of the call.
    for (const int k : {1, 2, 26, 103}) {
        calls = 0;
        const core::InterruptCheck stop = [&] {
            if (++calls == k) throw Stop{};
        };
        EXPECT_THROW(core::power_iteration_triplets(x, 40, 261, 4, 12, 3u, stop), Stop);
    }
}

TEST(CoreSolvers, IterationsBelowTwoCountAsTwo) {
    const Vec x = random_matrix(6, 9, 5u);
    const auto two = core::power_iteration_triplets(x, 6, 9, 3, 2, 42u);
    for (const int iterations : {-5, 0, 1})
        expect_same_triplets(core::power_iteration_triplets(x, 6, 9, 3, iterations, 42u), two);
    EXPECT_NE(core::power_iteration_triplets(x, 6, 9, 3, 3, 42u)[0].u,
              two[0].u);  // a third step does change the result
}

TEST(CoreSolvers, RankOneMatrixBothSolvers) {
    const Vec x{1, 1, 1, 2, 2, 2};  // (1, 2)^T (1, 1, 1)
    const auto check = [](const std::vector<core::Triplet>& triplets) {
        ASSERT_EQ(triplets.size(), 1u);
        // The singular value is the product of the two vector lengths, sqrt(5) * sqrt(3). The
        // positive entries expected below also fix the sign, which a factorisation alone leaves
        // open.
        EXPECT_NEAR(triplets[0].sigma, std::sqrt(15.0), 1e-12);
        EXPECT_NEAR(triplets[0].u[0], 1 / std::sqrt(5.0), 1e-12);
        EXPECT_NEAR(triplets[0].u[1], 2 / std::sqrt(5.0), 1e-12);
        for (double value : triplets[0].v) EXPECT_NEAR(value, 1 / std::sqrt(3.0), 1e-12);
    };
    check(core::power_iteration_triplets(x, 2, 3, 2, 12, 42u));
    // A factorisation with the signs NumPy may give, and a second value of zero.
    const double a = 1 / std::sqrt(5.0), b = 1 / std::sqrt(3.0);
    const core::SvdFunction svd = [&](const Vec&, std::size_t, std::size_t, std::size_t count) {
        EXPECT_EQ(count, 2u);
        // Each factor stores its vectors one after another: (-a, -2a) is the first left vector and
        // (-b, -b, -b) the first right one. Negating both leaves their product unchanged, so the
        // solver has to flip them together to pass the check.
        return core::SvdFactors{
            {std::sqrt(15.0), 0.0}, {-a, -2 * a, 2 * a, -a}, {-b, -b, -b, 0, 0, 0}};
    };
    check(core::numpy_svd_triplets(x, 2, 3, 2, svd));
}

TEST(CoreSolvers, DegenerateMatrices) {
    EXPECT_TRUE(core::power_iteration_triplets(Vec(12, 0.0), 3, 4, 3, 12, 42u).empty());
    Vec with_nan = random_matrix(3, 4, 1u);
    // A single NaN entry gives an empty result instead of triplets that contain NaN.
    with_nan[5] = std::nan("");
    EXPECT_TRUE(core::power_iteration_triplets(with_nan, 3, 4, 3, 12, 42u).empty());
    // A rank-one matrix stops after its one triplet: the deflated rest is noise
    // of rounding size or exactly zero.
    EXPECT_EQ(core::power_iteration_triplets(Vec{1, 1, 1, 2, 2, 2}, 2, 3, 2, 12, 42u).size(), 1u);
}

TEST(CoreSolvers, ExactSolverSkipsEachNegligibleValue) {
    const double inf = std::numeric_limits<double>::infinity();
    const core::SvdFunction svd = [&](const Vec&, std::size_t, std::size_t, std::size_t) {
        // Values are not sorted here, to show every entry is examined on its own.
        return core::SvdFactors{{std::nan(""), 1e-12, 3.0, inf, 2e-12},
                                {1, 0, 1, 0, -1, 0, 1, 0, 0, -1},
                                {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
    };
    const auto triplets = core::numpy_svd_triplets(Vec(4, 0.0), 2, 2, 5, svd);
    // NaN, infinity and 1e-12 are dropped while 2e-12 is kept. A dropped entry does not end the
    // scan, and the vectors stay matched to their own value: the third and fifth pairs are the
    // ones returned.
    ASSERT_EQ(triplets.size(), 2u);
    EXPECT_EQ(triplets[0].sigma, 3.0);
    // Flipping can turn 0 into -0.0, which this comparison accepts, unlike expect_same_bits.
    EXPECT_EQ(triplets[0].u, (Vec{1, 0}));   // (-1, 0) oriented
    EXPECT_EQ(triplets[0].v, (Vec{-1, -1}));
    EXPECT_EQ(triplets[1].sigma, 2e-12);
    // The vector was (0, -1). Its first entry is zero, so the sign cannot be decided from that
    // entry alone.
    EXPECT_EQ(triplets[1].u, (Vec{0, 1}));
}
