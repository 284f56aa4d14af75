// Fuzzes the SSA and MSSA kernels against the decomposition written out with the
// literal helpers (the reference power iteration, the counting diagonal average,
// the direct periodogram scan with its tie rule for flat spectra): same bits. The
// exact solver gets a stand-in for NumPy's SVD that hands back factors with any
// singular values, negligible and non-finite ones included; an interrupt check may
// throw at any of its polls. Windows, ranks and seeds span the 32-bit range;
// accepted sizes are folded so that an input runs in milliseconds.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "peak_reference.hpp"
#include "quorix_native/core/solvers.hpp"
#include "quorix_native/core/spectral.hpp"
#include "quorix_native/core/vectors.hpp"
#include "quorix_native/ssa/ssa.hpp"

using quorix::fuzz::bounded;
using quorix::fuzz::Input;
using quorix::fuzz::require;
using quorix::fuzz::runs;
using quorix::fuzz::same_value;
using quorix::fuzz::Stop;
using quorix::fuzz::stop_at;
namespace core = quorix::core;

namespace {

// The arguments of one run, drawn before the kernel is called so that the kernel and the literal
// recomputation share the same grouping and solver. The grouping's callbacks hold copies of the
// two optionals, so changing these fields after read_case has no effect on either side.
struct Case {
    int window = 0;
    int rank = 0;
    std::optional<double> primary_period, trend_freq_threshold;
    quorix::ssa::Grouping grouping;
    quorix::ssa::Solver solver;
    std::vector<double> svd_values;  // singular values of the stand-in SVD
    int stop = 0;                    // the interrupt check throws at this poll (0: never)
};

// Draws a Case in a fixed byte order; moving a draw changes what existing inputs mean. Exhausted
// input still gives a complete case, since byte() then returns 0 and int32() the largest integer.
Case read_case(Input& in, int max_window) {
    Case c;
    c.window = in.int32();
    // Windows below 2 stay as drawn to reach the kernel's refusal. Larger ones are folded: with
    // max_window 63, 2147483647 becomes 2 + 2147483647 % 62 = 3.
    if (c.window >= 2) c.window = bounded(c.window, 2, max_window);
    c.rank = in.int32();
    const std::uint8_t flags = in.byte();
    if (flags & 1u) {
        // Up to two indices for each group, unfiltered: they may be negative, beyond the last
        // component, repeated, or named in both groups.
        for (std::size_t i = in.byte() % 3; i > 0; --i) c.grouping.trend_components.push_back(in.int32());
        for (std::size_t i = in.byte() % 3; i > 0; --i) c.grouping.season_components.push_back(in.int32());
    }
    if (flags & 2u) c.primary_period = (flags & 16u) ? in.real() : 2.0 + in.byte() % 30;
    if (flags & 4u) c.trend_freq_threshold = in.real();
    c.grouping.fs = (flags & 8u) ? in.real() : 1.0;
    c.grouping.season_freq_tol_ratio = (flags & 32u) ? in.real() : 0.25;
    // Captured by value because the callbacks outlive this function's local c.
    c.grouping.primary_period = [p = c.primary_period] { return p; };
    c.grouping.trend_freq_threshold = [t = c.trend_freq_threshold] { return t; };
    const std::uint8_t mode = in.byte();
    // "Fast" is a deliberately unknown mode that must be refused. Of the remainders modulo 8, 7
    // gives "Fast", 3 gives "exact" and the other six give "fast".
    c.solver.speed_mode = mode % 8 == 7 ? "Fast" : mode % 4 == 3 ? "exact" : "fast";
    // Every value >= 2 is that many steps: keep them few.
    c.solver.power_iterations = bounded(in.int32(), 2, 14);
    c.solver.seed = static_cast<std::uint32_t>(in.int32());
    for (std::size_t i = in.byte() % 6; i > 0; --i) c.svd_values.push_back(in.real());
    // Mostly never; otherwise at one of the first polls, where every loop has one.
    const std::uint8_t stop = in.byte();
    // Bytes from 192 up select polls 1 to 48: 192 gives 1, 239 gives 48, and 240 starts again at
    // 1.
    c.stop = stop < 192 ? 0 : 1 + stop % 48;
    // Local copies let the closure own its data instead of referring to c, which is returned.
    const std::vector<double> values = c.svd_values;
    const int steps = c.solver.power_iterations;
    const std::uint32_t seed = c.solver.seed;
    // The stand-in: the reference power iteration's vectors (unit length, any
    // signs) with the fuzzer's singular values, at most `count` of them.
    c.solver.svd = [values, steps, seed](const std::vector<double>& x, std::size_t rows,
                                         std::size_t cols, std::size_t count) {
        const auto triplets =
            core::detail::power_iteration_triplets_reference(x, rows, cols, count, steps, seed);
        core::SvdFactors factors;
        // May be fewer than count, even zero, so callers have to take the number of factors from s
        // and not from the rank they asked for.
        const std::size_t m = std::min(values.size(), count);
        // Each factor appends rows values to u and cols values to vt, so factor f starts at f *
        // rows and f * cols. Where the power iteration found fewer triplets than there are
        // singular values, signed unit basis vectors fill the gap.
        for (std::size_t f = 0; f < m; ++f) {
            factors.s.push_back(values[f]);
            for (std::size_t r = 0; r < rows; ++r)
                factors.u.push_back(f < triplets.size() ? -triplets[f].u[r] : r == f ? 1.0 : 0.0);
            for (std::size_t k = 0; k < cols; ++k)
                factors.vt.push_back(f < triplets.size() ? triplets[f].v[k] : k == f ? -1.0 : 0.0);
        }
        return factors;
    };
    return c;
}

// The triplets as the literal helpers give them.
std::vector<core::Triplet> literal_triplets(const std::vector<double>& x, std::size_t rows,
                                            std::size_t cols, std::size_t count, const Case& c) {
    // Everything but "fast" takes the SVD path below. An unknown mode does not get here, because
    // the callers return once the kernel has refused it.
    if (c.solver.speed_mode == "fast")
        return core::detail::power_iteration_triplets_reference(
            x, rows, cols, count, c.solver.power_iterations, c.solver.seed);
    const core::SvdFactors factors = c.solver.svd(x, rows, cols, count);
    std::vector<core::Triplet> triplets;
    for (std::size_t i = 0; i < factors.s.size(); ++i) {
        const double s = factors.s[i];
        // Skips instead of stopping, since the fuzzer's values are in no order. From {3.0, NaN,
        // 5e-324, 1.0} the first and last survive, and i still points 1.0 at the vectors of slot
        // 3. The finiteness test is needed because NaN <= 1e-12 is false.
        if (!std::isfinite(s) || s <= 1e-12) continue;
        core::Triplet t{s, {factors.u.begin() + static_cast<std::ptrdiff_t>(i * rows),
                            factors.u.begin() + static_cast<std::ptrdiff_t>((i + 1) * rows)},
                        {factors.vt.begin() + static_cast<std::ptrdiff_t>(i * cols),
                         factors.vt.begin() + static_cast<std::ptrdiff_t>((i + 1) * cols)}};
        core::orient_pair(t.u, t.v);
        triplets.push_back(std::move(t));
    }
    return triplets;
}

// Compares bit for bit, except that any two NaNs match, so even a zero with the wrong sign is a
// finding.
void require_same(const std::vector<double>& a, const std::vector<double>& b) {
    require(a.size() == b.size());
    for (std::size_t i = 0; i < a.size(); ++i) require(same_value(a[i], b[i]));
}

// The rank is raised to 1 before the cast; a negative one would otherwise wrap to a huge size and
// select the full rank. For a 10 by 20 matrix, rank -5 gives 1 and rank 50 gives 10.
std::size_t effective_rank(std::size_t a, std::size_t b, int rank) {
    return std::min({a, b, static_cast<std::size_t>(std::max(rank, 1))});
}

// Runs the kernel first and ends there if it refuses the arguments or is interrupted. Otherwise it
// rebuilds every output from the literal helpers and compares.
void fuzz_ssa(Input& in) {
    const std::vector<double> y = in.series(64);
    const Case c = read_case(in, 63);
    const std::size_t n = y.size();
    // The order of these tests is part of the check: a series of 3 samples with window 0 breaks
    // two rules, and the length message must win.
    const char* expected = nullptr;
    if (n < 4)
        expected = "SSA requires series length >= 4.";
    else if (c.window < 2 || static_cast<std::size_t>(c.window) >= n)
        expected = "SSA window must satisfy 2 <= window < len(y).";
    else if (c.solver.speed_mode != "fast" && c.solver.speed_mode != "exact")
        expected = "SSA native speed_mode must be 'exact' or 'fast'.";
    quorix::ssa::SsaResult result;
    int calls = 0;
    // runs() catches only std::invalid_argument, so a Stop from the interrupt check passes through
    // it to the handler below.
    try {
        if (!runs(expected, [&] {
                result = quorix::ssa::ssa_decompose(y, c.window, c.rank, c.grouping, c.solver,
                                                    stop_at(c.stop, calls));
            }))
            return;
    } catch (const Stop&) {
        // Equality also shows that the kernel did not poll again after the throw, as the counter
        // would then have passed c.stop.
        require(c.stop != 0 && calls == c.stop);
        return;
    }

    const auto rows = static_cast<std::size_t>(c.window);
    // The number of windows that fit: n = 10 and window 4 give a 4 by 7 matrix. The checks above
    // ensure window < n, so there are at least two columns.
    const std::size_t cols = n - rows + 1;
    const auto triplets = literal_triplets(core::trajectory_matrix(y, rows), rows, cols,
                                           effective_rank(rows, cols, c.rank), c);
    std::vector<double> components, singular_values;
    // Components are laid end to end, n samples each, so component f occupies [f * n, (f + 1) *
    // n); the slices and sums below rely on this.
    for (const core::Triplet& t : triplets) {
        const auto part = core::detail::diagonal_average_reference(t.u, t.v, t.sigma, n);
        components.insert(components.end(), part.begin(), part.end());
        singular_values.push_back(t.sigma);
    }
    // Can be below the effective rank, or 0 when the SVD path drops every value; the grouping and
    // sums must cope with that as well.
    const std::size_t found = triplets.size();
    const auto groups = core::group_components(
        found, c.grouping.trend_components, c.grouping.season_components,
        c.grouping.primary_period, c.grouping.trend_freq_threshold,
        c.grouping.season_freq_tol_ratio, [&](std::size_t f) {
            const std::vector<double> component(components.begin() + static_cast<std::ptrdiff_t>(f * n),
                                                components.begin() + static_cast<std::ptrdiff_t>((f + 1) * n));
            return quorix::fuzz::expected_peak(component, c.grouping.fs).frequency;
        });
    require_same(result.singular_values, singular_values);
    require(result.trend_components == groups.trend && result.season_components == groups.season);
    // Summed from the rebuilt components, not from the kernel's output, so an error in the kernel
    // cannot cancel itself out.
    require_same(result.trend, core::sum_components(components, groups.trend, found, n));
    require_same(result.season, core::sum_components(components, groups.season, found, n));
    for (std::size_t i = 0; i < n; ++i)
        require(same_value(result.residual[i], (y[i] - result.trend[i]) - result.season[i]));
}

// The multichannel counterpart of fuzz_ssa. Samples are interleaved, with channel ch at time s
// stored at s * channels + ch; zero channels or zero length gives an empty y that must be refused.
void fuzz_mssa(Input& in) {
    const std::size_t channels = in.byte() % 5;
    const std::size_t n = in.byte() % 41;
    const std::vector<double> y = in.reals(n * channels);
    const Case c = read_case(in, 40);
    // Length is tested before channels: n = 2 with one channel expects the length message.
    const char* expected = nullptr;
    if (n < 4)
        expected = "MSSA requires length >= 4.";
    else if (channels < 2)
        expected = "MSSA requires at least two channels.";
    else if (c.window < 2 || static_cast<std::size_t>(c.window) >= n)
        expected = "MSSA window must satisfy 2 <= window < len(y).";
    else if (c.solver.speed_mode != "fast" && c.solver.speed_mode != "exact")
        expected = "MSSA native speed_mode must be 'exact' or 'fast'.";
    quorix::ssa::MssaResult result;
    int calls = 0;
    try {
        if (!runs(expected, [&] {
                result = quorix::ssa::mssa_decompose(y, n, channels, c.window, c.rank,
                                                     c.grouping, c.solver, stop_at(c.stop, calls));
            }))
            return;
    } catch (const Stop&) {
        require(c.stop != 0 && calls == c.stop);
        return;
    }

    const auto window = static_cast<std::size_t>(c.window);
    // Channels are stacked by rows: 3 channels, n = 12 and window 5 give 15 rows, 8 columns and
    // blocks of 36 values.
    const std::size_t rows = channels * window, cols = n - window + 1, block = n * channels;
    const std::size_t rank = effective_rank(cols, rows, c.rank);
    // The reported rank is the clamped request, not the number of triplets kept, which may be
    // smaller.
    require(result.rank == rank);
    const auto triplets = literal_triplets(core::stacked_trajectory_matrix(y, n, channels, window),
                                           rows, cols, rank, c);
    const std::size_t found = triplets.size();
    std::vector<double> modes(found * block), frequencies, singular_values;
    for (std::size_t f = 0; f < found; ++f) {
        const core::Triplet& t = triplets[f];
        // Each channel owns a stretch of window entries in u, while v and sigma are shared. Its
        // averaged series is written back interleaved: with 3 channels and n = 12, mode 1, time 2,
        // channel 1 lands at 36 + 6 + 1 = 43.
        for (std::size_t ch = 0; ch < channels; ++ch) {
            const auto part = core::detail::diagonal_average_reference(
                std::span<const double>(t.u).subspan(ch * window, window), t.v, t.sigma, n);
            for (std::size_t s = 0; s < n; ++s) modes[f * block + s * channels + ch] = part[s];
        }
        std::vector<double> average(n);
        for (std::size_t s = 0; s < n; ++s) {
            double sum = 0.0;
            // Added in channel order, because floating-point addition depends on order and the
            // resulting frequencies are compared bit for bit.
            for (std::size_t ch = 0; ch < channels; ++ch) sum = sum + modes[f * block + s * channels + ch];
            average[s] = sum / static_cast<double>(channels);
        }
        // Computed for every mode up front, since the kernel's whole frequency list is checked,
        // not just the values the grouping asks for.
        frequencies.push_back(quorix::fuzz::expected_peak(average, c.grouping.fs).frequency);
        singular_values.push_back(t.sigma);
    }
    const auto groups = core::group_components(
        found, c.grouping.trend_components, c.grouping.season_components,
        c.grouping.primary_period, c.grouping.trend_freq_threshold,
        c.grouping.season_freq_tol_ratio, [&](std::size_t f) { return frequencies[f]; });
    require_same(result.modes, modes);
    require_same(result.singular_values, singular_values);
    require_same(result.dominant_frequencies, frequencies);
    require(result.trend_components == groups.trend && result.season_components == groups.season);
    // The length is block here, not n, because a mode holds all channels.
    require_same(result.trend, core::sum_components(modes, groups.trend, found, block));
    require_same(result.season, core::sum_components(modes, groups.season, found, block));
    for (std::size_t i = 0; i < block; ++i)
        require(same_value(result.residual[i], (y[i] - result.trend[i]) - result.season[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    // The parity of the first byte picks the kernel; the reader is passed by reference, so the
    // chosen function continues at the second byte.
    if (in.byte() % 2 == 0)
        fuzz_ssa(in);
    else
        fuzz_mssa(in);
    return 0;
}
