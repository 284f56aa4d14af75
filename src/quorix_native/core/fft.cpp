#include "quorix_native/core/fft.hpp"

#include <cmath>
#include <cstddef>
#include <utility>

#include "quorix_native/core/buffers.hpp"

// Error analysis
// ==============
// u = 2^-53 is the unit roundoff, gamma_m = m u / (1 - m u). Every basic operation
// is correctly rounded: fl(a op b) = (a op b)(1 + d), |d| <= u, apart from gradual
// underflow (below). A complex product computed as (ar br - ai bi, ar bi + ai br)
// has |fl(ab) - ab| <= sqrt(2) gamma_2 |a| |b| (Higham, Accuracy and Stability of
// Numerical Algorithms, 2nd ed., Lemma 3.5). The runtime's sin and cos are assumed
// to be within 2 ulps, i.e. within 4u absolutely, since their values lie in
// [-1, 1] (glibc documents at most 1 ulp for both on x86-64).
//
// Twiddles. w_k = exp(-2 pi i k / m), k < m/2, from the angle (k * 2pi_d) / m:
// 2pi_d = 6.283185307179586 is within 0.35u relatively of 2 pi, the product
// rounds once and the division by the power of two m is exact, so the angle
// (below pi) is off by at most 1.36u * pi < 4.3u; each component is then off by at
// most 4.3u + 4u, and |w^_k - w_k| <= sqrt(2) * 8.3u < 12u =: mu.
//
// Radix-2 transform of length m = 2^L. Higham, Theorem 24.2: for the Cooley-Tukey
// radix-2 FFT with computed weights within mu of the exact ones,
//     ||y^ - y||_2 <= eps_m ||y||_2,  eps_m = L eta / (1 - L eta),
//     eta = mu + gamma_4 (sqrt(2) + mu) <= 12u + 4.0001u * 1.4143 < 18u.
// The inverse transform uses the conjugate weights and has the same bound. As
// ||y||_2 = sqrt(m) ||x||_2, every single output is off by at most
// eps_m sqrt(m) ||x||_2.
//
// The input may be complex: S = sum_j |z_j| bounds ||z||_2 and every |X_k|.
//
// Power-of-two n: F = eps_n sqrt(n) ||z||_2 <= eps_n sqrt(n) S.
//
// Bluestein, n not a power of two. With c_m = exp(i pi m^2 / n) (c_{-m} = c_m),
// jk = (j^2 + k^2 - (k-j)^2)/2 gives X_k = conj(c_k) y_k with the linear
// convolution y_k = sum_j a_j b_{k-j}, a_j = x_j conj(c_j), b_m = c_m for
// |m| < n; a cyclic convolution of length M >= 2n - 1 (a power of two) holds it:
// y = (1/M) conj-DFT(A o B), A = DFT(a), B = DFT(b).
//   Chirp: c_m is taken from r = m^2 mod 2n (exact integers) as the angle
//   pi (r or r - 2n) / n in [-pi, pi]: relative error 2.36u, absolutely below
//   7.42u, plus 4u for cos/sin, so |c^_m - c_m| <= sqrt(2) * 11.42u < 17u =: mu_c.
//   a^_j = fl(z_j conj(c^_j)), a complex product:
//   |a^_j - a_j| <= alpha |z_j|, alpha = mu_c + sqrt(2) gamma_2 (1 + mu_c).
//   Norms: ||a||_2 = ||z||_2 <= S, ||a||_1 = S; ||b||_2 = sqrt(2n - 1) =: beta,
//   ||b^ - b||_2 <= mu_c beta; ||A||_inf <= S; ||A||_2 = sqrt(M) ||z||_2.
//   A^ = FFT(a^): ||A^ - A||_2 <= eps_M sqrt(M) ||a^||_2 + sqrt(M) ||a^ - a||_2
//       <= sqrt(M) S rho_A,  rho_A = eps_M (1 + alpha) + alpha.
//   B^ = FFT(b^): ||B^ - B||_2 <= sqrt(M) beta rho_B,  rho_B = eps_M (1 + mu_c) + mu_c.
//   C^_l = fl(A^_l B^_l). C^ - C = (A^ - A) o B^ + A o (B^ - B) + rounding, so by
//   Cauchy-Schwarz (||p o q||_1 <= ||p||_2 ||q||_2)
//       ||C^ - C||_1 <= M S beta [rho_A (1 + rho_B) + rho_B
//                                 + sqrt(2) gamma_2 (1 + rho_A)(1 + rho_B)],
//   and one entry of (1/M) conj-DFT(C^ - C) is at most ||C^ - C||_1 / M.
//   The computed inverse transform of C^ adds, per entry and after the exact
//   scaling by 1/M, at most eps_M ||C^||_2 / sqrt(M), with
//   ||C^||_2 <= (1 + sqrt(2) gamma_2) ||A^||_inf ||B^||_2,
//   ||A^||_inf <= S + ||A^ - A||_2 <= S (1 + sqrt(M) rho_A),
//   ||B^||_2 <= sqrt(M) beta (1 + rho_B). Altogether, for every k,
//   G = S beta [rho_A (1 + rho_B) + rho_B + sqrt(2) gamma_2 (1 + rho_A)(1 + rho_B)
//               + eps_M (1 + sqrt(2) gamma_2)(1 + sqrt(M) rho_A)(1 + rho_B)]
//   bounds |y^_k - y_k|.
//   X^_k = fl(conj(c^_k) y^_k), with |y_k| = |X_k| <= S:
//   F = (1 + mu_c) G + mu_c S + sqrt(2) gamma_2 (1 + mu_c)(S + G).
//   For n = 5 10^5 (M = 2^20) this is about 2e-10 S, far below the error of a
//   direct O(n^2) evaluation in floating point.
//
// Real series of even length n = 2h: z_j = x_{2j} + i x_{2j+1} has
// sum |z_j| <= S, and with Z = DFT_h(z) (error F_h), indices mod h,
// E_k = (Z_k + conj Z_{h-k}) / 2 and O_k = -i (Z_k - conj Z_{h-k}) / 2 are the
// DFTs of the even and odd samples, X_k = E_k + t_k O_k, t_k = exp(-2 pi i k / n).
// The halvings are exact and the sum rounds once per component, so E^_k, O^_k
// are within e1 = F_h (1 + u) + u S (|Z_k| <= S); t^_k comes from the angle
// (k 2pi_d) / n <= pi (relative error 2.35u, 7.4u absolutely, plus 4u for cos/sin:
// |t^_k - t_k| < 17u =: mu_t). With |E_k|, |O_k| <= S:
//   |X^_k - X_k| <= e1 + (1 + mu_t) e1 + mu_t S
//                   + [sqrt(2) gamma_2 (1 + mu_t) + 2.0001 u] (S + e1)
//               <= (2 + mu_t) e1 + mu_t S + 6u (S + e1).
// Odd n is transformed as a complex series with zero imaginary parts.
//
// Gradual underflow. A product or a scaling can lose up to 2^-1075 absolutely
// when its result is subnormal (sums of subnormals are exact). One output depends
// on fewer than 2^60 operations, each such error amplified by at most 2^64 (the
// magnitudes of the weights and of B^ along the way), so underflow adds less than
// 2^-950 to F; for S >= 2^-400 that is below 2^-500 S and inside any relative
// margin a caller keeps. The same margin covers the few roundings made while
// evaluating the bound itself.

namespace quorix::core {

namespace {

constexpr double kUnit = 0x1p-53;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

bool is_power_of_two(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

// log2 of a power of two.
std::size_t exponent_of(std::size_t m) {
    std::size_t exponent = 0;
    while ((std::size_t{1} << exponent) < m) ++exponent;
    return exponent;
}

double gamma(double m) { return (m * kUnit) / (1.0 - m * kUnit); }

// Relative 2-norm error eps_m of a radix-2 transform of length m (Theorem 24.2).
double radix2_error(std::size_t m) {
    const double eta = 18.0 * kUnit;
    const double levels = static_cast<double>(exponent_of(m));
    return (levels * eta) / (1.0 - levels * eta);
}

// One radix-2 butterfly stage of the given length over data[0 ... size-1].
template <bool Inverse>
void stage(Complex* data, std::size_t size, std::size_t length, std::size_t m,
           const Complex* twiddles) {
    const std::size_t half = length / 2;
    const std::size_t stride = m / length;
    for (std::size_t start = 0; start < size; start += length) {
        Complex* const top = data + start;
        Complex* const bottom = top + half;
        for (std::size_t j = 0; j < half; ++j) {
            const Complex w = twiddles[j * stride];
            const double wr = w.re;
            const double wi = Inverse ? -w.im : w.im;
            const Complex a = top[j];
            const Complex b = bottom[j];
            const double tr = wr * b.re - wi * b.im;
            const double ti = wr * b.im + wi * b.re;
            top[j] = {a.re + tr, a.im + ti};
            bottom[j] = {a.re - tr, a.im - ti};
        }
    }
}

// Block size (in complex values) below which all stages run one after the other
// in cache: 128 KiB.
constexpr std::size_t kCacheBlock = std::size_t{1} << 13;

// Every stage of lengths 2 ... size over one aligned block. The same butterflies
// with the same operands as the plain stage-by-stage loop, in an order that
// finishes each cache-sized block before moving on.
template <bool Inverse>
void stages(Complex* data, std::size_t size, std::size_t m, const Complex* twiddles) {
    if (size <= kCacheBlock) {
        for (std::size_t length = 2; length <= size; length <<= 1)
            stage<Inverse>(data, size, length, m, twiddles);
        return;
    }
    stages<Inverse>(data, size / 2, m, twiddles);
    stages<Inverse>(data + size / 2, size / 2, m, twiddles);
    stage<Inverse>(data, size, size, m, twiddles);
}

template <bool Inverse>
void radix2(Complex* data, std::size_t m, const Complex* twiddles) {
    // Bit-reversal permutation.
    for (std::size_t i = 1, j = 0; i < m; ++i) {
        std::size_t bit = m >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    stages<Inverse>(data, m, m, twiddles);
}

}  // namespace

namespace detail {

std::vector<Complex> fft_twiddles(std::size_t m) {
    std::vector<Complex> twiddles = make_buffer<Complex>(m / 2);
    const double length = static_cast<double>(m);
    for (std::size_t k = 0; k < m / 2; ++k) {
        const double angle = (static_cast<double>(k) * kTwoPi) / length;
        twiddles[k] = {std::cos(angle), -std::sin(angle)};
    }
    return twiddles;
}

void fft_in_place(Complex* data, std::size_t m, const Complex* twiddles, bool inverse) {
    if (inverse)
        radix2<true>(data, m, twiddles);
    else
        radix2<false>(data, m, twiddles);
}

}  // namespace detail

std::vector<Complex> dft(std::vector<Complex> z, std::size_t count) {
    const std::size_t n = z.size();
    if (count > n) count = n;
    if (n == 0) return {};

    if (is_power_of_two(n)) {
        const std::vector<Complex> twiddles = detail::fft_twiddles(n);
        detail::fft_in_place(z.data(), n, twiddles.data(), false);
        z.resize(count);
        return z;
    }

    // M: the smallest power of two >= 2n - 1, in 64-bit size arithmetic.
    const std::size_t span = checked_product(n, 2) - 1;
    std::size_t m = 1;
    while (m < span) m = checked_product(m, 2);

    // b holds the chirp c_m for 0 <= m < n and its mirror c_{-m} at M - m.
    std::vector<Complex> b = make_buffer<Complex>(m);
    const double length = static_cast<double>(n);
    const std::size_t period = 2 * n;
    std::size_t r = 0;  // m^2 mod 2n, advanced by (m + 1)^2 - m^2 = 2m + 1
    for (std::size_t i = 0; i < n; ++i) {
        // The angle in [-pi, pi]: smaller angles, smaller absolute error.
        const double turns = r > n ? static_cast<double>(r) - static_cast<double>(period)
                                   : static_cast<double>(r);
        const double angle = (kPi * turns) / length;
        b[i] = {std::cos(angle), std::sin(angle)};
        if (i != 0) b[m - i] = b[i];
        // r + 2i + 1 < 2n + 2n, and 2i + 1 < 2n: at most two reductions.
        r += 2 * i + 1;
        while (r >= period) r -= period;
    }
    std::vector<Complex> a = make_buffer<Complex>(m);
    for (std::size_t j = 0; j < n; ++j) {
        const Complex v = z[j];
        const Complex c = b[j];
        a[j] = {v.re * c.re + v.im * c.im, v.im * c.re - v.re * c.im};
    }
    // z's storage keeps the chirp values the result is multiplied by, before b is
    // transformed.
    z.resize(count);
    for (std::size_t k = 0; k < count; ++k) z[k] = b[k];

    const std::vector<Complex> twiddles = detail::fft_twiddles(m);
    detail::fft_in_place(a.data(), m, twiddles.data(), false);
    detail::fft_in_place(b.data(), m, twiddles.data(), false);
    for (std::size_t l = 0; l < m; ++l) {
        const Complex p = a[l];
        const Complex q = b[l];
        a[l] = {p.re * q.re - p.im * q.im, p.re * q.im + p.im * q.re};
    }
    detail::fft_in_place(a.data(), m, twiddles.data(), true);

    // X_k = conj(c_k) y_k. 1/M is a power of two, so the scaling is exact apart
    // from underflow.
    const double scale = 1.0 / static_cast<double>(m);
    for (std::size_t k = 0; k < count; ++k) {
        const Complex y{a[k].re * scale, a[k].im * scale};
        const Complex c = z[k];
        z[k] = {c.re * y.re + c.im * y.im, c.re * y.im - c.im * y.re};
    }
    return z;
}

double dft_error_bound(std::size_t n, double l1_norm) {
    const double S = l1_norm;
    if (is_power_of_two(n)) {
        const double eps = radix2_error(n);
        return eps * std::sqrt(static_cast<double>(n)) * S;
    }
    std::size_t m = 1;
    while (m < 2 * n - 1) m *= 2;
    const double eps = radix2_error(m);
    const double mu_c = 17.0 * kUnit;
    const double product = std::sqrt(2.0) * gamma(2.0);
    const double alpha = mu_c + product * (1.0 + mu_c);
    const double rho_a = eps * (1.0 + alpha) + alpha;
    const double rho_b = eps * (1.0 + mu_c) + mu_c;
    const double beta = std::sqrt(2.0 * static_cast<double>(n));  // >= sqrt(2n - 1)
    const double root_m = std::sqrt(static_cast<double>(m));
    const double bracket = rho_a * (1.0 + rho_b) + rho_b +
                           product * (1.0 + rho_a) * (1.0 + rho_b) +
                           eps * (1.0 + product) * (1.0 + root_m * rho_a) * (1.0 + rho_b);
    const double G = S * beta * bracket;
    return (1.0 + mu_c) * G + mu_c * S + product * (1.0 + mu_c) * (S + G);
}

std::vector<Complex> dft_real(const std::vector<double>& x, std::size_t count, double offset) {
    const std::size_t n = x.size();
    if (count > n) count = n;
    // x - 0.0 is x, signed zeros included.
    if (n % 2 != 0) {
        std::vector<Complex> z = make_buffer<Complex>(n);
        for (std::size_t j = 0; j < n; ++j) z[j].re = x[j] - offset;
        return dft(std::move(z), count);
    }

    // Even n: the even and odd samples as one complex series of half the length.
    const std::size_t h = n / 2;
    std::vector<Complex> packed = make_buffer<Complex>(h);
    for (std::size_t j = 0; j < h; ++j) packed[j] = {x[2 * j] - offset, x[2 * j + 1] - offset};
    const std::vector<Complex> Z = dft(std::move(packed), h);

    std::vector<Complex> X = make_buffer<Complex>(count);
    const double length = static_cast<double>(n);
    for (std::size_t k = 0; k < count && k <= h; ++k) {
        const Complex p = Z[k % h];
        const Complex q = Z[(h - k % h) % h];  // conj taken below
        // E_k = (Z_k + conj Z_{h-k}) / 2, O_k = -i (Z_k - conj Z_{h-k}) / 2.
        const Complex even{(p.re + q.re) * 0.5, (p.im - q.im) * 0.5};
        const Complex odd{(p.im + q.im) * 0.5, (q.re - p.re) * 0.5};
        const double angle = (static_cast<double>(k) * kTwoPi) / length;
        const double tr = std::cos(angle);
        const double ti = -std::sin(angle);
        X[k] = {even.re + (tr * odd.re - ti * odd.im), even.im + (tr * odd.im + ti * odd.re)};
    }
    // X_{n-k} = conj X_k for a real series.
    for (std::size_t k = h + 1; k < count; ++k) X[k] = {X[n - k].re, -X[n - k].im};
    return X;
}

double dft_real_error_bound(std::size_t n, double l1_norm) {
    if (n % 2 != 0) return dft_error_bound(n, l1_norm);
    const double S = l1_norm;
    // The packed series has sum |z_j| <= S (and ||z||_2 = ||x||_2).
    const double e1 = dft_error_bound(n / 2, S) * (1.0 + kUnit) + kUnit * S;
    const double mu_t = 17.0 * kUnit;
    return (2.0 + mu_t) * e1 + mu_t * S + 6.0 * kUnit * (S + e1);
}

}  // namespace quorix::core
