"""
Seasonal-trend-dispersion: ``quorix.std``
=========================================

Reference: :func:`quorix.std`.

The monthly Mauna Loa CO2 record cut into years, each year described by its
mean (the trend), its spread (the dispersion) and its normalised shape:

.. code-block:: python

    result = quorix.std(co2)   # period 12 from the monthly index
    result.plot()

The period comes from the index's frequency (``result.meta["period_source"]``
says so); a NumPy array would have it estimated by ``quorix.find_period``. The
trend is a step per year, and the seasonal part is each year's own shape scaled
by its spread, so the residual is zero up to rounding. With
``shape="average"`` every year takes the average shape instead, and the
residual shows how each year departs from it (lower panel).
"""

import matplotlib.pyplot as plt
import numpy as np
from statsmodels.datasets import co2 as co2_data

import quorix

# Weekly samples averaged per calendar month, the few empty months filled.
co2 = co2_data.load_pandas().data["co2"].resample("MS").mean().interpolate()

result = quorix.std(co2)
print(result.meta)
fig = result.plot()
fig.suptitle(f"quorix.std(co2): period {result.meta['period']} ({result.meta['period_source']})", fontsize=10)
fig.tight_layout()

average = quorix.std(co2, shape="average")
fig, axes = plt.subplots(2, 1, figsize=(8.0, 4.8), sharex=True)
axes[0].plot(average.components["dispersion"], color="C1")
axes[0].set_ylabel("dispersion [ppm]")
axes[0].set_title("the spread of each year grows slowly; the average shape leaves this residual", fontsize=10)
axes[1].plot(average.resid, color="C2", linewidth=0.7)
axes[1].set_ylabel("resid [ppm]")
print("average shape:", np.round(average.components["average_seasonal_shape"], 3))
