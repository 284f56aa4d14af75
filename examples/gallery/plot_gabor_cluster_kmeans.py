"""
Recipe: a k-means model for ``gabor_cluster_decompose``
=======================================================

``gabor_cluster_decompose`` applies a cluster model that the caller brings: the
centroids, and the mean ``mu`` and scale ``sigma`` with which it standardises
the three features of every cell of the Gabor spectrum. This recipe fits such a
model with k-means on the weekly Mauna Loa CO2 record and splits the record
into trend and season with it.

The features come from :func:`quorix_helpers.gabor_cluster_features`: for every
cell (frame, then bin, in the kernel's order) its time coordinate (0 at the
first frame, 1 at the last), its frequency coordinate (0 at the mean, 1 at the
last bin) and its amplitude (here ``log1p`` of the magnitude), as float32
values identical to those the kernel computes. Whatever is fitted on
``(features - mu) / sigma`` can be passed with the same ``mu`` and ``sigma``.
"""

# sphinx_gallery_thumbnail_number = 2

# %%
# The series and the Gabor settings
# ---------------------------------
# A straight line is taken out first: the window would otherwise spread the
# huge mean of every frame over the lowest bins. It is added back to the trend
# at the end.

import matplotlib.pyplot as plt
import numpy as np
from scipy.cluster.vq import kmeans2

import _quorix_native as qn
import quorix_helpers
from gallery_data import WEEKS_PER_YEAR, co2_weekly, gaussian_window, straight_line, three_panels

dates, y = co2_weekly()
line = straight_line(y)
x = y - line
win_len, hop, n_fft = 104, 8, 256  # two years per frame, one frame every eight weeks
window = gaussian_window(win_len, 20.0)

features = quorix_helpers.gabor_cluster_features(x, win_len, hop, n_fft, window, True)
print(f"{features.shape[0]} cells ({features.dtype}): time, frequency, log(1 + magnitude)")

# %%
# Standardise, fit, pass on
# -------------------------
# ``mu`` and ``sigma`` are part of the model, and they also weigh the features
# against each other: a large scale makes a feature count for little. The split
# wanted here is by frequency, not by date, so the time feature gets a scale of
# a million and no say. k-means is fitted on the cells that carry energy (the
# strongest 5 %): the many weak cells would otherwise pull the centroids into
# the noise. Every cell is still labelled when the model is applied.

mu = features.mean(axis=0)
sigma = features.std(axis=0)
sigma[0] = 1e6
standardised = (features - mu) / sigma  # float32, as the kernel computes it
strong = features[:, 2] >= np.quantile(features[:, 2], 0.95)
centroids, _ = kmeans2(standardised[strong].astype(np.float64), 4, seed=7, minit="++")
centroids = centroids.astype(np.float32)

# %%
# Choosing ``trend_freq_thr``
# ---------------------------
# A cluster is trend when ``trend_freq_thr`` is at least its centroid's
# frequency coordinate mapped back to raw units, ``sigma[1] * c + mu[1]``. That
# unit is a fraction of the last bin: bin ``k`` sits at ``k / (n_fft // 2)``,
# so for an even ``n_fft`` a frequency ``f`` in cycles per sample is the
# coordinate ``2 f``, and with a sampling rate ``fs`` the coordinate of ``f``
# cycles per unit of time is ``f / (fs / 2)``. One cycle per year of a weekly
# series is therefore ``1 / (52.18 / 2) = 0.038``, below the default threshold
# of 0.08: with the default, the yearly cycle counts as trend. Put the threshold
# between the clusters that should be trend and the slowest one that should
# not; here at half a cycle per year.

nyquist = quorix_helpers.gabor_bin_frequencies(n_fft, fs=WEEKS_PER_YEAR)[-1]  # cycles per year
threshold = 0.5 / nyquist
places = sigma[1] * centroids[:, 1] + mu[1]
for k, place in enumerate(places):
    print(f"cluster {k}: frequency coordinate {place:.4f} = {place * nyquist:.2f} cycles per year, "
          f"{'trend' if threshold >= place else 'season'}")
print(f"trend_freq_thr = 0.5 / {nyquist:.2f} = {threshold:.4f}")

result = qn.gabor_cluster_decompose(x, centroids, mu, sigma, win_len, hop, n_fft, window, True,
                                    trend_freq_thr=threshold)

fig, ax = plt.subplots(figsize=(8.0, 4.0))
cycles = quorix_helpers.gabor_bin_frequencies(n_fft, fs=WEEKS_PER_YEAR)
grid = features.reshape(-1, cycles.size, 3)
ax.plot(cycles, grid[:, :, 2].mean(axis=0), color="0.4", linewidth=1.0, label="mean amplitude feature of a bin")
for k, place in enumerate(places):
    ax.axvline(place * nyquist, color=f"C{k}", linewidth=1.2, label=f"cluster {k}")
ax.axvline(threshold * nyquist, color="k", linestyle="--", linewidth=1.0, label="trend_freq_thr")
ax.set_xlim(0, 6)
ax.set_xlabel("cycles per year")
ax.set_ylabel("log(1 + |Z|)")
ax.legend(fontsize=8)
ax.set_title("Where the fitted centroids sit in frequency, and the threshold", fontsize=10)

# %%
# The split, and a check
# ----------------------
# The yearly cycle must land in the season. Its amplitude is measured by a
# least-squares fit of a one-cycle-per-year sine in each part, away from the
# two years at each end that only half a window sees.

years = np.arange(x.size) / WEEKS_PER_YEAR
inside = slice(52, x.size - 52)


def yearly_amplitude(part):
    basis = np.column_stack((np.sin(2 * np.pi * years), np.cos(2 * np.pi * years), np.ones_like(years)))
    coefficients = np.linalg.lstsq(basis[inside], part[inside], rcond=None)[0]
    return float(np.hypot(coefficients[0], coefficients[1]))


in_series, in_season, in_trend = (yearly_amplitude(part) for part in (x, result["season"], result["trend"]))
print(f"yearly cycle: {in_series:.2f} ppm in the series, {in_season:.2f} in the season, {in_trend:.2f} in the trend")
assert in_season > 0.95 * in_series and in_trend < 0.05 * in_series
default = qn.gabor_cluster_decompose(x, centroids, mu, sigma, win_len, hop, n_fft, window, True)
print(f"with the default trend_freq_thr=0.08 instead: {yearly_amplitude(default['trend']):.2f} ppm in the trend")

covered = np.zeros(x.size, dtype=bool)
covered[inside] = True
shown = {key: np.where(covered, result[key], np.nan) for key in ("trend", "season", "residual")}
fig, _ = three_panels(dates, y, shown, f"k-means model, 4 clusters, trend_freq_thr {threshold:.4f}: "
                      f"used {result['meta']['used_clusters']}", trend=line + shown["trend"], units="ppm")
