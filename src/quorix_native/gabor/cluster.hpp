#pragma once
// Gabor cluster decomposition: a caller-supplied cluster model (centroids, mean
// and scale of the standardisation) labels every cell of the Gabor spectrum; each
// kept cluster's cells are turned back into a time-domain component.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quorix_native/core/interrupt.hpp"

namespace quorix::gabor {

struct ClusterResult {
    std::vector<double> trend;
    std::vector<double> season;
    std::vector<double> residual;
    std::vector<std::int32_t> used_clusters;      // clusters that produced a component, ascending
    std::vector<std::vector<double>> components;  // one per entry of used_clusters
};

// Decomposes x with the model of K = centroids.size()/3 centroids (row-major K x 3:
// standardised time, frequency and amplitude). Each cell of the spectrum of x
// (gabor_stft_rfft) gets the label of its nearest centroid; clusters are kept all
// (max_clusters < 0 or >= K) or the max_clusters of largest energy; each kept
// cluster with cells gives the inverse of its masked spectrum, a trend component
// when trend_freq_thr >= sigma'[1] * centroid[1] + mu[1], else a season component.
// residual = x - sum of components.
// Throws std::invalid_argument "Gabor centroids must have shape (n_clusters, 3)."
// when centroids.size() is not a multiple of 3, "Gabor model must contain at least
// one centroid." when it is empty, then the checks of gabor_stft_rfft;
// std::bad_alloc when memory runs out. `interrupt` is polled by the transforms and
// before each frame's cells are labelled; whatever it throws abandons the call.
ClusterResult gabor_cluster_decompose(std::span<const double> x, std::span<const float> centroids,
                                      const std::array<float, 3>& mu,
                                      const std::array<float, 3>& sigma, int win_len, int hop,
                                      int n_fft, std::span<const double> window, bool use_log_amp,
                                      int max_clusters, double trend_freq_thr,
                                      const core::InterruptCheck& interrupt = {});

namespace detail {

// The scale of a feature: sigma when |sigma| > 1e-12 (in single precision), else 1.
float guarded_scale(float sigma);

// Indices 0..K-1 ranked by energy, largest first. The only comparison is
// "greater than", in a stable merge sort: equal energies keep ascending index,
// and NaN energies give a deterministic order without breaking the sort.
std::vector<std::size_t> rank_by_energy(const std::vector<double>& energy);

}  // namespace detail

}  // namespace quorix::gabor
