"""Seasonal-trend-dispersion decomposition against a NumPy reshape version, and
the cost of the periodogram peak that estimates the period."""

from __future__ import annotations

import numpy as np

import _quorix_native as qn


def _cycle_stats(cycles: np.ndarray, eps: float) -> tuple[np.ndarray, ...]:
    """Mean, dispersion and shape of each row (one cycle per row)."""
    mean = cycles.mean(axis=1, keepdims=True)
    dev = cycles - mean
    w = np.sqrt((dev * dev).sum(axis=1, keepdims=True))
    flat = ~(w > eps)
    w = np.where(flat, 0.0, w)
    shape = np.where(flat, 0.0, dev / np.where(flat, 1.0, w))
    return mean, w, shape


def numpy_std(y: np.ndarray, period: int, variant: str = "STD", eps: float = 1e-12):
    """The same decomposition as a NumPy user would write it: the full cycles as
    the rows of a matrix, the incomplete last cycle on its own."""
    n = y.size
    full = n // period * period
    parts = [_cycle_stats(y[:full].reshape(-1, period), eps)]
    if full < n:
        parts.append(_cycle_stats(y[full:].reshape(1, -1), eps))
    trend = np.concatenate([np.broadcast_to(m, s.shape).ravel() for m, _, s in parts])
    disp = np.concatenate([np.broadcast_to(w, s.shape).ravel() for _, w, s in parts])
    if variant == "STD":
        shape = np.concatenate([s.ravel() for _, _, s in parts])
    else:
        total = parts[0][2].sum(axis=0)
        count = np.full(period, parts[0][2].shape[0], dtype=float)
        if len(parts) == 2:
            tail = parts[1][2].shape[1]
            total[:tail] += parts[1][2][0]
            count[:tail] += 1
        average = total / count
        shape = np.resize(average, n)
    season = disp * shape
    return trend, season, (y - trend) - season


def run(report, quick: bool) -> None:
    n = 10**5 if quick else 10**6
    rng = np.random.default_rng(0)
    t = np.arange(n, dtype=float)
    y = 0.001 * t + (1 + 0.5 * np.sin(2 * np.pi * t / 5000)) * np.sin(2 * np.pi * t / 24)
    y += rng.normal(scale=0.3, size=n)

    for variant in ("STD", "STDR"):
        report.group(f"std_decompose {variant}, n = {n}, period 24")
        report.row(f"quorix std_decompose {variant}", lambda v=variant: qn.std_decompose(y, 24, v))
        report.row(f"numpy reshape into cycles ({variant})", lambda v=variant: numpy_std(y, 24, v))

    # The period estimate: the periodogram peak, screened by an FFT with a
    # rigorous error bound, then the direct scan on the few bins that can win.
    for size in (4096, 65536) if quick else (4096, 65536, 10**6):
        ts = np.arange(size, dtype=float)
        ys = np.sin(2 * np.pi * ts / 24) + rng.normal(scale=0.3, size=size)
        report.group(f"period estimate, n = {size}: screened periodogram peak against an FFT")
        report.row("numpy.fft.rfft + argmax (estimate only)",
                   lambda v=ys: 1 + np.argmax(np.abs(np.fft.rfft(v)[1:]) ** 2))
        report.row("quorix std_decompose, period 24 (no estimate)",
                   lambda v=ys: qn.std_decompose(v, 24))
        report.row("quorix std_decompose, period None (screened peak)",
                   lambda v=ys: qn.std_decompose(v, None), repeat=3 if size > 10**5 else 7)
        report.note(f"estimated period: {qn.std_decompose(ys, None)['meta']['period']}")
        if size == 4096:
            # No bin stands out: every bin is a candidate, the cost of the direct scan.
            report.row("quorix std_decompose, period None, constant series",
                       lambda: qn.std_decompose(np.full(size, 2.5), None), repeat=3)
    report.note("the direct O(n^2) scan alone, timed before screening on the same series: "
                "0.20 s at n = 4096, 3.3 s at n = 16384 (about 3 h extrapolated to 10^6)")
