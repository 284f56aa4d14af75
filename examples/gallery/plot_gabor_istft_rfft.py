"""
Inverse Gabor transform: ``gabor_istft_rfft``
=============================================

The sunspot spectrum of the previous example with every bin outside periods of
8 to 16 years set to zero, turned back into a series:

.. code-block:: python

    qn.gabor_istft_rfft(Z * band_8_to_16_years, 64, 2, 128, gaussian_window(64, 12.0), len(sunspots))

Zeroing every bin outside periods of 8 to 16 years and inverting gives the red
curve: the solar cycle alone, following the series' peaks. The lower panel is
the inverse of the unmasked spectrum minus the series, which stays at the
single-precision rounding of the spectrum. The last few years after the last
full frame belong to no frame and come back as zeros; they are not drawn.
"""

import matplotlib.pyplot as plt
import numpy as np

import _quorix_native as qn
import quorix_helpers
from gallery_data import FIGSIZE, gaussian_window, sunspot_years

years, spots = sunspot_years()
window = gaussian_window(64, 12.0)
x = spots - spots.mean()
Z = qn.gabor_stft_rfft(x, 64, 2, 128, window)
periods = 1 / np.maximum(quorix_helpers.gabor_bin_frequencies(128), 1e-300)
band_8_to_16_years = (periods >= 8) & (periods <= 16)
cycle = qn.gabor_istft_rfft(Z * band_8_to_16_years, 64, 2, 128, window, x.size)
whole = qn.gabor_istft_rfft(Z, 64, 2, 128, window, x.size)
covered = np.arange(x.size) < quorix_helpers.gabor_frame_times(x.size, 64, 2, 128)[-1] + 64

fig, axes = plt.subplots(2, 1, figsize=FIGSIZE, sharex=True)
axes[0].plot(years, x, color="0.6", linewidth=0.8, label="sunspots less their mean")
axes[0].plot(years[covered], cycle[covered], color="C3", linewidth=1.2, label="inverse of the 8-16 year band")
axes[0].legend(loc="upper left", fontsize=8)
error = np.where(covered, whole - x, np.nan)
axes[1].plot(years, error, color="C2", linewidth=0.6)
axes[1].set_ylabel("inverse of all - series")
axes[0].set_title("gabor_istft_rfft: the 11-year cycle back from a masked sunspot spectrum "
                  f"(round trip error {np.nanmax(np.abs(error)):.1e})", fontsize=10)
axes[1].set_xlabel("year")
