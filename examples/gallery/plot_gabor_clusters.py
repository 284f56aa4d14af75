"""
Clusters of the Gabor spectrum: ``quorix.gabor_clusters``
=========================================================

Reference: :func:`quorix.gabor_clusters`, :class:`quorix.GaborClusterModel`.

The monthly CO2 record split by a cluster model of its time-frequency plane:

.. code-block:: python

    result = quorix.gabor_clusters(co2)        # 4 clusters, period 12 from the index
    model = result.meta["model"]               # reusable on another series

Every cell of the Gabor spectrum (3-year Gaussian frames every 3 months) has a
time, a frequency and an amplitude. The package removes a straight line, pads
both ends, computes those features exactly as the kernel does
(``quorix.gabor_features``), standardises them, fits k-means on the strongest
5 % of the cells and hands the centroids to the kernel, which labels every cell
and turns each cluster back into a component. Clusters centred below half a
cycle per year are the trend; the cluster at one cycle per year is the
seasonal part. The lower panel compares its yearly swing with statsmodels'
STL.

The model can also be applied by hand with the compiled kernel; the lines at
the end show the call, ``qn.gabor_cluster_decompose(x, centroids, mu, sigma,
win_len, hop, n_fft, window, use_log_amp, -1, trend_freq_thr)``.
"""

import matplotlib.pyplot as plt
import numpy as np
from statsmodels.datasets import co2 as co2_data
from statsmodels.tsa.seasonal import STL

import _quorix_native as qn
import quorix

co2 = co2_data.load_pandas().data["co2"].resample("MS").mean().interpolate()

result = quorix.gabor_clusters(co2)
model = result.meta["model"]
for k, frequency in enumerate(result.meta["cluster_frequencies"]):
    role = "trend" if frequency <= result.meta["trend_freq"] else "seasonal"
    print(f"cluster {k}: {12 * frequency:.2f} cycles per year -> {role}")
fig = result.plot()
fig.suptitle(f"quorix.gabor_clusters(co2): used clusters {result.meta['used_clusters']}", fontsize=10)
fig.tight_layout()

stl = STL(co2, period=12).fit()
fig, ax = plt.subplots(figsize=(8.0, 3.2))
ax.plot(stl.seasonal.index, stl.seasonal, color="0.6", label="STL(period=12)")
ax.plot(result.seasonal.index, result.seasonal, color="C0", linewidth=0.9, label="gabor_clusters")
ax.set_xlim(co2.index[240], co2.index[360])
ax.set_ylabel("seasonal [ppm]")
ax.legend(fontsize=8)

# The same model through the compiled kernel, on the series without its line
# and without padding (the kernel's framing).
t = np.arange(co2.size, dtype=float)
x = co2.to_numpy() - np.polyval(np.polyfit(t, co2.to_numpy(), 1), t)
native = qn.gabor_cluster_decompose(x, model.centroids, model.mu, model.sigma, model.win_len, model.hop,
                                    model.n_fft, model.window, model.use_log_amp, -1, model.trend_freq_thr)
print("kernel on the unpadded series: used clusters", native["meta"]["used_clusters"])
