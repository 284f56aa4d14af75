"""Singular spectrum analysis with its components: the compiled layer of quorix.ssa.

Use :func:`quorix.ssa` and :func:`quorix.mssa`; these functions are the low-level
layer under them. ``ssa_components`` and ``mssa_components`` take exactly the
arguments of ``_quorix_native.ssa_decompose`` and ``mssa_decompose``, run the same
kernel code and return the same "trend", "season", "residual" and "meta", bit for
bit, together with what the kernel computed on the way: the reconstructed
components, the singular values and vectors and the component frequencies.
"""

import collections.abc
import typing

import numpy
import numpy.typing

_Array: typing.TypeAlias = numpy.typing.NDArray[numpy.float64]

class SSAComponents(typing.TypedDict):
    """Result of ``ssa_components``."""
    trend: _Array
    season: _Array
    residual: _Array
    components: _Array
    """Shape (F, n): component f is the diagonal average of triplet f."""
    singular_values: _Array
    """Shape (F,), in extraction order."""
    u: _Array
    """Shape (window, F): the left singular vectors as columns."""
    v: _Array
    """Shape (n - window + 1, F): the right singular vectors as columns."""
    frequencies: _Array
    """Shape (F,): the dominant frequency the grouping measured, NaN where it measured none."""
    meta: dict[str, typing.Any]

class MSSAComponents(typing.TypedDict):
    """Result of ``mssa_components``."""
    trend: _Array
    season: _Array
    residual: _Array
    components: _Array
    """Shape (F, n, C)."""
    singular_values: _Array
    u: _Array
    """Shape (C * window, F): channel c's block is rows c * window ... c * window + window - 1."""
    v: _Array
    frequencies: _Array
    """Shape (F,): the dominant frequency of each component's channel average."""
    meta: dict[str, typing.Any]

def ssa_components(
    y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    window: typing.SupportsInt | typing.SupportsIndex,
    rank: typing.SupportsInt | typing.SupportsIndex,
    trend_components: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex] = [],
    season_components: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex] = [],
    fs: typing.SupportsFloat | typing.SupportsIndex = 1.0,
    primary_period: object = None,
    season_freq_tol_ratio: typing.SupportsFloat | typing.SupportsIndex = 0.25,
    trend_freq_threshold: object = None,
    speed_mode: str = 'exact',
    power_iterations: typing.SupportsInt | typing.SupportsIndex = 12,
    seed: typing.SupportsInt | typing.SupportsIndex = 42,
) -> SSAComponents:
    """``ssa_decompose`` with its components, singular values and vectors (see the module docstring)."""

def mssa_components(
    y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    window: typing.SupportsInt | typing.SupportsIndex,
    rank: typing.SupportsInt | typing.SupportsIndex,
    trend_components: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex] = [],
    season_components: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex] = [],
    fs: typing.SupportsFloat | typing.SupportsIndex = 1.0,
    primary_period: object = None,
    season_freq_tol_ratio: typing.SupportsFloat | typing.SupportsIndex = 0.25,
    trend_freq_threshold: object = None,
    speed_mode: str = 'exact',
    power_iterations: typing.SupportsInt | typing.SupportsIndex = 12,
    seed: typing.SupportsInt | typing.SupportsIndex = 42,
) -> MSSAComponents:
    """``mssa_decompose`` with its singular values and vectors (see the module docstring)."""

def component_frequencies(
    components: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    fs: typing.SupportsFloat | typing.SupportsIndex = 1.0,
) -> _Array:
    """The frequency the SSA grouping measures for each row of a (F, n) array.

    Raises ``ValueError`` "components must be a 2D float64 array." for other shapes.
    """

def w_correlation(
    components: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    window: typing.SupportsInt | typing.SupportsIndex,
) -> _Array:
    """The (F, F) w-correlation matrix of the rows of a (F, n) or (F, n, C) array.

    Sample t of every channel has weight ``min(t + 1, window, n - window + 1, n - t)``;
    entry (i, j) is ``G[i, j] / (sqrt(G[i, i]) * sqrt(G[j, j]))`` with ``G`` the
    weighted inner products; the diagonal is exactly 1.0; rows without weight
    (all zero) give 0.0, on the diagonal too. Costs F^2/2 * n * C
    multiply-adds. Raises ``ValueError`` for other shapes ("components must be a 2D
    or 3D float64 array.") and for a window outside 1 ... n ("w-correlation window
    must satisfy 1 <= window <= n.").
    """
