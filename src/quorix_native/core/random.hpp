#pragma once
// Seeded random streams: the standard MT19937 engine, 53-bit uniforms and a
// polar-method normal stream. Deterministic for a given seed on every platform.

#include <cstdint>
#include <random>

namespace quorix::core {

// std::mt19937 is exactly the standard 32-bit Mersenne Twister with the standard
// seeding; only the engine is taken from the standard library, never its
// distributions (those are implementation-defined).
using Engine = std::mt19937;

// One double in [0, 1 - 2^-53] from two engine outputs x1, x2 (in that order):
// (x2 * 2^21 + floor(x1 / 2^11)) * 2^-53. The second output is the high part.
double uniform53(Engine& engine);

// Standard-normal values by the polar method, two per accepted pair; the second
// of a pair is cached and returned by the next call.
struct NormalStream {
    explicit NormalStream(std::uint32_t seed) : engine(seed) {}
    Engine engine;
    bool has_cached = false;
    double cached = 0.0;
};

double next_normal(NormalStream& stream);

}  // namespace quorix::core
