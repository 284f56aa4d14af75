"""The period of a series: estimated from the data, or read from the index."""

from __future__ import annotations

from typing import Any

import numpy as np

from quorix._pandas import Array, as_series, period_from_index
from quorix._validate import check_int


def _detrended(values: Array, degree: int) -> Array:
    """`values` less its least-squares polynomial of `degree` in time; NaN filled by interpolation."""
    n = values.shape[0]
    t = np.arange(n, dtype=np.float64)
    finite = np.isfinite(values)
    if not finite.all():
        values = np.interp(t, t[finite], values[finite])
    # Time scaled to [-1, 1] keeps the fit well conditioned for long series.
    scaled = (2.0 * t - (n - 1)) / max(n - 1, 1)
    coefficients = np.polynomial.polynomial.polyfit(scaled, values, degree)
    detrended: Array = values - np.polynomial.polynomial.polyval(scaled, coefficients)
    return detrended


def _power_at(x: Array, period: int) -> float:
    """Periodogram of `x` at the frequency 1 / `period`, computed directly."""
    phase = 2.0 * np.pi * np.arange(x.shape[0]) / period
    return float(np.dot(x, np.cos(phase)) ** 2 + np.dot(x, np.sin(phase)) ** 2)


def find_period(y: Any, *, min_period: int = 2, max_period: int | None = None, trend_degree: int = 2) -> int:
    """Estimate the dominant period of a series, in samples.

    The series is detrended first, so that a slow trend does not pass for a
    very long period: the least-squares polynomial of degree `trend_degree` in
    time (a parabola by default) is subtracted. Missing values (NaN) are filled
    by linear interpolation for the estimate. The periodogram of the detrended
    series (NumPy's real FFT, zero-padded to four times its length for a finer
    grid) is searched for its highest peak among the periods from `min_period`
    to `max_period`; the integer periods next to that peak are then compared by
    their own periodogram value (a direct sum at frequency 1/p) and the
    strongest is returned.

    This is an estimate for choosing a period, not one of the decompositions;
    it runs in NumPy, in O(n log n).

    Parameters
    ----------
    y : array_like or pandas.Series
        The series (one-dimensional), at least ``2 * min_period`` samples.
    min_period : int, default 2
        The shortest period considered, at least 2.
    max_period : int, optional
        The longest period considered; by default ``len(y) // 2`` (two full
        cycles), and never more than that.
    trend_degree : int, default 2
        Degree of the polynomial trend removed before the periodogram
        (0 removes only the mean, 1 a line).

    Returns
    -------
    int
        The estimated period, ``min_period <= period <= max_period``.

    Raises
    ------
    TypeError, ValueError
        For a series that is not one-dimensional numbers, one that is too short
        or has no finite value, one that is nothing but its polynomial trend (a
        constant, say: no period to find), or out-of-range options.

    See Also
    --------
    quorix.std, quorix.baseline : use it when no period is given and the
        index has no frequency.

    Notes
    -----
    statsmodels reads a period from the index's frequency only; the
    decompositions of this package do the same first and call this function
    when the index gives none. The result is 12 for monthly CO2 at Mauna Loa
    and 11 for the yearly sunspot numbers.

    Examples
    --------
    >>> import numpy as np
    >>> import quorix
    >>> t = np.arange(240.0)
    >>> quorix.find_period(0.02 * t**2 + 3 * np.sin(2 * np.pi * t / 12))
    12
    """
    values, _, _ = as_series(y)
    n = values.shape[0]
    min_period = check_int("min_period", min_period, low=2)
    degree = check_int("trend_degree", trend_degree, low=0, high=10, high_open=False)
    if n < 2 * min_period:
        raise ValueError(f"y must have at least 2 * min_period = {2 * min_period} samples to estimate a "
                         f"period, got {n}")
    longest = n // 2
    if max_period is None:
        max_period = longest
    else:
        max_period = check_int("max_period", max_period, low=min_period, high=longest, high_open=False,
                               low_name="min_period", high_name="len(y) // 2")
    if not np.isfinite(values).any():
        raise ValueError("y has no finite value to estimate a period from")
    if np.isinf(values).any():
        raise ValueError("y must not contain infinite values to estimate a period")
    x = _detrended(values, degree)
    # What is left of a constant, a line or a parabola is rounding: its highest
    # peak would be an arbitrary period.
    if not np.abs(x).max() > 1e-10 * np.nanmax(np.abs(values)):
        raise ValueError(f"y has no variation left once its polynomial trend of degree {degree} is removed, so "
                         f"it has no period to estimate; give the period")
    size = 4 * n
    power = np.abs(np.fft.rfft(x, size)) ** 2
    frequency = np.arange(power.shape[0]) / size
    with np.errstate(divide="ignore"):
        period = np.where(frequency > 0, 1.0 / np.where(frequency > 0, frequency, 1.0), np.inf)
    allowed = (period >= min_period) & (period <= max_period)
    peak = float(period[allowed][np.argmax(power[allowed])])
    candidates = {p for p in (int(np.floor(peak)), int(np.ceil(peak)), round(peak) - 1, round(peak) + 1)
                  if min_period <= p <= max_period}
    return max(sorted(candidates), key=lambda p: _power_at(x, p))


def resolve_period(period: Any, index: Any, values: Array, *, high: int | None = None,
                   high_name: str | None = None) -> tuple[int, str]:
    """The period to use and where it came from: the argument, the index, or an estimate.

    Parameters
    ----------
    period : int or None
        The caller's period; checked as an integer ``2 <= period`` (and
        ``<= high`` when given).
    index : pandas.Index or None
        The input's index, whose frequency gives a period (statsmodels' rules).
    values : numpy.ndarray
        The series, for :func:`find_period` when neither gives one.
    high, high_name : optional
        The largest period allowed and its name in messages (say ``len(y)``).

    Returns
    -------
    period : int
    source : {"argument", "index", "estimated"}
    """
    if period is not None:
        return check_int("period", period, low=2, high=high, high_open=False, high_name=high_name), "argument"
    from_index = period_from_index(index)
    if from_index is not None and (high is None or from_index <= high):
        return from_index, "index"
    return find_period(values), "estimated"
