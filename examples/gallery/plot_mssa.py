"""
Multichannel singular spectrum analysis: ``quorix.mssa``
========================================================

Reference: :func:`quorix.mssa`, :class:`quorix.MSSAResult`.

Three quarterly US series, the logarithms of real GDP, consumption and
investment, each standardised, in one DataFrame with named columns on a
quarterly index, decomposed together:

.. code-block:: python

    result = quorix.mssa(macro, window=24, rank=8, trend_components=[0, 1],
                         season_components=[2, 3, 4, 5])

The three channels share one set of components. These series are seasonally
adjusted, so the quarterly index's period, 4, finds no season: the grouping by
frequency calls every component slower than a quarter of a cycle per year
trend (here 0 to 4) and finds none near a yearly frequency, so the season is
zero (the kernel's fundamental rule would fall back on component 5). Lists
chosen from ``result.frequencies`` do better: components 0 and 1 (the slow
growth) as the trend, 2 to 5 (periods of four to six and a half years) as the
"seasonal" part, which here is the common business cycle. The thick lines are
the trend, the lower panel the cycle, read channel by channel. Investment
swings most, and its dips (mid-1970s, early 1980s, 1991, 2008-09) are the
recessions; GDP and consumption follow the same rhythm on a far smaller
scale. Every part is a DataFrame with the input's column names.
"""

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
from statsmodels.datasets import macrodata

import quorix

data = macrodata.load_pandas().data
quarters = pd.period_range(f"{int(data['year'].iloc[0])}Q{int(data['quarter'].iloc[0])}", periods=len(data),
                           freq="Q")
logs = np.log(data[["realgdp", "realcons", "realinv"]]).set_axis(quarters)
logs.columns = ["GDP", "consumption", "investment"]
macro = (logs - logs.mean()) / logs.std(ddof=0)  # channels in different units: standardise each

result = quorix.mssa(macro, window=24, rank=8, trend_components=[0, 1], season_components=[2, 3, 4, 5])
print("periods in quarters", (1 / result.frequencies).round(1))
print(result.adjustments)
print("trend", result.meta["trend_components"], "season", result.meta["season_components"])

dates = quarters.to_timestamp()
fig, axes = plt.subplots(2, 1, figsize=(8.0, 5.6), sharex=True)
for c, name in enumerate(macro.columns):
    axes[0].plot(dates, macro[name], color=f"C{c}", linewidth=0.7, alpha=0.5)
    axes[0].plot(dates, result.trend[name], color=f"C{c}", linewidth=1.3, label=name)
    axes[1].plot(dates, result.seasonal[name], color=f"C{c}", linewidth=1.0, label=name)
axes[0].set_ylabel("log level (standardised)")
axes[0].legend(loc="upper left", fontsize=8)
axes[1].set_ylabel("common cycle")
axes[1].axhline(0, color="0.8", linewidth=0.6)
axes[0].set_title(f"quorix.mssa: US GDP, consumption, investment (quarterly), window 24, rank 8: "
                  f"trend {result.meta['trend_components']}, season {result.meta['season_components']}",
                  fontsize=9)
fig.tight_layout()
