#pragma once
// Gabor short-time Fourier transform of a real series and its inverse by weighted
// overlap-add. Frame i starts at sample i*hop; the window sits at the start of an
// n_fft buffer whose remaining places are zero; frames are not centred and no
// padding precedes the first sample.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "quorix_native/core/interrupt.hpp"

namespace quorix::gabor {

using Spectrum = std::vector<std::complex<float>>;

// Throws std::invalid_argument "Gabor STFT requires win_len > 0, hop > 0, and
// n_fft >= win_len." unless all three hold.
void check_stft_params(int win_len, int hop, int n_fft);

// Throws std::invalid_argument "Gabor ISTFT requires valid win_len, hop, n_fft,
// and length." unless win_len > 0, hop > 0, n_fft >= win_len and length >= 0.
void check_istft_params(int win_len, int hop, int n_fft, int length);

// Throws std::invalid_argument "Gabor window length must match win_len." when
// the window does not have win_len values.
void check_window_length(std::size_t window_length, int win_len);

// Frames of a series of n samples: 1 when n < win_len, else (n - win_len)/hop + 1.
// Requires win_len > 0 and hop > 0.
std::size_t stft_frame_count(std::size_t n, int win_len, int hop);

// Bins of the one-sided spectrum: n_fft/2 + 1 (rounded down). Requires n_fft >= 0.
std::size_t stft_bin_count(int n_fft);

// Where the spectrum goes: called once with the frame and bin counts, after the
// work buffers are allocated (so an impossible transform length fails before a
// large output is made), and returns room for frames * bins values.
using SpectrumSink =
    std::function<std::span<std::complex<float>>(std::size_t frames, std::size_t bins)>;

// The spectrum of x, row-major (frame, bin), stft_frame_count(...) by
// stft_bin_count(n_fft) values, each part rounded to single precision, written
// where sink says. Checks the parameters and the window length first (messages
// above). Throws std::bad_alloc when the work buffers cannot be allocated.
// `interrupt` is polled before every batch of frames (and every block of bins of
// the direct transform); whatever it throws abandons the call.
void gabor_stft_rfft(std::span<const double> x, std::span<const double> window, int win_len,
                     int hop, int n_fft, const SpectrumSink& sink,
                     const core::InterruptCheck& interrupt = {});

// The same, into a new vector.
Spectrum gabor_stft_rfft(std::span<const double> x, std::span<const double> window, int win_len,
                         int hop, int n_fft, const core::InterruptCheck& interrupt = {});

// Weighted overlap-add inverse of `frames` rows of spectrum z (row-major, frames by
// stft_bin_count(n_fft)) into out, which must hold `length` zeros: sample p is the
// window-weighted sum of the frames' inverse transforms divided by the sum of the
// squared window values covering p when that sum exceeds 1e-12, else 0.0. Only the
// samples that some frame reaches are written, so an untouched zero page stays
// untouched. Checks parameters and window length first. Throws
// std::invalid_argument "Gabor ISTFT spectrum bin count must equal n_fft / 2 + 1."
// when z.size() is not frames times the bin count, std::bad_alloc when memory runs out.
// `interrupt` is polled as in gabor_stft_rfft.
void gabor_istft_rfft(std::span<const std::complex<float>> z, std::size_t frames,
                      std::span<const double> window, int win_len, int hop, int n_fft, int length,
                      std::span<double> out, const core::InterruptCheck& interrupt = {});

// The same for a length given in 64 bits (a caller whose series is longer than
// the 32-bit range); `length` is not checked against that range.
void gabor_istft_rfft(std::span<const std::complex<float>> z, std::size_t frames,
                      std::span<const double> window, int win_len, int hop, int n_fft,
                      std::size_t length, std::span<double> out,
                      const core::InterruptCheck& interrupt = {});

// The same, into a new vector of `length` values.
std::vector<double> gabor_istft_rfft(std::span<const std::complex<float>> z, std::size_t frames,
                                     std::span<const double> window, int win_len, int hop,
                                     int n_fft, int length,
                                     const core::InterruptCheck& interrupt = {});

namespace detail {

// gabor_istft_rfft (the 64-bit length form) of the spectrum in which every cell
// whose label (labels: one per cell of z, row-major) is not `label` is +0, without
// forming that spectrum; empty labels keep every cell. Throws what
// gabor_istft_rfft throws, and std::invalid_argument "Gabor ISTFT labels must hold
// one value per cell." when labels is neither empty nor as long as z.
void gabor_istft_rfft_masked(std::span<const std::complex<float>> z,
                             std::span<const std::int32_t> labels, std::int32_t label,
                             std::size_t frames, std::span<const double> window, int win_len,
                             int hop, int n_fft, std::size_t length, std::span<double> out,
                             const core::InterruptCheck& interrupt = {});

}  // namespace detail

}  // namespace quorix::gabor
