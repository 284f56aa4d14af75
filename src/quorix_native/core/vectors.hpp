#pragma once
// Dense vector and matrix routines for the singular spectrum decompositions: the
// trajectory embeddings, matrix-vector products, normalisation, sign orientation,
// diagonal averaging and component sums.
//
// Every floating-point operation has a fixed order, so that results are
// reproducible bit for bit: a sum is accumulated in increasing index order in one
// accumulator starting at 0.0, and a product of three factors is (a * b) * c.
// No routine checks for NaN or infinity; such values propagate.
//
// A matrix with r rows and c columns is one vector of r * c doubles, row-major.
// A multichannel series of n samples and C channels is one vector of n * C
// doubles, sample t of channel c at index t * C + c.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quorix_native/core/interrupt.hpp"
#include "quorix_native/core/simd.hpp"

namespace quorix::core {

// The L x K trajectory (Hankel) matrix of y, K = n - L + 1: element (i, j) is
// y[i + j]. Requires 1 <= L <= n. Throws std::bad_alloc when L * K doubles
// cannot be allocated, and what `interrupt` throws: the matrix may take
// gigabytes, so it is written row by row (each element once, no zero fill
// first) with a poll before every detail::kEmbedPollDoubles doubles or so.
std::vector<double> trajectory_matrix(std::span<const double> y, std::size_t window,
                                      const InterruptCheck& interrupt = {});

// The (C * L) x K stacked trajectory matrix of a multichannel series of n
// samples and C channels: element (c * L + i, j) is sample i + j of channel c.
// Requires 1 <= L <= n and y.size() == n * C. Throws std::bad_alloc when the
// matrix cannot be allocated, and what `interrupt` throws (polled as above).
std::vector<double> stacked_trajectory_matrix(std::span<const double> y, std::size_t n,
                                              std::size_t channels, std::size_t window,
                                              const InterruptCheck& interrupt = {});

// out[i] = sum over j of A(i, j) * x[j], for the rows x cols matrix A.
std::vector<double> mat_vec(std::span<const double> a, std::size_t rows, std::size_t cols,
                            std::span<const double> x);

// The product with the transpose: out[j] = sum over i of A(i, j) * x[i], each
// out[j] accumulated over the rows in increasing order.
std::vector<double> mat_t_vec(std::span<const double> a, std::size_t rows, std::size_t cols,
                              std::span<const double> x);

// The inner product over the common length. Throws std::invalid_argument
// "dot: vector size mismatch." when the lengths differ.
double dot(std::span<const double> a, std::span<const double> b);

// Divides v by its Euclidean norm unless the norm is <= 2^-52 (a NaN norm
// divides, so a vector holding NaN becomes all NaN).
void normalize_in_place(std::span<double> v);

// Fixes the sign of a singular-vector pair: when the first element of u with the
// largest magnitude is negative, u and v are both negated (sign bits flipped).
void orient_pair(std::span<double> u, std::span<double> v);

// The Hankelisation of sigma * u * v^T (u of length L, v of length K) into a series
// of length n >= L + K - 1: the mean of ((sigma * u[i]) * v[j]) over i + j = t,
// summed in increasing i. Indices t >= L + K - 1 are 0.0.
std::vector<double> diagonal_average(std::span<const double> u, std::span<const double> v,
                                     double sigma, std::size_t n);

// The same n values written to channel `channel` of the multichannel series `out`
// (index channel + channels * t); the other channels are untouched.
void diagonal_average_into(std::span<const double> u, std::span<const double> v, double sigma,
                           std::size_t n, std::span<double> out, std::size_t channel,
                           std::size_t channels);

// The elementwise sum of the blocks named by `indices`, in list order, from a list
// of `count` consecutive blocks of `block` doubles. Indices outside
// 0 ... count - 1 are skipped; a repeated index adds its block again.
std::vector<double> sum_components(std::span<const double> components,
                                   std::span<const std::int32_t> indices, std::size_t count,
                                   std::size_t block);

// r[t] = (a[t] - b[t]) - c[t]. Throws std::invalid_argument
// "subtract_vectors: size mismatch." unless b and c have the length of a.
std::vector<double> subtract_vectors(std::span<const double> a, std::span<const double> b,
                                     std::span<const double> c);

namespace detail {

// Doubles written between two polls of the embeddings: 8 MB, a few milliseconds
// of fresh pages.
inline constexpr std::size_t kEmbedPollDoubles = std::size_t{1} << 20;

// out = A x (out has rows entries), several rows side by side, each row summed in
// its own single accumulator in increasing column order: the bits of mat_vec,
// without allocating. `level` picks the vector width (tests compare every level).
void mat_vec_rows(const double* a, std::size_t rows, std::size_t cols, const double* x,
                  double* out, SimdLevel level = simd_level());

// out = A^T x (out has cols entries) as row updates in increasing row order: the
// bits of mat_t_vec, without allocating.
void mat_t_vec_rows(const double* a, std::size_t rows, std::size_t cols, const double* x,
                    double* out, SimdLevel level = simd_level());

// sums[i + j] = (sigma * u[i]) * v[j] + sums[i + j] for every i < rows, j < cols,
// in increasing i for each element: the sums of diagonal_average.
void diagonal_sums(const double* u, std::size_t rows, const double* v, std::size_t cols,
                   double sigma, double* sums, SimdLevel level = simd_level());

// diagonal_average written literally, with a second vector counting the terms of
// each index: the reference that diagonal_average must match bit for bit.
std::vector<double> diagonal_average_reference(std::span<const double> u,
                                               std::span<const double> v, double sigma,
                                               std::size_t n);

}  // namespace detail

}  // namespace quorix::core
