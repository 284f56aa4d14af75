"""
Moving-average baseline: ``quorix.baseline``
============================================

Reference: :func:`quorix.baseline`.

The classical decomposition of the monthly CO2 record: a centred 13-month
moving average as the trend, the mean of each calendar month of the detrended
series as the seasonal part.

.. code-block:: python

    quorix.baseline(co2)                       # ends="nan", as statsmodels
    quorix.baseline(co2, ends="extrapolate")   # a line through the nearest trend values
    quorix.baseline(co2, ends="zeros")         # the kernel's own ends

At the six months at each end the centred window does not fit inside the
series. By default the trend is NaN there, as in statsmodels'
``seasonal_decompose``; ``ends="extrapolate"`` continues the line through the
12 nearest trend values; ``ends="zeros"`` is what the compiled kernel
``qn.ma_baseline_decompose(y, 13, 12)`` does, counting the samples outside the
series as zeros, so its trend falls towards zero (lower panel, the first two
years). Every choice the package made is listed in ``meta["adjustments"]``.
"""

import matplotlib.pyplot as plt
from statsmodels.datasets import co2 as co2_data

import _quorix_native as qn
import quorix

co2 = co2_data.load_pandas().data["co2"].resample("MS").mean().interpolate()

result = quorix.baseline(co2)
for line in result.meta["adjustments"]:
    print(line)
fig = result.plot()
fig.suptitle("quorix.baseline(co2): window 13, period 12", fontsize=10)
fig.tight_layout()

native = qn.ma_baseline_decompose(co2.to_numpy(), 13, 12)
fig, ax = plt.subplots(figsize=(8.0, 3.6))
first = co2.iloc[:24]
ax.plot(first.index, first, color="0.6", label="CO2")
for ends, style in (("nan", "-"), ("extrapolate", "--"), ("zeros", ":")):
    trend = quorix.baseline(co2, ends=ends).trend.iloc[:24]
    ax.plot(first.index, trend, linestyle=style, linewidth=1.5, label=f"ends={ends!r}")
ax.set_ylim(310, 322)
ax.set_ylabel("ppm")
ax.legend(fontsize=8)
ax.set_title(f"the first two years; the kernel's first trend value is {native['trend'][0]:.1f} ppm", fontsize=10)
