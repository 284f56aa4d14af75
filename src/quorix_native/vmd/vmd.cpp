#include "quorix_native/vmd/vmd.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "quorix_native/core/buffers.hpp"
#include "quorix_native/core/random.hpp"

namespace quorix::vmd {

namespace {

// 2^-52: the floor of the change measure and the step of the guard that decides
// whether the iteration runs at all.
constexpr double kEpsilon = 0x1p-52;

// grid[i] = i / T - 0.5, in cycles per sample.
std::vector<double> frequency_grid(std::size_t t) {
    std::vector<double> grid = core::make_buffer<double>(t);
    const double td = static_cast<double>(t);
    for (std::size_t i = 0; i < t; ++i) grid[i] = static_cast<double>(i) / td - 0.5;
    return grid;
}

// The power-weighted mean frequency, or 0 when the power sum is negligible or not
// finite (a mode without energy, or one that overflowed or holds NaN).
double centroid(double num, double den) {
    if (den <= 1e-24 || !std::isfinite(den)) return 0.0;
    return num / den;
}

// The serial sums of one iteration: they run through every mode and position in
// order and therefore stay scalar.
struct Sums {
    double change;
    double num;
    double den;
};

// Arguments of one mode's pass. Complex buffers are read as interleaved doubles.
struct ModePass {
    double* __restrict acc;
    const double* __restrict other;  // u_prev[K-1] for mode 0, else u_next[k-1]
    const double* __restrict self;   // u_prev[k]
    double* __restrict out;          // u_next[k]
    const double* __restrict pos;
    const double* __restrict dual_cur;
    double* __restrict dual_next;    // running mode sum until the last mode
    const double* __restrict grid;
    double omega;
    double alpha;
    double tau;
    double length;          // T as a double
    double inverse_length;  // 1 / T, used only when T is a power of two
};

// Two doubles as one value of the compiler's vector extension: every operation
// acts on each lane on its own with the rounding of the scalar operation, so a
// lane computes exactly what the scalar code computes. Lanes only ever hold
// independent values (the two parts of one complex number, or the same quantity
// for two neighbouring positions); the serial sums stay scalar.
using Pair = double __attribute__((vector_size(16)));

Pair load(const double* source) {
    Pair value;
    std::memcpy(&value, source, sizeof value);
    return value;
}

void store(double* target, Pair value) { std::memcpy(target, &value, sizeof value); }

Pair splat(double value) { return Pair{value, value}; }

// Steps 1/3 (accumulator, filter), the share of step 4 (the mode sum, and the
// dual ascent at the last mode), the share of step 6 (change) and, on the
// positive half, the centroid sums, fused into one pass over [begin, end). Every
// operation is the one of the step-by-step reference, in its order; only the
// loops are merged, and the scalar sums still see their terms in mode-major,
// ascending-position order. Positions are taken two at a time, so that the
// change terms of two positions share one packed division.
//
// PowerOfTwo: the change term x / T is computed as x * (1 / T). For T = 2^m,
// 1 / T is exact and both forms are the correctly rounded value of the same real
// number x * 2^-m, so they agree in every bit (subnormal, infinite and NaN x
// included); it is the rewrite the compiler makes for a constant power-of-two
// divisor, and it spares one of the three divisions per position.
template <bool First, bool Last, bool Centroid, bool PowerOfTwo>
void mode_pass(const ModePass& p, std::size_t begin, std::size_t end, Sums& sums) {
    const Pair omega = splat(p.omega);
    const Pair alpha = splat(p.alpha);
    const Pair tau = splat(p.tau);
    const Pair one = splat(1.0);
    const Pair two = splat(2.0);
    const Pair zero = splat(0.0);
    const auto per_length = [&](Pair x) {
        if constexpr (PowerOfTwo) {
            return x * splat(p.inverse_length);
        } else {
            return x / splat(p.length);
        }
    };
    double change = sums.change;
    double num = sums.num;
    double den = sums.den;

    // One complex position i with filter denominator d: returns the squared
    // parts of its change and of its value.
    const auto update = [&](std::size_t i, double d) {
        const std::size_t r = 2 * i;
        const Pair self = load(p.self + r);
        const Pair pos = load(p.pos + r);
        const Pair dual_cur = load(p.dual_cur + r);
        const Pair acc = (load(p.acc + r) + load(p.other + r)) - self;
        store(p.acc + r, acc);
        const Pair u = ((pos - acc) - dual_cur / two) / splat(d);
        store(p.out + r, u);
        // The mode sum starts from zero (0.0 + x is not always x: it turns -0
        // into +0), and dual_next holds it until the last mode.
        const Pair sum = (First ? zero : load(p.dual_next + r)) + u;
        store(p.dual_next + r, Last ? (sum - pos) * tau + dual_cur : sum);
        const Pair delta = u - self;
        return std::pair<Pair, Pair>{delta * delta, u * u};
    };

    std::size_t i = begin;
    for (; i + 1 < end; i += 2) {
        const Pair grid = load(p.grid + i);
        const Pair diff = grid - omega;
        const Pair d = diff * diff * alpha + one;
        const auto [delta_sq0, power_sq0] = update(i, d[0]);
        const auto [delta_sq1, power_sq1] = update(i + 1, d[1]);
        // re^2 + im^2 of both positions, then divided by T.
        const Pair terms =
            per_length(Pair{delta_sq0[0], delta_sq1[0]} + Pair{delta_sq0[1], delta_sq1[1]});
        change = change + terms[0];
        change = change + terms[1];
        if constexpr (Centroid) {
            const Pair power = Pair{power_sq0[0], power_sq1[0]} + Pair{power_sq0[1], power_sq1[1]};
            const Pair weighted = grid * power;
            num = num + weighted[0];
            num = num + weighted[1];
            den = den + power[0];
            den = den + power[1];
        }
    }
    if (i < end) {
        const double diff = p.grid[i] - p.omega;
        const double d = diff * diff * p.alpha + 1.0;
        const auto [delta_sq, power_sq] = update(i, d);
        change = change + per_length(splat(delta_sq[0] + delta_sq[1]))[0];
        if constexpr (Centroid) {
            const double power = power_sq[0] + power_sq[1];
            num = num + p.grid[i] * power;
            den = den + power;
        }
    }
    sums = Sums{change, num, den};
}

// One mode over the whole spectrum: the negative half (unless it is known to
// stay zero) without the centroid sums, then the positive half with them.
using ModeRunner = void (*)(const ModePass&, std::size_t, std::size_t, bool, Sums&);

template <bool First, bool Last, bool PowerOfTwo>
void run_mode(const ModePass& p, std::size_t half, std::size_t t, bool compute_negative_half,
              Sums& sums) {
    if (compute_negative_half) mode_pass<First, Last, false, PowerOfTwo>(p, 0, half, sums);
    mode_pass<First, Last, true, PowerOfTwo>(p, half, t, sums);
}

template <bool PowerOfTwo>
ModeRunner select_runner(bool first, bool last) {
    if (first && last) return &run_mode<true, true, PowerOfTwo>;
    if (first) return &run_mode<true, false, PowerOfTwo>;
    if (last) return &run_mode<false, true, PowerOfTwo>;
    return &run_mode<false, false, PowerOfTwo>;
}

// Whether every iteration leaves the negative half (positions 0 ... T/2 - 1) of
// the accumulator, the mode spectra and the dual variable at exactly +0, so that
// its arithmetic can be skipped without changing a bit. Holds when, there, the
// centred spectrum is +0 and all those vectors start at +0 (they do), and:
// - alpha >= 0 (+inf included) and every centre frequency lies in [0, 1]: then
//   grid[i] < 0 <= omega gives diff != 0 and d = diff^2 * alpha + 1 in [1, +inf],
//   never NaN; the centroids stay in [0, 1], so this holds in every iteration;
// - tau is finite: (+0 - +0) * tau is a zero, and a zero + +0 is +0.
// Induction: acc = (+0 + +0) - +0 = +0; u = ((+0 - +0) - +0 / 2) / d = +0; the
// mode sum 0.0 + +0 + ... = +0; the dual (+0 - +0) * tau + +0 = +0; each change
// term (0 * 0 + 0 * 0) / T = +0 leaves the change measure (never -0) unchanged.
bool negative_half_stays_zero(const ComplexVector& pos_spectrum, const std::vector<double>& omega,
                              double alpha, double tau) {
    if (!(alpha >= 0.0) || !std::isfinite(tau)) return false;
    for (const double w : omega) {
        if (!(w >= 0.0 && w <= 1.0)) return false;
    }
    const std::size_t half = pos_spectrum.size() / 2;
    for (std::size_t i = 0; i < half; ++i) {
        const Complex z = pos_spectrum[i];
        if (z.real() != 0.0 || z.imag() != 0.0 || std::signbit(z.real()) ||
            std::signbit(z.imag())) {
            return false;
        }
    }
    return true;
}

double* as_doubles(Complex* z) { return reinterpret_cast<double*>(z); }
const double* as_doubles(const Complex* z) { return reinterpret_cast<const double*>(z); }

}  // namespace

std::vector<double> initial_centre_frequencies(std::size_t modes, std::size_t n, int init,
                                               bool dc, std::uint32_t seed) {
    std::vector<double> omega = core::make_buffer<double>(modes);
    if (init == 1) {
        const double kd = static_cast<double>(modes);
        for (std::size_t k = 0; k < modes; ++k) omega[k] = (static_cast<double>(k) * 0.5) / kd;
    } else if (init == 2) {
        core::Engine engine(seed);
        const double a = std::log(1.0 / static_cast<double>(n));
        const double w = std::log(0.5);
        for (std::size_t k = 0; k < modes; ++k) {
            const double u = core::uniform53(engine);
            omega[k] = std::exp(u * (w - a) + a);
        }
        std::sort(omega.begin(), omega.end());
    }
    if (dc && modes > 0) omega[0] = 0.0;
    return omega;
}

ModeSpectra iterate_modes(const ComplexVector& pos_spectrum, std::vector<double> omega,
                          double alpha, double tau, bool dc, double tol, std::int64_t cap,
                          ComplexVector workspace) {
    const std::size_t t = pos_spectrum.size();
    const std::size_t half = t / 2;
    const std::size_t modes = omega.size();
    const std::size_t block = core::checked_product(modes, t);
    // One block for the spectra of both iterations: a size the machine cannot
    // hold fails here, in one request, rather than after part of it was touched.
    if (workspace.size() != core::checked_product(block, 2)) {
        workspace = ComplexVector();
        workspace = core::make_buffer<Complex>(core::checked_product(block, 2));
    } else {
        std::fill(workspace.begin(), workspace.end(), Complex(0.0, 0.0));
    }
    const std::vector<double> grid = frequency_grid(t);
    ComplexVector acc = core::make_buffer<Complex>(t);
    ComplexVector dual_cur = core::make_buffer<Complex>(t);
    ComplexVector dual_next = core::make_buffer<Complex>(t);
    std::vector<double> omega_next = core::make_buffer<double>(modes);

    // u_prev starts at zero; u_next, dual_next and omega_next are overwritten
    // before they are read (in full, or outside a negative half that stays +0 from
    // the allocation on), so they are never cleared.
    Complex* u_prev = workspace.data();
    Complex* u_next = workspace.data() + block;
    std::int64_t iterations = 0;
    if (modes > 0 && tol + kEpsilon > tol) {
        const double length = static_cast<double>(t);
        const bool power_of_two = (t & (t - 1)) == 0;
        const bool compute_negative_half =
            !negative_half_stays_zero(pos_spectrum, omega, alpha, tau);
        double change = 0.0;
        do {
            change = kEpsilon;
            for (std::size_t k = 0; k < modes; ++k) {
                const ModePass pass{
                    as_doubles(acc.data()),
                    as_doubles(k == 0 ? u_prev + (modes - 1) * t : u_next + (k - 1) * t),
                    as_doubles(u_prev + k * t),
                    as_doubles(u_next + k * t),
                    as_doubles(pos_spectrum.data()),
                    as_doubles(dual_cur.data()),
                    as_doubles(dual_next.data()),
                    grid.data(),
                    omega[k],
                    alpha,
                    tau,
                    length,
                    1.0 / length};
                const bool first = k == 0;
                const bool last = k + 1 == modes;
                const ModeRunner run = power_of_two ? select_runner<true>(first, last)
                                                    : select_runner<false>(first, last);
                Sums sums{change, 0.0, 0.0};
                run(pass, half, t, compute_negative_half, sums);
                change = sums.change;
                omega_next[k] = (first && dc) ? 0.0 : centroid(sums.num, sums.den);
            }
            ++iterations;
            change = std::fabs(change);
            std::swap(u_prev, u_next);
            std::swap(dual_cur, dual_next);
            std::swap(omega, omega_next);
        } while (change > tol && iterations < cap);
    }

    // Hand back the spectra of the last iteration in the front half of the block.
    if (u_prev != workspace.data()) {
        std::copy(u_prev, u_prev + block, workspace.data());
    }
    workspace.resize(block);
    return ModeSpectra{std::move(workspace), std::move(omega), iterations};
}

namespace detail {

ModeSpectra iterate_modes_reference(const ComplexVector& pos_spectrum, std::vector<double> omega,
                                    double alpha, double tau, bool dc, double tol,
                                    std::int64_t cap) {
    const std::size_t t = pos_spectrum.size();
    const std::size_t modes = omega.size();
    const std::vector<double> grid = frequency_grid(t);
    const double length = static_cast<double>(t);
    const auto spectral_centroid = [&](const ComplexVector& u) {
        double num = 0.0;
        double den = 0.0;
        for (std::size_t i = t / 2; i < t; ++i) {
            const double power = u[i].real() * u[i].real() + u[i].imag() * u[i].imag();
            num = num + grid[i] * power;
            den = den + power;
        }
        return centroid(num, den);
    };
    // u = ((pos - acc) - dual / 2) / d, part by part.
    const auto filter = [&](ComplexVector& u, const ComplexVector& acc, const ComplexVector& dual,
                            double w) {
        for (std::size_t i = 0; i < t; ++i) {
            const double d = (grid[i] - w) * (grid[i] - w) * alpha + 1.0;
            u[i] = Complex(((pos_spectrum[i].real() - acc[i].real()) - dual[i].real() / 2.0) / d,
                           ((pos_spectrum[i].imag() - acc[i].imag()) - dual[i].imag() / 2.0) / d);
        }
    };
    const auto accumulate = [&](ComplexVector& acc, const ComplexVector& add,
                                const ComplexVector& remove) {
        for (std::size_t i = 0; i < t; ++i) {
            acc[i] = Complex((acc[i].real() + add[i].real()) - remove[i].real(),
                             (acc[i].imag() + add[i].imag()) - remove[i].imag());
        }
    };

    std::vector<ComplexVector> u_prev(modes, ComplexVector(t));
    ComplexVector dual_cur(t);
    ComplexVector acc(t);
    std::int64_t iterations = 0;
    if (modes > 0 && tol + kEpsilon > tol) {
        while (true) {
            std::vector<ComplexVector> u_next(modes, ComplexVector(t));
            std::vector<double> omega_next(modes);
            ComplexVector dual_next(t);

            accumulate(acc, u_prev[modes - 1], u_prev[0]);
            filter(u_next[0], acc, dual_cur, omega[0]);
            omega_next[0] = dc ? 0.0 : spectral_centroid(u_next[0]);
            for (std::size_t k = 1; k < modes; ++k) {
                accumulate(acc, u_next[k - 1], u_prev[k]);
                filter(u_next[k], acc, dual_cur, omega[k]);
                omega_next[k] = spectral_centroid(u_next[k]);
            }
            for (std::size_t i = 0; i < t; ++i) {
                double s_re = 0.0;
                double s_im = 0.0;
                for (std::size_t k = 0; k < modes; ++k) {
                    s_re = s_re + u_next[k][i].real();
                    s_im = s_im + u_next[k][i].imag();
                }
                dual_next[i] = Complex((s_re - pos_spectrum[i].real()) * tau + dual_cur[i].real(),
                                       (s_im - pos_spectrum[i].imag()) * tau + dual_cur[i].imag());
            }
            ++iterations;
            double change = kEpsilon;
            for (std::size_t k = 0; k < modes; ++k) {
                for (std::size_t i = 0; i < t; ++i) {
                    const double dre = u_next[k][i].real() - u_prev[k][i].real();
                    const double dim = u_next[k][i].imag() - u_prev[k][i].imag();
                    change = change + (dre * dre + dim * dim) / length;
                }
            }
            change = std::fabs(change);
            u_prev = u_next;
            dual_cur = dual_next;
            omega = omega_next;
            if (!(change > tol && iterations < cap)) break;
        }
    }

    ComplexVector spectra;
    spectra.reserve(modes * t);
    for (const ComplexVector& u : u_prev) spectra.insert(spectra.end(), u.begin(), u.end());
    return ModeSpectra{std::move(spectra), std::move(omega), iterations};
}

}  // namespace detail

VmdResult vmd_decompose(const std::vector<double>& y, const VmdOptions& options,
                        const ForwardTransform& forward, const InverseTransform& inverse) {
    if (y.size() < 4) throw std::invalid_argument("VMD requires series length >= 4.");
    const std::size_t n = y.size() - y.size() % 2;
    const std::size_t modes = static_cast<std::size_t>(std::max(1, options.modes));
    const std::int64_t cap = std::int64_t{std::max(2, options.max_iter)} - 1;

    const std::vector<double> extended = mirror_extend(y);
    const std::size_t t = extended.size();
    ComplexVector pos_spectrum = forward(extended);
    if (pos_spectrum.size() != t) {
        throw std::invalid_argument("The forward transform returned an array of another length.");
    }
    pos_spectrum = fft_shift(pos_spectrum);
    std::fill(pos_spectrum.begin(), pos_spectrum.begin() + static_cast<std::ptrdiff_t>(t / 2),
              Complex(0.0, 0.0));

    ComplexVector workspace =
        core::make_buffer<Complex>(core::checked_product(core::checked_product(modes, t), 2));
    std::vector<double> omega =
        initial_centre_frequencies(modes, n, options.init, options.dc != 0, options.seed);
    ModeSpectra spectra = iterate_modes(pos_spectrum, std::move(omega), options.alpha, options.tau,
                                        options.dc != 0, options.tol, cap, std::move(workspace));

    VmdResult result;
    result.modes = reconstruct_modes(spectra.spectra, modes, n, inverse);
    result.omega = std::move(spectra.omega);
    result.mode_count = modes;
    result.length = n;
    result.iterations = spectra.iterations;
    return result;
}

}  // namespace quorix::vmd
