/*
 * Checks the seeded engine against fixed outputs, the uniform draw against its bit formula, and
 * two equally seeded normal streams against each other.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "quorix_native/core/random.hpp"

using quorix::core::Engine;

TEST(CoreRandom, EngineIsStandardMt19937) {
    Engine engine(5489u);
    EXPECT_EQ(engine(), 3499211612u);
    Engine other(5489u);
    // Skipping 9999 outputs leads to the 10000th, the check value the C++ standard gives for this
    // seed.
    other.discard(9999);
    EXPECT_EQ(other(), 4123659995u);
}

TEST(CoreRandom, Uniform53TakesHighBitsFromSecondOutput) {
    Engine reference(5489u);
    const std::uint32_t x1 = static_cast<std::uint32_t>(reference());
    const std::uint32_t x2 = static_cast<std::uint32_t>(reference());
    Engine engine(5489u);
    const double u = quorix::core::uniform53(engine);
    // x2 fills the upper 32 bits and x1 the lower 21, so the 53-bit integer converts to double
    // without rounding.
    EXPECT_EQ(u, std::ldexp(static_cast<double>((std::uint64_t{x2} << 21) | (x1 >> 11)), -53));
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
}

TEST(CoreRandom, NormalStreamReturnsCachedPartner) {
    quorix::core::NormalStream stream(42u);
    quorix::core::NormalStream again(42u);
    double sum_squares = 0.0;
    for (int i = 0; i < 2000; ++i) {
        const double value = quorix::core::next_normal(stream);
        EXPECT_EQ(value, quorix::core::next_normal(again));
        EXPECT_TRUE(std::isfinite(value));
        sum_squares += value * value;
    }
    EXPECT_NEAR(sum_squares / 2000.0, 1.0, 0.1);
    // The engine advanced by an even number of outputs per accepted pair.
    EXPECT_FALSE(stream.has_cached);
}
