/*
 * Checks how the strongest frequency of a series is read from its periodogram, and how components
 * are split into trend and season. Explicit index lists take precedence; without a period the
 * split goes by position, and with one it goes by frequency, with fallbacks for an empty group.
 * Period, threshold and component frequencies are passed as callables, so the stubs can show which
 * inputs a path asks for and in what order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "quorix_native/core/spectral.hpp"

using quorix::core::ComponentGroups;
using quorix::core::dominant_frequency;
using quorix::core::group_components;
using quorix::core::LazyNumber;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Indices = std::vector<std::int32_t>;

LazyNumber given(double value) {
    return [value] { return std::optional<double>(value); };
}
// An empty optional means that no number was given, which grouping treats differently from a
// number that is NaN.
LazyNumber none() {
    return [] { return std::optional<double>(); };
}
// Passing this proves that a path leaves the argument unevaluated, since the exception would fail
// the test.
LazyNumber must_not_convert() {
    return []() -> std::optional<double> { throw std::runtime_error("converted"); };
}

// Groups components with the given frequencies, checking that each frequency is
// asked for once, in increasing order.
ComponentGroups group_by_frequency(const std::vector<double>& frequencies, LazyNumber period,
                                   LazyNumber threshold, double tol_ratio) {
    std::size_t next = 0;
    ComponentGroups groups = group_components(
        frequencies.size(), {}, {}, period, threshold, tol_ratio, [&](std::size_t i) {
            EXPECT_EQ(i, next);
            ++next;
            return frequencies.at(i);
        });
    // The callback check catches repeated or misordered requests; this one catches components that
    // were never asked for.
    EXPECT_EQ(next, frequencies.size());
    return groups;
}

}  // namespace

TEST(DominantFrequency, ShortSeriesOrNonPositiveRateIsZero) {
    // Three samples are still too few. Both fields are zero here, whereas a NaN series reports a
    // power of -1.
    for (const auto& [x, fs] : {std::pair{std::vector<double>{1, 2, 3}, 1.0},
                                std::pair{std::vector<double>{}, 1.0},
                                std::pair{std::vector<double>{1, 2, 3, 4, 5}, 0.0},
                                std::pair{std::vector<double>{1, 2, 3, 4, 5}, -1.0}}) {
        const auto peak = dominant_frequency(x, fs);
        EXPECT_EQ(peak.frequency, 0.0);
        EXPECT_EQ(peak.power, 0.0);
    }
}

TEST(DominantFrequency, FindsTheCosineBin) {
    std::vector<double> x;
    // Period 8 over 32 samples is 4 full cycles, so the peak falls exactly on bin 4: 4 / 32 =
    // 0.125, or 0.5 at a rate of 4.
    for (int j = 0; j < 32; ++j) x.push_back(std::cos(2.0 * M_PI * j / 8.0));
    const auto peak = dominant_frequency(x, 1.0);
    EXPECT_EQ(peak.frequency, 0.125);
    EXPECT_NEAR(peak.power, 256.0, 1e-9);  // (n/2)^2
    EXPECT_EQ(dominant_frequency(x, 4.0).frequency, 0.5);
}

TEST(DominantFrequency, LowestBinWinsTies) {
    // An impulse has power 1 in every bin (its centred copy up to rounding).
    const std::vector<double> x{1, 0, 0, 0, 0, 0, 0, 0, 0};
    // Centring changes only bin 0, so bins 1 to 4 still tie and bin 1 gives 1/9.
    const auto peak = dominant_frequency(x, 1.0);
    EXPECT_EQ(peak.frequency, 1.0 / 9.0);
    EXPECT_NEAR(peak.power, 1.0, 1e-14);
}

TEST(ComponentFrequency, LevelsWithRoundingNoiseTakeTheLowestBin) {
    // 2^20 + (-1)^j d: a spread of d / 2^20 relative to the level; at most 2^-36
    // it is a level (the lowest bin), above it the scan finds the Nyquist bin.
    const auto alternating = [](std::size_t n, double level, double d) {
        std::vector<double> x(n);
        for (std::size_t j = 0; j < n; ++j) x[j] = level + (j % 2 == 0 ? d : -d);
        return x;
    };
    using quorix::core::component_frequency;
    // 2^-16 / 2^20 is exactly 2^-36, so this also shows that the limit itself counts as a level.
    EXPECT_EQ(component_frequency(alternating(64, 0x1p20, 0x1p-16), 2.0), 2.0 / 64.0);
    EXPECT_EQ(component_frequency(alternating(64, -0x1p20, 0x1p-16), 2.0), 2.0 / 64.0);
    // Doubling d passes the limit, and the peak is bin 32 of 64: 32 * 2 / 64 = 1.
    EXPECT_EQ(component_frequency(alternating(64, 0x1p20, 0x1p-15), 2.0), 1.0);
    // The level rule belongs to component_frequency alone; the plain peak search still reports the
    // alternation.
    EXPECT_EQ(dominant_frequency(alternating(64, 0x1p20, 0x1p-16), 2.0).frequency, 1.0);
    // The level of an SVD component: 1e13 with noise of +-0.5 on it.
    std::vector<double> level = alternating(4096, 1e13, 0.5);
    // Overwriting every third sample keeps the noise from being a pure alternation. Its relative
    // size, about 5e-14, is well below 2^-36, about 1.5e-11.
    for (std::size_t j = 0; j < level.size(); j += 3) level[j] = 1e13 - 0.25;
    EXPECT_EQ(component_frequency(level, 1.0), 1.0 / 4096.0);
    EXPECT_EQ(component_frequency(std::vector<double>(16, 0.0), 1.0), 1.0 / 16.0);
    // Otherwise the periodogram peak, with its rules for short series, rates and
    // non-finite samples.
    std::vector<double> cosine;
    for (int j = 0; j < 32; ++j) cosine.push_back(5.0 + std::cos(2.0 * M_PI * j / 8.0));
    EXPECT_EQ(component_frequency(cosine, 1.0), 0.125);
    // A constant this short would pass as a level, so the length rule has to win over the level
    // rule; the next line shows the same for a zero rate.
    EXPECT_EQ(component_frequency({1e9, 1e9, 1e9}, 1.0), 0.0);
    EXPECT_EQ(component_frequency(std::vector<double>(16, 1e9), 0.0), 0.0);
    std::vector<double> with_nan(16, 1e9);
    with_nan[3] = kNaN;
    EXPECT_EQ(component_frequency(with_nan, 1.0), 0.0);
}

TEST(DominantFrequency, NaNSeriesAndNaNRate) {
    std::vector<double> x(33, 1.0);
    x[17] = kNaN;
    const auto peak = dominant_frequency(x, 1.0);
    EXPECT_EQ(peak.frequency, 0.0);
    // Every bin's power is NaN here, and NaN never compares greater, so no bin is chosen.
    EXPECT_EQ(peak.power, -1.0);
    // NaN is not caught as a non-positive rate. The power does not depend on the rate and stays
    // valid, while the frequency becomes NaN.
    const auto nan_rate = dominant_frequency({0, 1, 0, -1, 0, 1}, kNaN);
    EXPECT_TRUE(std::isnan(nan_rate.frequency));
    EXPECT_GT(nan_rate.power, 0.0);
}

TEST(GroupComponents, ExplicitListsAreKeptAndNothingIsConverted) {
    const auto groups = group_components(
        3, {5, 0, 0}, {}, must_not_convert(), must_not_convert(), 0.25,
        [](std::size_t) -> double { throw std::runtime_error("frequency asked"); });
    // The list comes back as given: order, the duplicate 0 and index 5 of only three components
    // are all kept.
    EXPECT_EQ(groups.trend, (Indices{5, 0, 0}));
    EXPECT_EQ(groups.season, Indices{});
    // One non-empty list is enough to skip automatic grouping, so the other stays empty and the
    // frequency callback may be null.
    const auto season_only =
        group_components(3, {}, {-1}, must_not_convert(), must_not_convert(), 0.25, nullptr);
    EXPECT_EQ(season_only.trend, Indices{});
    EXPECT_EQ(season_only.season, Indices{-1});
}

TEST(GroupComponents, PositionalDefaultWithoutPrimaryPeriod) {
    const std::vector<std::pair<std::size_t, ComponentGroups>> cases{
        {0, {{}, {}}},         {1, {{0}, {}}},         {2, {{0, 1}, {}}},
        {3, {{0, 1}, {2}}},    {4, {{0, 1}, {2, 3}}},  {9, {{0, 1}, {2, 3}}}};
    // The first two components are trend and the next two season. With nine, components 4 to 8
    // belong to neither group.
    for (const auto& [count, expected] : cases) {
        const auto groups =
            group_components(count, {}, {}, none(), must_not_convert(), 0.25, nullptr);
        EXPECT_EQ(groups.trend, expected.trend) << count;
        EXPECT_EQ(groups.season, expected.season) << count;
    }
}

TEST(GroupComponents, FrequencyRuleTestsTrendBeforeSeason) {
    // f0 = 1/12: trend bound 1/48, season bound 1/120.
    const auto groups = group_by_frequency({0.3, 0.02, 0.08, 0.3, 1.0 / 48.0, 0.095}, given(12.0),
                                           none(), 0.1);
    // 1/48 lies on the trend bound and is included. 0.08 is about 0.0033 from f0 and is season;
    // 0.095 is about 0.0117 away, beyond 1/120, and joins neither group.
    EXPECT_EQ(groups.trend, (Indices{1, 4}));
    EXPECT_EQ(groups.season, (Indices{2}));
    // A tolerance wide enough to cover the trend frequencies still leaves them trend.
    const auto wide = group_by_frequency({0.0, 0.08}, given(12.0), none(), 10.0);
    EXPECT_EQ(wide.trend, (Indices{0}));
    EXPECT_EQ(wide.season, (Indices{1}));
}

TEST(GroupComponents, GivenThresholdAndSeasonFallback) {
    const auto all_trend = group_by_frequency({0.1, 0.5, 0.2}, given(12.0), given(0.5), 0.25);
    EXPECT_EQ(all_trend.trend, (Indices{0, 1, 2}));
    // The season fallback needs a component outside the trend, so here the season stays empty.
    EXPECT_EQ(all_trend.season, Indices{});
    const auto gap = group_by_frequency({0.1, 0.7, 0.2}, given(12.0), given(0.5), 0.25);
    EXPECT_EQ(gap.trend, (Indices{0, 2}));
    // 0.7 is far from 1/12 and matches no season band; it is season only as the first component
    // that is not trend.
    EXPECT_EQ(gap.season, (Indices{1}));
}

TEST(GroupComponents, TrendFallbackTakesComponentZeroOutOfTheSeason) {
    const auto groups = group_by_frequency({1.0 / 12.0, 0.3, 0.3}, given(12.0), none(), 0.25);
    EXPECT_EQ(groups.trend, (Indices{0}));
    // Component 0 matched the season, but an empty trend claims it. That empties the season, so
    // its fallback must run afterwards; it takes only component 1, not 2.
    EXPECT_EQ(groups.season, (Indices{1}));
    // Both components seasonal: 0 moves to the trend, 1 stays season.
    const auto both = group_by_frequency({1.0 / 12.0, 1.0 / 12.0}, given(12.0), none(), 0.25);
    EXPECT_EQ(both.trend, (Indices{0}));
    EXPECT_EQ(both.season, (Indices{1}));
    // A single seasonal component can only be trend.
    const auto single = group_by_frequency({1.0 / 12.0}, given(12.0), none(), 0.25);
    EXPECT_EQ(single.trend, (Indices{0}));
    EXPECT_EQ(single.season, Indices{});
}

TEST(GroupComponents, NonPositiveOrNaNPeriodTurnsSeasonOff) {
    for (double period : {0.0, -12.0, kNaN}) {
        const auto groups = group_by_frequency({0.3, 0.05, 0.0}, given(period), none(), 0.25);
        // The default trend bound still applies without a usable period, and admits 0.05 but not
        // 0.3. Component 0 then becomes season through the fallback, not through a frequency
        // match.
        EXPECT_EQ(groups.trend, (Indices{1, 2})) << period;
        EXPECT_EQ(groups.season, (Indices{0})) << period;
    }
}

TEST(GroupComponents, NaNBoundsNeverMatch) {
    const auto nan_threshold =
        group_by_frequency({0.0, 1.0 / 12.0, 0.3}, given(12.0), given(kNaN), 0.25);
    // Not even frequency 0 is below a NaN threshold; component 0 is trend by fallback, while the
    // season match at 1/12 still works.
    EXPECT_EQ(nan_threshold.trend, (Indices{0}));
    EXPECT_EQ(nan_threshold.season, (Indices{1}));
    const auto nan_tolerance =
        group_by_frequency({0.3, 1.0 / 12.0, 0.0}, given(12.0), none(), kNaN);
    EXPECT_EQ(nan_tolerance.trend, (Indices{2}));
    // With a NaN tolerance even an exact match at 1/12 fails, so the fallback picks component 0
    // instead of 1.
    EXPECT_EQ(nan_tolerance.season, (Indices{0}));
}

TEST(GroupComponents, BoundsAreFlooredAtOneInHundredMillion) {
    // A zero threshold and a zero tolerance still admit frequencies within 1e-8.
    const auto groups = group_by_frequency({5e-9, 0.1 + 5e-9, 2e-8}, given(10.0), given(0.0), 0.0);
    // 5e-9 is within 1e-8 of zero and 0.1 + 5e-9 within 1e-8 of f0 = 0.1, while 2e-8 is outside
    // both bounds.
    EXPECT_EQ(groups.trend, (Indices{0}));
    EXPECT_EQ(groups.season, (Indices{1}));
}

TEST(GroupComponents, NoComponentsGiveEmptyGroups) {
    // With no components the fallbacks have nothing to pick, and they must not invent index 0.
    const auto groups = group_by_frequency({}, given(12.0), none(), 0.25);
    EXPECT_TRUE(groups.trend.empty());
    EXPECT_TRUE(groups.season.empty());
}
