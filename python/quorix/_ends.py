"""Continuing a series beyond its ends before a decomposition that mirrors it.

A method that extends the series by its even mirror image (VMD does) sees a trend that turns back at
each end: the slope changes sign there, and the trend it finds bends towards
the series' last values. Continuing the series with its slope kept, and
cutting the result back to the original samples, keeps the trend straight
through the ends.
"""

from __future__ import annotations

import numpy as np

from quorix._pandas import Array


def line_extension(values: Array, left: int, right: int, fit: int) -> Array:
    """`values` continued by `left` samples before and `right` after.

    Each end is continued along the least-squares line through the `fit`
    samples nearest it, plus the series' deviations from that line mirrored
    about the end sample (``x[-j]`` for ``t = -j``): the slope goes on and the
    oscillations around it are mirrored, as the even mirror mirrors them.

    Parameters
    ----------
    values : numpy.ndarray
        The series, at least 2 samples.
    left, right : int
        Samples to add, each at most ``len(values) - 1``.
    fit : int
        Samples of each end the line is fitted to, ``2 <= fit <= len(values)``.

    Returns
    -------
    numpy.ndarray
        Of length ``left + len(values) + right``.

    Examples
    --------
    >>> line_extension(np.array([0.0, 1.0, 2.0, 3.0]), 2, 2, 2)
    array([-2., -1.,  0.,  1.,  2.,  3.,  4.,  5.])
    """
    n = values.shape[0]
    t = np.arange(n, dtype=np.float64)
    head = np.polynomial.polynomial.polyfit(t[:fit], values[:fit], 1)
    tail = np.polynomial.polynomial.polyfit(t[n - fit:], values[n - fit:], 1)
    before = np.arange(-left, 0, dtype=np.float64)
    after = np.arange(n, n + right, dtype=np.float64)
    mirrored_before = (-before).astype(np.intp)
    mirrored_after = (2 * (n - 1) - after).astype(np.intp)
    line = np.polynomial.polynomial.polyval
    start = line(before, head) + (values[mirrored_before] - line(-before, head))
    end = line(after, tail) + (values[mirrored_after] - line(2.0 * (n - 1) - after, tail))
    extended: Array = np.concatenate((start, values, end))
    return extended

