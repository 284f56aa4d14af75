"""The warnings the package issues."""


class ConvergenceWarning(UserWarning):
    """An iterative computation stopped at its budget before meeting its tolerance.

    The result is returned all the same, with ``meta["converged"]`` set to
    False: its values are the best the iteration reached, not those the
    tolerance asks for. Raise the budget (for SSA's Lanczos solver,
    ``max_products``) or loosen the tolerance.

    Examples
    --------
    >>> import warnings, quorix
    >>> issubclass(quorix.ConvergenceWarning, UserWarning)
    True
    """
