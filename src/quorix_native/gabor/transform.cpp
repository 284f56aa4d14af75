/*
 * Computes complex discrete Fourier transforms, by radix-2 stages when the length is a power of
 * two and by summing every term otherwise. The plain functions set the reference arithmetic; a
 * plan either stores the swaps, twiddles or cos/sin values that this arithmetic yields, or keeps
 * its tables empty so that they are recomputed. Single signals go through apply_transform_plan,
 * while groups of lanes are handed to kernels picked by SIMD level. Plan and reference must agree
 * to the bit, so a change to the order of operations in one has to be made in its counterparts
 * too.
 */
#include "quorix_native/gabor/transform.hpp"

#include <cmath>
#include <new>
#include <utility>

#include "quorix_native/core/buffers.hpp"
#include "quorix_native/gabor/lanes.hpp"

namespace quorix::gabor {

namespace detail {

// 2 pi as the radix-2 transform writes it; the stage angle is formed from this
// literal in a fixed order (the direct term angle from direct_step's pi).
constexpr double kTwoPi = 6.283185307179586;

// The angle step of a radix-2 stage: 2 pi / len, negated (times -1.0) forward.
double stage_angle(std::size_t len, bool inverse) {
    double theta = kTwoPi / static_cast<double>(len);
    if (!inverse) theta = theta * -1.0;
    return theta;
}

// One butterfly: t = v * w written out, a[u] = u + t, a[v] = u - t.
inline void butterfly(double* u, double* v, double wr, double wi) {
    // The inputs are read into locals before the first store because u and v are updated in place;
    // storing u[0] earlier would spoil the difference written to v[0].
    const double tr = v[0] * wr - wi * v[1];
    const double ti = v[1] * wr + wi * v[0];
    const double ur = u[0];
    const double ui = u[1];
    u[0] = ur + tr;
    u[1] = ui + ti;
    v[0] = ur - tr;
    v[1] = ui - ti;
}

// w <- (w.re c - s w.im, s w.re + w.im c).
inline void advance_twiddle(double& wr, double& wi, double c, double s) {
    // Both parts are formed from the old wr and wi before either is replaced. Rounding builds up
    // along this recurrence, so a fresh cos/sin pair for each k would give different bits.
    const double next_re = wr * c - s * wi;
    const double next_im = s * wr + wi * c;
    wr = next_re;
    wi = next_im;
}

// The standard lets an array of std::complex be read as consecutive doubles: element i has its
// real part at 2 * i and its imaginary part at 2 * i + 1.
double* parts(std::vector<Complex>& v) { return reinterpret_cast<double*>(v.data()); }
const double* parts(const std::vector<Complex>& v) {
    return reinterpret_cast<const double*>(v.data());
}

}  // namespace detail

// Masking with n - 1 clears the lowest set bit, so a power of two leaves nothing: 8 & 7 is 0, but
// 6 & 5 is 4. Zero would pass that test, hence the separate check.
bool is_power_of_two(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

std::vector<Complex> complex_transform(std::vector<Complex> data, bool inverse) {
    if (is_power_of_two(data.size())) {
        fft_radix2(data, inverse);
        return data;
    }
    return dft_direct(data, inverse);
}

void fft_radix2(std::vector<Complex>& data, bool inverse) {
    const std::size_t n = data.size();
    double* a = detail::parts(data);
    std::size_t j = 0;
    // j counts upwards with its bits mirrored, the carry running from the top bit down. For n = 8
    // it takes 4, 2, 6, 1, 5, 3, 7 as i goes from 1 to 7, so the swaps are (1, 4) and (3, 6).
    // Without i < j each pair would be swapped back.
    for (std::size_t i = 1; i < n; ++i) {
        std::size_t bit = n >> 1;
        while ((j & bit) != 0) {
            j ^= bit;
            bit >>= 1;
        }
        j |= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    // A stage joins pairs of finished transforms of half points into one of len points, so the
    // stages must run in rising order and after the permutation.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double theta = detail::stage_angle(len, inverse);
        const double c = std::cos(theta);
        const double s = std::sin(theta);
        const std::size_t half = len / 2;
        for (std::size_t b = 0; b < n; b += len) {
            // Restarting at 1 + 0i gives every block of a stage the same twiddles, which is what
            // lets a plan store one sequence per stage.
            double wr = 1.0;
            double wi = 0.0;
            for (std::size_t k = 0; k < half; ++k) {
                detail::butterfly(a + 2 * (b + k), a + 2 * (b + k + half), wr, wi);
                detail::advance_twiddle(wr, wi, c, s);
            }
        }
    }
    if (inverse) {
        const double r = 1.0 / static_cast<double>(n);
        for (std::size_t i = 0; i < 2 * n; ++i) a[i] = a[i] * r;
    }
}

std::vector<Complex> dft_direct(const std::vector<Complex>& data, bool inverse) {
    const std::size_t n = data.size();
    const double c = detail::direct_step(inverse);
    const double count = static_cast<double>(n);
    const double* x = detail::parts(data);
    std::vector<Complex> out = core::make_buffer<Complex>(n);
    for (std::size_t k = 0; k < n; ++k) {
        // The angle is grouped as ((c * k) * j) / n. Another grouping could round differently, and
        // tabulate_direct_terms and apply_direct repeat this one to match.
        const double ck = c * static_cast<double>(k);
        double re = 0.0;
        double im = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            const double theta = (ck * static_cast<double>(j)) / count;
            const double s = std::sin(theta);
            const double co = std::cos(theta);
            re += x[2 * j] * co - x[2 * j + 1] * s;
            im += x[2 * j + 1] * co + x[2 * j] * s;
        }
        if (inverse) {
            re = re / count;
            im = im / count;
        }
        out[k] = Complex(re, im);
    }
    return out;
}

TransformPlan make_transform_plan(std::size_t length, bool inverse, std::size_t outputs,
                                  bool real_only, bool tabulate) {
    TransformPlan plan;
    plan.length = length;
    plan.outputs = outputs < length ? outputs : length;
    plan.inverse = inverse;
    plan.radix2 = is_power_of_two(length);
    plan.real_only = real_only;
    // Returning here leaves the tables empty, which apply_transform_plan and apply_direct_lanes
    // take as the sign that terms are computed during the transform.
    if (!tabulate) return plan;
    if (plan.radix2) {
        // Indices are kept in 32 bits; transform lengths come from 32-bit sizes.
        if (length > (std::size_t{1} << 31)) throw std::bad_alloc();
        std::size_t j = 0;
        for (std::size_t i = 1; i < length; ++i) {
            std::size_t bit = length >> 1;
            while ((j & bit) != 0) {
                j ^= bit;
                bit >>= 1;
            }
            j |= bit;
            if (i < j) {
                plan.swaps.push_back(static_cast<std::uint32_t>(i));
                plan.swaps.push_back(static_cast<std::uint32_t>(j));
            }
        }
        // Stages hold 1, 2, 4, ... twiddles end to end, so stage len starts at half - 1 and the
        // total is length - 1. Length 8 uses index 0, then 1 to 2, then 3 to 6; length 1 needs
        // none.
        plan.twiddles = core::make_buffer<Complex>(length - 1);
        double* tw = detail::parts(plan.twiddles);
        for (std::size_t len = 2; len <= length; len <<= 1) {
            const double theta = detail::stage_angle(len, inverse);
            const double c = std::cos(theta);
            const double s = std::sin(theta);
            const std::size_t half = len / 2;
            double wr = 1.0;
            double wi = 0.0;
            for (std::size_t k = 0; k < half; ++k) {
                tw[2 * (half - 1 + k)] = wr;
                tw[2 * (half - 1 + k) + 1] = wi;
                detail::advance_twiddle(wr, wi, c, s);
            }
        }
    } else {
        const std::size_t terms = core::checked_product(plan.outputs, length);
        plan.cosines = core::make_buffer<double>(terms);
        plan.sines = core::make_buffer<double>(terms);
        tabulate_direct_terms(length, inverse, 0, plan.outputs, plan.cosines.data(),
                              plan.sines.data());
    }
    return plan;
}

namespace detail {

void apply_radix2(const TransformPlan& plan, std::vector<Complex>& data) {
    // An empty twiddle table marks an untabulated plan, except at length 1, which has no stages
    // and simply passes through the code below.
    if (plan.twiddles.empty() && plan.length > 1) {
        fft_radix2(data, plan.inverse);
        return;
    }
    const std::size_t n = plan.length;
    double* a = parts(data);
    const std::uint32_t* swaps = plan.swaps.data();
    for (std::size_t p = 0; p < plan.swaps.size(); p += 2)
        std::swap(data[swaps[p]], data[swaps[p + 1]]);
    const double* tw = parts(plan.twiddles);
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        const double* w = tw + 2 * (half - 1);
        for (std::size_t b = 0; b < n; b += len) {
            double* u = a + 2 * b;
            double* v = a + 2 * (b + half);
            for (std::size_t k = 0; k < half; ++k)
                butterfly(u + 2 * k, v + 2 * k, w[2 * k], w[2 * k + 1]);
        }
    }
    if (plan.inverse) {
        const double r = 1.0 / static_cast<double>(n);
        for (std::size_t i = 0; i < 2 * plan.outputs; ++i) a[i] = a[i] * r;
    }
}

// Every output reads the whole input, so results collect in work and the closing swap moves them
// into data. The old input ends up in work, so data must be filled again before the next call, and
// both vectors need plan.length values because they trade roles.
void apply_direct(const TransformPlan& plan, std::vector<Complex>& data,
                  std::vector<Complex>& work) {
    const std::size_t n = plan.length;
    const double count = static_cast<double>(n);
    const double* x = parts(data);
    double* y = parts(work);
    const bool tabulated = !plan.cosines.empty();
    const double c = direct_step(plan.inverse);
    for (std::size_t k = 0; k < plan.outputs; ++k) {
        double re = 0.0;
        double im = 0.0;
        if (tabulated) {
            const double* co = plan.cosines.data() + k * n;
            const double* si = plan.sines.data() + k * n;
            // With real_only, im stays at 0.0 and its sum is skipped; re still depends on the
            // imaginary inputs.
            if (plan.real_only) {
                for (std::size_t j = 0; j < n; ++j) re += x[2 * j] * co[j] - x[2 * j + 1] * si[j];
            } else {
                for (std::size_t j = 0; j < n; ++j) {
                    re += x[2 * j] * co[j] - x[2 * j + 1] * si[j];
                    im += x[2 * j + 1] * co[j] + x[2 * j] * si[j];
                }
            }
        } else {
            const double ck = c * static_cast<double>(k);
            for (std::size_t j = 0; j < n; ++j) {
                const double theta = (ck * static_cast<double>(j)) / count;
                const double s = std::sin(theta);
                const double co = std::cos(theta);
                re += x[2 * j] * co - x[2 * j + 1] * s;
                if (!plan.real_only) im += x[2 * j + 1] * co + x[2 * j] * s;
            }
        }
        if (plan.inverse) {
            re = re / count;
            im = im / count;
        }
        y[2 * k] = re;
        y[2 * k + 1] = im;
    }
    std::swap(data, work);
}

}  // namespace detail

// Rows are counted from first, so a table can be made block by block: with first = 4 and length =
// 6, row m = 1 belongs to output 5 and starts at index 6.
void tabulate_direct_terms(std::size_t length, bool inverse, std::size_t first, std::size_t count,
                           double* cosines, double* sines) {
    const double c = detail::direct_step(inverse);
    const double n = static_cast<double>(length);
    for (std::size_t m = 0; m < count; ++m) {
        const double ck = c * static_cast<double>(first + m);
        for (std::size_t j = 0; j < length; ++j) {
            const double theta = (ck * static_cast<double>(j)) / n;
            sines[m * length + j] = std::sin(theta);
            cosines[m * length + j] = std::cos(theta);
        }
    }
}

void apply_direct_block(const DirectTerms& terms, const double* re, const double* im,
                        double* out_re, double* out_im, core::SimdLevel level) {
#if defined(QUORIX_HAVE_AVX2)
    if (level == core::SimdLevel::avx2) {
        detail::direct_lanes_avx2(terms, re, im, out_re, out_im);
        return;
    }
#endif
    (void)level;
    detail::direct_lanes_baseline(terms, re, im, out_re, out_im);
}

void apply_direct_lanes(const TransformPlan& plan, const double* re, const double* im,
                        double* out_re, double* out_im, core::SimdLevel level) {
    // first stays 0 and real_input stays false, so the block covers the plan's leading outputs and
    // im has to be readable. Without tables in the plan the pointers stay null and the cos/sin are
    // computed as they are used.
    DirectTerms terms;
    terms.length = plan.length;
    terms.inverse = plan.inverse;
    terms.count = plan.outputs;
    if (!plan.cosines.empty()) {
        terms.cosines = plan.cosines.data();
        terms.sines = plan.sines.data();
    }
    terms.real_only = plan.real_only;
    apply_direct_block(terms, re, im, out_re, out_im, level);
}

void apply_radix2_lanes(const TransformPlan& plan, double* re, double* im, core::SimdLevel level,
                        bool reordered) {
#if defined(QUORIX_HAVE_AVX2)
    if (level == core::SimdLevel::avx2) {
        detail::radix2_lanes_avx2(plan, re, im, reordered);
        return;
    }
#endif
    (void)level;
    detail::radix2_lanes_baseline(plan, re, im, reordered);
}

// Replays the swaps on the identity list: for length 8, (1, 4) and (3, 6) turn 0 to 7 into 0, 4,
// 2, 6, 1, 5, 3, 7. A plan made without tables has no swaps and would yield the identity.
std::vector<std::uint32_t> bit_reversal_sources(const TransformPlan& plan) {
    std::vector<std::uint32_t> sources = core::make_buffer<std::uint32_t>(plan.length);
    for (std::size_t p = 0; p < plan.length; ++p) sources[p] = static_cast<std::uint32_t>(p);
    for (std::size_t p = 0; p < plan.swaps.size(); p += 2)
        std::swap(sources[plan.swaps[p]], sources[plan.swaps[p + 1]]);
    return sources;
}

void apply_transform_plan(const TransformPlan& plan, std::vector<Complex>& data,
                          std::vector<Complex>& work) {
    if (plan.radix2) {
        detail::apply_radix2(plan, data);
    } else {
        detail::apply_direct(plan, data, work);
    }
}

}  // namespace quorix::gabor
