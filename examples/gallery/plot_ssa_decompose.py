"""
Singular spectrum analysis: ``ssa_decompose``
=============================================

The monthly Mauna Loa CO2 record split by SSA with a window of three years and
eight components, grouped by their frequencies around a yearly period:

.. code-block:: python

    qn.ssa_decompose(co2_monthly, 36, 8, primary_period=12)

The red line is the sum of the components whose dominant frequency is below a
quarter of one cycle per year, the middle panel the sum of those within a
quarter of that frequency from it; the title lists which of the eight
components went where. The residual keeps the components neither rule took:
here mostly the half-year harmonic (components 3 and 4), which
``season_components=[1, 2, 3, 4]`` would add to the season.
"""

import matplotlib.pyplot as plt
from statsmodels.datasets import co2

import _quorix_native as qn

monthly = co2.load_pandas().data["co2"].resample("MS").mean().interpolate()
dates, y = monthly.index, monthly.to_numpy()
result = qn.ssa_decompose(y, 36, 8, primary_period=12)
meta = result["meta"]
fig, axes = plt.subplots(3, 1, figsize=(8.0, 5.6), sharex=True)
axes[0].plot(dates, y, color="0.6", linewidth=0.8, label="series")
axes[0].plot(dates, result["trend"], color="C3", linewidth=1.2, label="trend")
axes[0].legend(loc="upper left", fontsize=8)
axes[0].set_ylabel("ppm")
axes[1].plot(dates, result["season"], color="C0", linewidth=0.8)
axes[1].set_ylabel("season")
axes[2].plot(dates, result["residual"], color="C2", linewidth=0.6)
axes[2].set_ylabel("residual")
axes[0].set_title("ssa_decompose: monthly CO2, window 36, rank 8, period 12: "
                  f"trend {meta['trend_components']}, season {meta['season_components']}", fontsize=10)
