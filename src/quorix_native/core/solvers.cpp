#include "quorix_native/core/solvers.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quorix_native/core/buffers.hpp"
#include "quorix_native/core/random.hpp"
#include "quorix_native/core/vectors.hpp"

namespace quorix::core {

namespace detail {

namespace {

// A singular value too small (or not a number) to start a triplet from.
bool negligible_power_sigma(double sigma) {
    return !std::isfinite(sigma) || std::fabs(sigma) <= 1e-10;
}

}  // namespace

void mat_vec_into(const double* a, std::size_t rows, std::size_t cols, const double* x,
                  double* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Eight rows at a time, two rows per SSE2 register: lane k of a register is
    // the single accumulator of one row. Each step loads two adjacent columns of
    // two rows and regroups them by column, so every row still adds its terms one
    // at a time in increasing column order; the products and sums are the same
    // IEEE operations as in the scalar loop.
    for (; i + 8 <= rows; i += 8) {
        const double* r = a + i * cols;
        __m128d acc[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(),
                          _mm_setzero_pd()};
        std::size_t j = 0;
        for (; j + 2 <= cols; j += 2) {
            const __m128d xv = _mm_loadu_pd(x + j);
            const __m128d x0 = _mm_unpacklo_pd(xv, xv);
            const __m128d x1 = _mm_unpackhi_pd(xv, xv);
            for (std::size_t p = 0; p < 4; ++p) {
                const __m128d top = _mm_loadu_pd(r + (2 * p) * cols + j);
                const __m128d bottom = _mm_loadu_pd(r + (2 * p + 1) * cols + j);
                acc[p] = _mm_add_pd(acc[p], _mm_mul_pd(_mm_unpacklo_pd(top, bottom), x0));
                acc[p] = _mm_add_pd(acc[p], _mm_mul_pd(_mm_unpackhi_pd(top, bottom), x1));
            }
        }
        if (j < cols) {
            const __m128d xj = _mm_set1_pd(x[j]);
            for (std::size_t p = 0; p < 4; ++p) {
                const __m128d column =
                    _mm_set_pd(r[(2 * p + 1) * cols + j], r[(2 * p) * cols + j]);
                acc[p] = _mm_add_pd(acc[p], _mm_mul_pd(column, xj));
            }
        }
        for (std::size_t p = 0; p < 4; ++p) _mm_storeu_pd(out + i + 2 * p, acc[p]);
    }
#endif
    // Four rows at a time: four independent sums, each one accumulator running
    // over the columns in increasing order.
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

void mat_t_vec_into(const double* a, std::size_t rows, std::size_t cols, const double* x,
                    double* out) {
    std::fill_n(out, cols, 0.0);
    // Four rows per sweep over out: out[j] takes the four terms one after the
    // other, in increasing row order, exactly as four single-row sweeps would.
    double* __restrict target = out;
    std::size_t i = 0;
    for (; i + 4 <= rows; i += 4) {
        const double* __restrict r0 = a + i * cols;
        const double* __restrict r1 = r0 + cols;
        const double* __restrict r2 = r1 + cols;
        const double* __restrict r3 = r2 + cols;
        const double x0 = x[i];
        const double x1 = x[i + 1];
        const double x2 = x[i + 2];
        const double x3 = x[i + 3];
        for (std::size_t j = 0; j < cols; ++j)
            target[j] = r3[j] * x3 + (r2[j] * x2 + (r1[j] * x1 + (r0[j] * x0 + target[j])));
    }
    for (; i < rows; ++i) {
        const double* __restrict row = a + i * cols;
        const double xi = x[i];
        for (std::size_t j = 0; j < cols; ++j) target[j] = row[j] * xi + target[j];
    }
}

std::vector<Triplet> power_iteration_triplets_reference(std::vector<double> x, std::size_t rows,
                                                        std::size_t cols, std::size_t count,
                                                        int power_iterations, std::uint32_t seed) {
    std::vector<double>& w = x;
    NormalStream stream(seed);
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
        const double sigma = dot(u, image);
        if (negligible_power_sigma(sigma)) break;
        orient_pair(u, v);
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t j = 0; j < cols; ++j)
                w[i * cols + j] = w[i * cols + j] - (sigma * u[i]) * v[j];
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
        triplets.push_back({sigma, u, v});
        // The deflation after the last wanted triplet would never be read.
        if (k + 1 == count) break;
        poll(interrupt);
        const double* __restrict vv = v.data();
        for (std::size_t i = 0; i < rows; ++i) {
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
    const std::size_t m = std::min(factors.s.size(), count);
    std::vector<Triplet> triplets;
    for (std::size_t i = 0; i < m; ++i) {
        const double s = factors.s[i];
        if (!std::isfinite(s) || s <= 1e-12) continue;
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
