"""Moving-average baseline against statsmodels and a NumPy cumsum version."""

from __future__ import annotations

import numpy as np

import _quorix_native as qn


def numpy_ma_baseline(y: np.ndarray, window: int, period: int) -> tuple[np.ndarray, ...]:
    """The same decomposition as a NumPy user would write it with cumsum."""
    w = max(window, 1)
    w += w % 2 == 0
    h = (w - 1) // 2
    n = y.size
    totals = np.concatenate(([0.0], np.cumsum(y)))
    j = np.arange(n)
    trend = (totals[np.minimum(j + h + 1, n)] - totals[np.maximum(j - h, 0)]) / w
    d = y - trend
    phase = j % period
    profile = np.bincount(phase, weights=d, minlength=period) / np.bincount(phase, minlength=period)
    expanded = profile[phase]
    season = expanded - expanded.mean()
    return trend, season, d - season


def run(report, quick: bool) -> None:
    n = 10**5 if quick else 10**6
    rng = np.random.default_rng(0)
    t = np.arange(n, dtype=float)
    y = 0.001 * t + np.sin(2 * np.pi * t / 24) + rng.normal(scale=0.3, size=n)

    report.group(f"ma_baseline_decompose, n = {n}, trend_window 25, season_period 24")
    report.row("quorix ma_baseline_decompose", lambda: qn.ma_baseline_decompose(y, 25, 24))
    report.row("numpy cumsum + bincount", lambda: numpy_ma_baseline(y, 25, 24))
    try:
        from statsmodels.tsa.seasonal import seasonal_decompose
    except ImportError:
        report.note("statsmodels not installed: seasonal_decompose skipped")
    else:
        report.row("statsmodels seasonal_decompose (additive, period 24)",
                   lambda: seasonal_decompose(y, model="additive", period=24))

    report.group(f"ma_baseline_decompose, n = {n}: cost against the window")
    for window in (5, 25, 5001):
        report.row(f"quorix trend_window {window}", lambda w=window: qn.ma_baseline_decompose(y, w, 24))
