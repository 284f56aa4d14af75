#pragma once
// An accurate discrete Fourier transform of a real series, of any length, with a
// rigorous bound on its error. It serves screening: its results are approximate
// and are never returned to a caller as they are.

#include <cstddef>
#include <vector>

namespace quorix::core {

struct Complex {
    double re = 0.0;
    double im = 0.0;
};

// Z_k = sum_j z[j] exp(-2 pi i j k / n) for k = 0 ... count - 1 (count <= n), as
// computed by an iterative radix-2 Cooley-Tukey FFT when n is a power of two, and
// otherwise by Bluestein's chirp transform (the DFT as a linear convolution with
// the chirp exp(i pi m^2 / n), evaluated by three radix-2 FFTs of length
// M >= 2n - 1). Twiddle factors and chirp values are computed directly from their
// angles, one cos/sin pair per index, never by recurrence.
// Throws std::bad_alloc when the work buffers cannot be allocated.
std::vector<Complex> dft(std::vector<Complex> z, std::size_t count);

// A bound F with |computed Z_k - exact Z_k| <= F for every k returned by dft for a
// series of length n >= 1 with sum_j |z[j]| <= l1_norm. The bound assumes that
// no operation overflows and neglects gradual underflow, each instance of which
// adds at most 2^-1075 in absolute terms: a caller working with
// l1_norm >= 2^-400 keeps a relative margin of 1% on its own bound, which covers
// those terms many times over (see the derivation in fft.cpp).
double dft_error_bound(std::size_t n, double l1_norm);

// The DFT X_k, k = 0 ... count - 1 (count <= n), of the real series
// fl(x[j] - offset): for even n through dft of the even and odd samples packed as
// one complex series of length n/2, for odd n through dft directly. An offset of
// 0.0 transforms x itself.
std::vector<Complex> dft_real(const std::vector<double>& x, std::size_t count,
                              double offset = 0.0);

// The counterpart of dft_error_bound for dft_real, with sum_j |x[j]| <= l1_norm.
double dft_real_error_bound(std::size_t n, double l1_norm);

namespace detail {

// w_k = exp(-2 pi i k / m), k = 0 ... m/2 - 1, for a power of two m >= 2.
std::vector<Complex> fft_twiddles(std::size_t m);

// In-place radix-2 transform of data[0 ... m-1], m a power of two: the forward DFT,
// or with inverse the unnormalised inverse (conjugate twiddles, no 1/m).
void fft_in_place(Complex* data, std::size_t m, const Complex* twiddles, bool inverse);

}  // namespace detail

}  // namespace quorix::core
