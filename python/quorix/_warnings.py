"""The warnings the package issues."""

from __future__ import annotations

__all__ = ["ConvergenceWarning"]


class ConvergenceWarning(UserWarning):
    """An iterative computation stopped at its budget before meeting its tolerance.

    Raised (with :func:`warnings.warn`) by every iterative part of the package
    that ends because it ran out of iterations rather than because it
    converged: VMD, :func:`quorix.gapfill`, the robust passes, SSA's Lanczos
    solver. The result is returned all the same, with ``meta["converged"]``
    (or the ``converged`` field of :func:`quorix.gapfill`'s result) False: its
    values are the best the iteration reached, not those the tolerance asks
    for. Raise the budget (``max_iter``; for SSA's Lanczos solver,
    ``max_products``) or loosen the tolerance. A subclass of
    :class:`UserWarning`, as statsmodels' ``ConvergenceWarning`` is, so
    ``warnings.simplefilter("error", quorix.ConvergenceWarning)`` turns it
    into an error and ``warnings.simplefilter("ignore",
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
