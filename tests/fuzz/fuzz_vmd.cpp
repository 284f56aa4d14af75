// Fuzzes the variational mode decomposition with a plain DFT standing in for
// NumPy's transforms: the whole kernel against its pieces with the step-by-step
// reference iteration (same bits), the iteration alone against that reference
// on arbitrary spectra, and the documented shapes and bounds. Mode counts and
// iteration limits span the 32-bit range where they are clamped; accepted
// values are folded so that an input runs in milliseconds.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "fuzz_input.hpp"
#include "quorix_native/vmd/spectrum.hpp"
#include "quorix_native/vmd/vmd.hpp"

using quorix::fuzz::bounded;
using quorix::fuzz::Input;
using quorix::fuzz::require;
using quorix::fuzz::same_value;
using quorix::vmd::Complex;
using quorix::vmd::ComplexVector;

namespace {

// Direct DFT, unnormalised forward and 1/L inverse: NumPy's conventions.
ComplexVector dft(const ComplexVector& z, bool inverse) {
    const std::size_t n = z.size();
    ComplexVector out(n);
    const double sign = inverse ? 1.0 : -1.0;
    for (std::size_t k = 0; k < n; ++k) {
        Complex sum(0.0, 0.0);
        for (std::size_t j = 0; j < n; ++j) {
            const double angle = sign * 6.283185307179586 * static_cast<double>((j * k) % n) /
                                 static_cast<double>(n);
            sum += z[j] * Complex(std::cos(angle), std::sin(angle));
        }
        out[k] = inverse ? sum / static_cast<double>(n) : sum;
    }
    return out;
}

ComplexVector forward(const std::vector<double>& x) {
    ComplexVector z(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) z[i] = Complex(x[i], 0.0);
    return dft(z, false);
}

ComplexVector inverse(const ComplexVector& z) { return dft(z, true); }

double tolerance(Input& in) {
    switch (in.byte() % 6) {
        case 0:
            return 0.0;
        case 1:
            return 2.0;
        case 2:
            return 1e-7;
        default:
            return in.real();
    }
}

int mode_count(Input& in) { return bounded(in.int32(), 1, 6); }
// max(2, max_iter) - 1 iterations at most: keep accepted limits small.
int iteration_limit(Input& in) { return bounded(in.int32(), 2, 40); }

void require_same(const ComplexVector& a, const ComplexVector& b) {
    require(a.size() == b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        require(same_value(a[i].real(), b[i].real()) && same_value(a[i].imag(), b[i].imag()));
}

void require_same(const std::vector<double>& a, const std::vector<double>& b) {
    require(a.size() == b.size());
    for (std::size_t i = 0; i < a.size(); ++i) require(same_value(a[i], b[i]));
}

void fuzz_decompose(Input& in) {
    const std::vector<double> y = in.series(64);
    quorix::vmd::VmdOptions options;
    options.alpha = in.real();
    options.tau = in.real();
    options.modes = mode_count(in);
    options.dc = in.int32();
    const std::uint8_t init = in.byte();
    options.init = init % 4 == 3 ? in.int32() : init % 4;
    options.tol = tolerance(in);
    options.max_iter = iteration_limit(in);
    options.seed = static_cast<std::uint32_t>(in.int32());

    // The interrupt check throws at its stop-th poll (0: never).
    const int stop = in.byte() % 8;
    int calls = 0;
    quorix::vmd::VmdResult result;
    try {
        result = quorix::vmd::vmd_decompose(y, options, forward, inverse,
                                            quorix::fuzz::stop_at(stop, calls));
    } catch (const std::invalid_argument& error) {
        require(y.size() < 4 && std::strcmp(error.what(), "VMD requires series length >= 4.") == 0);
        return;
    } catch (const quorix::fuzz::Stop&) {
        require(stop != 0 && calls == stop);
        return;
    }
    require(y.size() >= 4);
    const std::size_t n = y.size() - y.size() % 2;
    const std::size_t modes = static_cast<std::size_t>(options.modes < 1 ? 1 : options.modes);
    const std::int64_t cap = (options.max_iter < 2 ? 2 : options.max_iter) - 1;
    require(result.length == n && result.mode_count == modes);
    require(result.modes.size() == modes * n && result.omega.size() == modes);
    require(result.iterations >= 0 && result.iterations <= cap);
    if (!(options.tol + 0x1p-52 > options.tol)) require(result.iterations == 0);
    if (result.iterations > 0) {
        for (double w : result.omega) require(w >= 0.0 && w < 0.5);
        if (options.dc != 0) require(result.omega[0] == 0.0);
    }

    // The same decomposition from its pieces and the reference iteration.
    const std::vector<double> extended = quorix::vmd::mirror_extend(y);
    require(extended.size() == 2 * n);
    ComplexVector spectrum = quorix::vmd::fft_shift(forward(extended));
    for (std::size_t i = 0; i < n; ++i) spectrum[i] = Complex(0.0, 0.0);
    const quorix::vmd::ModeSpectra reference = quorix::vmd::detail::iterate_modes_reference(
        spectrum,
        quorix::vmd::initial_centre_frequencies(modes, n, options.init, options.dc != 0,
                                                options.seed),
        options.alpha, options.tau, options.dc != 0, options.tol, cap);
    require(reference.iterations == result.iterations);
    require_same(reference.omega, result.omega);
    require_same(quorix::vmd::reconstruct_modes(reference.spectra, modes, n, inverse),
                 result.modes);
}

// The iteration on any spectrum, any start and any parameters.
void fuzz_iteration(Input& in) {
    const std::size_t t = 2 * (in.byte() % 33);
    ComplexVector spectrum(t);
    for (Complex& value : spectrum) value = Complex(in.real(), in.real());
    const auto modes = static_cast<std::size_t>(std::max(0, mode_count(in)));
    std::vector<double> omega(modes);
    for (double& w : omega) w = in.real();
    const double alpha = in.real();
    const double tau = in.real();
    const bool dc = (in.byte() & 1u) != 0;
    const double tol = tolerance(in);
    // The kernel's cap, max(2, max_iter) - 1: at least one iteration.
    const std::int64_t cap = std::int64_t{std::max(2, iteration_limit(in))} - 1;

    const quorix::vmd::ModeSpectra reference =
        quorix::vmd::detail::iterate_modes_reference(spectrum, omega, alpha, tau, dc, tol, cap);
    // Every vector width this machine runs.
    for (const quorix::core::SimdLevel level : quorix::core::available_simd_levels()) {
        const quorix::vmd::ModeSpectra fast =
            quorix::vmd::iterate_modes(spectrum, omega, alpha, tau, dc, tol, cap, {}, level);
        require(fast.iterations == reference.iterations && fast.iterations <= cap);
        require(fast.spectra.size() == modes * t);
        require_same(fast.spectra, reference.spectra);
        require_same(fast.omega, reference.omega);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    if (in.byte() % 2 == 0)
        fuzz_decompose(in);
    else
        fuzz_iteration(in);
    return 0;
}
