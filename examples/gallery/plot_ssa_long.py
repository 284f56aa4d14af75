"""
SSA of a long hourly series: ``quorix.ssa`` with the Lanczos solver
===================================================================

Three years of hourly values (26 280 samples) of a load-like series: a slow
rise, a daily cycle, a weekly one and noise. A window of four weeks (672 hours)
separates the two cycles:

.. code-block:: python

    result = quorix.ssa(load, window=672, rank=8, period=24)

The trajectory matrix would have 672 x 25 609 entries and the exact SVD would
take seconds to minutes; ``solver="auto"`` (the default) estimates both costs
and takes the Lanczos solver, which finds the eight leading singular triplets
from FFT products with the series without ever forming the matrix
(``meta["solver"]``, ``meta["products"]``, ``meta["residual"]`` tell what it
did, and ``meta["adjustments"]`` records the choice). The daily cycle is the
pair of nearly equal singular values at one cycle per 24 hours, the seasonal
part. The trend takes what varies more slowly than a quarter of the period's
frequency: the rise (component 0) and, with ``period=24``, the weekly pair
(components 3 and 4), which is why it swings from week to week in the top panel.
To keep the weekly cycle apart, name the groups (``trend_components=[0]``) or
give both periods to :func:`quorix.mstl`. The lower panels show one week of the
series with its trend and seasonal part, and the singular values.
"""

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd

import quorix

hours = pd.date_range("2021-01-01", periods=3 * 365 * 24, freq="h")
t = np.arange(len(hours), dtype=float)
rng = np.random.default_rng(3)
load = pd.Series(50 + 2e-4 * t + 8 * np.sin(2 * np.pi * t / 24) + 3 * np.sin(2 * np.pi * t / 168)
                 + 2 * rng.standard_normal(t.size), index=hours, name="load")

result = quorix.ssa(load, window=672, rank=8, period=24)
print(result.meta["solver"], result.meta["products"], "products, residual", f"{result.meta['residual']:.1e}")
print(result.adjustments)
print("trend", result.meta["trend_components"], "season", result.meta["season_components"])

fig, axes = plt.subplots(3, 1, figsize=(8.0, 7.0))
axes[0].plot(hours, load, color="0.75", linewidth=0.3)
axes[0].plot(hours, result.trend, color="C0", linewidth=1.2, label="trend: the rise and the weekly cycle")
axes[0].set_title(f"quorix.ssa of {len(load)} hourly samples, window 672: solver {result.meta['solver']!r}, "
                  f"{result.meta['products']} products", fontsize=9)
axes[0].legend(loc="upper left", fontsize=8)
week = slice(24 * 200, 24 * 207)
axes[1].plot(hours[week], load.iloc[week], color="0.6", linewidth=0.8, label="load")
axes[1].plot(hours[week], (result.trend + result.seasonal).iloc[week], color="C1", linewidth=1.2,
             label="trend + daily cycle")
axes[1].legend(loc="upper left", fontsize=8)
axes[2].semilogy(result.singular_values, "o-", color="C2")
axes[2].set_xlabel("component")
axes[2].set_ylabel("singular value")
fig.tight_layout()
