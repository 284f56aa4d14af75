"""
Cluster decomposition of the Gabor spectrum: ``gabor_cluster_decompose``
========================================================================

The weekly CO2 record less its straight line, with a cluster model placed by
hand: one centroid per frequency band, at 0, 1, 2 and 8 cycles per year.

.. code-block:: python

    qn.gabor_cluster_decompose(co2_weekly - line, *band_model([0.0, 1.0, 2.0, 8.0], 256),
                               104, 8, 256, gaussian_window(104, 20.0), False, trend_freq_thr=0.02)

Every cell of the spectrum goes to its nearest centroid, here simply the nearest
of four frequency bands, and each cluster is turned back into a series; clusters
placed at or below the frequency threshold make the trend (with the straight
line taken out beforehand), the others (the yearly cycle, its harmonic, the fast
rest) the season. The residual is only rounding, as the clusters together give
back the whole spectrum; the two years at each end, which only half a window
sees, are not drawn.

The frequency feature, and so ``trend_freq_thr``, is a fraction of the last bin:
``k / (n_fft // 2)`` for bin ``k``. With 256-point frames of a weekly series one
cycle per year is bin 256 / 52.18 = 4.9, a coordinate of 0.038; the threshold
0.02 lies between the trend's centroid (0) and the yearly cycle's. The next
example fits such a model with k-means instead of placing it by hand.
"""

import numpy as np

import _quorix_native as qn
from gallery_data import WEEKS_PER_YEAR, co2_weekly, gaussian_window, straight_line, three_panels


def band_model(bands_per_year, n_fft):
    """A cluster model placed by hand: one centroid per frequency band, given in
    cycles per year (the series is weekly). The time and amplitude features get
    a huge scale, so that only frequency decides."""
    bins = n_fft // 2 + 1
    coordinate = np.array(bands_per_year) / WEEKS_PER_YEAR * n_fft / (bins - 1)
    centroids = np.column_stack((np.zeros(len(coordinate)), coordinate, np.zeros(len(coordinate))))
    mu = np.zeros(3)
    sigma = np.array([1e6, 1.0, 1e6])
    return centroids.astype(np.float32), mu.astype(np.float32), sigma.astype(np.float32)


dates, y = co2_weekly()
window = gaussian_window(104, 20.0)
line = straight_line(y)
result = qn.gabor_cluster_decompose(y - line, *band_model([0.0, 1.0, 2.0, 8.0], 256), 104, 8, 256, window, False,
                                    trend_freq_thr=0.02)
# Near the ends a sample is seen by the rising or falling half of the window
# only, and the split between bands is loose there: draw from the first
# window's centre to the last one's.
last_start = (y.size - 104) // 8 * 8
covered = (np.arange(y.size) >= 52) & (np.arange(y.size) <= last_start + 52)
shown = {key: np.where(covered, result[key], np.nan) for key in ("trend", "season", "residual")}
fig, _ = three_panels(dates, y, shown, "gabor_cluster_decompose: weekly CO2, centroids at 0, 1, 2 and 8 "
                      f"cycles per year, used {result['meta']['used_clusters']}",
                      trend=line + shown["trend"], units="ppm")
