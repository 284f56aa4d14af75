/*
 * Extracts leading singular triplets from a dense row-major matrix, either by seeded power
 * iteration or from the factors a supplied decomposition returns. The power iteration exists
 * twice, as a plain reference and as a version that reuses its buffers and polls for interrupts.
 * Both draw start values in the same order and group their arithmetic alike, so a change to the
 * numerics of one has to be made in the other. Each triplet is found on the matrix left by
 * subtracting the earlier ones, so the rounds cannot be reordered.
 */
#include "quorix_native/core/solvers.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quorix_native/core/buffers.hpp"
#include "quorix_native/core/random.hpp"
#include "quorix_native/core/vectors.hpp"

namespace quorix::core {

namespace detail {

namespace {

// A singular value too small (or not a number) to start a triplet from.
bool negligible_power_sigma(double sigma) {
    // The finiteness test is needed on its own: NaN <= 1e-10 is false, so the comparison alone
    // would let a NaN through.
    return !std::isfinite(sigma) || std::fabs(sigma) <= 1e-10;
}

}  // namespace

void mat_vec_into(const double* a, std::size_t rows, std::size_t cols, const double* x,
                  double* out) {
    mat_vec_rows(a, rows, cols, x, out);
}

void mat_t_vec_into(const double* a, std::size_t rows, std::size_t cols, const double* x,
                    double* out) {
    mat_t_vec_rows(a, rows, cols, x, out);
}

std::vector<Triplet> power_iteration_triplets_reference(std::vector<double> x, std::size_t rows,
                                                        std::size_t cols, std::size_t count,
                                                        int power_iterations, std::uint32_t seed) {
    std::vector<double>& w = x;
    NormalStream stream(seed);
    // Zero or negative requests still run two steps, so u is always filled before sigma is formed
    // from it: 0 gives 2, 5 gives 5.
    const int steps = std::max(power_iterations, 2);
    std::vector<Triplet> triplets;
    for (std::size_t k = 0; k < count; ++k) {
        std::vector<double> v(cols);
        for (double& value : v) value = next_normal(stream);
        normalize_in_place(v);
        std::vector<double> u;
        for (int step = 0; step < steps; ++step) {
            u = mat_vec(w, rows, cols, v);
            normalize_in_place(u);
            v = mat_t_vec(w, rows, cols, u);
            normalize_in_place(v);
        }
        const std::vector<double> image = mat_vec(w, rows, cols, v);
        // The last step changed v after u was computed, so W v is formed again to pair this u with
        // the final v.
        const double sigma = dot(u, image);
        if (negligible_power_sigma(sigma)) break;
        orient_pair(u, v);
        // The grouping (sigma * u[i]) * v[j] fixes the rounding; sigma * (u[i] * v[j]) could
        // differ in the last bit.
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t j = 0; j < cols; ++j)
                w[i * cols + j] = w[i * cols + j] - (sigma * u[i]) * v[j];
        // The vectors are moved out only now because the deflation above still reads them.
        triplets.push_back({sigma, std::move(u), std::move(v)});
    }
    return triplets;
}

}  // namespace detail

std::vector<Triplet> power_iteration_triplets(std::vector<double> x, std::size_t rows,
                                              std::size_t cols, std::size_t count,
                                              int power_iterations, std::uint32_t seed,
                                              const InterruptCheck& interrupt) {
    std::vector<Triplet> triplets;
    if (count == 0) return triplets;
    double* w = x.data();
    NormalStream stream(seed);
    const int steps = std::max(power_iterations, 2);
    // The iteration vectors are allocated once and overwritten in place.
    std::vector<double> u = make_buffer<double>(rows);
    std::vector<double> v = make_buffer<double>(cols);
    std::vector<double> image = make_buffer<double>(rows);
    for (std::size_t k = 0; k < count; ++k) {
        for (double& value : v) value = next_normal(stream);
        normalize_in_place(v);
        // One poll per pass over the matrix: a pass streams rows * cols doubles
        // from memory, which outweighs the poll by far.
        for (int step = 0; step < steps; ++step) {
            poll(interrupt);
            detail::mat_vec_into(w, rows, cols, v.data(), u.data());
            normalize_in_place(u);
            poll(interrupt);
            detail::mat_t_vec_into(w, rows, cols, u.data(), v.data());
            normalize_in_place(v);
        }
        poll(interrupt);
        detail::mat_vec_into(w, rows, cols, v.data(), image.data());
        const double sigma = dot(u, image);
        if (detail::negligible_power_sigma(sigma)) break;
        orient_pair(u, v);
        // u and v are copied, not moved: the deflation below still reads them and the next round
        // writes into the same buffers.
        triplets.push_back({sigma, u, v});
        // The deflation after the last wanted triplet would never be read.
        if (k + 1 == count) break;
        poll(interrupt);
        const double* __restrict vv = v.data();
        for (std::size_t i = 0; i < rows; ++i) {
            // Same product as the reference's sigma * u[i], computed once per row.
            const double scaled = sigma * u[i];
            double* __restrict row = w + i * cols;
            for (std::size_t j = 0; j < cols; ++j) row[j] = row[j] - scaled * vv[j];
        }
    }
    return triplets;
}

std::vector<Triplet> numpy_svd_triplets(std::vector<double> x, std::size_t rows,
                                        std::size_t cols, std::size_t count,
                                        const SvdFunction& svd) {
    const SvdFactors factors = svd(std::move(x), rows, cols, count);
    // Bounds the loop by both sizes: 3 returned values with count 5 give m = 3.
    const std::size_t m = std::min(factors.s.size(), count);
    std::vector<Triplet> triplets;
    for (std::size_t i = 0; i < m; ++i) {
        const double s = factors.s[i];
        // Skips rather than stops, and i still addresses the matching factors: s = {3, NaN, 1}
        // yields the triplets of i = 0 and i = 2.
        if (!std::isfinite(s) || s <= 1e-12) continue;
        // With rows = 4, vector i = 2 starts at u[8]; u must hold at least m * rows entries and vt
        // m * cols.
        const auto u_begin = factors.u.begin() + static_cast<std::ptrdiff_t>(i * rows);
        const auto v_begin = factors.vt.begin() + static_cast<std::ptrdiff_t>(i * cols);
        Triplet triplet{s,
                        std::vector<double>(u_begin, u_begin + static_cast<std::ptrdiff_t>(rows)),
                        std::vector<double>(v_begin, v_begin + static_cast<std::ptrdiff_t>(cols))};
        orient_pair(triplet.u, triplet.v);
        triplets.push_back(std::move(triplet));
    }
    return triplets;
}

}  // namespace quorix::core
