"""Several seasonal periods: one seasonal part per period, found in turn as MSTL does."""

from __future__ import annotations

from collections.abc import Sequence
from typing import TYPE_CHECKING, Any, Literal

import numpy as np

from quorix._pandas import Array, as_series, wrap_series
from quorix._results import DecomposeResult, index_of
from quorix._validate import check_choice, check_finite, check_int, check_length

if TYPE_CHECKING:
    import pandas as pd  # type: ignore[import-untyped,unused-ignore]  # pandas ships no type information

# statsmodels' MSTL refines every seasonal part twice after the first round.
_ROUNDS = 2


class MSTLResult(DecomposeResult):
    """The result of :func:`quorix.mstl`: a trend, one seasonal part per period, a residual.

    ``seasonal`` is a DataFrame with one column per period, named
    ``seasonal_<period>`` (pandas input), or an array of shape (n, k) in the
    order of ``periods``; ``resid = observed - trend - seasonal.sum(axis=1)``.
    ``plot()`` draws one panel per period and ``to_frame()`` gives one column
    per period.

    Examples
    --------
    >>> import numpy as np, quorix
    >>> t = np.arange(24 * 7 * 4.0)
    >>> y = 0.01 * t + 3 * np.sin(2 * np.pi * t / 24) + 2 * np.sin(2 * np.pi * t / 168)
    >>> result = quorix.mstl(y, periods=(24, 168))
    >>> result.seasonal.shape, result.meta["periods"]
    ((672, 2), [24, 168])
    """

    def _columns(self) -> list[tuple[str, Any]]:
        names = [f"seasonal_{p}" for p in self.meta["periods"]]
        array = np.asarray(self.seasonal)
        index = index_of(self.observed)
        return [(name, wrap_series(np.ascontiguousarray(array[:, j]), index, name)) for j, name in enumerate(names)]

    def _panels(self, observed: bool, trend: bool, seasonal: bool, resid: bool) -> list[tuple[str, Any]]:
        panels: list[tuple[str, Any]] = []
        if observed:
            panels.append(("observed", self.observed))
        if trend:
            panels.append(("trend", self.trend))
        if seasonal:
            panels.extend(self._columns())
        if resid:
            panels.append(("resid", self.resid))
        return panels

    def to_frame(self) -> pd.DataFrame:
        """The parts as one DataFrame: observed, trend, one ``seasonal_<period>`` column per period, resid.

        Returns
        -------
        pandas.DataFrame
            On the input's index (a RangeIndex for a NumPy input); ``meta`` in
            ``frame.attrs["meta"]``.
        """
        import pandas as pd

        columns = {"observed": np.asarray(self.observed), "trend": np.asarray(self.trend)}
        columns.update({name: np.asarray(values) for name, values in self._columns()})
        columns["resid"] = np.asarray(self.resid)
        frame = pd.DataFrame(columns, index=index_of(self.observed))
        frame.attrs["meta"] = self.meta
        return frame


def mstl(y: Any, periods: Sequence[int] = (24, 168), *, method: Literal["ssa", "baseline"] = "ssa",
         rounds: int = _ROUNDS) -> MSTLResult:
    """Decompose a series with several seasonal periods: a trend, one seasonal part per period, a residual.

    The seasonal parts are found in turn, shortest period first, as
    statsmodels' MSTL finds them: each is the seasonal part of a one-period
    decomposition (:func:`quorix.ssa` or :func:`quorix.baseline`) of the series
    less the other periods' current seasonal parts; after the first round,
    `rounds` more rounds refine each part the same way. The trend is that of
    the last decomposition (the longest period's), the residual what is left.

    Parameters
    ----------
    y : array_like or pandas.Series
        The series, finite, at least twice the longest period.
    periods : sequence of int, default (24, 168)
        The periods in samples (hourly data: a day and a week), each at least
        2 and at most ``len(y) // 2``, no two equal; taken in increasing order.
    method : {"ssa", "baseline"}, default "ssa"
        The one-period decomposition. "ssa": :func:`quorix.ssa` with that
        period and its defaults (window of whole periods, the period's
        harmonics as the season) on the series less its least-squares line,
        which goes back into the trend (a steep trend otherwise leaks into a
        long period's season near the ends of a short record). "baseline": :func:`quorix.baseline` with
        ``ends="extrapolate"`` (a trend at every sample).
    rounds : int, default 2
        Refining rounds after the first, at least 0 (statsmodels' ``iterate``).

    Returns
    -------
    MSTLResult
        ``observed``, ``trend``, ``seasonal`` (one column per period),
        ``resid``; ``meta``: "method" ("MSTL_SSA" or "MSTL_BASELINE"),
        "periods", "rounds", "adjustments" (the choices of the last
        one-period decomposition of each period, prefixed by its period).

    Raises
    ------
    TypeError, ValueError
        For a series that is not finite numbers or too short, periods out of
        range or repeated, an unknown method, and the errors of the
        one-period decomposition.

    See Also
    --------
    quorix.ssa, quorix.baseline : the one-period decompositions.

    Notes
    -----
    On a simulated hourly series of eight weeks (trend ``0.01 t``, a daily sine
    of amplitude 3, a weekly sine of amplitude 2 and phase 0.5, noise of
    standard deviation 0.3, seeded), each seasonal part lies within 6 % relative
    RMS of its truth with ``method="ssa"`` (statsmodels' MSTL: 5.4 % daily,
    10 % weekly). Each round costs one decomposition per period.

    Examples
    --------
    >>> import numpy as np, pandas as pd, quorix
    >>> index = pd.date_range("2024-01-01", periods=24 * 7 * 4, freq="h")
    >>> t = np.arange(index.size, dtype=float)
    >>> y = pd.Series(3 * np.sin(2 * np.pi * t / 24) + 2 * np.sin(2 * np.pi * t / 168), index=index)
    >>> result = quorix.mstl(y)
    >>> list(result.seasonal.columns)
    ['seasonal_24', 'seasonal_168']
    """
    from quorix._profile import baseline
    from quorix._ssa import ssa

    values, index, label = as_series(y)
    n = values.shape[0]
    check_length("y", n, 4)
    check_finite("y", values, "every one-period decomposition needs finite values")
    if isinstance(periods, (str, bytes)) or not isinstance(periods, Sequence):
        raise TypeError(f"periods must be a sequence of integers, got {periods!r}")
    checked = sorted(check_int(f"periods[{j}]", p, low=2, high=n // 2, high_open=False, high_name="len(y) // 2")
                     for j, p in enumerate(periods))
    if not checked:
        raise ValueError("periods must name at least one period, got none")
    if len(set(checked)) != len(checked):
        raise ValueError(f"periods must differ from each other, got {list(periods)}")
    method = check_choice("method", method, ("ssa", "baseline"))
    rounds = check_int("rounds", rounds, low=0, high=100, high_open=False)

    t = np.arange(n, dtype=np.float64)

    def one(series: Array, period: int) -> tuple[Array, Array, list[str]]:
        """(seasonal part, trend, adjustments) of one period."""
        if method == "baseline":
            fit = baseline(series, period, ends="extrapolate")
            return np.asarray(fit.seasonal), np.asarray(fit.trend), fit.adjustments
        # SSA separates a season from a steep trend poorly near the ends of a short
        # record: the least-squares line goes first and comes back in the trend.
        line = np.polynomial.polynomial.polyval(t, np.polynomial.polynomial.polyfit(t, series, 1))
        fitted = ssa(series - line, period=period)
        return np.asarray(fitted.seasonal), np.asarray(fitted.trend) + line, fitted.adjustments

    seasonal = np.zeros((n, len(checked)))
    trend = np.zeros(n)
    notes: dict[int, list[str]] = {}
    for _ in range(1 + rounds):
        for j, period in enumerate(checked):
            others = seasonal.sum(axis=1) - seasonal[:, j]
            seasonal[:, j], trend, notes[period] = one(values - others, period)
    resid = (values - trend) - seasonal.sum(axis=1)
    names = [f"seasonal_{p}" for p in checked]
    meta: dict[str, Any] = {"method": f"MSTL_{method.upper()}", "periods": checked, "rounds": rounds,
                            "adjustments": [f"period {p}: {text}" for p in checked for text in notes[p]]}
    if index is not None:
        import pandas as pd

        seasonal_part: Any = pd.DataFrame(seasonal, index=index, columns=names)
    else:
        seasonal_part = seasonal
    return MSTLResult(wrap_series(values, index, label), wrap_series(trend, index, "trend"), seasonal_part,
                      wrap_series(resid, index, "resid"), meta)
