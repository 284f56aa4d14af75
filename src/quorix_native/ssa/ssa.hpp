#pragma once
// Singular spectrum analysis of one series (ssa_decompose) and of several
// channels embedded together (mssa_decompose): trajectory embedding, leading
// singular triplets, reconstruction by diagonal averaging, and grouping of the
// components into trend and season.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quorix_native/core/interrupt.hpp"
#include "quorix_native/core/solvers.hpp"
#include "quorix_native/core/spectral.hpp"

namespace quorix::ssa {

// How the components are sorted into trend and season (see core::group_components).
struct Grouping {
    std::vector<std::int32_t> trend_components;
    std::vector<std::int32_t> season_components;
    double fs = 1.0;
    core::LazyNumber primary_period;
    double season_freq_tol_ratio = 0.25;
    core::LazyNumber trend_freq_threshold;
};

// Which solver finds the triplets: speed_mode "fast" is the seeded power
// iteration, "exact" the singular value decomposition `svd`.
struct Solver {
    std::string speed_mode;
    int power_iterations = 12;
    std::uint32_t seed = 42;
    core::SvdFunction svd;
};

struct SsaResult {
    std::vector<double> trend;
    std::vector<double> season;
    std::vector<double> residual;
    std::vector<double> singular_values;  // one per extracted component
    std::vector<std::int32_t> trend_components;
    std::vector<std::int32_t> season_components;
};

// Decomposes y with window L = `window` and t = min(L, n - L + 1, max(rank, 1))
// triplets. Checks, in order (std::invalid_argument):
//   n < 4                         "SSA requires series length >= 4."
//   window < 2 or window >= n     "SSA window must satisfy 2 <= window < len(y)."
//   speed_mode not "fast"/"exact" "SSA native speed_mode must be 'exact' or 'fast'."
// the last after the embedding. A component's dominant frequency is computed only
// when the grouping asks for it. residual = (y - trend) - season.
// `interrupt` is polled by the power iteration, between components and by the
// periodogram scans.
// Throws std::bad_alloc when memory runs out, and whatever svd, the grouping's
// lazy numbers or `interrupt` throw.
SsaResult ssa_decompose(std::vector<double> y, int window, int rank, const Grouping& grouping,
                        const Solver& solver, const core::InterruptCheck& interrupt = {});

// Everything one SSA decomposition computes on its way to trend and season.
struct SsaAnalysis {
    SsaResult decomposition;
    std::vector<core::Triplet> triplets;  // the accepted triplets, in extraction order
    std::vector<double> components;       // component f is block f of n doubles
    // The frequency of component f where the grouping measured it, NaN where it
    // did not (explicit lists or the positional default measure none).
    std::vector<double> frequencies;
};

// ssa_decompose with its working parts kept: the same checks, the same
// arithmetic and the same bits (ssa_decompose returns its `decomposition`).
SsaAnalysis ssa_analyse(std::vector<double> y, int window, int rank, const Grouping& grouping,
                        const Solver& solver, const core::InterruptCheck& interrupt = {});

struct MssaResult {
    std::vector<double> trend;     // n * channels, time-major
    std::vector<double> season;
    std::vector<double> residual;
    std::vector<double> modes;     // one block of n * channels per component
    std::size_t rank = 0;          // the effective rank t
    std::vector<double> singular_values;
    std::vector<double> dominant_frequencies;
    std::vector<std::int32_t> trend_components;
    std::vector<std::int32_t> season_components;
};

// Decomposes the multichannel series y (n samples of `channels` channels,
// sample t of channel c at t * channels + c) through its stacked trajectory
// matrix, with t = min(K, channels * L, max(rank, 1)) triplets. Checks, in order:
//   n < 4                         "MSSA requires length >= 4."
//   channels < 2                  "MSSA requires at least two channels."
//   window < 2 or window >= n     "MSSA window must satisfy 2 <= window < len(y)."
//   speed_mode not "fast"/"exact" "MSSA native speed_mode must be 'exact' or 'fast'."
// Every component's dominant frequency is that of its channel average. Throws as
// ssa_decompose.
MssaResult mssa_decompose(std::vector<double> y, std::size_t n, std::size_t channels, int window,
                          int rank, const Grouping& grouping, const Solver& solver,
                          const core::InterruptCheck& interrupt = {});

// An MSSA decomposition with its triplets kept (u has channels * L entries, the
// slice of channel c at c * L).
struct MssaAnalysis {
    MssaResult decomposition;
    std::vector<core::Triplet> triplets;
};

// mssa_decompose with its triplets kept: the same checks, arithmetic and bits.
MssaAnalysis mssa_analyse(std::vector<double> y, std::size_t n, std::size_t channels, int window,
                          int rank, const Grouping& grouping, const Solver& solver,
                          const core::InterruptCheck& interrupt = {});

}  // namespace quorix::ssa
