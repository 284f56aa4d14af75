/*
 * Exposes the Gabor transform, its inverse and the cluster decomposition to Python. Each function
 * copies its array arguments out of NumPy, checks shapes and parameters in a fixed order, then
 * runs the kernel with check_signals as the interrupt poll. The first check that fails decides
 * which message the caller sees. Both transforms write straight into the memory of the array they
 * return, whereas the decomposition gets a result struct whose series are then converted and
 * gathered in dicts.
 */
#include <array>
#include <cstdint>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorix_native/core/buffers.hpp"
#include "quorix_native/gabor/cluster.hpp"
#include "quorix_native/gabor/stft.hpp"
#include "quorix_native/module/bindings.hpp"
#include "quorix_native/module/results.hpp"
#include "quorix_native/module/signals.hpp"

namespace quorix::binding {

namespace {

// The window check and copy shared by the three Gabor functions.
std::vector<double> load_gabor_window(const Float64Array& window, int win_len) {
    // The dimension test comes first because shape(0) has a meaning only for an array with at
    // least one dimension.
    if (window.ndim() != 1) throw std::invalid_argument("Gabor window must be 1D.");
    gabor::check_window_length(static_cast<std::size_t>(window.shape(0)), win_len);
    const double* data = window.data();
    return std::vector<double>(data, data + window.shape(0));
}

// Reads three values without looking at the size, so callers must have checked it, as
// gabor_cluster_decompose does for mu and sigma.
std::array<float, 3> three_floats(const Float32Array& array) {
    const float* data = array.data();
    return {data[0], data[1], data[2]};
}

}  // namespace

py::array_t<std::complex<float>> gabor_stft_rfft(const Float64Array& x, int win_len, int hop,
                                                 int n_fft, const Float64Array& window) {
    const std::vector<double> series = load_series(x);
    gabor::check_stft_params(win_len, hop, n_fft);
    const std::vector<double> weights = load_gabor_window(window, win_len);
    py::array_t<std::complex<float>> out;
    // The kernel calls this with the frame and bin counts, which is when out gets its real shape.
    // Capturing out by reference means the span points into the very array that is returned. For
    // 10 frames of 5 bins it covers 50 values, or 400 bytes.
    const auto make_output = [&out](std::size_t frames, std::size_t bins) {
        // NumPy refuses byte counts beyond the signed range.
        const std::size_t values = core::checked_product(frames, bins);
        if (core::checked_product(values, sizeof(std::complex<float>)) >
            static_cast<std::size_t>(PTRDIFF_MAX))
            throw std::bad_alloc();
        out = py::array_t<std::complex<float>>(
            {static_cast<py::ssize_t>(frames), static_cast<py::ssize_t>(bins)});
        return std::span<std::complex<float>>(out.mutable_data(), values);
    };
    gabor::gabor_stft_rfft(series, weights, win_len, hop, n_fft, make_output, &check_signals);
    return out;
}

py::array_t<double> gabor_istft_rfft(const Complex64Array& Z, int win_len, int hop, int n_fft,
                                     const Float64Array& window, int length) {
    if (Z.ndim() != 2) throw std::invalid_argument("Gabor ISTFT spectrum must be 2D.");
    gabor::check_istft_params(win_len, hop, n_fft, length);
    const std::vector<double> weights = load_gabor_window(window, win_len);
    const auto frames = static_cast<std::size_t>(Z.shape(0));
    const std::size_t bins = gabor::stft_bin_count(n_fft);
    // The copy below reads frames * bins cells, so a narrower array would be read past its end
    // without this test. n_fft = 8 needs 5 columns and n_fft = 7 needs 4.
    if (static_cast<std::size_t>(Z.shape(1)) != bins)
        throw std::invalid_argument("Gabor ISTFT spectrum bin count must equal n_fft / 2 + 1.");
    // numpy.zeros: the kernel writes only the samples that frames reach, so the
    // pages of a long all-zero tail are never touched.
    auto out = py::module_::import("numpy").attr("zeros")(length).cast<py::array_t<double>>();
    // check_istft_params has already refused a negative length, so this cast cannot wrap to a huge
    // count.
    const auto samples = static_cast<std::size_t>(length);
    // The kernel polls for signals, and a handler may write to the caller's array:
    // it works on a copy, so the result is that of the spectrum as passed.
    const std::complex<float>* cells = Z.data();
    const std::vector<std::complex<float>> spectrum(cells, cells + frames * bins);
    gabor::gabor_istft_rfft(spectrum, frames,
                            weights, win_len, hop, n_fft, length,
                            std::span<double>(out.mutable_data(), samples), &check_signals);
    return out;
}

py::dict gabor_cluster_decompose(const Float64Array& x, const Float32Array& centroids,
                                 const Float32Array& mu, const Float32Array& sigma, int win_len,
                                 int hop, int n_fft, const Float64Array& window, bool use_log_amp,
                                 int max_clusters, double trend_freq_thr) {
    const std::vector<double> series = load_series(x);
    // The copy of 3 * clusters floats further down relies on there being exactly three columns.
    if (centroids.ndim() != 2 || centroids.shape(1) != 3)
        throw std::invalid_argument("Gabor centroids must have shape (n_clusters, 3).");
    if (mu.ndim() != 1 || mu.shape(0) != 3 || sigma.ndim() != 1 || sigma.shape(0) != 3)
        throw std::invalid_argument("Gabor mu and sigma must have shape (3,).");
    const auto clusters = static_cast<std::size_t>(centroids.shape(0));
    if (clusters == 0)
        throw std::invalid_argument("Gabor model must contain at least one centroid.");
    gabor::check_stft_params(win_len, hop, n_fft);
    const std::vector<double> weights = load_gabor_window(window, win_len);

    // A copy, as for the spectrum of the inverse: the kernel polls for signals.
    const std::vector<float> model(centroids.data(), centroids.data() + 3 * clusters);
    const gabor::ClusterResult result = gabor::gabor_cluster_decompose(
        series, model, three_floats(mu),
        three_floats(sigma), win_len, hop, n_fft, weights, use_log_amp, max_clusters,
        trend_freq_thr, &check_signals);

    py::dict components;
    // Keys carry the cluster's index, not its position: used_clusters of 2 and 5 gives Cluster_2
    // from components[0] and Cluster_5 from components[1]. The two vectors must therefore stay in
    // the same order.
    for (std::size_t c = 0; c < result.used_clusters.size(); ++c)
        components[py::str("Cluster_" + std::to_string(result.used_clusters[c]))] =
            make_series_array(result.components[c]);
    py::dict meta;
    meta["method"] = "GABOR_CLUSTER_NATIVE";
    // Counts the centroids of the model passed in, not the entries of components.
    meta["n_clusters"] = py::int_(clusters);
    meta["used_clusters"] = to_int_list(result.used_clusters);
    // A negative max_clusters is reported as None; 0 and above appear as given.
    meta["max_clusters"] =
        max_clusters >= 0 ? py::object(py::int_(max_clusters)) : py::object(py::none());
    py::dict out;
    out["trend"] = make_series_array(result.trend);
    out["season"] = make_series_array(result.season);
    out["residual"] = make_series_array(result.residual);
    out["components"] = components;
    out["meta"] = meta;
    return out;
}

}  // namespace quorix::binding
