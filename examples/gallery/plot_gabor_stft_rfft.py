"""
Gabor short-time Fourier transform: ``gabor_stft_rfft``
=======================================================

The spectrum of the yearly sunspot numbers (less their mean) with a Gaussian
window of 64 years, one frame every two years:

.. code-block:: python

    Z = qn.gabor_stft_rfft(sunspots - sunspots.mean(), 64, 2, 128, gaussian_window(64, 12.0))

Each column of the image is the spectrum of one 64-year Gaussian-windowed
stretch, placed at the stretch's centre; bright means strong. The band along the
dashed line at 1/11 cycles per year is the solar cycle, and its changes in
brightness over the centuries are the changes of its strength. The axes come
from :func:`quorix_helpers.gabor_frame_times` (frame starts, here in years, plus
half a window to the centre) and :func:`quorix_helpers.gabor_bin_frequencies`
(cycles per year, with ``fs=1.0`` sample per year).
"""

import matplotlib.pyplot as plt
import numpy as np

import _quorix_native as qn
import quorix_helpers
from gallery_data import FIGSIZE, gaussian_window, sunspot_years

years, spots = sunspot_years()
window = gaussian_window(64, 12.0)
Z = qn.gabor_stft_rfft(spots - spots.mean(), 64, 2, 128, window)
centres = years[0] + quorix_helpers.gabor_frame_times(spots.size, 64, 2, 128) + (64 - 1) / 2
frequencies = quorix_helpers.gabor_bin_frequencies(128)

fig, axes = plt.subplots(2, 1, figsize=FIGSIZE, sharex=True, gridspec_kw={"height_ratios": [1, 2]})
axes[0].plot(years, spots, color="0.4", linewidth=0.8)
axes[0].set_ylabel("sunspots")
image = axes[1].imshow(np.log1p(np.abs(Z.T)), origin="lower", aspect="auto", cmap="magma",
                       extent=(centres[0], centres[-1], frequencies[0], frequencies[-1]))
axes[1].set_ylabel("cycles per year")
axes[1].axhline(1 / 11, color="w", linewidth=0.6, linestyle="--")
axes[1].set_ylim(0, 0.25)
fig.colorbar(image, ax=axes, label="log(1 + |Z|)", shrink=0.6)
axes[0].set_title(f"gabor_stft_rfft: yearly sunspots, Gaussian window 64, hop 2, n_fft 128: "
                  f"{Z.shape[0]} frames x {Z.shape[1]} bins", fontsize=10)
axes[1].set_xlabel("year (frame centre)")
