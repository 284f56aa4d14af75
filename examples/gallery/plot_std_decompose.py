"""
Seasonal-trend-dispersion decomposition: ``std_decompose``
==========================================================

The monthly CO2 record cut into twelve-month cycles:

.. code-block:: python

    qn.std_decompose(co2_monthly, 12, "STDR")

Each twelve-month cycle gives one step of the trend (its mean) and one step of
the dispersion (the norm of its deviations from that mean); the season is a
shape of norm one times the dispersion. With the "STDR" variant that shape is
the average over all cycles, so the season repeats one profile scaled year by
year, and the residual holds how each year's own shape departs from it.
"""

import matplotlib.pyplot as plt

import _quorix_native as qn
from gallery_data import FIGSIZE, co2_monthly

dates, y = co2_monthly()
result = qn.std_decompose(y, 12, "STDR")
fig, axes = plt.subplots(4, 1, figsize=FIGSIZE, sharex=True)
axes[0].plot(dates, y, color="0.6", linewidth=0.8, label="series")
axes[0].plot(dates, result["trend"], color="C3", linewidth=1.2, label="trend (cycle means)")
axes[0].legend(loc="upper left", fontsize=8)
axes[0].set_ylabel("ppm")
axes[1].plot(dates, result["components"]["dispersion"], color="C1", linewidth=1.0)
axes[1].set_ylabel("dispersion")
axes[2].plot(dates, result["season"], color="C0", linewidth=0.8)
axes[2].set_ylabel("season")
axes[3].plot(dates, result["residual"], color="C2", linewidth=0.6)
axes[3].set_ylabel("residual")
axes[0].set_title(f"std_decompose: monthly CO2, period 12, STDR ({result['meta']['n_cycles']} cycles)",
                  fontsize=10)
