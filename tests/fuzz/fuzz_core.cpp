// Fuzzes the numeric core: the screened periodogram peak against the direct scan
// of the centred and scaled series (same bits, at any scale and sampling rate;
// NaN, infinite, flat, offset and level series; an interrupt check that throws at
// any poll), the component frequency with its level rule, the screen's FFT against
// its own error bound, and the trend/season grouping rules.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "fuzz_input.hpp"
#include "peak_reference.hpp"
#include "quorix_native/core/fft.hpp"
#include "quorix_native/core/spectral.hpp"

using quorix::fuzz::Input;
using quorix::fuzz::require;
using quorix::fuzz::same_bits;
using quorix::fuzz::Stop;
using quorix::fuzz::stop_at;

namespace {

void fuzz_peak(Input& input) {
    // A power of two from 2^-1100 to 2^1195, mostly near 1: exact scaling where
    // the values allow.
    const std::uint8_t scale = input.byte();
    const int exponent = scale < 128 ? 0 : (static_cast<int>(scale) - 128) * 18 - 1100;
    const double fs_choices[] = {1.0, 0.25, 24.0, 1e-300, 1e300,
                                 std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(), -0.0};
    const double fs = fs_choices[input.byte() % 8u];
    const std::uint8_t shape = input.byte();
    std::vector<double> y = input.series(300);
    if (shape % 4 == 1 && !y.empty()) {
        // Flat: one value everywhere, except perhaps at one sample.
        const double common = y[0];
        const std::size_t odd_one = input.byte() % (y.size() + 1);
        for (std::size_t j = 0; j < y.size(); ++j)
            if (j != odd_one) y[j] = common;
    } else if (shape % 4 == 2) {
        // A large offset with a small variation.
        for (double& v : y) v = std::isfinite(v) ? 1000.0 + std::ldexp(v, -20) : v;
    } else if (shape % 4 == 3) {
        // A level with variation around the level rule's bound of 2^-36.
        const int below = 30 + input.byte() % 24;
        for (double& v : y) v = std::isfinite(v) ? 1e6 + std::ldexp(v, 20 - below) : v;
    }
    for (double& v : y) v = std::ldexp(v, exponent);

    const auto direct = quorix::core::dominant_frequency_direct(y, fs);
    int calls = 0;
    const int stop = input.byte() % 8;
    try {
        const auto screened = quorix::core::dominant_frequency(y, fs, stop_at(stop, calls));
        const auto expected = quorix::fuzz::expected_peak(y, fs);
        require(same_bits(screened.frequency, expected.frequency));
        require(same_bits(screened.power, expected.power));
    } catch (const Stop&) {
        require(stop != 0 && calls == stop);
    }
    require(same_bits(quorix::core::component_frequency(y, fs),
                      quorix::fuzz::expected_component_frequency(y, fs)));
    // The direct scan stops at any poll too, and an uninterrupted one agrees.
    calls = 0;
    try {
        const auto again = quorix::core::dominant_frequency_direct(y, fs, stop_at(stop, calls));
        require(same_bits(again.frequency, direct.frequency));
        require(same_bits(again.power, direct.power));
    } catch (const Stop&) {
        require(stop != 0 && calls == stop);
    }
}

// The DFT of the screen stays within its stated bound of the exact transform,
// here a long double direct sum (its own error is far below the bound).
void fuzz_dft_bound(Input& input) {
    const int exponent = static_cast<int>(input.byte() % 64) * 12 - 380;  // -380 ... 376
    const bool real_input = (input.byte() & 1u) != 0;
    std::vector<double> x = input.series(256);
    for (double& v : x) v = std::isfinite(v) && std::fabs(v) < 1e10 ? std::ldexp(v, exponent) : 0.0;
    const std::size_t n = x.size();
    if (n == 0) return;
    std::vector<double> im(n, 0.0);
    if (!real_input)
        for (std::size_t j = 0; j < n; ++j) im[j] = x[(j * 7 + 3) % n];
    double l1 = 0.0;
    for (std::size_t j = 0; j < n; ++j) l1 += std::fabs(x[j]) + std::fabs(im[j]);
    l1 *= 1.0 + 0x1p-40;  // an upper bound of the exact norm
    if (l1 != 0.0 && (l1 < 0x1p-400 || l1 > 0x1p500)) return;
    const std::size_t count = 1 + input.byte() % n;

    std::vector<quorix::core::Complex> got;
    double bound = 0.0;
    if (real_input) {
        got = quorix::core::dft_real(x, count);
        bound = quorix::core::dft_real_error_bound(n, l1);
    } else {
        std::vector<quorix::core::Complex> z(n);
        for (std::size_t j = 0; j < n; ++j) z[j] = {x[j], im[j]};
        got = quorix::core::dft(z, count);
        bound = quorix::core::dft_error_bound(n, l1);
    }
    require(got.size() == count);
    const long double two_pi = 6.283185307179586476925286766559L;
    for (std::size_t k = 0; k < count; ++k) {
        long double re = 0.0L, imag = 0.0L;
        for (std::size_t j = 0; j < n; ++j) {
            const long double angle =
                -two_pi * static_cast<long double>((j * k) % n) / static_cast<long double>(n);
            const long double c = std::cos(angle), s = std::sin(angle);
            re += x[j] * c - im[j] * s;
            imag += x[j] * s + im[j] * c;
        }
        // The reference's own rounding: n terms of relative 2^-60 each, generously.
        const long double slack = static_cast<long double>(l1) * static_cast<long double>(n) * 0x1p-58L;
        require(std::fabs(static_cast<long double>(got[k].re) - re) <= bound + slack);
        require(std::fabs(static_cast<long double>(got[k].im) - imag) <= bound + slack);
    }
}

// The grouping rules: what is asked for, and the shape of the lists.
void fuzz_grouping(Input& input) {
    const std::size_t count = input.byte() % 12;
    std::vector<std::int32_t> trend_given, season_given;
    if (input.byte() % 4 == 0) {
        for (std::size_t i = input.byte() % 4; i > 0; --i) trend_given.push_back(input.int32());
        for (std::size_t i = input.byte() % 4; i > 0; --i) season_given.push_back(input.int32());
    }
    const std::uint8_t given = input.byte();
    const std::optional<double> period =
        given & 1u ? std::optional<double>(input.real()) : std::nullopt;
    const std::optional<double> threshold =
        given & 2u ? std::optional<double>(input.real()) : std::nullopt;
    const double tolerance = input.real();
    std::vector<double> frequencies(count);
    for (double& f : frequencies) f = input.byte() % 2 ? input.real() : (input.byte() % 64) / 128.0;

    int period_calls = 0, threshold_calls = 0;
    std::vector<std::size_t> asked;
    const auto groups = quorix::core::group_components(
        count, trend_given, season_given,
        [&] { ++period_calls; return period; },
        [&] { ++threshold_calls; return threshold; }, tolerance,
        [&](std::size_t i) { asked.push_back(i); return frequencies[i]; });
    require(period_calls <= 1 && threshold_calls <= 1);

    if (!trend_given.empty() || !season_given.empty()) {
        require(groups.trend == trend_given && groups.season == season_given);
        require(period_calls == 0 && threshold_calls == 0 && asked.empty());
        return;
    }
    require(period_calls == 1);
    if (!period) {
        require(threshold_calls == 0 && asked.empty());
        require(groups.trend.size() == std::min<std::size_t>(count, 2));
        require(groups.season.size() == (count >= 4 ? 2 : count == 3 ? 1 : 0));
        return;
    }
    // Every frequency once, in order; lists sorted, in range and disjoint.
    require(asked.size() == count);
    for (std::size_t i = 0; i < asked.size(); ++i) require(asked[i] == i);
    for (const auto* list : {&groups.trend, &groups.season}) {
        require(std::is_sorted(list->begin(), list->end()));
        require(std::adjacent_find(list->begin(), list->end()) == list->end());
        for (std::int32_t i : *list) require(i >= 0 && static_cast<std::size_t>(i) < count);
    }
    for (std::int32_t i : groups.trend)
        require(!std::binary_search(groups.season.begin(), groups.season.end(), i));
    if (count == 0) {
        require(groups.trend.empty() && groups.season.empty());
        return;
    }
    require(!groups.trend.empty());
    // The season is empty only when every component is trend.
    if (groups.season.empty()) require(groups.trend.size() == count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    switch (input.byte() % 3) {
        case 0: fuzz_peak(input); break;
        case 1: fuzz_dft_bound(input); break;
        default: fuzz_grouping(input); break;
    }
    return 0;
}
