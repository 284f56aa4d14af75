#include "quorix_native/core/random.hpp"

#include <algorithm>
#include <cmath>

namespace quorix::core {

double uniform53(Engine& engine) {
    const std::uint32_t low = static_cast<std::uint32_t>(engine());
    const std::uint32_t high = static_cast<std::uint32_t>(engine());
    // Both terms are integers below 2^53, so the sum and the scaling are exact.
    return (static_cast<double>(high) * 2097152.0 + static_cast<double>(low >> 11)) * 0x1p-53;
}

double next_normal(NormalStream& stream) {
    // Adding 0.0 turns a negative zero into a positive zero.
    if (stream.has_cached) {
        stream.has_cached = false;
        return stream.cached + 0.0;
    }
    double v1 = 0.0;
    double v2 = 0.0;
    double s = 0.0;
    do {
        const double u1 = uniform53(stream.engine);
        const double u2 = uniform53(stream.engine);
        v1 = 2.0 * u1 - 1.0;
        v2 = 2.0 * u2 - 1.0;
        s = v2 * v2 + v1 * v1;
    } while (!(s < 1.0 && v1 != 0.0 && v2 != 0.0));

    double log_s = 0.0;
    if (s > 1e-4) {
        log_s = std::log(s);
    } else {
        // Tiny s loses relative accuracy in the squares: scale both coordinates by
        // a power of two (exact) and add the exponent back as e * ln 4.
        const int e = std::ilogb(std::max(std::fabs(v2), std::fabs(v1)));
        v1 = std::scalbn(v1, -e);
        v2 = std::scalbn(v2, -e);
        s = v2 * v2 + v1 * v1;
        log_s = std::log(s) + static_cast<double>(e) * 1.3862943611198906;
    }
    const double f = std::sqrt((log_s * (-2.0)) / s);
    stream.cached = f * v2;
    stream.has_cached = true;
    return f * v1 + 0.0;
}

}  // namespace quorix::core
