"""Real series for the quorix tests, loaded once: statsmodels' datasets."""

import functools

import numpy as np


@functools.cache
def co2_monthly():
    """Mauna Loa CO2 (ppm), statsmodels' weekly record averaged per month, gaps
    interpolated: 526 months from 1958-03, a pandas Series with a monthly index."""
    from statsmodels.datasets import co2

    weekly = co2.load_pandas().data["co2"]
    monthly = weekly.resample("MS").mean().interpolate()
    monthly.name = "co2"
    return monthly


@functools.cache
def sunspots_yearly():
    """Yearly mean sunspot number, 1700-2008, as a NumPy array."""
    from statsmodels.datasets import sunspots

    return sunspots.load_pandas().data["SUNACTIVITY"].to_numpy(dtype=np.float64)


def end_lines(values, count=24):
    """The least-squares lines through the `count` samples nearest each end,
    evaluated at every position: (line at the start, line at the end)."""
    n = values.size
    t = np.arange(n, dtype=float)
    first = np.polyval(np.polyfit(t[:count], values[:count], 1), t)
    last = np.polyval(np.polyfit(t[n - count:], values[n - count:], 1), t)
    return first, last
