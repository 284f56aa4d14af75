/*
 * Splits a series, or several channels embedded together, into trend, season and residual. Both
 * entry points take the same path: validate, build a trajectory matrix, extract leading triplets
 * with the chosen solver, turn each triplet back into a series by diagonal averaging, let the
 * grouping assign component indices, and sum the chosen components. The input is kept intact to
 * the end because the residual is taken from it. The single-series path measures a component's
 * frequency only on request, whereas the multichannel path measures them beforehand and stores
 * them in its result.
 */
#include "quorix_native/ssa/ssa.hpp"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <utility>

#include "quorix_native/core/buffers.hpp"
#include "quorix_native/core/vectors.hpp"

namespace quorix::ssa {

namespace detail {
namespace {

// The triplets of the rows x cols matrix x by the solver that speed_mode names
// (compared exactly, case included); mode_error is the message for any other text.
std::vector<core::Triplet> leading_triplets(std::vector<double> x, std::size_t rows,
                                            std::size_t cols, std::size_t count,
                                            const Solver& solver, const char* mode_error,
                                            const core::InterruptCheck& interrupt) {
    // The iteration count and seed matter only on this path, and the svd callable only on the
    // exact one. The matrix is moved into the solver, so it must not be read afterwards.
    if (solver.speed_mode == "fast")
        return core::power_iteration_triplets(std::move(x), rows, cols, count,
                                              solver.power_iterations, solver.seed, interrupt);
    if (solver.speed_mode == "exact")
        return core::numpy_svd_triplets(std::move(x), rows, cols, count, solver.svd);
    throw std::invalid_argument(mode_error);
}

// min(limit_a, limit_b, max(rank, 1)).
std::size_t effective_rank(std::size_t limit_a, std::size_t limit_b, int rank) {
    // The clamp to 1 comes before the cast: a negative rank converted directly to size_t would
    // become huge and select the full limit. With limits 4 and 7, rank -3 gives 1, rank 3 gives 3
    // and rank 20 gives 4.
    return std::min({limit_a, limit_b, static_cast<std::size_t>(std::max(rank, 1))});
}

}  // namespace
}  // namespace detail

SsaResult ssa_decompose(std::vector<double> y, int window, int rank, const Grouping& grouping,
                        const Solver& solver, const core::InterruptCheck& interrupt) {
    const std::size_t n = y.size();
    if (n < 4) throw std::invalid_argument("SSA requires series length >= 4.");
    // The lower bound is tested first, so the cast sees only positive values. The upper bound
    // guarantees at least two columns below and keeps the unsigned subtraction from wrapping.
    if (window < 2 || static_cast<std::size_t>(window) >= n)
        throw std::invalid_argument("SSA window must satisfy 2 <= window < len(y).");
    const auto rows = static_cast<std::size_t>(window);
    // For n = 10 and window = 4 the matrix is 4 x 7, so at most 4 triplets are requested.
    const std::size_t cols = n - rows + 1;
    const std::size_t count = detail::effective_rank(rows, cols, rank);

    std::vector<double> x = core::trajectory_matrix(y, rows, interrupt);
    const std::vector<core::Triplet> triplets =
        detail::leading_triplets(std::move(x), rows, cols, count, solver,
                                 "SSA native speed_mode must be 'exact' or 'fast'.", interrupt);

    // Component f is block f of n doubles.
    const std::size_t found = triplets.size();
    // Storage follows the number of triplets returned, not the number requested, so every later
    // loop and the grouping use found.
    std::vector<double> components = core::make_buffer<double>(core::checked_product(found, n));
    SsaResult result;
    result.singular_values.reserve(found);
    for (std::size_t f = 0; f < found; ++f) {
        core::poll(interrupt);
        const core::Triplet& triplet = triplets[f];
        // Offset 0 and stride 1 fill the block contiguously; the multichannel path uses the same
        // call to write interleaved samples.
        core::diagonal_average_into(triplet.u, triplet.v, triplet.sigma, n,
                                    std::span<double>(components).subspan(f * n, n), 0, 1);
        result.singular_values.push_back(triplet.sigma);
    }

    // Copies block f into a vector of its own before measuring it. The lambda holds components by
    // reference, so that buffer must stay alive and unchanged until grouping has finished.
    const core::ComponentFrequency frequency = [&](std::size_t f) {
        const auto begin = components.begin() + static_cast<std::ptrdiff_t>(f * n);
        const std::vector<double> component(begin, begin + static_cast<std::ptrdiff_t>(n));
        return core::component_frequency(component, grouping.fs, interrupt);
    };
    core::ComponentGroups groups = core::group_components(
        found, grouping.trend_components, grouping.season_components, grouping.primary_period,
        grouping.trend_freq_threshold, grouping.season_freq_tol_ratio, frequency);

    result.trend = core::sum_components(components, groups.trend, found, n);
    result.season = core::sum_components(components, groups.season, found, n);
    // Subtracting from y rather than adding up the ungrouped components means the residual also
    // holds whatever the limited number of triplets did not capture.
    result.residual = core::subtract_vectors(y, result.trend, result.season);
    // The index lists are moved out only now because the sums above still read them.
    result.trend_components = std::move(groups.trend);
    result.season_components = std::move(groups.season);
    return result;
}

MssaResult mssa_decompose(std::vector<double> y, std::size_t n, std::size_t channels, int window,
                          int rank, const Grouping& grouping, const Solver& solver,
                          const core::InterruptCheck& interrupt) {
    if (n < 4) throw std::invalid_argument("MSSA requires length >= 4.");
    if (channels < 2) throw std::invalid_argument("MSSA requires at least two channels.");
    if (window < 2 || static_cast<std::size_t>(window) >= n)
        throw std::invalid_argument("MSSA window must satisfy 2 <= window < len(y).");
    const auto window_size = static_cast<std::size_t>(window);
    // Each channel contributes window_size rows, so the channels share one set of columns. With 3
    // channels, n = 10 and window = 4, the matrix is 12 x 7 and a component block holds 30
    // doubles.
    const std::size_t rows = core::checked_product(channels, window_size);
    const std::size_t cols = n - window_size + 1;
    const std::size_t block = core::checked_product(n, channels);

    MssaResult result;
    // Records the clamped number of triplets requested; the lengths of modes and singular_values
    // follow the number the solver returned.
    result.rank = detail::effective_rank(cols, rows, rank);
    std::vector<double> x =
        core::stacked_trajectory_matrix(y, n, channels, window_size, interrupt);
    const std::vector<core::Triplet> triplets =
        detail::leading_triplets(std::move(x), rows, cols, result.rank, solver,
                                 "MSSA native speed_mode must be 'exact' or 'fast'.", interrupt);

    // Component f is block f of n * channels doubles; channel c of it is the
    // diagonal average of the slice of u that belongs to channel c.
    const std::size_t found = triplets.size();
    result.modes = core::make_buffer<double>(core::checked_product(found, block));
    result.singular_values.reserve(found);
    for (std::size_t f = 0; f < found; ++f) {
        core::poll(interrupt);
        const core::Triplet& triplet = triplets[f];
        const std::span<double> target = std::span<double>(result.modes).subspan(f * block, block);
        for (std::size_t c = 0; c < channels; ++c) {
            // With window_size = 4, channel 2 owns entries 8 to 11 of u. The vector v is shared by
            // all channels, since they have the same columns.
            const std::span<const double> u_c =
                std::span<const double>(triplet.u).subspan(c * window_size, window_size);
            // Offset c and stride channels place sample t at t * channels + c, the time-major
            // layout that the averaging loop below and the residual subtraction rely on.
            core::diagonal_average_into(u_c, triplet.v, triplet.sigma, n, target, c, channels);
        }
        result.singular_values.push_back(triplet.sigma);
    }

    // The frequency of every component, measured on its channel average.
    result.dominant_frequencies.reserve(found);
    // One buffer serves all components; each pass overwrites all n entries before the frequency is
    // measured.
    std::vector<double> average = core::make_buffer<double>(n);
    const double channel_count = static_cast<double>(channels);
    for (std::size_t f = 0; f < found; ++f) {
        core::poll(interrupt);
        const double* mode = result.modes.data() + f * block;
        for (std::size_t t = 0; t < n; ++t) {
            double sum = 0.0;
            // Channels are averaged with their signs, so opposite movements cancel: values 1.0 and
            // 3.0 average to 2.0, but 1.0 and -1.0 to 0.0.
            for (std::size_t c = 0; c < channels; ++c) sum = sum + mode[t * channels + c];
            average[t] = sum / channel_count;
        }
        result.dominant_frequencies.push_back(
            core::component_frequency(average, grouping.fs, interrupt));
    }

    // Grouping only looks up stored values here, so asking for a frequency repeatedly costs no
    // further periodogram.
    const core::ComponentFrequency frequency = [&](std::size_t f) {
        return result.dominant_frequencies[f];
    };
    core::ComponentGroups groups = core::group_components(
        found, grouping.trend_components, grouping.season_components, grouping.primary_period,
        grouping.trend_freq_threshold, grouping.season_freq_tol_ratio, frequency);

    // The component length is block rather than n, so each sum covers all channels at once and
    // matches the layout of y.
    result.trend = core::sum_components(result.modes, groups.trend, found, block);
    result.season = core::sum_components(result.modes, groups.season, found, block);
    result.residual = core::subtract_vectors(y, result.trend, result.season);
    result.trend_components = std::move(groups.trend);
    result.season_components = std::move(groups.season);
    return result;
}

}  // namespace quorix::ssa
