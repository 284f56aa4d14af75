"""The period estimate (std_decompose with period=None) on the series whose
spectrum gives the screen no help: flat, non-finite, or a large offset with a
small variation. Each row set is timed against numpy.fft.rfft + argmax on the
same series; the estimate's own cost is the difference between the rows with
period None and with the period given."""

from __future__ import annotations

import numpy as np

import _quorix_native as qn


def series(n: int) -> dict[str, np.ndarray]:
    rng = np.random.default_rng(3)
    t = np.arange(n, dtype=float)
    spike = np.full(n, 2.5)
    spike[n // 3] = 40.0
    one_nan = np.sin(2 * np.pi * t / 24) + rng.normal(scale=0.3, size=n)
    one_inf = one_nan.copy()
    one_nan[n // 2] = np.nan
    one_inf[n // 2] = np.inf
    readings = 1000.0 + rng.normal(scale=0.01, size=n)
    fine = 1000.0 + rng.normal(scale=0.001, size=n)
    return {
        "constant": np.full(n, 2.5),
        "constant + one spike": spike,
        "one NaN": one_nan,
        "one inf": one_inf,
        "readings ~1000 +- 0.01, steps of 0.001": np.round(readings, 3),
        "readings ~1000 +- 0.001, steps of 0.001": np.round(fine, 3),
    }


def rfft_peak(y: np.ndarray) -> int:
    with np.errstate(invalid="ignore"):  # NaN and inf rows
        return 1 + int(np.argmax(np.abs(np.fft.rfft(y)[1:]) ** 2))


def run(report, quick: bool) -> None:
    n = 10**5 if quick else 10**6
    for name, y in series(n).items():
        report.group(f"period estimate, n = {n}: {name}")
        report.row("numpy.fft.rfft + argmax", lambda v=y: rfft_peak(v))
        period = qn.std_decompose(y)["meta"]["period"]
        report.row(f"quorix std_decompose, period {period} given",
                   lambda v=y, p=period: qn.std_decompose(v, p), repeat=3)
        report.row("quorix std_decompose, period None", lambda v=y: qn.std_decompose(v),
                   repeat=3)
