// The screened periodogram peak against the direct scan of the centred and scaled
// series, bit for bit; the level and the scale of a series leave its peak alone;
// the FFT it screens with against a long-double DFT within its stated error bound.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../fuzz/peak_reference.hpp"
#include "quorix_native/core/fft.hpp"
#include "quorix_native/core/spectral.hpp"

using quorix::core::dominant_frequency;
using quorix::core::dominant_frequency_direct;
using quorix::core::SpectralPeak;
using quorix::fuzz::expected_peak;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTwoPi = 6.283185307179586;

using Series = std::vector<double>;

Series make(std::size_t n, const std::function<double(double)>& f) {
    Series x(n);
    for (std::size_t j = 0; j < n; ++j) x[j] = f(static_cast<double>(j));
    return x;
}

Series noise(std::size_t n, std::uint64_t seed, double scale = 1.0) {
    std::mt19937_64 engine(seed);
    std::normal_distribution<double> normal(0.0, scale);
    Series x(n);
    for (double& v : x) v = normal(engine);
    return x;
}

Series tone(std::size_t n, double cycles, double amplitude = 1.0, double offset = 0.0) {
    const double count = static_cast<double>(n);
    return make(n, [=](double j) {
        return offset + amplitude * std::cos(kTwoPi * cycles * j / count);
    });
}

double alternating(double j) { return std::fmod(j, 2.0) == 0 ? 1.0 : -1.0; }

Series plus(Series a, const Series& b) {
    for (std::size_t j = 0; j < a.size(); ++j) a[j] += b[j];
    return a;
}

// Tones of equal amplitude on the bins first, first + spacing, ...: that many
// bins with equal exact power, the winner decided by rounding.
Series equal_tones(std::size_t n, int count, double first, double spacing) {
    Series x(n, 0.0);
    for (int t = 0; t < count; ++t) x = plus(x, tone(n, first + spacing * t));
    return x;
}

Series scaled(Series a, double factor) {
    for (double& v : a) v *= factor;
    return a;
}

struct Case {
    std::string name;
    Series x;
    double fs = 1.0;
};

std::vector<Case> cases() {
    std::vector<Case> table;
    for (std::size_t n : {4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 100, 127, 128, 129, 255,
                          256, 257, 1000, 1023, 1024, 1025, 2047, 2048, 3001, 4096})
        table.push_back({"noise/" + std::to_string(n), noise(n, n)});
    for (std::size_t n : {64, 1000, 4096}) {
        const std::string tag = "/" + std::to_string(n);
        table.push_back({"tone on bin" + tag, tone(n, 7.0)});
        table.push_back({"tone on bin, noisy" + tag, plus(tone(n, 7.0), noise(n, 1, 0.3))});
        table.push_back({"tone between bins" + tag, tone(n, 7.5)});
        table.push_back({"tone on a large offset" + tag, tone(n, 5.0, 1.0, 1000.0)});
        table.push_back({"two equal tones" + tag, plus(tone(n, 3.0), tone(n, 11.0))});
        table.push_back({"two tones a rounding apart" + tag,
                         plus(tone(n, 3.0), tone(n, 11.0, 1.0 + 0x1p-50))});
        table.push_back({"tiny tone" + tag, tone(n, 7.0, 1e-110)});
        table.push_back({"huge tone" + tag, tone(n, 7.0, 1e145)});
        table.push_back({"ramp" + tag, make(n, [](double j) { return j; })});
        table.push_back({"alternating" + tag, make(n, alternating)});
    }
    // Nyquist tone of odd length, quarter-rate square wave, random walk.
    table.push_back({"alternating/999", make(999, alternating)});
    table.push_back(
        {"square/512", make(512, [](double j) { return std::fmod(j, 4.0) < 2 ? 1.0 : -1.0; })});
    {
        Series walk = noise(2000, 9);
        for (std::size_t j = 1; j < walk.size(); ++j) walk[j] += walk[j - 1];
        table.push_back({"random walk/2000", walk});
    }
    table.push_back({"twenty equal tones/1000", equal_tones(1000, 20, 10.0, 17.0)});
    table.push_back({"twenty equal tones/2048", equal_tones(2048, 20, 3.0, 41.0)});
    // Nearly flat spectra: every bin within the bound, the answer decided by
    // rounding. (Exactly flat ones follow the tie rule instead: see below.)
    for (std::size_t n : {9, 100, 1000}) {
        const std::string tag = "/" + std::to_string(n);
        Series two(n, 0.0);
        two[0] = 1.0;
        two[n / 2] = 1.0;
        table.push_back({"two impulses" + tag, two});
        Series almost(n, 3.25);
        almost[1] = std::nextafter(3.25, 4.0);
        almost[n - 1] = std::nextafter(3.25, 0.0);
        table.push_back({"constant with two rounding steps" + tag, almost});
    }
    // A large offset with a small variation: the bound per bin leaves few
    // candidates where a bound uniform in k kept every bin.
    {
        Series quantised = noise(20000, 12, 0.001);
        for (double& v : quantised) v = std::round((1000.0 + v) * 1000.0) / 1000.0;
        table.push_back({"readings around 1000 in steps of 0.001/20000", quantised});
    }
    // Magnitudes at and beyond the screen's limits.
    table.push_back({"subnormal noise/200", scaled(noise(200, 3), 1e-310)});
    table.push_back({"smallest subnormal/64", Series(64, 5e-324)});
    table.push_back({"tone with subnormal entries/256",
                     make(256, [](double j) {
                         return std::fmod(j, 3.0) == 0 ? 4e-320 : std::sin(j);
                     })});
    table.push_back({"tone near the underflow limit/256", tone(256, 9.0, 1e-118)});
    table.push_back({"near overflow/64", scaled(noise(64, 4), 1e306)});
    table.push_back({"largest values/16", Series(16, std::numeric_limits<double>::max())});
    table.push_back({"just above the overflow guard/128", tone(128, 5.0, 0x1p495)});
    table.push_back({"just below the overflow guard/128", tone(128, 5.0, 0x1p490)});
    // Non-finite values: first, inside and last sample, several, both signs, with
    // finite samples near the limit where their sums could overflow.
    for (double bad : {kNaN, kInf, -kInf}) {
        for (std::size_t at : {0, 17, 32}) {
            Series x = noise(33, 5);
            x[at] = bad;
            table.push_back({"non-finite " + std::to_string(bad) + " at " + std::to_string(at), x});
        }
    }
    {
        Series x = noise(64, 6);
        x[3] = kInf;
        x[4] = kInf;
        table.push_back({"two neighbouring infinities", x});
        x[40] = kInf;
        table.push_back({"three infinities", x});
        x[40] = -kInf;
        table.push_back({"infinities of both signs", x});
        Series run(256, 1.0);
        for (std::size_t j = 1; j < 200; ++j) run[j] = j % 7 == 0 ? -kInf : kInf;
        table.push_back({"mostly infinite", run});
        Series huge = scaled(noise(64, 7), 1e306);
        huge[9] = kInf;
        table.push_back({"infinity among huge values", huge});
        Series nan_and_inf = noise(64, 8);
        nan_and_inf[5] = kInf;
        nan_and_inf[50] = kNaN;
        table.push_back({"infinity and NaN", nan_and_inf});
    }
    {
        Series x = tone(40, 4.0);
        x[0] = kInf;
        x[1] = -kInf;
        table.push_back({"both infinities", x});
    }
    // Sampling rates, including the ones that stop the scan and a NaN.
    const Series base = plus(tone(300, 12.0), noise(300, 6, 0.5));
    for (double fs : {0.5, 24.0, 1e-300, 1e300, kInf, kNaN, 0.0, -0.0, -1.0, -kInf})
        table.push_back({"fs " + std::to_string(fs), base, fs});
    return table;
}

bool same_bits(const SpectralPeak& a, const SpectralPeak& b) {
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    return bits(a.frequency) == bits(b.frequency) && bits(a.power) == bits(b.power);
}

}  // namespace

TEST(DominantFrequencyScreened, EqualsTheCentredDirectScanBitForBit) {
    for (const Case& c : cases()) {
        const SpectralPeak reference = expected_peak(c.x, c.fs);
        const SpectralPeak screened = dominant_frequency(c.x, c.fs);
        EXPECT_TRUE(same_bits(reference, screened))
            << c.name << ": reference (" << reference.frequency << ", " << reference.power
            << "), screened (" << screened.frequency << ", " << screened.power << ")";
    }
}

TEST(DominantFrequencyScreened, RawScanKnownAnswers) {
    // The raw scan on series whose peak is known: a cosine on bin 4 of 32, an
    // impulse (power exactly 1 in every bin, bin 1 wins), zeros.
    Series cosine = tone(32, 4.0);
    EXPECT_EQ(dominant_frequency_direct(cosine, 1.0).frequency, 0.125);
    Series impulse(9, 0.0);
    impulse[0] = 1.0;
    EXPECT_TRUE(same_bits(dominant_frequency_direct(impulse, 1.0), SpectralPeak{1.0 / 9.0, 1.0}));
    EXPECT_TRUE(same_bits(dominant_frequency_direct(Series(8, 0.0), 2.0), SpectralPeak{0.25, 0.0}));
    EXPECT_TRUE(same_bits(dominant_frequency_direct(Series{1, 2, 3}, 1.0), SpectralPeak{0.0, 0.0}));
}

TEST(DominantFrequencyScreened, LevelDoesNotDecideThePeak) {
    // A tone of period 12 on levels the raw scan's rounding lets leak into every
    // bin: the bin of the tone at every level.
    const std::size_t n = 65536;
    const double bin = std::round(static_cast<double>(n) / 12.0);
    for (double level : {0.0, 1e6, 1e9, 1e12, 1e13, 1e15, -1e15}) {
        const Series x = make(n, [=](double j) { return level + std::sin(kTwoPi * j / 12.0); });
        const SpectralPeak peak = dominant_frequency(x, 1.0);
        EXPECT_EQ(peak.frequency, bin / static_cast<double>(n)) << level;
    }
}

TEST(DominantFrequencyScreened, ExactScalingKeepsTheBinAndRoundingScalesKeepAClearPeak) {
    // Integers below 2^20 times 2^660 or 2^-1040 are exact, so their centred and
    // scaled copies are those of the integers: the same bin, the power scaled.
    std::mt19937_64 engine(31);
    std::uniform_int_distribution<int> integer(-(1 << 20) + 1, (1 << 20) - 1);
    for (std::size_t n : {64, 1000, 4097}) {
        Series x(n);
        for (double& v : x) v = integer(engine);
        const SpectralPeak plain = dominant_frequency(x, 1.0);
        EXPECT_EQ(dominant_frequency(scaled(x, 0x1p660), 1.0).frequency, plain.frequency) << n;
        const SpectralPeak tiny = dominant_frequency(scaled(x, 0x1p-1040), 1.0);
        EXPECT_EQ(tiny.frequency, plain.frequency) << n;
        EXPECT_EQ(tiny.power, std::ldexp(plain.power, -2080)) << n;
    }
    // A tone in noise keeps its bin at scales where products overflow or lose
    // their bits to underflow.
    const Series clear = plus(tone(16384, 700.0), noise(16384, 32, 0.5));
    for (double factor : {1.0, 1e200, 1e300, 1e-300, 1e-310})
        EXPECT_EQ(dominant_frequency(scaled(clear, factor), 1.0).frequency, 700.0 / 16384.0)
            << factor;
}

TEST(DominantFrequencyScreened, OrdinarySeriesKeepTheirBins) {
    // Where the raw scan's rounding is far below the gap between the first two
    // bins, centring and scaling leave the peak where it was.
    for (const Series& x :
         {noise(1000, 1), noise(4096, 2), tone(1000, 7.0), plus(tone(4096, 7.0), noise(4096, 1, 0.3)),
          tone(1000, 7.5), make(1000, [](double j) { return j; }), tone(4096, 5.0, 1.0, 1000.0),
          make(999, alternating)})
        EXPECT_EQ(dominant_frequency(x, 1.0).frequency, dominant_frequency_direct(x, 1.0).frequency);
}

TEST(DominantFrequencyScreened, ExactlyFlatSpectraTakeTheFirstBin) {
    // All samples equal except at most one: every bin has the same exact power,
    // so bin 1 wins the tie, with its power as the scan computes it (the direct
    // scan picks a bin by rounding instead).
    std::vector<Case> flat;
    for (std::size_t n : {4, 9, 100, 1000, 4097}) {
        const std::string tag = "/" + std::to_string(n);
        for (std::size_t at : {std::size_t{0}, n / 3, n - 1}) {
            Series impulse(n, 0.0);
            impulse[at] = -2.5;
            flat.push_back({"impulse at " + std::to_string(at) + tag, impulse});
            Series spike(n, 0.1);
            spike[at] = 7.0;
            flat.push_back({"constant plus spike at " + std::to_string(at) + tag, spike, 24.0});
        }
        flat.push_back({"constant" + tag, Series(n, 3.25)});
        flat.push_back({"zeros" + tag, Series(n, 0.0)});
        Series signed_zeros(n, -0.0);
        signed_zeros[1] = 0.0;
        flat.push_back({"zeros of both signs" + tag, signed_zeros});
        flat.push_back({"huge constant" + tag, Series(n, 1e300)});
        flat.push_back({"subnormal constant" + tag, Series(n, 5e-324)});
    }
    for (const Case& c : flat) {
        const SpectralPeak peak = dominant_frequency(c.x, c.fs);
        const auto centred = quorix::fuzz::centred_scaled(c.x);
        const double count = static_cast<double>(c.x.size());
        const double power = quorix::core::detail::bin_power(centred.c.data(), centred.c.size(), 1);
        const SpectralPeak expected{c.fs / count, std::ldexp(power, 2 * centred.exponent)};
        EXPECT_TRUE(same_bits(peak, expected)) << c.name;
        EXPECT_TRUE(quorix::core::detail::flat_spectrum(c.x)) << c.name;
        EXPECT_TRUE(quorix::core::detail::flat_spectrum(centred.c)) << c.name;
    }
    // Two samples off the common value are not flat.
    for (const Series& x : {Series{1, 2, 3, 1, 1}, Series{2, 1, 1, 1, 2}, Series{1, 1, 2, 2},
                            Series{0, 1, 0, 0, 0, 0, 1}})
        EXPECT_FALSE(quorix::core::detail::flat_spectrum(x));
}

TEST(DominantFrequencyScreened, InterruptStopsEveryScan) {
    // A check that throws at its k-th call: each path polls, and the exception
    // reaches the caller unchanged.
    struct Stop {};
    Series spike(20000, 1.0);
    spike[5] = kInf;
    spike[6] = -kInf;
    const std::vector<Series> inputs = {noise(20000, 1), tone(20000, 30.0, 1.0, 1000.0), spike};
    for (const Series& x : inputs) {
        for (int k : {1, 2, 5}) {
            int calls = 0;
            const quorix::core::InterruptCheck stop_at_k = [&] {
                if (++calls == k) throw Stop{};
            };
            EXPECT_THROW(dominant_frequency_direct(x, 1.0, stop_at_k), Stop);
        }
    }
    // The screen polls once its FFT is done.
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_THROW(dominant_frequency(inputs[i], 1.0, [] { throw Stop{}; }), Stop);
    // A spectrum that is flat in exact arithmetic without being a constant plus
    // one sample (a Legendre sequence of prime length 3 mod 4: every bin has power
    // exactly p) keeps every bin a candidate, at any level: the scan of the
    // candidates polls, and an interrupted call stops at the poll asked for.
    const std::size_t p = 4099;
    Series legendre(p, -1.0);
    legendre[0] = 0.0;
    for (std::size_t j = 1; j < p; ++j) legendre[(j * j) % p] = 1.0;
    const Series lifted = plus(legendre, Series(p, 1e9));
    ASSERT_EQ(quorix::core::detail::peak_candidates(quorix::fuzz::centred_scaled(lifted).c)->size(),
              p / 2);
    for (int k : {1, 3, 20}) {
        int calls = 0;
        EXPECT_THROW(dominant_frequency(lifted, 1.0,
                                        [&] {
                                            if (++calls == k) throw Stop{};
                                        }),
                     Stop);
        EXPECT_EQ(calls, k);
    }
    int polls = 0;
    EXPECT_TRUE(same_bits(dominant_frequency(lifted, 1.0, [&] { ++polls; }),
                          expected_peak(lifted, 1.0)));
    EXPECT_GT(polls, 20);
    // The kernels' component frequency passes the check on.
    EXPECT_THROW(quorix::core::component_frequency(lifted, 1.0, [] { throw Stop{}; }), Stop);
    // A check that never throws changes nothing.
    int calls = 0;
    const quorix::core::InterruptCheck count_calls = [&] { ++calls; };
    const Series short_noise = noise(2000, 3);
    EXPECT_TRUE(same_bits(dominant_frequency_direct(short_noise, 1.0, count_calls),
                          dominant_frequency_direct(short_noise, 1.0)));
    EXPECT_GT(calls, 0);
}

TEST(DominantFrequencyScreened, ExactTiesResolveToTheLowestBin) {
    // Every bin of an impulse at 0 has power 1: bin 1 wins, with the power of
    // the centred impulse, 1 up to rounding.
    Series x(1000, 0.0);
    x[0] = 1.0;
    const SpectralPeak peak = dominant_frequency(x, 1.0);
    EXPECT_EQ(peak.frequency, 1.0 / 1000.0);
    EXPECT_NEAR(peak.power, 1.0, 1e-12);
    const SpectralPeak zeros = dominant_frequency(Series(1000, 0.0), 2.0);
    EXPECT_EQ(zeros.frequency, 2.0 / 1000.0);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(zeros.power), 0u);
}

TEST(DominantFrequencyScreened, ScreenKeepsFewBinsOfAClearPeakAndAllOfAFlatSpectrum) {
    using quorix::core::detail::peak_candidates;
    for (const Series& x :
         {plus(tone(4096, 100.0), noise(4096, 2, 0.3)), tone(4096, 5.0, 1.0, 1000.0),
          plus(tone(3001, 250.5), noise(3001, 3)), noise(65536, 8)}) {
        const auto kept = peak_candidates(x);
        ASSERT_TRUE(kept.has_value());
        EXPECT_GE(kept->size(), 1u);
        EXPECT_LE(kept->size(), 3u);
    }
    // Readings around 1000 that vary in steps of 0.001: the offset's share of the
    // scan's rounding has a closed form per bin, so few bins remain.
    Series quantised = noise(65536, 21, 0.001);
    for (double& v : quantised) v = std::round((1000.0 + v) * 1000.0) / 1000.0;
    const auto few = peak_candidates(quantised);
    ASSERT_TRUE(few.has_value());
    EXPECT_LE(few->size(), 40u);
    const auto twenty = peak_candidates(equal_tones(1000, 20, 10.0, 17.0));
    ASSERT_TRUE(twenty.has_value());
    EXPECT_GE(twenty->size(), 20u);
    EXPECT_LT(twenty->size(), 40u);
    Series impulse(500, 0.0);
    impulse[0] = 1.0;
    const auto all = peak_candidates(impulse);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), 250u);
    EXPECT_EQ(all->front(), 1u);
    EXPECT_EQ(all->back(), 250u);
    // Outside the screen's range only the direct scan answers.
    for (const Series& x : {Series{1, 2, kNaN, 4}, Series{1, kInf, 3, 4}, Series(8, 1e300),
                            Series(8, 1e-200)})
        EXPECT_FALSE(peak_candidates(x).has_value());
    EXPECT_EQ(peak_candidates(Series(8, 0.0)), (std::vector<std::size_t>{1}));
}

TEST(DftReal, WithinItsBoundOfALongDoubleDft) {
    for (std::size_t n : {1, 2, 3, 4, 5, 8, 12, 100, 127, 128, 1000, 1024}) {
        for (const Series& x : {noise(n, 11 + n), Series(n, 1.0), tone(n, 2.0, 1.0, 50.0)}) {
            const auto computed = quorix::core::dft_real(x, n);
            ASSERT_EQ(computed.size(), n);
            long double l1 = 0.0L;
            for (double v : x) l1 += std::fabs(static_cast<long double>(v));
            const double bound = quorix::core::dft_real_error_bound(n, static_cast<double>(l1));
            for (std::size_t k = 0; k < n; ++k) {
                long double re = 0.0L;
                long double im = 0.0L;
                for (std::size_t j = 0; j < n; ++j) {
                    // The reduced angle keeps the reference accurate to ~1e-18.
                    const long double angle = 6.283185307179586476925286766559L *
                                              static_cast<long double>((j * k) % n) /
                                              static_cast<long double>(n);
                    re += std::cos(angle) * x[j];
                    im -= std::sin(angle) * x[j];
                }
                const long double error = std::hypot(computed[k].re - re, computed[k].im - im);
                EXPECT_LE(error, bound) << "n = " << n << ", k = " << k;
            }
            // And the bound is not vacuous: far below the scale of the values.
            EXPECT_LT(bound, 1e-9 * static_cast<double>(l1));
        }
    }
}
