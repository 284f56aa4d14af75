"""Scale-free calls: a series brought to unit scale by a power of two, the results scaled back.

Multiplying by a power of two is exact for every double that stays normal, so a
kernel whose arithmetic is linear in the series (sums, products, quotients, square
roots of sums of squares) gives, on ``y * 2**-e``, its result on ``y`` times
``2**-e`` to the bit. Its absolute thresholds (a negligible singular value, a flat
cycle, a convergence floor) then apply to a series whose spread lies in [1, 2):
relative to the data, whatever its unit. Sums of squares of a series at 1e200 no
longer overflow, and those of a series at 1e-200 no longer underflow.

The level is left alone: subtracting the mean is not exact, and the kernels handle
a large level themselves.
"""

from __future__ import annotations

import math
from typing import Any

import numpy as np

from quorix._pandas import Array

# Series whose spread lies within 2**-ORDINARY ... 2**(ORDINARY + 1) are of ordinary
# scale: scaling them changes no bit of a linear kernel's result, and adjustments
# lists the scaling only outside that range.
ORDINARY = 20


def scale_exponent(values: Array) -> int:
    """The e for which ``values * 2**-e`` has ``max |values - mean|`` in [1, 2).

    The mean is per column for a two-dimensional (n, C) array. NaN and
    infinities are left out; a series without a finite value, or whose finite
    values are all equal, is measured by its largest magnitude instead (0 when
    that is 0 too).

    Parameters
    ----------
    values : numpy.ndarray
        float64, shape (n,) or (n, C).

    Returns
    -------
    int
        The base-2 exponent of the spread (``math.frexp(spread)[1] - 1``).

    Examples
    --------
    >>> scale_exponent(np.array([1e12, 1e12 + 1.5]))
    -1
    >>> scale_exponent(1e-100 * np.sin(np.arange(50.0)))
    -333
    """
    return _measured(values)[0]


def scale_exponent_and_finite(values: Array) -> tuple[int, bool]:
    """:func:`scale_exponent` of `values`, and whether all its values are finite.

    Both from the same pass: a NaN or an infinity shows in the largest or the
    smallest value, which the scale reads anyway.

    Parameters
    ----------
    values : numpy.ndarray
        float64, shape (n,) or (n, C).

    Returns
    -------
    e : int
        As :func:`scale_exponent`.
    finite : bool
        True when no value is NaN or infinite.

    Examples
    --------
    >>> scale_exponent_and_finite(np.array([1.0, np.nan, 4.0]))
    (0, False)
    """
    e, high, low = _measured(values)
    if isinstance(high, float):
        return e, math.isfinite(high) and math.isfinite(low)
    return e, bool(np.isfinite(high).all() and np.isfinite(low).all())


def _measured(values: Array) -> tuple[int, Any, Any]:
    """(scale_exponent(values), the largest and smallest values: floats for a series, per column else)."""
    if values.size == 0:
        return 0, 0.0, 0.0
    if values.ndim == 1:
        # The same reductions (a mean is NumPy's sum over the count); the last steps on Python
        # floats, which cost less than NumPy's on scalars. NaN and infinities leave a side
        # non-finite either way (the reductions pass NaN through without a warning). A sum of
        # values below 1e300 cannot overflow below 1e8 of them: the warning filter (a
        # microsecond) is set only for larger ones.
        high: Any = float(np.maximum.reduce(values))
        low: Any = float(np.minimum.reduce(values))
        if max(abs(high), abs(low)) < 1e300 and values.shape[0] < 100_000_000:
            mean = float(np.add.reduce(values)) / values.shape[0]
        else:
            with np.errstate(over="ignore", invalid="ignore"):
                mean = float(np.add.reduce(values)) / values.shape[0]
        above, below = high - mean, mean - low
        spread = max(above, below) if math.isfinite(above) and math.isfinite(below) else math.nan
    else:
        high, low = values.max(axis=0), values.min(axis=0)
        with np.errstate(over="ignore", invalid="ignore"):
            mean = values.mean(axis=0)
            spread = float(np.max(np.maximum(high - mean, mean - low)))
    if math.isfinite(spread) and spread > 0.0:
        return math.frexp(spread)[1] - 1, high, low
    finite = np.isfinite(values)
    if not finite.all():
        values = np.where(finite, values, np.nan)
        if not finite.any():
            return 0, high, low
    # First to the scale of the largest magnitude (exact), so that the mean cannot overflow.
    largest = float(np.nanmax(np.abs(values)))
    if largest == 0.0:
        return 0, high, low
    level = math.frexp(largest)[1] - 1
    unit = np.ldexp(values, -level)
    with np.errstate(invalid="ignore"):
        spread = float(np.nanmax(np.abs(unit - np.nanmean(unit, axis=0))))
    if not spread > 0.0:
        return level, high, low
    return level + math.frexp(spread)[1] - 1, high, low


def _times_power_of_two(values: Array, e: int, out: Array | None) -> Array:
    # A product with a power of two rounds as ldexp does (exactly, for a normal result) and is
    # several times faster; ldexp where the power itself is not a normal double.
    if -1022 <= e <= 1023:
        scaled: Array = np.multiply(values, math.ldexp(1.0, e), out=out)
    else:
        scaled = np.ldexp(values, e, out=out)
    return scaled


def to_unit(values: Array, e: int) -> Array:
    """``values * 2**-e`` as a new array (exact for normal values); `values` itself when e is 0.

    Parameters
    ----------
    values : numpy.ndarray
        float64 values, left unchanged.
    e : int
        The exponent, as :func:`scale_exponent` gives it.

    Returns
    -------
    numpy.ndarray
        The values at unit scale.
    """
    return values if e == 0 else _times_power_of_two(values, -e, None)


def from_unit(values: Array, e: int) -> Array:
    """``values * 2**e`` in place: a kernel's new output brought back to the series' units.

    Only for arrays the package owns (a kernel's outputs, or views of them), never
    the caller's input.

    Parameters
    ----------
    values : numpy.ndarray
        float64 values at unit scale, overwritten.
    e : int
        The exponent the input was divided by.

    Returns
    -------
    numpy.ndarray
        `values` itself.
    """
    if e == 0:
        return values
    return _times_power_of_two(values, e, values)


def note(meta: dict[str, Any], adjustments: list[str], e: int, name: str = "y", always: bool = False) -> None:
    """Records the scaling: ``meta["scale"] = 2.0**e`` and, outside the ordinary range (or
    with `always` for a kernel whose iterations depend on it), one sentence in `adjustments`.

    Parameters
    ----------
    meta : dict
        The result's meta, given its "scale" entry.
    adjustments : list of str
        The result's adjustments, given the sentence when one is due.
    e : int
        The exponent the input was divided by.
    name : str, default "y"
        The input's name in the sentence.
    always : bool, default False
        Write the sentence for any e other than 0.
    """
    meta["scale"] = math.ldexp(1.0, e)
    if e != 0 and (always or abs(e) > ORDINARY):
        adjustments.append(f"{name} divided by 2**{e} for the kernel, so that max |{name} - mean| lies in [1, 2), "
                           f"and its outputs multiplied back by 2**{e} (exact): thresholds relative to the data")
