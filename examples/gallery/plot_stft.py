"""
Short-time Fourier transform: ``quorix.stft``
=============================================

Reference: :func:`quorix.stft`, :class:`quorix.STFTResult`.

The Gabor spectrogram of the yearly sunspot numbers, 64-year Hann frames every
2 years:

.. code-block:: python

    result = quorix.stft(spots, 64, 2, n_fft=128)
    result.plot()                  # time in years, frequency in cycles per year
    result.inverse()               # back to all 309 years

``result.t`` holds the centre of each frame in years from 1700 and
``result.f`` the frequency of each bin; the band near 0.09 cycles per year is
the 11-year cycle, stronger in some centuries than others. With the default
``boundary="reflect"`` frames centred on the first and the last year exist, so
the inverse recovers every year. The kernel's own framing,
``boundary=None`` (``qn.gabor_stft_rfft(x, 64, 2, 128, window)``), starts at the
first sample; a Hann window is zero there, and years after the last whole frame
are in no frame: ``meta["uncovered"]`` lists them, and the inverse gives 0.0
there. Setting bins to zero before the inverse filters the series (lower
panel: only periods longer than 8 years kept).
"""

import matplotlib.pyplot as plt
import numpy as np
from statsmodels.datasets import sunspots

import quorix

data = sunspots.load_pandas().data
spots = data["SUNACTIVITY"].to_numpy()
years = data["YEAR"].to_numpy()

result = quorix.stft(spots, 64, 2, n_fft=128)
fig = result.plot()
fig.axes[0].set_title(f"quorix.stft(spots, 64, 2, n_fft=128): {result.spectrum.shape[0]} frames, "
                      f"{result.spectrum.shape[1]} bins", fontsize=10)
back = result.inverse()
print(f"round trip: {back.size} samples, largest error {np.abs(back - spots).max():.2e}")
print("without a boundary these years are lost:",
      years[quorix.stft(spots, 64, 2, n_fft=128, boundary=None).meta["uncovered"]].astype(int))

slow = result.spectrum.copy()
slow[:, result.f > 1 / 8] = 0
fig, ax = plt.subplots(figsize=(8.0, 3.2))
ax.plot(years, spots, color="0.6", linewidth=0.8, label="sunspots")
ax.plot(years, result.inverse(slow), color="C3", label="periods above 8 years")
ax.legend(fontsize=8)
ax.set_xlabel("year")
