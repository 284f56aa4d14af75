"""The warnings the package raises."""

from __future__ import annotations

__all__ = ["ConvergenceWarning"]


class ConvergenceWarning(UserWarning):
    """An iteration stopped at its cap before it met its tolerance.

    Raised (with :func:`warnings.warn`) by every iterative part of the package
    that ends because it ran out of iterations rather than because it
    converged: the result is returned, and its ``meta["converged"]`` (or the
    ``converged`` field of :func:`quorix.gapfill`'s result) is False. A
    subclass of :class:`UserWarning`, as statsmodels' ``ConvergenceWarning``
    is, so ``warnings.simplefilter("error", quorix.ConvergenceWarning)`` turns
    it into an error and ``warnings.simplefilter("ignore",
    quorix.ConvergenceWarning)`` silences it.

    Examples
    --------
    >>> import warnings, quorix
    >>> issubclass(quorix.ConvergenceWarning, UserWarning)
    True
    >>> with warnings.catch_warnings(record=True) as caught:
    ...     warnings.simplefilter("always")
    ...     warnings.warn("stopped at max_iter = 20", quorix.ConvergenceWarning)
    >>> caught[0].category.__name__
    'ConvergenceWarning'
    """
