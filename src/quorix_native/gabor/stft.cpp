#include "quorix_native/gabor/stft.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "quorix_native/core/buffers.hpp"
#include "quorix_native/gabor/transform.hpp"

namespace quorix::gabor {

namespace detail {

// Tables are kept for a call only when at least two frames share them and they
// stay moderate: a radix-2 plan's twiddles are as large as a frame, a direct
// plan's table holds outputs x length terms (two doubles each) and replaces one
// sin and one cos per term and frame by a load. Beyond these sizes the transform
// computes them as it goes, as the reference functions do.
constexpr std::size_t kMaxTabulatedRadix2 = std::size_t{1} << 22;
constexpr std::size_t kMaxTableTerms = std::size_t{1} << 21;

// Frames go through the lanes (kLanes at a time) up to this transform length;
// longer frames gain nothing from it and would need kLanes frame buffers.
constexpr std::size_t kMaxLaneLength = std::size_t{1} << 16;

bool worth_tabulating(std::size_t frames, std::size_t outputs, std::size_t length) {
    if (frames < 2) return false;
    if (is_power_of_two(length)) return length <= kMaxTabulatedRadix2;
    std::size_t terms = 0;
    if (__builtin_mul_overflow(outputs, length, &terms)) return false;
    return terms <= kMaxTableTerms;
}

bool use_lanes(std::size_t frames, std::size_t length) {
    return frames >= kLanes && length <= kMaxLaneLength;
}

// Frames, kLanes at a time (see apply_direct_lanes and apply_radix2_lanes).
struct LaneBuffers {
    std::vector<double> re, im, out_re, out_im;
};

LaneBuffers make_lane_buffers(const TransformPlan& plan) {
    LaneBuffers lanes;
    const std::size_t values = core::checked_product(plan.length, kLanes);
    lanes.re = core::make_buffer<double>(values);
    lanes.im = core::make_buffer<double>(values);
    if (!plan.radix2) {
        const std::size_t results = core::checked_product(plan.outputs, kLanes);
        lanes.out_re = core::make_buffer<double>(results);
        lanes.out_im = core::make_buffer<double>(results);
    }
    return lanes;
}

// Transforms the lanes; returns where the real and imaginary results are.
std::pair<const double*, const double*> transform_lanes(const TransformPlan& plan,
                                                        LaneBuffers& lanes) {
    if (plan.radix2) {
        apply_radix2_lanes(plan, lanes.re.data(), lanes.im.data());
        return {lanes.re.data(), lanes.im.data()};
    }
    apply_direct_lanes(plan, lanes.re.data(), lanes.im.data(), lanes.out_re.data(),
                       lanes.out_im.data());
    return {lanes.out_re.data(), lanes.out_im.data()};
}

}  // namespace detail

void check_stft_params(int win_len, int hop, int n_fft) {
    if (win_len <= 0 || hop <= 0 || n_fft < win_len)
        throw std::invalid_argument(
            "Gabor STFT requires win_len > 0, hop > 0, and n_fft >= win_len.");
}

void check_istft_params(int win_len, int hop, int n_fft, int length) {
    if (!(win_len > 0 && hop > 0 && n_fft >= win_len && length >= 0))
        throw std::invalid_argument("Gabor ISTFT requires valid win_len, hop, n_fft, and length.");
}

void check_window_length(std::size_t window_length, int win_len) {
    if (window_length != static_cast<std::size_t>(win_len))
        throw std::invalid_argument("Gabor window length must match win_len.");
}

std::size_t stft_frame_count(std::size_t n, int win_len, int hop) {
    const auto width = static_cast<std::size_t>(win_len);
    if (n < width) return 1;
    return (n - width) / static_cast<std::size_t>(hop) + 1;
}

std::size_t stft_bin_count(int n_fft) { return static_cast<std::size_t>(n_fft) / 2 + 1; }

void gabor_stft_rfft(std::span<const double> x, std::span<const double> window, int win_len,
                     int hop, int n_fft, const SpectrumSink& sink) {
    check_stft_params(win_len, hop, n_fft);
    check_window_length(window.size(), win_len);
    const std::size_t n = x.size();
    const auto width = static_cast<std::size_t>(win_len);
    const auto step = static_cast<std::size_t>(hop);
    const auto length = static_cast<std::size_t>(n_fft);
    const std::size_t frames = stft_frame_count(n, win_len, hop);
    const std::size_t bins = stft_bin_count(n_fft);
    const std::size_t values = core::checked_product(frames, bins);

    const TransformPlan plan = make_transform_plan(
        length, false, bins, false, detail::worth_tabulating(frames, bins, length));
    if (detail::use_lanes(frames, length)) {
        detail::LaneBuffers lanes = detail::make_lane_buffers(plan);
        const std::span<std::complex<float>> out = sink(frames, bins);
        if (out.size() != values)
            throw std::invalid_argument("Gabor STFT output must hold frames times bins values.");
        for (std::size_t first = 0; first < frames; first += kLanes) {
            const std::size_t used = std::min(kLanes, frames - first);
            for (std::size_t l = 0; l < kLanes; ++l) {
                const std::size_t start = (first + l) * step;
                for (std::size_t j = 0; j < length; ++j) {
                    double value = 0.0;
                    if (j < width) {
                        const std::size_t p = start + j;
                        const double v = l < used && p < n ? x[p] : 0.0;
                        value = v * window[j];
                    }
                    lanes.re[j * kLanes + l] = value;
                    lanes.im[j * kLanes + l] = 0.0;
                }
            }
            const auto [result_re, result_im] = detail::transform_lanes(plan, lanes);
            for (std::size_t l = 0; l < used; ++l) {
                std::complex<float>* row = out.data() + (first + l) * bins;
                for (std::size_t k = 0; k < bins; ++k)
                    row[k] = std::complex<float>(static_cast<float>(result_re[k * kLanes + l]),
                                                 static_cast<float>(result_im[k * kLanes + l]));
            }
        }
        return;
    }

    std::vector<Complex> buffer = core::make_buffer<Complex>(length);
    std::vector<Complex> work;
    if (!plan.radix2) work = core::make_buffer<Complex>(length);
    const std::span<std::complex<float>> out = sink(frames, bins);
    if (out.size() != values)
        throw std::invalid_argument("Gabor STFT output must hold frames times bins values.");
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t start = i * step;
        for (std::size_t j = 0; j < width; ++j) {
            const std::size_t p = start + j;
            const double v = p < n ? x[p] : 0.0;
            buffer[j] = Complex(v * window[j], 0.0);
        }
        for (std::size_t j = width; j < length; ++j) buffer[j] = Complex(0.0, 0.0);
        apply_transform_plan(plan, buffer, work);
        std::complex<float>* row = out.data() + i * bins;
        for (std::size_t k = 0; k < bins; ++k)
            row[k] = std::complex<float>(static_cast<float>(buffer[k].real()),
                                         static_cast<float>(buffer[k].imag()));
    }
}

Spectrum gabor_stft_rfft(std::span<const double> x, std::span<const double> window, int win_len,
                         int hop, int n_fft) {
    Spectrum out;
    gabor_stft_rfft(x, window, win_len, hop, n_fft, [&out](std::size_t frames, std::size_t bins) {
        out = core::make_buffer<std::complex<float>>(core::checked_product(frames, bins));
        return std::span<std::complex<float>>(out);
    });
    return out;
}

void gabor_istft_rfft(std::span<const std::complex<float>> z, std::size_t frames,
                      std::span<const double> window, int win_len, int hop, int n_fft, int length,
                      std::span<double> out) {
    check_istft_params(win_len, hop, n_fft, length);
    gabor_istft_rfft(z, frames, window, win_len, hop, n_fft, static_cast<std::size_t>(length), out);
}

void gabor_istft_rfft(std::span<const std::complex<float>> z, std::size_t frames,
                      std::span<const double> window, int win_len, int hop, int n_fft,
                      std::size_t length, std::span<double> out) {
    check_istft_params(win_len, hop, n_fft, 0);
    check_window_length(window.size(), win_len);
    const std::size_t bins = stft_bin_count(n_fft);
    if (z.size() != core::checked_product(frames, bins))
        throw std::invalid_argument("Gabor ISTFT spectrum bin count must equal n_fft / 2 + 1.");
    const std::size_t samples = length;
    if (out.size() != samples)
        throw std::invalid_argument("Gabor ISTFT output must hold length values.");
    const auto width = static_cast<std::size_t>(win_len);
    const auto step = static_cast<std::size_t>(hop);
    const auto size = static_cast<std::size_t>(n_fft);

    // The overlap-add runs over win_len + length places, of which only the first
    // `length` are returned and only those below the end of the last frame ever
    // receive a term: `reach` places. Every other place has a zero denominator
    // and comes back as 0.0, already in out.
    std::size_t reach = 0;
    if (frames > 0) {
        std::size_t last_start = 0;
        reach = samples;
        if (!__builtin_mul_overflow(frames - 1, step, &last_start) && last_start < samples &&
            samples - last_start > width)
            reach = last_start + width;
    }
    // Frames that start at or beyond `reach` add nothing that is kept.
    const std::size_t active = reach == 0 ? 0 : std::min(frames, (reach - 1) / step + 1);
    if (active == 0) return;

    // Frames start in ascending order, so once frame i is added no later frame
    // reaches a place below (i + 1) * hop: the accumulators need only cover the
    // win_len places of the current frame, and each place is final (its terms
    // summed in frame order from 0.0) when the next frame starts past it.
    std::vector<double> numerator = core::make_buffer<double>(width);
    std::vector<double> denominator = core::make_buffer<double>(width);
    std::size_t base = 0;  // place of numerator[0]
    const auto finish = [&](std::size_t count) {
        for (std::size_t k = 0; k < count && base + k < reach; ++k)
            out[base + k] = denominator[k] > 1e-12 ? numerator[k] / denominator[k] : 0.0;
    };
    const TransformPlan plan =
        make_transform_plan(size, true, width, true, detail::worth_tabulating(active, width, size));
    // Frame i's inverse, sample k, is added at place i*hop + k.
    const auto overlap_add = [&](std::size_t i, const auto& sample) {
        const std::size_t start = i * step;
        if (start != base) {
            const std::size_t shift = start - base;
            finish(std::min(shift, width));
            const std::size_t kept = shift < width ? width - shift : 0;
            for (std::vector<double>* sums : {&numerator, &denominator}) {
                double* data = sums->data();
                std::copy(data + (width - kept), data + width, data);
                std::fill(data + kept, data + width, 0.0);
            }
            base = start;
        }
        for (std::size_t k = 0; k < width; ++k) {
            if (start + k >= reach) break;
            numerator[k] += window[k] * sample(k);
            denominator[k] += window[k] * window[k];
        }
    };

    if (detail::use_lanes(active, size)) {
        detail::LaneBuffers lanes = detail::make_lane_buffers(plan);
        for (std::size_t first = 0; first < active; first += kLanes) {
            const std::size_t used = std::min(kLanes, active - first);
            for (std::size_t l = 0; l < kLanes; ++l) {
                const std::complex<float>* row = l < used ? z.data() + (first + l) * bins : nullptr;
                for (std::size_t k = 0; k < bins; ++k) {
                    lanes.re[k * kLanes + l] = row ? static_cast<double>(row[k].real()) : 0.0;
                    lanes.im[k * kLanes + l] = row ? static_cast<double>(row[k].imag()) : 0.0;
                }
                // Every place from `bins` on receives a conjugate partner.
                for (std::size_t k = 1; k < size - k; ++k) {
                    lanes.re[(size - k) * kLanes + l] = lanes.re[k * kLanes + l];
                    lanes.im[(size - k) * kLanes + l] = -lanes.im[k * kLanes + l];
                }
            }
            const double* result_re = detail::transform_lanes(plan, lanes).first;
            for (std::size_t l = 0; l < used; ++l)
                overlap_add(first + l, [&](std::size_t k) { return result_re[k * kLanes + l]; });
        }
    } else {
        std::vector<Complex> buffer = core::make_buffer<Complex>(size);
        std::vector<Complex> work;
        if (!plan.radix2) work = core::make_buffer<Complex>(size);
        for (std::size_t i = 0; i < active; ++i) {
            const std::complex<float>* row = z.data() + i * bins;
            for (std::size_t k = 0; k < bins; ++k)
                buffer[k] = Complex(static_cast<double>(row[k].real()),
                                    static_cast<double>(row[k].imag()));
            for (std::size_t k = bins; k < size; ++k) buffer[k] = Complex(0.0, 0.0);
            // Conjugate-symmetric completion; bin 0 and an even length's Nyquist
            // bin have no partner.
            for (std::size_t k = 1; k < size - k; ++k)
                buffer[size - k] = Complex(buffer[k].real(), -buffer[k].imag());
            apply_transform_plan(plan, buffer, work);
            overlap_add(i, [&](std::size_t k) { return buffer[k].real(); });
        }
    }
    finish(width);
}

std::vector<double> gabor_istft_rfft(std::span<const std::complex<float>> z, std::size_t frames,
                                     std::span<const double> window, int win_len, int hop,
                                     int n_fft, int length) {
    check_istft_params(win_len, hop, n_fft, length);
    std::vector<double> out = core::make_buffer<double>(static_cast<std::size_t>(length));
    gabor_istft_rfft(z, frames, window, win_len, hop, n_fft, length, out);
    return out;
}

}  // namespace quorix::gabor
