#include "quorix_native/gabor/stft.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "quorix_native/core/buffers.hpp"
#include "quorix_native/gabor/transform.hpp"

namespace quorix::gabor {

namespace detail {

// Tables are kept for a call only when at least two frames share them and they
// stay moderate: a radix-2 plan's twiddles are as large as a frame. Beyond this
// size the transform computes them as it goes, as the reference function does.
constexpr std::size_t kMaxTabulatedRadix2 = std::size_t{1} << 22;

// Radix-2 frames go through the lanes (kLanes at a time) up to this transform
// length; longer frames gain nothing from it and would need kLanes frame buffers.
constexpr std::size_t kMaxLaneLength = std::size_t{1} << 16;

// The direct transform takes its outputs a block at a time: the cos/sin of the
// block's terms (about this many, two doubles each, so that they stay in the
// processor's second-level cache) are computed once and applied to every frame.
constexpr std::size_t kDirectBlockTerms = std::size_t{1} << 15;

bool worth_tabulating_radix2(std::size_t frames, std::size_t length) {
    return frames >= 2 && length <= kMaxTabulatedRadix2;
}

bool use_radix2_lanes(std::size_t frames, std::size_t length) {
    return frames >= kLanes && length <= kMaxLaneLength;
}

// Outputs per block of a direct transform of `length` points: at least two (the
// lanes take outputs in pairs), at most `outputs`.
std::size_t direct_block_outputs(std::size_t length, std::size_t outputs) {
    const std::size_t block =
        std::max<std::size_t>(2, kDirectBlockTerms / std::max<std::size_t>(length, 1));
    return std::min(block, outputs);
}

// The cos/sin table of one block of a direct transform.
struct DirectTable {
    std::vector<double> cosines, sines;
    std::size_t block = 0;
};

DirectTable make_direct_table(std::size_t length, std::size_t outputs) {
    DirectTable table;
    table.block = direct_block_outputs(length, outputs);
    const std::size_t terms = core::checked_product(table.block, length);
    table.cosines = core::make_buffer<double>(terms);
    table.sines = core::make_buffer<double>(terms);
    return table;
}

// Frames first ... first + kLanes - 1 of the STFT, windowed and zero-padded to
// `length`, into the real parts of the lanes; frames at or beyond `frames` and
// samples beyond the series are zeros. Place q takes element sources[q] of its
// frame (element q without sources).
void load_frame_lanes(std::span<const double> x, std::span<const double> window, std::size_t first,
                      std::size_t frames, std::size_t step, std::size_t length,
                      const std::uint32_t* sources, double* re) {
    const std::size_t n = x.size();
    const std::size_t width = window.size();
    for (std::size_t l = 0; l < kLanes; ++l) {
        const std::size_t start = (first + l) * step;
        const bool used = first + l < frames;
        for (std::size_t q = 0; q < length; ++q) {
            const std::size_t j = sources ? sources[q] : q;
            double value = 0.0;
            if (j < width) {
                const std::size_t p = start + j;
                const double v = used && p < n ? x[p] : 0.0;
                value = v * window[j];
            }
            re[q * kLanes + l] = value;
        }
    }
}

// The cells of a spectrum as the inverse reads them: z itself, or, with labels
// (one per cell), z where a cell's label is `label` and +0 elsewhere (the masked
// spectrum, without forming it).
struct SpectrumCells {
    const std::complex<float>* z = nullptr;
    const std::int32_t* labels = nullptr;
    std::int32_t label = 0;
    std::size_t bins = 0;

    std::complex<float> at(std::size_t i, std::size_t k) const {
        const std::size_t cell = i * bins + k;
        if (labels != nullptr && labels[cell] != label) return {0.0f, 0.0f};
        return z[cell];
    }
};

// The rows named by rows[0 ... used - 1] into the lanes, completed by conjugate
// symmetry to `size` points: element k >= bins is the conjugate of element
// size - k (bin 0 and an even size's Nyquist bin have no partner). Place q takes
// element sources[q] (element q without sources); lanes from `used` on are zeros.
void load_spectrum_lanes(const SpectrumCells& cells, const std::size_t* rows, std::size_t used,
                         std::size_t size, const std::uint32_t* sources, double* re, double* im) {
    for (std::size_t l = 0; l < kLanes; ++l) {
        for (std::size_t q = 0; q < size; ++q) {
            const std::size_t k = sources ? sources[q] : q;
            double value_re = 0.0;
            double value_im = 0.0;
            if (l < used && k < cells.bins) {
                const std::complex<float> value = cells.at(rows[l], k);
                value_re = static_cast<double>(value.real());
                value_im = static_cast<double>(value.imag());
            } else if (l < used) {
                const std::complex<float> value = cells.at(rows[l], size - k);
                value_re = static_cast<double>(value.real());
                value_im = -static_cast<double>(value.imag());
            }
            re[q * kLanes + l] = value_re;
            im[q * kLanes + l] = value_im;
        }
    }
}

// The frames among the first `active` whose inverse transform can change a
// numerator of the overlap-add, in increasing order.
//
// A row of zeros (of either sign) adds nothing when every window value is finite:
// each butterfly or term of its inverse multiplies zeros by finite twiddles or
// cos/sin values and adds zeros, and the scaling by 1/N keeps a zero, so every
// sample is a zero, and window[k] times it is a zero. A numerator starts at +0 and
// a sum is -0 only when both terms are -0, so a numerator is never -0, and adding
// a zero of either sign leaves its bits unchanged (a NaN stays that NaN). Such a
// frame is left out of the numerators only; the denominators still count it. An
// infinite or NaN window value turns the zero into NaN, so then every frame is kept.
std::vector<std::size_t> contributing_frames(const SpectrumCells& cells, std::size_t active,
                                             std::span<const double> window) {
    bool finite_window = true;
    for (const double w : window) finite_window = finite_window && std::isfinite(w);
    std::vector<std::size_t> rows;
    rows.reserve(active);
    for (std::size_t i = 0; i < active; ++i) {
        bool zero = finite_window;
        for (std::size_t k = 0; zero && k < cells.bins; ++k) {
            const std::complex<float> value = cells.at(i, k);
            zero = value.real() == 0.0f && value.imag() == 0.0f;
        }
        if (!zero) rows.push_back(i);
    }
    return rows;
}

// The STFT with the direct transform (n_fft not a power of two): for each block of
// bins, the block's terms once, then every frame, kLanes at a time.
void direct_stft(std::span<const double> x, std::span<const double> window, std::size_t step,
                 std::size_t length, std::size_t frames, std::size_t bins, const SpectrumSink& sink,
                 const core::InterruptCheck& interrupt) {
    DirectTable table = make_direct_table(length, bins);
    std::vector<double> re = core::make_buffer<double>(core::checked_product(length, kLanes));
    const std::size_t results = core::checked_product(table.block, kLanes);
    std::vector<double> out_re = core::make_buffer<double>(results);
    std::vector<double> out_im = core::make_buffer<double>(results);
    const std::span<std::complex<float>> out = sink(frames, bins);
    if (out.size() != core::checked_product(frames, bins))
        throw std::invalid_argument("Gabor STFT output must hold frames times bins values.");
    DirectTerms terms;
    terms.length = length;
    terms.cosines = table.cosines.data();
    terms.sines = table.sines.data();
    terms.real_input = true;  // the frames are real: load_frame_lanes fills no imaginary part
    for (std::size_t first_bin = 0; first_bin < bins; first_bin += table.block) {
        terms.first = first_bin;
        terms.count = std::min(table.block, bins - first_bin);
        tabulate_direct_terms(length, false, terms.first, terms.count, table.cosines.data(),
                              table.sines.data());
        for (std::size_t first = 0; first < frames; first += kLanes) {
            core::poll(interrupt);
            load_frame_lanes(x, window, first, frames, step, length, nullptr, re.data());
            apply_direct_block(terms, re.data(), nullptr, out_re.data(), out_im.data());
            const std::size_t used = std::min(kLanes, frames - first);
            for (std::size_t l = 0; l < used; ++l) {
                std::complex<float>* row = out.data() + (first + l) * bins + first_bin;
                for (std::size_t m = 0; m < terms.count; ++m)
                    row[m] = std::complex<float>(static_cast<float>(out_re[m * kLanes + l]),
                                                 static_cast<float>(out_im[m * kLanes + l]));
            }
        }
    }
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
                     int hop, int n_fft, const SpectrumSink& sink,
                     const core::InterruptCheck& interrupt) {
    check_stft_params(win_len, hop, n_fft);
    check_window_length(window.size(), win_len);
    const std::size_t n = x.size();
    const auto width = static_cast<std::size_t>(win_len);
    const auto step = static_cast<std::size_t>(hop);
    const auto length = static_cast<std::size_t>(n_fft);
    const std::size_t frames = stft_frame_count(n, win_len, hop);
    const std::size_t bins = stft_bin_count(n_fft);
    const std::size_t values = core::checked_product(frames, bins);

    if (!is_power_of_two(length)) {
        detail::direct_stft(x, window, step, length, frames, bins, sink, interrupt);
        return;
    }
    const TransformPlan plan = make_transform_plan(length, false, bins, false,
                                                   detail::worth_tabulating_radix2(frames, length));
    if (detail::use_radix2_lanes(frames, length)) {
        const std::size_t lane_values = core::checked_product(length, kLanes);
        std::vector<double> re = core::make_buffer<double>(lane_values);
        std::vector<double> im = core::make_buffer<double>(lane_values);
        const std::span<std::complex<float>> out = sink(frames, bins);
        if (out.size() != values)
            throw std::invalid_argument("Gabor STFT output must hold frames times bins values.");
        // The frames go into the lanes in bit-reversed order: the plan's swaps are
        // pure moves, so loading each element at its place after them gives the
        // same values.
        const std::vector<std::uint32_t> sources = bit_reversal_sources(plan);
        for (std::size_t first = 0; first < frames; first += kLanes) {
            core::poll(interrupt);
            detail::load_frame_lanes(x, window, first, frames, step, length, sources.data(),
                                     re.data());
            std::fill(im.begin(), im.end(), 0.0);
            apply_radix2_lanes(plan, re.data(), im.data(), core::simd_level(), true);
            const std::size_t used = std::min(kLanes, frames - first);
            for (std::size_t l = 0; l < used; ++l) {
                std::complex<float>* row = out.data() + (first + l) * bins;
                for (std::size_t k = 0; k < bins; ++k)
                    row[k] = std::complex<float>(static_cast<float>(re[k * kLanes + l]),
                                                 static_cast<float>(im[k * kLanes + l]));
            }
        }
        return;
    }

    std::vector<Complex> buffer = core::make_buffer<Complex>(length);
    std::vector<Complex> work;
    const std::span<std::complex<float>> out = sink(frames, bins);
    if (out.size() != values)
        throw std::invalid_argument("Gabor STFT output must hold frames times bins values.");
    for (std::size_t i = 0; i < frames; ++i) {
        core::poll(interrupt);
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
                         int hop, int n_fft, const core::InterruptCheck& interrupt) {
    Spectrum out;
    gabor_stft_rfft(
        x, window, win_len, hop, n_fft,
        [&out](std::size_t frames, std::size_t bins) {
            out = core::make_buffer<std::complex<float>>(core::checked_product(frames, bins));
            return std::span<std::complex<float>>(out);
        },
        interrupt);
    return out;
}

void gabor_istft_rfft(std::span<const std::complex<float>> z, std::size_t frames,
                      std::span<const double> window, int win_len, int hop, int n_fft, int length,
                      std::span<double> out, const core::InterruptCheck& interrupt) {
    check_istft_params(win_len, hop, n_fft, length);
    gabor_istft_rfft(z, frames, window, win_len, hop, n_fft, static_cast<std::size_t>(length), out,
                     interrupt);
}

void gabor_istft_rfft(std::span<const std::complex<float>> z, std::size_t frames,
                      std::span<const double> window, int win_len, int hop, int n_fft,
                      std::size_t length, std::span<double> out,
                      const core::InterruptCheck& interrupt) {
    detail::gabor_istft_rfft_masked(z, {}, 0, frames, window, win_len, hop, n_fft, length, out,
                                    interrupt);
}

namespace detail {

void gabor_istft_rfft_masked(std::span<const std::complex<float>> z,
                             std::span<const std::int32_t> labels, std::int32_t label,
                             std::size_t frames, std::span<const double> window, int win_len,
                             int hop, int n_fft, std::size_t length, std::span<double> out,
                             const core::InterruptCheck& interrupt) {
    check_istft_params(win_len, hop, n_fft, 0);
    check_window_length(window.size(), win_len);
    const std::size_t bins = stft_bin_count(n_fft);
    if (z.size() != core::checked_product(frames, bins))
        throw std::invalid_argument("Gabor ISTFT spectrum bin count must equal n_fft / 2 + 1.");
    if (!labels.empty() && labels.size() != z.size())
        throw std::invalid_argument("Gabor ISTFT labels must hold one value per cell.");
    const SpectrumCells cells{z.data(), labels.empty() ? nullptr : labels.data(), label, bins};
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

    // First the numerators: out[p] (zero on entry) receives window[k] times sample
    // k of the inverse of every frame i with i*hop + k = p, in increasing frame
    // order. Then the denominators, in the same order, and the division.
    const std::vector<std::size_t> rows = contributing_frames(cells, active, window);
    const std::size_t contributing = rows.size();
    const auto add_frame_term = [&](std::size_t i, std::size_t k, double sample) {
        const std::size_t p = i * step + k;
        if (p < reach) out[p] += window[k] * sample;
    };

    if (!is_power_of_two(size)) {
        // Blocks of samples from the last to the first, frames in increasing order
        // within a block: place p takes sample k = p - i*hop of frame i, and k
        // falls as i rises, so a later block (larger k) holds the earlier frames
        // of p. Each place still sums its terms in increasing frame order.
        DirectTable table = make_direct_table(size, width);
        const std::size_t lane_values = core::checked_product(size, kLanes);
        std::vector<double> re = core::make_buffer<double>(lane_values);
        std::vector<double> im = core::make_buffer<double>(lane_values);
        std::vector<double> out_re =
            core::make_buffer<double>(core::checked_product(table.block, kLanes));
        DirectTerms terms;
        terms.length = size;
        terms.inverse = true;
        terms.cosines = table.cosines.data();
        terms.sines = table.sines.data();
        terms.real_only = true;
        const std::size_t blocks = (width + table.block - 1) / table.block;
        for (std::size_t b = blocks; b-- > 0;) {
            terms.first = b * table.block;
            terms.count = std::min(table.block, width - terms.first);
            tabulate_direct_terms(size, true, terms.first, terms.count, table.cosines.data(),
                                  table.sines.data());
            for (std::size_t first = 0; first < contributing; first += kLanes) {
                core::poll(interrupt);
                const std::size_t used = std::min(kLanes, contributing - first);
                load_spectrum_lanes(cells, rows.data() + first, used, size, nullptr, re.data(),
                                    im.data());
                apply_direct_block(terms, re.data(), im.data(), out_re.data(), nullptr);
                for (std::size_t l = 0; l < used; ++l)
                    for (std::size_t m = 0; m < terms.count; ++m)
                        add_frame_term(rows[first + l], terms.first + m, out_re[m * kLanes + l]);
            }
        }
    } else {
        const TransformPlan plan = make_transform_plan(size, true, width, true,
                                                       worth_tabulating_radix2(contributing, size));
        if (use_radix2_lanes(contributing, size)) {
            const std::size_t lane_values = core::checked_product(size, kLanes);
            std::vector<double> re = core::make_buffer<double>(lane_values);
            std::vector<double> im = core::make_buffer<double>(lane_values);
            // Loaded in bit-reversed order, as in the forward transform.
            const std::vector<std::uint32_t> sources = bit_reversal_sources(plan);
            for (std::size_t first = 0; first < contributing; first += kLanes) {
                core::poll(interrupt);
                const std::size_t used = std::min(kLanes, contributing - first);
                load_spectrum_lanes(cells, rows.data() + first, used, size, sources.data(),
                                    re.data(), im.data());
                apply_radix2_lanes(plan, re.data(), im.data(), core::simd_level(), true);
                for (std::size_t l = 0; l < used; ++l)
                    for (std::size_t k = 0; k < width; ++k)
                        add_frame_term(rows[first + l], k, re[k * kLanes + l]);
            }
        } else {
            std::vector<Complex> buffer = core::make_buffer<Complex>(size);
            std::vector<Complex> work;
            for (const std::size_t i : rows) {
                core::poll(interrupt);
                for (std::size_t k = 0; k < bins; ++k) {
                    const std::complex<float> value = cells.at(i, k);
                    buffer[k] = Complex(static_cast<double>(value.real()),
                                        static_cast<double>(value.imag()));
                }
                for (std::size_t k = bins; k < size; ++k) buffer[k] = Complex(0.0, 0.0);
                // Conjugate-symmetric completion; bin 0 and an even length's Nyquist
                // bin have no partner.
                for (std::size_t k = 1; k < size - k; ++k)
                    buffer[size - k] = Complex(buffer[k].real(), -buffer[k].imag());
                apply_transform_plan(plan, buffer, work);
                for (std::size_t k = 0; k < width; ++k) add_frame_term(i, k, buffer[k].real());
            }
        }
    }

    // Frames start in ascending order, so once frame i is added no later frame
    // reaches a place below (i + 1) * hop: the denominators need only cover the
    // win_len places of the current frame, and each place is final (its terms
    // summed in frame order from 0.0) when the next frame starts past it.
    std::vector<double> denominator = core::make_buffer<double>(width);
    std::size_t base = 0;  // place of denominator[0]
    const auto finish = [&](std::size_t count) {
        for (std::size_t k = 0; k < count && base + k < reach; ++k)
            out[base + k] = denominator[k] > 1e-12 ? out[base + k] / denominator[k] : 0.0;
    };
    for (std::size_t i = 0; i < active; ++i) {
        const std::size_t start = i * step;
        if (start != base) {
            const std::size_t shift = start - base;
            finish(std::min(shift, width));
            const std::size_t kept = shift < width ? width - shift : 0;
            double* data = denominator.data();
            std::copy(data + (width - kept), data + width, data);
            std::fill(data + kept, data + width, 0.0);
            base = start;
        }
        for (std::size_t k = 0; k < width; ++k) {
            if (start + k >= reach) break;
            denominator[k] += window[k] * window[k];
        }
    }
    finish(width);
}

}  // namespace detail

std::vector<double> gabor_istft_rfft(std::span<const std::complex<float>> z, std::size_t frames,
                                     std::span<const double> window, int win_len, int hop,
                                     int n_fft, int length, const core::InterruptCheck& interrupt) {
    check_istft_params(win_len, hop, n_fft, length);
    std::vector<double> out = core::make_buffer<double>(static_cast<std::size_t>(length));
    gabor_istft_rfft(z, frames, window, win_len, hop, n_fft, length, out, interrupt);
    return out;
}

}  // namespace quorix::gabor
