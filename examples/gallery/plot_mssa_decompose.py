"""
Multichannel singular spectrum analysis: ``mssa_decompose``
===========================================================

Three quarterly US series, the logarithms of real GDP, consumption and
investment, each standardised, decomposed together:

.. code-block:: python

    qn.mssa_decompose(macro_standardised, 24, 8)

The three channels share one set of components: the thick lines are their
common slow movement (components 0 and 1), the lower panel their common
oscillation (components 2 and 3), read channel by channel. Investment swings
most, and its dips (mid-1970s, early 1980s, 1991, 2008-09) are the recessions;
GDP and consumption follow the same rhythm on a far smaller scale.
"""

import matplotlib.pyplot as plt
import numpy as np
from statsmodels.datasets import macrodata

import _quorix_native as qn

MACRO = ("realgdp", "realcons", "realinv")
data = macrodata.load_pandas().data
times = data["year"].to_numpy(dtype=float) + (data["quarter"].to_numpy(dtype=float) - 1) / 4
logs = np.log(data[list(MACRO)].to_numpy(dtype=float))
y = (logs - logs.mean(axis=0)) / logs.std(axis=0)  # each channel standardised
result = qn.mssa_decompose(y, 24, 8)
fig, axes = plt.subplots(2, 1, figsize=(8.0, 5.6), sharex=True)
for c, label in enumerate(MACRO):
    axes[0].plot(times, y[:, c], color=f"C{c}", linewidth=0.7, alpha=0.5)
    axes[0].plot(times, result["trend"][:, c], color=f"C{c}", linewidth=1.3, label=label)
    axes[1].plot(times, result["season"][:, c], color=f"C{c}", linewidth=1.0, label=label)
axes[0].set_ylabel("log level (standardised)")
axes[0].legend(loc="upper left", fontsize=8)
axes[1].set_ylabel("common oscillation")
axes[1].axhline(0, color="0.8", linewidth=0.6)
meta = result["meta"]
axes[0].set_title(f"mssa_decompose: US GDP, consumption, investment (quarterly), window 24, rank 8: "
                  f"trend {meta['trend_components']}, season {meta['season_components']}", fontsize=9)
