#pragma once
// Leading singular triplets of a matrix, largest singular value first: a seeded
// power iteration with deflation computed here, and the exact path over a
// singular value decomposition supplied by the caller (NumPy's, from the binding
// layer).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "quorix_native/core/interrupt.hpp"

namespace quorix::core {

// One singular triplet: sigma, the left vector u (rows entries) and the right
// vector v (cols entries), oriented so that the first largest-magnitude entry of
// u is not negative.
struct Triplet {
    double sigma = 0.0;
    std::vector<double> u;
    std::vector<double> v;
};

// Up to `count` triplets of the rows x cols row-major matrix x by power iteration.
// One normal stream seeded with `seed` supplies every start vector (a value cached
// at the end of one start vector begins the next). Each triplet takes
// P = max(power_iterations, 2) steps u = W v, v = W^T u (each normalised), then
// sigma = u . (W v); the list ends at the first sigma that is not finite or has
// |sigma| <= 1e-10. W is deflated by (sigma * u[i]) * v[j] after each triplet.
// The matrix is taken by value and used as the working copy. `interrupt` is
// polled before every matrix pass. Throws std::bad_alloc when memory runs out,
// and whatever `interrupt` throws.
std::vector<Triplet> power_iteration_triplets(std::vector<double> x, std::size_t rows,
                                              std::size_t cols, std::size_t count,
                                              int power_iterations, std::uint32_t seed,
                                              const InterruptCheck& interrupt = {});

// The leading factors of a reduced singular value decomposition: the first m
// singular values (m at most the count asked for), the matching m columns of U
// (column f at u[f * rows ...]) and m rows of Vt (row f at vt[f * cols ...]).
struct SvdFactors {
    std::vector<double> s;
    std::vector<double> u;
    std::vector<double> vt;
};

// Computes the factors of the rows x cols row-major matrix x, at most `count` of
// them. The matrix is handed over, so that the function can pass its storage on
// without a copy and release it as soon as it is done with it. May throw
// anything; numpy_svd_triplets lets it pass.
using SvdFunction = std::function<SvdFactors(std::vector<double> x, std::size_t rows,
                                             std::size_t cols, std::size_t count)>;

// The exact solver: the triplets of svd(x) in its order, skipping each singular
// value that is not finite or is <= 1e-12, each pair oriented.
std::vector<Triplet> numpy_svd_triplets(std::vector<double> x, std::size_t rows,
                                        std::size_t cols, std::size_t count,
                                        const SvdFunction& svd);

namespace detail {

// The power iteration written literally with the allocating helpers: the
// reference that power_iteration_triplets must match bit for bit.
std::vector<Triplet> power_iteration_triplets_reference(std::vector<double> x, std::size_t rows,
                                                        std::size_t cols, std::size_t count,
                                                        int power_iterations, std::uint32_t seed);

// out = A x (out has rows entries), several rows side by side, each row summed in
// its own single accumulator in increasing column order. Equal bit for bit to
// mat_vec; allocates nothing.
void mat_vec_into(const double* a, std::size_t rows, std::size_t cols, const double* x,
                  double* out);

// out = A^T x (out has cols entries) as a sequence of row updates in increasing
// row order; equal bit for bit to mat_t_vec; allocates nothing.
void mat_t_vec_into(const double* a, std::size_t rows, std::size_t cols, const double* x,
                    double* out);

}  // namespace detail

}  // namespace quorix::core
