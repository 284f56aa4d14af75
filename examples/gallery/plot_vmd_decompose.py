"""
Variational mode decomposition: ``vmd_decompose``
=================================================

The yearly sunspot numbers split into three band-limited modes:

.. code-block:: python

    qn.vmd_decompose(sunspots, 2000.0, 0.0, 3, 0, 1, 1e-7)

Each mode is a narrow band around its own centre frequency, printed on its
panel with the period it stands for: a slow level, the roughly 11-year solar
cycle and its 5-to-6-year harmonic. The changing height of the cycle's peaks
shows in how the amplitude of the middle mode swells and fades.

The modes do not rebuild the series exactly. Each is held to a narrow band
around its centre (the larger ``alpha``, the narrower), and with ``tau = 0``
nothing forces their sum to equal the series, so what lies between the bands,
the sharp peaks of strong cycles above all, is left out. The last panel shows
the series minus the sum of the modes: up to about 49 against peaks of 190
here (root mean square 11). A smaller ``alpha`` or a larger ``K`` leaves less
out (``alpha`` 200: at most 18); a ``tau`` above zero pulls the sum towards the
series as well. A series of odd length loses its last sample before the
decomposition: here 309 years give modes of 308 values, drawn against the
first 308 years. :func:`quorix_helpers.result_to_frame` puts the modes on the
index of the whole series, with NaN in the dropped year (printed below).
"""

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd

import _quorix_native as qn
import quorix_helpers
from gallery_data import FIGSIZE, sunspot_years

years, spots = sunspot_years()
result = qn.vmd_decompose(spots, 2000.0, 0.0, 3, 0, 1, 1e-7)
modes, omega = result["modes"], result["omega"][0]
n = modes.shape[1]
left_out = spots[:n] - modes.sum(axis=0)
frame = quorix_helpers.result_to_frame(result, pd.Index(years.astype(int), name="year"))
print(frame.tail(3).round(2))
fig, axes = plt.subplots(len(omega) + 2, 1, figsize=FIGSIZE, sharex=True)
axes[0].plot(years[:n], spots[:n], color="0.4", linewidth=0.8)
axes[0].set_ylabel("sunspots")
for k, (mode, w) in enumerate(zip(modes, omega)):
    axes[k + 1].plot(years[:n], mode, color=f"C{k}", linewidth=0.8)
    period = f"period {1 / w:.1f} years" if w * n > 1 else "slower than the record"
    axes[k + 1].set_ylabel(f"mode {k}", fontsize=8)
    axes[k + 1].text(0.01, 0.8, f"centre {w:.4f} cycles per year ({period})", transform=axes[k + 1].transAxes,
                     fontsize=8)
axes[-1].plot(years[:n], left_out, color="C3", linewidth=0.7)
axes[-1].set_ylabel("series - modes", fontsize=8)
axes[-1].text(0.01, 0.8, f"max |series - sum of modes| = {np.abs(left_out).max():.1f}",
              transform=axes[-1].transAxes, fontsize=8)
axes[0].set_title(f"vmd_decompose: yearly sunspot numbers, alpha 2000, K 3 "
                  f"({result['meta']['iterations']} iterations)", fontsize=10)
