"""Result objects shared by the decompositions (placeholder API, see below).

``DecomposeResult(observed, trend, seasonal, resid, meta)``: attributes with
statsmodels' names (pandas objects on the input's index for pandas input, NumPy
arrays otherwise), ``meta`` (the native meta dict plus the package's own
entries), ``plot()`` returning a matplotlib Figure and ``to_frame()``.
"""

from __future__ import annotations

from typing import Any


class DecomposeResult:
    """A decomposition into observed, trend, seasonal and residual parts."""

    def __init__(self, observed: Any, trend: Any, seasonal: Any, resid: Any, meta: dict[str, Any]) -> None:
        self.observed = observed
        self.trend = trend
        self.seasonal = seasonal
        self.resid = resid
        self.meta = meta
