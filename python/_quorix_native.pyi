"""Native compiled kernels of the Quorix time-series decomposition package.

Each function's parameters are written exactly as in its runtime signature line
(``fn.__doc__``). The decompositions return plain dicts; the ``*Result`` and
``*Meta`` TypedDicts below describe their keys and exist for type checkers only:
import them under ``typing.TYPE_CHECKING`` and ``typing.cast`` a result to its
layout to get typed keys, e.g.::

    if TYPE_CHECKING:
        from _quorix_native import SSAResult
    result = cast("SSAResult", ssa_decompose(y, 24, 6))
"""

import collections.abc
import typing

import numpy
import numpy.typing

_Series: typing.TypeAlias = numpy.typing.NDArray[numpy.float64]

# --- result layouts -----------------------------------------------------------

class SSAMeta(typing.TypedDict):
    method: typing.Literal["SSA_NATIVE"]
    window: int
    rank: int
    """``rank`` as passed, not the number of components extracted."""
    components: int
    """The number of components actually extracted."""
    singular_values: list[float]
    trend_components: list[int]
    season_components: list[int]
    native_solver: typing.Literal["power-iteration", "numpy-svd"]
    speed_mode: str

class SSAResult(typing.TypedDict):
    """Result of ``ssa_decompose``: three arrays of the input's length."""
    trend: _Series
    season: _Series
    residual: _Series
    meta: SSAMeta

class STDComponents(typing.TypedDict):
    average_seasonal_shape: typing.NotRequired[_Series]
    """Length ``period``; present for the "STDR" variant of a non-empty series."""
    dispersion: _Series
    seasonal_shape: _Series

class STDMeta(typing.TypedDict):
    method: typing.Literal["STD_NATIVE", "STDR_NATIVE"]
    period: int
    n_cycles: int
    incomplete_cycle: bool

class STDResult(typing.TypedDict):
    """Result of ``std_decompose``: three arrays of the input's length."""
    trend: _Series
    season: _Series
    residual: _Series
    components: STDComponents
    meta: STDMeta

class MABaselineParams(typing.TypedDict):
    trend_window: int
    """The effective (odd) window."""
    season_period: int | None

class MABaselineMeta(typing.TypedDict):
    method: typing.Literal["MA_BASELINE_NATIVE"]
    params: MABaselineParams

class MABaselineResult(typing.TypedDict):
    """Result of ``ma_baseline_decompose``: three arrays of the input's length."""
    trend: _Series
    season: _Series
    residual: _Series
    meta: MABaselineMeta

class ModesComponents(typing.TypedDict):
    modes: _Series
    """MSSA: shape (components, n, channels); VMD: shape (K, N)."""

class MSSAMeta(typing.TypedDict):
    method: typing.Literal["MSSA_NATIVE"]
    window: int
    rank: int
    """The effective rank."""
    n_channels: int
    singular_values: list[float]
    trend_components: list[int]
    season_components: list[int]
    dominant_frequencies: list[float]
    native_solver: typing.Literal["power-iteration", "numpy-svd"]
    speed_mode: str

class MSSAResult(typing.TypedDict):
    """Result of ``mssa_decompose``: arrays of shape (n, channels)."""
    trend: _Series
    season: _Series
    residual: _Series
    components: ModesComponents
    meta: MSSAMeta

class VMDMeta(typing.TypedDict):
    method: typing.Literal["VMD_NATIVE"]
    iterations: int
    omega: list[float]

class VMDResult(typing.TypedDict):
    """Result of ``vmd_decompose``: modes of shape (K, N), omega of shape (1, K)."""
    modes: _Series
    omega: _Series
    components: ModesComponents
    meta: VMDMeta

class GaborClusterMeta(typing.TypedDict):
    method: typing.Literal["GABOR_CLUSTER_NATIVE"]
    n_clusters: int
    used_clusters: list[int]
    max_clusters: int | None

class GaborClusterResult(typing.TypedDict):
    """Result of ``gabor_cluster_decompose``; "components" maps "Cluster_<k>" to
    the component of cluster k."""
    trend: _Series
    season: _Series
    residual: _Series
    components: dict[str, _Series]
    meta: GaborClusterMeta

# --- functions, in the module's order -----------------------------------------

def ssa_decompose(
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
) -> dict:
    """Singular spectrum analysis; the result has the layout of ``SSAResult``."""

def std_decompose(
    y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    period: object = None,
    variant: str = 'STD',
    max_period_search: typing.SupportsInt | typing.SupportsIndex = 128,
    eps: typing.SupportsFloat | typing.SupportsIndex = 1e-12,
) -> dict:
    """Seasonal-trend-dispersion decomposition ("STD" or "STDR"); the result has
    the layout of ``STDResult``."""

def ma_baseline_decompose(
    y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    trend_window: typing.SupportsInt | typing.SupportsIndex,
    season_period: object = None,
) -> dict:
    """Moving-average trend and per-phase season; the result has the layout of
    ``MABaselineResult``."""

def mssa_decompose(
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
) -> dict:
    """Multichannel SSA of an (n, channels) array; the result has the layout of
    ``MSSAResult``."""

def vmd_decompose(
    y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    alpha: typing.SupportsFloat | typing.SupportsIndex,
    tau: typing.SupportsFloat | typing.SupportsIndex,
    K: typing.SupportsInt | typing.SupportsIndex,
    DC: typing.SupportsInt | typing.SupportsIndex,
    init: typing.SupportsInt | typing.SupportsIndex,
    tol: typing.SupportsFloat | typing.SupportsIndex,
    max_iter: typing.SupportsInt | typing.SupportsIndex = 500,
    seed: typing.SupportsInt | typing.SupportsIndex = 42,
) -> dict:
    """Variational mode decomposition; the result has the layout of ``VMDResult``."""

def gabor_stft_rfft(
    x: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    win_len: typing.SupportsInt | typing.SupportsIndex,
    hop: typing.SupportsInt | typing.SupportsIndex,
    n_fft: typing.SupportsInt | typing.SupportsIndex,
    window: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
) -> numpy.typing.NDArray[numpy.complex64]:
    """Gabor spectrum: one row per frame, n_fft // 2 + 1 columns."""

def gabor_istft_rfft(
    Z: typing.Annotated[numpy.typing.ArrayLike, numpy.complex64],
    win_len: typing.SupportsInt | typing.SupportsIndex,
    hop: typing.SupportsInt | typing.SupportsIndex,
    n_fft: typing.SupportsInt | typing.SupportsIndex,
    window: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    length: typing.SupportsInt | typing.SupportsIndex,
) -> numpy.typing.NDArray[numpy.float64]:
    """Inverse Gabor transform: a series of ``length`` samples."""

def gabor_cluster_decompose(
    x: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    centroids: typing.Annotated[numpy.typing.ArrayLike, numpy.float32],
    mu: typing.Annotated[numpy.typing.ArrayLike, numpy.float32],
    sigma: typing.Annotated[numpy.typing.ArrayLike, numpy.float32],
    win_len: typing.SupportsInt | typing.SupportsIndex,
    hop: typing.SupportsInt | typing.SupportsIndex,
    n_fft: typing.SupportsInt | typing.SupportsIndex,
    window: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    use_log_amp: bool,
    max_clusters: typing.SupportsInt | typing.SupportsIndex = -1,
    trend_freq_thr: typing.SupportsFloat | typing.SupportsIndex = 0.08,
) -> dict:
    """Cluster decomposition on the Gabor spectrum; the result has the layout of
    ``GaborClusterResult``."""
