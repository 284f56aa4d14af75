"""
Variational mode decomposition: ``quorix.vmd``
==============================================

Reference: :func:`quorix.vmd`, :class:`quorix.VMDResult`.

The yearly sunspot numbers 1700-2008 split into three band-limited modes:

.. code-block:: python

    result = quorix.vmd(spots, n_modes=3)
    result.omega               # centre frequencies, cycles per year, ascending
    result.decomposition(trend_modes=1)

The modes come back sorted by centre frequency: the slow level, the 11-year
solar cycle (``1 / omega`` about 11 years) and the faster wiggles. The series
has 309 samples; the kernel works on an even length, so the package repeats
the last sample once, decomposes, and drops it again: every year has its value
in every mode (``meta["adjustments"]`` says so). ``decomposition`` reads the
modes as a trend (the lowest mode) and a seasonal part (the others).
"""

import pandas as pd
from statsmodels.datasets import sunspots

import quorix

data = sunspots.load_pandas().data
spots = pd.Series(data["SUNACTIVITY"].to_numpy(), index=pd.Index(data["YEAR"].astype(int), name="year"),
                  name="sunspots")

result = quorix.vmd(spots, n_modes=3)
print("periods in years:", (1 / result.omega).round(1), "| kernel order:", result.meta["mode_order"])
print(result.meta["adjustments"])
fig = result.plot()
fig.suptitle("quorix.vmd(spots, n_modes=3)", fontsize=10)
fig.tight_layout()

parts = result.decomposition(trend_modes=1)
fig = parts.plot()
fig.suptitle("the same modes as trend, seasonal and residual", fontsize=10)
fig.tight_layout()
