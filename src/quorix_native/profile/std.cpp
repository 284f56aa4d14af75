#include "quorix_native/profile/std.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "quorix_native/core/buffers.hpp"
#include "quorix_native/core/spectral.hpp"

namespace quorix::profile {

StdVariant parse_std_variant(std::string text) {
    // ASCII only: a locale-aware upper-casing could turn other letters into "S".
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (text == "STD") return StdVariant::std;
    if (text == "STDR") return StdVariant::stdr;
    throw std::invalid_argument("STD native kernel variant must be 'STD' or 'STDR'.");
}

const char* std_method_tag(StdVariant variant) {
    return variant == StdVariant::stdr ? "STDR_NATIVE" : "STD_NATIVE";
}

int resolve_std_period(const std::vector<double>& y, std::optional<int> period,
                       int max_period_search, const core::InterruptCheck& interrupt) {
    if (period) return *period;
    const std::size_t n = y.size();
    if (n < 4) return n > 1 ? static_cast<int>(n) : 1;

    // Clamps in 64 bits: n / 4 and the rounded 1/f can exceed the int range for
    // very long series, the clamped result cannot (it is at most
    // max(2, max_period_search)).
    const std::int64_t search = max_period_search;
    const double f = core::dominant_frequency(y, 1.0, interrupt).frequency;
    if (f <= 1e-12) {
        const std::int64_t quarter = static_cast<std::int64_t>(n / 4);
        const std::int64_t q = std::max<std::int64_t>(2, quarter);
        return static_cast<int>(std::max<std::int64_t>(2, std::min(q, search)));
    }
    // f is a bin frequency k/n with 1 <= k <= n/2, so 1/f lies in [2, n].
    const std::int64_t rounded = std::llround(1.0 / f);
    const std::int64_t length = static_cast<std::int64_t>(n);
    return static_cast<int>(std::max<std::int64_t>(2, std::min({rounded, search, length})));
}

StdCycles std_cycles(int raw_period, std::size_t n) {
    StdCycles cycles;
    if (n == 0) return cycles;
    // min(p, n) in 64 bits: n may exceed the int range; the result cannot.
    const std::int64_t fitted =
        std::max<std::int64_t>(1, std::min<std::int64_t>(raw_period, static_cast<std::int64_t>(n)));
    const auto P = static_cast<std::size_t>(fitted);
    cycles.period = static_cast<int>(fitted);
    cycles.n_cycles = n / P + (n % P != 0 ? 1 : 0);
    cycles.incomplete_cycle = n % P != 0;
    return cycles;
}

namespace {

// Samples between interrupt polls: a millisecond or so of work.
constexpr std::size_t kPollSamples = std::size_t{1} << 20;

}  // namespace

std::vector<double> std_decompose_into(const double* const y, std::size_t n, std::size_t period,
                                       StdVariant variant, double eps, const StdOutputs& out,
                                       const core::InterruptCheck& interrupt) {
    const std::size_t P = period;
    double* const trend = out.trend;
    double* const season = out.season;
    double* const dispersion = out.dispersion;
    // The deviations of a cycle are kept in its slice of the shape output and
    // divided in place; that output then holds every cycle's shape, in cycle
    // order, which is all the STDR average needs.
    double* const shape = out.seasonal_shape;

    // Cycle starts and ends are std::size_t: s < n and P <= n, so s + P cannot wrap.
    std::size_t next_poll = kPollSamples;
    for (std::size_t s = 0; s < n; s += P) {
        if (s >= next_poll) {
            core::poll(interrupt);
            next_poll = s + kPollSamples;
        }
        const std::size_t e = std::min(n - s, P) + s;
        const double length = static_cast<double>(e - s);
        double total = 0.0;
        for (std::size_t i = s; i < e; ++i) total = total + y[i];
        const double mean = total / length;
        double squares = 0.0;
        for (std::size_t i = s; i < e; ++i) {
            const double d = y[i] - mean;
            shape[i] = d;
            squares = squares + d * d;
        }
        double w = std::sqrt(squares);
        if (w > eps) {
            for (std::size_t i = s; i < e; ++i) shape[i] = shape[i] / w;
        } else {  // flat, or NaN dispersion or eps
            w = 0.0;
            for (std::size_t i = s; i < e; ++i) shape[i] = 0.0;
        }
        for (std::size_t i = s; i < e; ++i) {
            trend[i] = mean;
            dispersion[i] = w;
            season[i] = w * shape[i];
        }
    }

    std::vector<double> average;
    if (variant == StdVariant::stdr) {
        core::poll(interrupt);
        std::vector<double> sum = core::make_buffer<double>(P);
        std::vector<double> count = core::make_buffer<double>(P);
        // Each phase accumulates its cycles' shapes in cycle order.
        for (std::size_t s = 0; s < n; s += P) {
            const std::size_t length = std::min(n - s, P);
            for (std::size_t k = 0; k < length; ++k) {
                sum[k] += shape[s + k];
                count[k] += 1.0;
            }
        }
        // The first cycle has the full length P, so every count is positive.
        average = core::make_buffer<double>(P);
        for (std::size_t k = 0; k < P; ++k)
            if (count[k] > 0.0) average[k] = sum[k] / count[k];
        for (std::size_t s = 0; s < n; s += P) {
            const std::size_t length = std::min(n - s, P);
            for (std::size_t k = 0; k < length; ++k) {
                shape[s + k] = average[k];
                season[s + k] = dispersion[s + k] * average[k];
            }
        }
    }

    double* const residual = out.residual;
    for (std::size_t start = 0; start < n; start += kPollSamples) {
        core::poll(interrupt);
        const std::size_t end = std::min(n - start, kPollSamples) + start;
        for (std::size_t i = start; i < end; ++i) residual[i] = (y[i] - trend[i]) - season[i];
    }
    return average;
}

StdResult std_decompose(const std::vector<double>& y, std::optional<int> period,
                        StdVariant variant, int max_period_search, double eps) {
    StdResult result;
    const std::size_t n = y.size();
    result.cycles = std_cycles(resolve_std_period(y, period, max_period_search), n);
    if (n == 0) return result;
    result.trend = core::make_buffer<double>(n);
    result.season = core::make_buffer<double>(n);
    result.residual = core::make_buffer<double>(n);
    result.dispersion = core::make_buffer<double>(n);
    result.seasonal_shape = core::make_buffer<double>(n);
    std::vector<double> average = std_decompose_into(
        y.data(), n, static_cast<std::size_t>(result.cycles.period), variant, eps,
        {result.trend.data(), result.season.data(), result.residual.data(),
         result.dispersion.data(), result.seasonal_shape.data()});
    if (variant == StdVariant::stdr) result.average_shape = std::move(average);
    return result;
}

}  // namespace quorix::profile
