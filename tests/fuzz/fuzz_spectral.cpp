// Fuzzes the screened periodogram peak against the direct scan: any data, any
// scale (through the overflow and underflow ranges), any sampling rate.
#include <cmath>
#include <limits>

#include "fuzz_input.hpp"
#include "quorix_native/core/spectral.hpp"

using quorix::fuzz::require;
using quorix::fuzz::same_bits;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorix::fuzz::Input input(data, size);
    // A power of two from 2^-1100 to 2^1195, mostly near 1: exact scaling where
    // the values allow.
    const std::uint8_t scale = input.byte();
    const int exponent = scale < 128 ? 0 : (static_cast<int>(scale) - 128) * 18 - 1100;
    const double fs_choices[] = {1.0, 0.25, 24.0, 1e-300, 1e300,
                                 std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(), -0.0};
    const double fs = fs_choices[input.byte() % 8u];
    std::vector<double> y = input.series(300);
    for (double& v : y) v = std::ldexp(v, exponent);

    const auto screened = quorix::core::dominant_frequency(y, fs);
    const auto direct = quorix::core::dominant_frequency_direct(y, fs);
    require(same_bits(screened.frequency, direct.frequency));
    require(same_bits(screened.power, direct.power));
    return 0;
}
