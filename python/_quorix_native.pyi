"""Native compiled kernels of the Quorix time-series decomposition package.

Eight functions: five decompositions of a series (``ssa_decompose``,
``mssa_decompose``, ``std_decompose``, ``ma_baseline_decompose``,
``vmd_decompose``), a Gabor short-time Fourier transform and its inverse
(``gabor_stft_rfft``, ``gabor_istft_rfft``) and a cluster decomposition on that
spectrum (``gabor_cluster_decompose``). Each function's docstring below is its
reference: parameters with units and what out-of-range values become, the keys
of the result, the exceptions with their messages, and notes on edges, missing
values and cost.

What all of them have in common:

- Arguments are converted before any computation. A value that cannot be
  converted (a float where an integer is expected, text where a number is
  expected, an integer outside the 32-bit range, a missing required argument, an
  unknown keyword) raises ``TypeError`` with the message
  ``"<name>(): incompatible function arguments. ..."`` followed by the supported
  signature and the arguments given. Optional numbers passed as ``object``
  (``period``, ``season_period``, ``primary_period``, ``trend_freq_threshold``)
  are converted later, by the kernel, and a refusal raises ``RuntimeError``
  ``"Unable to cast Python instance of type <class '...'> to C++ type '?' ..."``.
- Array arguments accept anything NumPy can cast to the stated dtype with an
  unsafe cast (lists, integer or boolean arrays, non-contiguous views, and text
  arrays whose strings read as numbers, such as ``np.array(["1.5", "2"])``,
  which NumPy's own cast converts). Text that is not a number, ragged nested
  lists and objects whose ``__array__`` raises are refused with the
  ``TypeError`` above, in every function alike; it does not repeat NumPy's
  reason (``np.asarray(y, dtype=np.float64)`` shows it). A masked array is read as its data: the mask is dropped
  silently, masked samples included, so fill or drop them first. The input is
  copied before the computation starts and never modified; a signal handler
  that changes it during the call does not change the result. Every result is
  new and owned by the caller.
- The decompositions return plain dicts. The ``*Result`` TypedDicts below
  describe their keys and exist for type checkers only: import them under
  ``typing.TYPE_CHECKING`` and ``typing.cast`` a result to its layout::

      if TYPE_CHECKING:
          from _quorix_native import SSAResult
      result = cast("SSAResult", ssa_decompose(y, 24, 6))

- Reproducibility: every function gives the same bits for the same arguments,
  call after call, in any thread and whichever CPU code path the module picks at
  run time. Two exceptions: ``ssa_decompose`` and ``mssa_decompose`` with
  ``speed_mode="exact"`` call ``numpy.linalg.svd``, whose last bits depend on
  the NumPy/BLAS build and on the number of BLAS threads (start the interpreter
  with ``OPENBLAS_NUM_THREADS=1`` to make them repeatable, for example between a
  batch and a serial loop); ``vmd_decompose`` uses ``numpy.fft`` and so depends
  on the NumPy version.
- Ctrl-C (SIGINT) stops a long call promptly with ``KeyboardInterrupt``; nothing
  partial is returned and the next call works normally. The one exception is
  NumPy's own SVD in exact mode, which cannot be interrupted: the interrupt is
  answered when it returns.
- The kernels hold the interpreter's lock while they compute, so threads take
  turns; use processes for parallel work.
"""

import collections.abc
import typing

import numpy
import numpy.typing

_Series: typing.TypeAlias = numpy.typing.NDArray[numpy.float64]

# --- result layouts -----------------------------------------------------------

class SSAMeta(typing.TypedDict):
    """The "meta" dict of ``ssa_decompose``."""
    method: typing.Literal["SSA_NATIVE"]
    window: int
    """``window`` as passed."""
    rank: int
    """``rank`` as passed, not the number of components extracted."""
    components: int
    """The number of components actually extracted."""
    singular_values: list[float]
    """One per extracted component, largest first."""
    trend_components: list[int]
    """The trend group used (as given, or from the grouping rules)."""
    season_components: list[int]
    """The season group used (as given, or from the grouping rules)."""
    native_solver: typing.Literal["power-iteration", "numpy-svd"]
    speed_mode: str
    """``speed_mode`` as passed."""

class SSAResult(typing.TypedDict):
    """Result of ``ssa_decompose``: three arrays of the input's length."""
    trend: _Series
    season: _Series
    residual: _Series
    """Exactly ``(y - trend) - season``."""
    meta: SSAMeta

class STDComponents(typing.TypedDict):
    """The "components" dict of ``std_decompose``."""
    average_seasonal_shape: typing.NotRequired[_Series]
    """Length ``period``; present for the "STDR" variant of a non-empty series."""
    dispersion: _Series
    """Length n: the dispersion of the cycle each sample belongs to."""
    seasonal_shape: _Series
    """Length n: the (own or averaged) shape value at each sample."""

class STDMeta(typing.TypedDict):
    """The "meta" dict of ``std_decompose``."""
    method: typing.Literal["STD_NATIVE", "STDR_NATIVE"]
    period: int
    """The effective period in samples (given, clamped, or estimated); 0 for an empty series."""
    n_cycles: int
    incomplete_cycle: bool
    """True when the length is not a multiple of ``period``."""

class STDResult(typing.TypedDict):
    """Result of ``std_decompose``: three arrays of the input's length."""
    trend: _Series
    season: _Series
    residual: _Series
    components: STDComponents
    meta: STDMeta

class MABaselineParams(typing.TypedDict):
    """The "params" dict inside the "meta" dict of ``ma_baseline_decompose``."""
    trend_window: int
    """The effective (odd) window."""
    season_period: int | None
    """The period used, or None when there is no season."""

class MABaselineMeta(typing.TypedDict):
    """The "meta" dict of ``ma_baseline_decompose``."""
    method: typing.Literal["MA_BASELINE_NATIVE"]
    params: MABaselineParams

class MABaselineResult(typing.TypedDict):
    """Result of ``ma_baseline_decompose``: three arrays of the input's length."""
    trend: _Series
    season: _Series
    residual: _Series
    meta: MABaselineMeta

class ModesComponents(typing.TypedDict):
    """The "components" dict of ``mssa_decompose`` and ``vmd_decompose``."""
    modes: _Series
    """MSSA: shape (components, n, channels); VMD: shape (K, N), a copy of "modes"."""

class MSSAMeta(typing.TypedDict):
    """The "meta" dict of ``mssa_decompose``."""
    method: typing.Literal["MSSA_NATIVE"]
    window: int
    rank: int
    """The effective rank (the number of components asked of the solver)."""
    n_channels: int
    singular_values: list[float]
    trend_components: list[int]
    season_components: list[int]
    dominant_frequencies: list[float]
    """Per component: the periodogram peak of its channel average, in cycles per time unit (fs)."""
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
    """The "meta" dict of ``vmd_decompose``."""
    method: typing.Literal["VMD_NATIVE"]
    iterations: int
    """The number of iterations run."""
    omega: list[float]
    """The final centre frequencies, in cycles per sample."""

class VMDResult(typing.TypedDict):
    """Result of ``vmd_decompose``: the modes and their centre frequencies.

    "modes" has shape (K, N), "omega" shape (1, K) in cycles per sample; N is the
    input's length rounded down to even."""
    modes: _Series
    omega: _Series
    components: ModesComponents
    meta: VMDMeta

class GaborClusterMeta(typing.TypedDict):
    """The "meta" dict of ``gabor_cluster_decompose``."""
    method: typing.Literal["GABOR_CLUSTER_NATIVE"]
    n_clusters: int
    """The number of centroids in the model."""
    used_clusters: list[int]
    """The clusters that produced a component, ascending."""
    max_clusters: int | None
    """``max_clusters`` as passed, or None when it was negative."""

class GaborClusterResult(typing.TypedDict):
    """Result of ``gabor_cluster_decompose``: trend, season, residual and the clusters.

    "components" maps "Cluster_<k>" to the component of cluster k."""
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
    """Split a series into trend, season and residual by singular spectrum analysis.

    The series ``y`` of length n is embedded in its trajectory (Hankel) matrix of
    ``window`` rows and ``n - window + 1`` columns, whose column j holds
    ``y[j : j + window]``. The leading singular triplets of that matrix (at most
    ``rank`` of them) are computed, either by NumPy's SVD (``speed_mode="exact"``)
    or by a seeded power iteration (``speed_mode="fast"``), and each triplet is
    turned back into a series of length n by diagonal averaging: these are the
    components, numbered 0, 1, ... from the largest singular value down. The
    components are then grouped into a trend and a season (see Notes), each group
    is summed, and the residual is what is left: ``residual == (y - trend) -
    season`` exactly, element by element. The components themselves are not
    returned (see Notes for how to get one).

    Parameters
    ----------
    y : array_like of float64, shape (n,)
        The series, with n >= 4. Anything NumPy can cast to float64 is accepted and
        copied. It must be one-dimensional; for several channels use
        ``mssa_decompose``.
    window : int
        Embedding window L, in samples: the number of rows of the trajectory
        matrix, and the longest period a single component can describe. Must
        satisfy ``2 <= window < n``; other values raise ValueError (no clamping).
        A multiple of the seasonal period, up to about n / 2, is the usual choice.
    rank : int
        Number of components to extract. Clamped to
        ``1 ... min(window, n - window + 1)``: 0 or a negative value extracts one
        component, a value above the bound extracts the bound. Fewer components
        come back when the remaining singular values are negligible (see Notes);
        ``meta["components"]`` says how many, ``meta["rank"]`` repeats the value
        passed.
    trend_components : sequence of int, default []
        Explicit trend group: component indices (0 is the largest). When this list
        or ``season_components`` is non-empty, both lists are used exactly as
        given and no frequency is computed: an index listed twice is added twice,
        and an index outside ``0 ... components - 1`` (negative ones included)
        contributes nothing. Any sequence of integers is accepted (list, tuple,
        range, NumPy array, set, generator); text is refused with TypeError.
    season_components : sequence of int, default []
        Explicit season group, under the same rules. When only
        ``trend_components`` is given, the season is empty (all zeros), and the
        other way round.
    fs : float, default 1.0
        Sampling frequency: samples per time unit. Component frequencies are
        measured in cycles per time unit (with the default 1.0, cycles per
        sample), and ``primary_period`` and ``trend_freq_threshold`` are read in
        that time unit. With ``fs <= 0`` every component frequency is 0, so that
        frequency grouping puts every component into the trend. Used only by the
        frequency grouping.
    primary_period : float or None, default None
        Period of the season, in time units (in samples when ``fs`` is 1.0; with
        monthly data and ``fs=12.0``, in years). None, with both explicit lists
        empty, selects the positional grouping (trend [0, 1], season [2, 3]). A
        number selects the frequency grouping around the primary frequency
        ``f0 = 1 / primary_period``; a value that is zero, negative or NaN turns
        the season test off (and sets the default trend threshold to 0.05 cycles
        per time unit). Converted like ``float()`` only when the grouping uses it;
        a value that cannot be converted (a string, say) then raises RuntimeError.
    season_freq_tol_ratio : float, default 0.25
        Half-width of the season band relative to ``f0``: a component whose
        frequency f satisfies ``abs(f - f0) <= season_freq_tol_ratio * f0`` is
        season (the band is never narrower than 1e-8). Used only with
        ``primary_period``; NaN makes the test always fail.
    trend_freq_threshold : float or None, default None
        Highest frequency of a trend component, in cycles per time unit (the unit
        of ``fs``). None means ``f0 / 4`` (0.05 when ``primary_period`` is not
        positive). The bound is never below 1e-8. Used only with
        ``primary_period``; a value that cannot be converted to float then raises
        RuntimeError.
    speed_mode : {"exact", "fast"}, default "exact"
        The solver. "exact": the reduced SVD of ``numpy.linalg.svd`` on the whole
        trajectory matrix. "fast": power iteration with deflation from seeded
        random start vectors, computed natively; much faster when ``rank`` is
        small compared with ``window``. Compared exactly (letter case and blanks
        count); any other text raises ValueError. ``bytes`` are accepted.
    power_iterations : int, default 12
        Power steps per component in "fast" mode; values below 2 count as 2. More
        steps bring the components closer to the exact ones; the cost grows
        linearly. Ignored in "exact" mode.
    seed : int, default 42
        Seed of the random start vectors in "fast" mode, ``0 ... 2**32 - 1``
        (other values raise TypeError). Ignored in "exact" mode.

    Returns
    -------
    result : dict
        A new dict with the layout of ``SSAResult``, keys in this order:

        - ``"trend"``: float64 array of shape (n,), the sum of the trend group.
        - ``"season"``: float64 array of shape (n,), the sum of the season group.
        - ``"residual"``: float64 array of shape (n,), ``(y - trend) - season``.
        - ``"meta"``: dict with ``"method"`` ("SSA_NATIVE"), ``"window"`` (int, as
          passed), ``"rank"`` (int, as passed, not clamped), ``"components"``
          (int, the number F of components extracted, 0 ... rank),
          ``"singular_values"`` (list of F floats, largest first),
          ``"trend_components"`` and ``"season_components"`` (lists of int: the
          groups found by the rules, or explicit lists echoed exactly as passed,
          repeated and out-of-range indices included, although an out-of-range
          index adds nothing to the sums), ``"native_solver"`` ("numpy-svd" or
          "power-iteration") and ``"speed_mode"`` (str, as passed).

        All arrays are in the unit of ``y``.

    Raises
    ------
    ValueError
        "Input series must be a 1D float64 array." when ``y`` is not
        one-dimensional; "SSA requires series length >= 4." when n < 4;
        "SSA window must satisfy 2 <= window < len(y)." for any other window;
        "SSA native speed_mode must be 'exact' or 'fast'." for another
        ``speed_mode`` (checked after the length and the window).
    numpy.linalg.LinAlgError
        Exact mode only: "SVD input holds an infinite value." when ``y`` holds
        +inf or -inf, and NumPy's "SVD did not converge" when it holds NaN.
    TypeError
        An argument that cannot be converted (see the module docstring): for
        example a float ``window``, a missing ``rank``, text as
        ``trend_components``, or ``seed`` outside ``0 ... 2**32 - 1``.
    RuntimeError
        "Unable to cast Python instance of type ..." when ``primary_period`` or
        ``trend_freq_threshold`` is used by the grouping and cannot be converted
        to float.
    MemoryError
        When the trajectory matrix (``window * (n - window + 1)`` doubles) cannot
        be allocated.
    KeyboardInterrupt
        On Ctrl-C during a long call (see Notes).

    See Also
    --------
    mssa_decompose : The same analysis on several channels at once.
    std_decompose : Cycle-by-cycle trend, dispersion and season.
    ma_baseline_decompose : Moving-average trend and per-phase season.

    Notes
    -----
    **Grouping.** The components are grouped by the first rule that applies:

    1. Explicit lists: when ``trend_components`` or ``season_components`` is
       non-empty, both are used as given (see Parameters).
    2. Positional default: when ``primary_period`` is None, the trend is
       components [0, 1] and the season [2, 3] (with three components: [0, 1] and
       [2]; with one: [0] and none). This suits a series whose two largest
       components are its trend; it is often wrong, for example when a linear
       trend gives components 0 and 3 and a sine pair gives 1 and 2. Look at
       ``meta["singular_values"]`` (a sine or cosine shows as a pair of nearly
       equal values) or give ``primary_period``.
    3. Frequency rule: each component's frequency f is the peak of its
       periodogram, ``k * fs / n`` for the strongest bin k in ``1 ... n // 2``
       (the zero-frequency bin is never chosen; the lowest bin wins a tie, so a
       component without oscillation reports ``fs / n``). The periodogram is
       that of the component's variation: its level and its scale do not decide
       the peak. A level component, whose samples all lie within ``2**-36`` of
       their mean (relative to the mean; the rounding noise an SVD leaves on a
       level), reports ``fs / n`` without a periodogram. A component is trend
       when ``f <= trend_freq_threshold`` (default ``f0 / 4``), else season when
       ``abs(f - f0) <= season_freq_tol_ratio * f0``, else it stays in the
       residual. Then two fallbacks: an empty trend becomes [0], and an empty
       season becomes the first component not in the trend, whatever its
       frequency. So when no component lies in the season band, a lone half of a
       sine/cosine pair at another frequency (or noise) becomes the season: check
       ``meta["season_components"]``.

    The frequencies are resolved to ``fs / n``; for a short series make the band
    (``season_freq_tol_ratio * f0``) wider than that. Harmonics of the season (at
    ``2 * f0``, ...) fall outside the default band and stay in the residual unless
    listed explicitly.

    **One component.** ``trend_components=[i]`` returns component i alone as the
    trend (the season is then all zeros).

    **Negligible and missing values.** "fast" stops at the first singular value
    that is not above 1e-10 in magnitude (or not finite); "exact" skips each one
    not above 1e-12. An all-zero series therefore gives no component: trend and
    season are zeros and the residual is ``y``. A series holding NaN or infinity
    gives no component in "fast" mode (so trend and season are zeros and the
    residual is ``y``, NaN included) and raises ``numpy.linalg.LinAlgError`` in
    "exact" mode. Fill or interpolate missing values first.

    **Cost.** The trajectory matrix takes ``window * (n - window + 1)`` doubles.
    "exact" computes the full reduced SVD, ``O(L * K * min(L, K))`` with
    ``L = window`` and ``K = n - window + 1``, whatever ``rank`` is. "fast" costs
    about ``(2 * max(power_iterations, 2) + 2) * L * K`` multiply-adds per
    component, plus ``L * K`` for its reconstruction. The frequency rule adds one
    periodogram per component, ``O(n log n)`` each.

    **Reproducibility.** "fast" gives the same bits for the same arguments and
    ``seed`` (the last bits may differ between C math libraries). "exact" results
    depend in their last bits on NumPy's BLAS and on its number of threads: with
    ``OPENBLAS_NUM_THREADS=1`` (set before NumPy is imported) repeated calls, a
    batch on worker processes and a serial loop agree bit for bit. One BLAS
    thread is also much faster for many small SVDs.

    **Interrupting.** Ctrl-C raises ``KeyboardInterrupt`` promptly and nothing
    partial is returned; the next call works normally. During NumPy's SVD (exact
    mode) the interrupt is answered only when NumPy returns.

    Examples
    --------
    A linear trend plus a sine of period 12 samples:

    >>> import numpy as np
    >>> import _quorix_native as qn
    >>> t = np.arange(120.0)
    >>> y = 0.05 * t + np.sin(2 * np.pi * t / 12)
    >>> result = qn.ssa_decompose(y, 24, 4, primary_period=12)
    >>> result["meta"]["trend_components"], result["meta"]["season_components"]
    ([0, 3], [1, 2])
    >>> [round(s, 1) for s in result["meta"]["singular_values"]]
    [159.4, 24.4, 23.9, 6.5]
    >>> bool(np.all(result["residual"] == (y - result["trend"]) - result["season"]))
    True

    Without ``primary_period`` the positional default takes components 0 and 1 as
    the trend, which here splits the sine pair:

    >>> qn.ssa_decompose(y, 24, 4)["meta"]["trend_components"]
    [0, 1]

    The fast solver is deterministic for a given seed:

    >>> fast = qn.ssa_decompose(y, 24, 4, primary_period=12, speed_mode="fast")
    >>> fast["meta"]["native_solver"], fast["meta"]["season_components"]
    ('power-iteration', [1, 2])
    """

def std_decompose(
    y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    period: object = None,
    variant: str = 'STD',
    max_period_search: typing.SupportsInt | typing.SupportsIndex = 128,
    eps: typing.SupportsFloat | typing.SupportsIndex = 1e-12,
) -> dict:
    """Seasonal-trend-dispersion decomposition, cycle by cycle.

    The series is cut into consecutive cycles of ``period`` samples, starting at
    sample 0 (the last cycle may be shorter). Each cycle is described by three
    things: its mean (the trend, constant over the cycle), its dispersion W (the
    Euclidean norm of the cycle's deviations from its mean, ``sqrt(sum((c -
    mean)**2))``; not divided by the cycle length, so not a standard deviation)
    and its shape (the deviations divided by W, a vector of norm one). The season
    is ``W * shape``. Two variants:

    - "STD": every cycle keeps its own shape, so the season is the series minus
      the trend and the residual is only rounding. This variant describes the
      series; it does not separate noise.
    - "STDR": the shape is averaged over all cycles, phase by phase, and each
      cycle's season is its own dispersion times that average shape; the residual
      holds how each cycle's shape departs from the average.

    Parameters
    ----------
    y : array_like of float64, shape (n,)
        The series, of any length (an empty series gives empty arrays). Anything
        NumPy can cast to float64 is accepted and copied; it must be
        one-dimensional.
    period : int or None, default None
        Cycle length in samples. An integer (Python or NumPy; True counts as 1)
        is clamped to ``1 ... n``: 0 or a negative value gives period 1 (every
        sample its own cycle: the trend is ``y``, the season and residual are
        zero), a value above n gives one cycle of n samples. It is not checked
        against ``max_period_search``. A float such as 12.0, text, or an integer
        outside the 32-bit range raises RuntimeError (no rounding). None estimates
        the period from the series (see Notes).
    variant : {"STD", "STDR"}, default "STD"
        The variant, compared without regard to ASCII letter case ("stdr" is
        "STDR"); blanks or any other word raise ValueError.
    max_period_search : int, default 128
        Upper bound, in samples, of an estimated period; values below 2 give an
        estimated period of 2. Not applied to a given ``period``.
    eps : float, default 1e-12
        Flatness threshold, in the unit of ``y``: a cycle whose dispersion is not
        above ``eps`` counts as flat, and its dispersion, shape and season are set
        to 0. A NaN dispersion counts as flat too. A negative ``eps`` lets a
        constant cycle divide 0 by 0, giving NaN shape and season.

    Returns
    -------
    result : dict
        A new dict with the layout of ``STDResult``, keys in this order:

        - ``"trend"``: float64 array of shape (n,), the mean of the cycle each
          sample belongs to (a step function), in the unit of ``y``.
        - ``"season"``: float64 array of shape (n,), dispersion times shape.
        - ``"residual"``: float64 array of shape (n,), ``(y - trend) - season``.
        - ``"components"``: dict with, for "STDR" and n > 0 only,
          ``"average_seasonal_shape"`` (float64 array of shape (period,), the
          phase-wise mean of the cycle shapes, unitless); then
          ``"dispersion"`` (float64 array of shape (n,), the dispersion of the
          sample's cycle, unit of ``y``) and ``"seasonal_shape"`` (float64 array
          of shape (n,), the shape value at each sample: the cycle's own for
          "STD", the average for "STDR"; unitless).
        - ``"meta"``: dict with ``"method"`` ("STD_NATIVE" or "STDR_NATIVE"),
          ``"period"`` (int, the effective period in samples; 0 for an empty
          series), ``"n_cycles"`` (int, ``ceil(n / period)``) and
          ``"incomplete_cycle"`` (bool, True when n is not a multiple of the
          period).

    Raises
    ------
    ValueError
        "Input series must be a 1D float64 array." when ``y`` is not
        one-dimensional; "STD native kernel variant must be 'STD' or 'STDR'." for
        another ``variant`` (checked before ``period``).
    RuntimeError
        "Unable to cast Python instance of type ..." when ``period`` is neither
        None nor an integer in the 32-bit range (for example 12.0 or "12").
    TypeError
        An argument that cannot be converted (see the module docstring), for
        example a float ``max_period_search``.
    MemoryError
        When the result cannot be allocated.

    See Also
    --------
    ma_baseline_decompose : Moving-average trend with a per-phase season.
    ssa_decompose : Data-adaptive trend and season.

    Notes
    -----
    **Estimated period** (``period=None``). For n < 4 the period is n (1 for
    n <= 1). Otherwise it is taken from the peak of the periodogram of ``y``'s
    variation (``y`` centred on its mean and scaled by powers of two, so that
    neither a level such as 1e12 nor a scale such as 1e200 or 1e-310 decides
    it): the strongest bin k in ``1 ... n // 2`` (the lowest wins a tie) gives
    ``round(n / k)``, clamped to ``2 ... min(max_period_search, n)``. When there
    is no peak, as for a series holding NaN, the period is
    ``max(2, min(max(2, n // 4), max_period_search))``. A series whose samples are
    all equal except at most one (constant, all zeros, a constant with one spike)
    has an exactly flat spectrum; bin 1 wins and the period is n, clamped to
    ``max_period_search``. Always check ``meta["period"]``.

    **Trend dominates the estimate.** In a series with a trend, the lowest bins
    are the strongest, so the estimate comes out as ``n`` or ``max_period_search``
    instead of the seasonal period (128 instead of 12 on the monthly Mauna Loa CO2
    record). Estimate on a series without the trend: difference it
    (``std_decompose(np.diff(y))["meta"]["period"]``) or subtract a fitted line,
    then pass the period found; or simply pass the known period.

    **Cycles start at sample 0.** Phase 0 is the first sample; to align cycles with
    the calendar (January to December, say), start the series at a cycle boundary.
    An incomplete last cycle has its mean and dispersion from fewer samples.

    **Missing values.** A cycle holding NaN gets trend NaN, dispersion 0, shape 0,
    season 0 and residual NaN; other cycles are unaffected. With ``period=None`` a
    NaN anywhere makes the estimate fall back as above. An infinite sample makes
    its cycle's trend infinite and its residual NaN or infinite. Pass the period
    explicitly and interpolate missing values first.

    **Cost.** ``O(n)``, plus ``O(n log n)`` for an estimated period, whatever the
    series' level and scale. The estimate still costs up to an ``O(n**2)`` scan
    on series whose spectrum is flat without being constant (pseudo-random
    +-1 sequences such as maximal-length or Legendre sequences: every bin ties
    in exact arithmetic) and on series holding an infinity among finite values
    near 1e300; such a call can be interrupted with Ctrl-C. Results are
    reproducible to the bit.

    Examples
    --------
    Three cycles of period 4 whose level and amplitude grow:

    >>> import numpy as np
    >>> import _quorix_native as qn
    >>> shape = np.array([0.0, 1.0, 0.0, -1.0])
    >>> y = np.concatenate([10 + shape, 20 + 2 * shape, 30 + 3 * shape])
    >>> result = qn.std_decompose(y, 4, "STDR")
    >>> result["meta"]
    {'method': 'STDR_NATIVE', 'period': 4, 'n_cycles': 3, 'incomplete_cycle': False}
    >>> result["trend"][::4].tolist()
    [10.0, 20.0, 30.0]
    >>> np.round(result["components"]["dispersion"][::4], 4).tolist()
    [1.4142, 2.8284, 4.2426]
    >>> np.round(result["components"]["average_seasonal_shape"], 4).tolist()
    [0.0, 0.7071, 0.0, -0.7071]
    >>> bool(np.max(np.abs(result["residual"])) < 1e-12)
    True

    A trend hides the period from the estimate; the differenced series shows it:

    >>> t = np.arange(240.0)
    >>> z = 0.1 * t + np.sin(2 * np.pi * t / 12)
    >>> qn.std_decompose(z)["meta"]["period"]
    128
    >>> qn.std_decompose(np.diff(z))["meta"]["period"]
    12
    """

def ma_baseline_decompose(
    y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    trend_window: typing.SupportsInt | typing.SupportsIndex,
    season_period: object = None,
) -> dict:
    """Split a series into a moving-average trend, a per-phase season and a residual.

    The classical additive decomposition:

    - trend: the centred moving average over an odd window of w samples,
      ``trend[j] = sum(y[j - h : j + h + 1]) / w`` with ``h = (w - 1) // 2``,
      where samples beyond either end count as zeros (the divisor stays w);
    - season: the detrended series ``d = y - trend`` averaged at each phase
      ``i % season_period``, repeated over the series, then shifted so that it has
      mean zero over the n samples;
    - residual: ``(y - trend) - season``.

    Parameters
    ----------
    y : array_like of float64, shape (n,)
        The series, of any length (an empty series gives empty arrays). Anything
        NumPy can cast to float64 is accepted and copied; it must be
        one-dimensional.
    trend_window : int
        Width of the moving average, in samples. The effective window is
        ``max(trend_window, 1)`` raised to the next odd number: 2 becomes 3, 12
        becomes 13, and 1, 0 or a negative value become 1 (the trend is then
        ``y`` itself). A window wider than the series is allowed. The effective
        window is reported in ``meta["params"]["trend_window"]``.
    season_period : int or None, default None
        Period of the season, in samples. None, 0 or a negative value means no
        season (all zeros; reported as None). A period longer than the series is
        allowed. An integer (Python or NumPy; True counts as 1) is accepted; a
        float such as 12.0, text, or an integer outside the 32-bit range raises
        RuntimeError.

    Returns
    -------
    result : dict
        A new dict with the layout of ``MABaselineResult``, keys in this order:

        - ``"trend"``, ``"season"``, ``"residual"``: float64 arrays of shape
          (n,), in the unit of ``y``.
        - ``"meta"``: dict with ``"method"`` ("MA_BASELINE_NATIVE") and
          ``"params"``, a dict with ``"trend_window"`` (int, the effective odd
          window) and ``"season_period"`` (int, or None when there is no
          season).

    Raises
    ------
    ValueError
        "Input series must be a 1D float64 array." when ``y`` is not
        one-dimensional.
    RuntimeError
        "Unable to cast Python instance of type ..." when ``season_period`` is
        neither None nor an integer in the 32-bit range (for example 12.0).
    TypeError
        An argument that cannot be converted (see the module docstring): a
        missing or float ``trend_window``, or a ``y`` NumPy cannot convert.
    MemoryError
        When a very large ``season_period`` needs tables that cannot be
        allocated.

    See Also
    --------
    std_decompose : Cycle-by-cycle trend, dispersion and season.
    ssa_decompose : Data-adaptive trend and season.

    Notes
    -----
    **Ends are zero-padded.** Within h samples of either end part of the window
    lies outside the series, and those places count as zeros, so the trend there
    is pulled towards zero: on the raw monthly Mauna Loa CO2 record (about 316 ppm
    at the start) a window of 13 gives a first trend value of 170 ppm. The bias
    also leaks into the season through the detrended values at the ends. Take out
    a straight line first, decompose the difference, and add the line back to the
    trend::

        line = np.polyval(np.polyfit(np.arange(y.size), y, 1), np.arange(y.size))
        result = qn.ma_baseline_decompose(y - line, 13, 12)
        trend = line + result["trend"]

    The closer the series is to zero at its ends, the smaller the bias.

    **Odd windows only.** An even window becomes the next odd one (12 becomes 13):
    there is no centred "2 x 12" average with half weights at both ends.

    **Season centring.** The phase means are centred over the n expanded values,
    so each phase weighs by how often it occurs in the series.

    **Missing values.** Because the window sums come from running totals, a NaN at
    position i makes every trend value from ``i - h`` to the end NaN, not only
    those whose window holds it; with a season, every season and residual value
    is then NaN (the phase means and their centring all see a NaN). Without a
    season the residual is NaN wherever the trend is. An infinity does the same
    (infinite where the window holds it, NaN after). Interpolate missing values
    first.

    **Cost.** ``O(n + season_period)`` for any window width. Results are
    reproducible to the bit.

    Examples
    --------
    >>> import numpy as np
    >>> import _quorix_native as qn
    >>> result = qn.ma_baseline_decompose([1.0, 3.0, 1.0, 3.0, 1.0, 3.0], 2, 2)
    >>> result["meta"]
    {'method': 'MA_BASELINE_NATIVE', 'params': {'trend_window': 3, 'season_period': 2}}
    >>> np.round(result["trend"], 4).tolist()
    [1.3333, 1.6667, 2.3333, 1.6667, 2.3333, 1.3333]
    >>> np.round(result["season"], 4).tolist()
    [-1.2222, 1.2222, -1.2222, 1.2222, -1.2222, 1.2222]

    At the ends the window counts zeros beyond the series, which pulls the trend
    of a constant series down:

    >>> np.round(qn.ma_baseline_decompose(np.full(6, 10.0), 3)["trend"], 4).tolist()
    [6.6667, 10.0, 10.0, 10.0, 10.0, 6.6667]
    """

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
    """Split several channels into trend, season and residual by multichannel SSA.

    The C channels of ``y`` (shape (n, C), one row per time step) are embedded
    together: their trajectory matrices of ``window`` rows are stacked into one
    matrix of ``C * window`` rows and ``n - window + 1`` columns, so that each
    singular triplet describes a pattern shared by all channels. Each triplet is
    reconstructed channel by channel into a component of shape (n, C). The
    frequency of a component is the periodogram peak of its channel average; the
    components are grouped into trend and season by the same rules as
    ``ssa_decompose``, and ``residual == (y - trend) - season`` exactly.

    Parameters
    ----------
    y : array_like of float64, shape (n, C)
        The channels, one column each: n >= 4 time steps and C >= 2 channels.
        Anything NumPy can cast to float64 is accepted and copied. A
        one-dimensional series is refused; an array of shape (C, n) is read as n
        channels of C samples, so transpose it first (``y.T``).
    window : int
        Embedding window L per channel, in samples. Must satisfy
        ``2 <= window < n``; other values raise ValueError.
    rank : int
        Number of components to extract. Clamped to
        ``1 ... min(n - window + 1, C * window)``; the clamped value is reported
        as ``meta["rank"]``. Fewer components come back when the remaining
        singular values are negligible.
    trend_components : sequence of int, default []
        Explicit trend group; as in ``ssa_decompose`` (when this list or
        ``season_components`` is non-empty both are used as given: duplicates add
        twice, out-of-range indices contribute nothing).
    season_components : sequence of int, default []
        Explicit season group, under the same rules.
    fs : float, default 1.0
        Sampling frequency (samples per time unit); frequencies are in cycles per
        time unit. ``fs <= 0`` makes every dominant frequency 0.
    primary_period : float or None, default None
        Period of the season, in time units (samples when ``fs`` is 1.0). None
        selects the positional grouping (trend [0, 1], season [2, 3]); a number
        selects the frequency grouping, exactly as in ``ssa_decompose``. A value
        that cannot be converted to float raises RuntimeError when used.
    season_freq_tol_ratio : float, default 0.25
        Half-width of the season band relative to ``1 / primary_period``.
    trend_freq_threshold : float or None, default None
        Highest frequency of a trend component, in cycles per time unit; None
        means a quarter of ``1 / primary_period`` (0.05 when it is not
        positive).
    speed_mode : {"exact", "fast"}, default "exact"
        "exact": ``numpy.linalg.svd`` of the stacked matrix; "fast": seeded power
        iteration computed natively. Any other text raises ValueError.
    power_iterations : int, default 12
        Power steps per component in "fast" mode; values below 2 count as 2.
    seed : int, default 42
        Seed of the "fast" start vectors, ``0 ... 2**32 - 1``.

    Returns
    -------
    result : dict
        A new dict with the layout of ``MSSAResult``, keys in this order:

        - ``"trend"``, ``"season"``, ``"residual"``: float64 arrays of shape
          (n, C), in the unit of ``y``; ``residual == (y - trend) - season``.
        - ``"components"``: dict with the single key ``"modes"``, a float64 array
          of shape (w, n, C): ``modes[f, t, c]`` is sample t of channel c of
          component f; w is the number of components extracted.
        - ``"meta"``: dict with ``"method"`` ("MSSA_NATIVE"), ``"window"`` (int),
          ``"rank"`` (int, the clamped rank), ``"n_channels"`` (int, C),
          ``"singular_values"`` (list of w floats, largest first),
          ``"trend_components"`` and ``"season_components"`` (lists of int, as
          for ``ssa_decompose``: explicit lists are echoed as passed, out-of-range
          indices included), ``"dominant_frequencies"`` (list of w floats: the
          frequency of each component's channel average, cycles per time unit),
          ``"native_solver"`` ("numpy-svd" or "power-iteration") and
          ``"speed_mode"`` (str, as passed).

    Raises
    ------
    ValueError
        "MSSA native input must be a 2D float64 array." when ``y`` does not have
        two dimensions; "MSSA requires length >= 4." when n < 4;
        "MSSA requires at least two channels." when C < 2;
        "MSSA window must satisfy 2 <= window < len(y)." for another window;
        "MSSA native speed_mode must be 'exact' or 'fast'." for another
        ``speed_mode``. The checks run in this order.
    numpy.linalg.LinAlgError
        Exact mode only: "SVD input holds an infinite value." when ``y`` holds
        +inf or -inf, and NumPy's "SVD did not converge" when it holds NaN.
    TypeError
        An argument that cannot be converted (see the module docstring).
    RuntimeError
        "Unable to cast Python instance of type ..." when ``primary_period`` or
        ``trend_freq_threshold`` is used and cannot be converted to float.
    MemoryError
        When the stacked matrix (``C * window * (n - window + 1)`` doubles)
        cannot be allocated.
    KeyboardInterrupt
        On Ctrl-C during a long call.

    See Also
    --------
    ssa_decompose : The single-channel analysis; its Notes explain the grouping.

    Notes
    -----
    **Grouping** follows the rules of ``ssa_decompose`` (explicit lists, then the
    positional default, then the frequency rule with its fallbacks), with one
    difference: every component's frequency is computed, whatever the grouping
    needs, and reported in ``meta["dominant_frequencies"]``. It is the frequency
    of the component averaged over channels; a component whose channels move in
    opposite directions can cancel in that average, and its frequency then says
    little.

    **Scale.** Channels with larger values weigh more in the shared components.
    Standardise channels of different units or sizes first (subtract the mean,
    divide by the standard deviation) and scale the results back.

    **Missing values.** As in ``ssa_decompose``: in "fast" mode NaN or infinity
    gives no component (trend and season zeros, residual equal to ``y``, and
    ``"modes"`` of shape (0, n, C)); "exact" raises ``numpy.linalg.LinAlgError``.

    **Cost.** The stacked matrix takes ``C * L * K`` doubles (``L = window``,
    ``K = n - window + 1``). "exact" computes its full reduced SVD; "fast" costs
    about ``(2 * max(power_iterations, 2) + 2) * C * L * K`` multiply-adds per
    component. Each component adds one ``O(n log n)`` periodogram.

    **Reproducibility and interrupting** are as for ``ssa_decompose``: "fast" is
    bit-reproducible for a given ``seed``; "exact" depends on the BLAS and its
    thread count (``OPENBLAS_NUM_THREADS=1`` makes it repeatable); Ctrl-C raises
    ``KeyboardInterrupt`` promptly except inside NumPy's SVD.

    Examples
    --------
    Three channels sharing a trend and a period-12 oscillation:

    >>> import numpy as np
    >>> import _quorix_native as qn
    >>> t = np.arange(120.0)
    >>> common = 0.05 * t + np.sin(2 * np.pi * t / 12)
    >>> y = np.column_stack([common, 2 * common, -common])
    >>> result = qn.mssa_decompose(y, 24, 4, primary_period=12)
    >>> result["trend"].shape, result["components"]["modes"].shape
    ((120, 3), (4, 120, 3))
    >>> result["meta"]["trend_components"], result["meta"]["season_components"]
    ([0, 3], [1, 2])
    >>> [round(f, 4) for f in result["meta"]["dominant_frequencies"]]
    [0.0083, 0.0833, 0.0833, 0.0083]
    """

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
    """Variational mode decomposition into K band-limited modes.

    The series is split into ``K`` modes, each concentrated around its own centre
    frequency. The series (its length rounded down to even, N samples) is
    mirror-extended at both ends to 2N samples and transformed with
    ``numpy.fft.fft``; then, iteration by iteration, each mode's spectrum is
    updated as what the other modes leave of the series' spectrum, filtered by
    ``1 / (1 + alpha * (f - omega_k)**2)`` around its centre frequency
    ``omega_k``; each centre frequency moves to the power-weighted mean frequency
    of its mode; and, when ``tau`` is positive, a dual variable pushes the sum of
    the modes towards the series. The modes are transformed back with
    ``numpy.fft.ifft`` and cut to the N samples of the original stretch. The
    series is used as given: no mean removal, detrending or scaling.

    Parameters
    ----------
    y : array_like of float64, shape (n,)
        The series, with n >= 4. Anything NumPy can cast to float64 is accepted
        and copied; it must be one-dimensional. When n is odd the last sample is
        dropped, so the modes have ``N = n - 1`` samples.
    alpha : float
        Bandwidth penalty (no default). The filter of mode k has gain one half at
        ``abs(f - omega_k) = 1 / sqrt(alpha)`` cycles per sample, so a larger
        alpha gives narrower modes: 2000 gives a half-width of about 0.022
        cycles per sample. 0 removes the band limit. Not validated; negative
        values make the filter meaningless.
    tau : float
        Step of the dual ascent that enforces ``sum of modes == series`` (no
        default). 0 switches it off: the modes then need not add up to the
        series, which suits noisy series (the noise stays out of the modes). A
        positive value pushes the sum towards the series but can keep the
        iteration from meeting ``tol`` before ``max_iter``.
    K : int
        Number of modes (no default); values below 1 mean 1.
    DC : int
        Non-zero holds the first mode's centre frequency at 0, so that it takes
        the level and the slow movement of the series; 0 lets every centre
        frequency move (no default).
    init : int
        Initial centre frequencies (no default). 1: evenly spaced,
        ``omega_k = 0.5 * k / K`` (0, 0.5/K, ...); 2: random, spread
        log-uniformly between 1/N and 0.5 and sorted, drawn from ``seed``; any
        other value: all 0. With ``DC`` non-zero the first is then set to 0.
    tol : float
        Convergence threshold (no default): the iteration stops when the squared
        change of the mode spectra, summed over modes and averaged over the 2N
        frequency bins (plus 2**-52), is not above ``tol``. Usual values are
        1e-6 to 1e-7. ``tol >= 2``, infinity or NaN run no iteration at all (the
        modes are all zeros and ``omega`` keeps its initial values); ``tol <= 0``
        runs until ``max_iter``.
    max_iter : int, default 500
        Iteration limit: at most ``max(2, max_iter) - 1`` iterations run (499 by
        default; 2 or less gives one).
    seed : int, default 42
        Seed of the random initial frequencies (``init=2`` only),
        ``0 ... 2**32 - 1``.

    Returns
    -------
    result : dict
        A new dict with the layout of ``VMDResult``, keys in this order:

        - ``"modes"``: float64 array of shape (K, N); row k is mode k in the time
          domain, in the unit of ``y``. N is n rounded down to even.
        - ``"omega"``: float64 array of shape (1, K), the final centre frequency
          of each mode in cycles per sample, in ``[0, 0.5)``.
        - ``"components"``: dict with the single key ``"modes"``, a separate
          float64 array of shape (K, N) equal to ``"modes"``.
        - ``"meta"``: dict with ``"method"`` ("VMD_NATIVE"), ``"iterations"``
          (int, the number of iterations run) and ``"omega"`` (list of K floats,
          the values of the ``"omega"`` array).

        There are no "trend", "season" or "residual" keys. The modes keep the
        order of their initial centre frequencies; they are not sorted at the
        end.

    Raises
    ------
    ValueError
        "Input series must be a 1D float64 array." when ``y`` is not
        one-dimensional; "VMD requires series length >= 4." when n < 4.
    TypeError
        An argument that cannot be converted (see the module docstring), for
        example a float ``K`` or a missing ``tol``.
    MemoryError
        When the spectra cannot be allocated.
    KeyboardInterrupt
        On Ctrl-C during a long call.

    See Also
    --------
    gabor_stft_rfft : Time-frequency view to choose K and alpha from.
    quorix.vmd : The same modes sorted by centre frequency, covering every
        sample of an odd-length series, on the input's index.

    Notes
    -----
    **Units.** ``omega`` is in cycles per sample: ``1 / omega`` is the period in
    samples, and ``omega * fs`` the frequency in cycles per time unit.

    **The modes do not rebuild the series.** Nothing makes the modes a partition
    of the series: with ``tau=0`` the part of the spectrum far from every centre
    frequency belongs to no mode, and the highest-frequency bin of the extended
    series is never reproduced. ``y[:N] - result["modes"].sum(axis=0)`` is what no
    mode took; on the yearly sunspot numbers with K 3 and alpha 2000 its largest
    magnitude is about 49.

    **Odd length.** The last sample of an odd-length series is dropped, so
    ``modes`` is one sample shorter than ``y``; align with ``y[:N]`` (or use
    ``quorix.vmd``, which covers every sample).

    **Choosing K and alpha.** K is the number of bands to separate: count the
    peaks of the spectrum (with ``DC=1`` one more for the level). Too many modes
    split a band, too few merge bands. Raise alpha until each mode holds one peak.
    Sort the modes by ``omega`` if you need them in order.

    **Missing values.** A NaN or infinity anywhere makes the whole spectrum NaN:
    one iteration runs, every mode comes back all NaN and every centre frequency
    is 0, and NumPy emits a ``RuntimeWarning`` ("invalid value encountered in
    fft"). Interpolate missing values first. Exceptions raised by ``numpy.fft``
    itself reach the caller unchanged.

    **Cost.** ``O(K * N)`` per iteration, plus one NumPy FFT of 2N samples and
    one inverse per mode. Memory about ``2 * K + 5`` complex vectors of 2N
    values.

    **Reproducibility.** The same arguments give the same bits with the same
    NumPy (the transforms are NumPy's); ``init=2`` draws from ``seed`` and
    nothing else. Ctrl-C raises ``KeyboardInterrupt`` promptly, with nothing
    partial returned.

    Examples
    --------
    Two sines with periods of 32 and 8 samples:

    >>> import numpy as np
    >>> import _quorix_native as qn
    >>> t = np.arange(256.0)
    >>> y = np.sin(2 * np.pi * t / 32) + 0.5 * np.sin(2 * np.pi * t / 8)
    >>> result = qn.vmd_decompose(y, 2000.0, 0.0, 2, 0, 1, 1e-7)
    >>> result["modes"].shape, result["omega"].shape
    ((2, 256), (1, 2))
    >>> [round(w, 4) for w in result["meta"]["omega"]]
    [0.0305, 0.1251]
    >>> [round(1 / w, 1) for w in result["meta"]["omega"]]
    [32.8, 8.0]

    The modes do not add up to the series exactly:

    >>> round(float(np.max(np.abs(y - result["modes"].sum(axis=0)))), 2)
    0.42

    An odd-length series loses its last sample:

    >>> qn.vmd_decompose(y[:255], 2000.0, 0.0, 2, 0, 1, 1e-7)["modes"].shape
    (2, 254)
    """

def gabor_stft_rfft(
    x: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    win_len: typing.SupportsInt | typing.SupportsIndex,
    hop: typing.SupportsInt | typing.SupportsIndex,
    n_fft: typing.SupportsInt | typing.SupportsIndex,
    window: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
) -> numpy.typing.NDArray[numpy.complex64]:
    """Short-time Fourier transform of a real series with the caller's window.

    Frame i covers the ``win_len`` samples starting at sample ``i * hop``; they
    are multiplied by ``window``, zero-padded to ``n_fft`` values and transformed.
    The result holds the one-sided spectrum of every frame:

    ``Z[i, k] = sum(x[i*hop + j] * window[j] * exp(-2j*pi*j*k/n_fft) for j in range(win_len))``

    unscaled, rounded to single precision, with samples beyond the end of ``x``
    counting as zeros. The transform is the module's own (radix-2 for a
    power-of-two ``n_fft``, a direct transform for any other length); no outside
    FFT library is used.

    Parameters
    ----------
    x : array_like of float64, shape (n,)
        The series, of any length. Anything NumPy can cast to float64 is accepted
        and copied; it must be one-dimensional.
    win_len : int
        Frame length in samples, ``win_len > 0``.
    hop : int
        Distance between the starts of consecutive frames, in samples,
        ``hop > 0``. A hop of at most ``win_len / 2`` lets every inner sample be
        seen by several frames.
    n_fft : int
        Transform length, ``n_fft >= win_len``; the frame is zero-padded to it.
        A power of two is fast (``O(n_fft log n_fft)`` per frame); any other
        length takes the direct transform, ``O(n_fft**2)`` per frame.
    window : array_like of float64, shape (win_len,)
        The analysis window (Hann, Gaussian, ...), any real values; the inverse
        uses the same window for synthesis.

    Returns
    -------
    Z : numpy.ndarray of complex64, shape (F, B)
        Row i is frame i, column k is frequency bin k; the values are unscaled sums
        (unit of ``x`` times unit of ``window``). ``F = (n - win_len) // hop + 1`` frames when
        ``n >= win_len``, else one frame (zero-padded); ``B = n_fft // 2 + 1``
        bins. Bin k is the frequency ``k / n_fft`` cycles per sample
        (``k * fs / n_fft`` in cycles per time unit): bin 0 is the mean term and,
        for an even ``n_fft``, bin ``n_fft // 2`` is the Nyquist frequency.

    Raises
    ------
    ValueError
        "Input series must be a 1D float64 array." when ``x`` is not
        one-dimensional; "Gabor STFT requires win_len > 0, hop > 0, and n_fft >=
        win_len." for other values; "Gabor window must be 1D." and "Gabor window
        length must match win_len." for a window of another shape. The checks run
        in this order.
    TypeError
        An argument that cannot be converted (see the module docstring), for
        example a float ``hop``.
    MemoryError
        When the spectrum cannot be allocated.
    KeyboardInterrupt
        On Ctrl-C during a long call.

    See Also
    --------
    gabor_istft_rfft : The inverse transform.
    gabor_cluster_decompose : Components from clusters of spectrum cells.
    quorix.stft : The transform with its axes, a boundary option and an inverse
        of the input's length.

    Notes
    -----
    **Frames are not centred and not padded.** Frame i starts at sample
    ``i * hop`` (time ``i * hop / fs``); its window's centre is at sample
    ``i * hop + (win_len - 1) / 2``. The first frame starts at the first sample:
    nothing is padded before it, so the samples near either end are seen by fewer
    frames than the inner ones. When ``n >= win_len`` the last
    ``(n - win_len) % hop`` samples lie in no frame; the inverse returns them as
    zeros. To cover the whole series, pad ``x`` (with zeros or by reflection) at
    the front and at the end so that ``(len - win_len)`` is a multiple of ``hop``,
    and cut the padding off after the inverse; ``quorix.stft`` does this and gives
    the axes of ``Z``.

    **Phase convention.** The phase of ``Z[i, k]`` refers to the first sample of
    frame i. ``scipy.signal.ShortTimeFFT`` centres its slices instead: slice p
    starts at sample ``p * hop - m_num_mid`` (``m_num_mid = win_len // 2``), its
    arrays are (bins, slices), and with its default ``phase_shift=0`` the phase
    refers to the window's centre. Its default spectra are therefore not valid
    input to ``gabor_istft_rfft``. For a slice that starts at sample ``i * hop``,
    ``Z[i, k]`` equals SciPy's value with ``phase_shift=None`` (and ``mfft=n_fft``),
    or its default value times ``exp(-2j*pi*k*m_num_mid/n_fft)``.

    **Missing values.** A NaN or infinity in ``x`` makes every bin of every frame
    that contains it NaN or infinite (even where the window is 0); other frames
    are unaffected.

    **Cost.** ``F`` transforms of ``n_fft`` values; prefer a power of two. Results
    are reproducible to the bit.

    Examples
    --------
    >>> import numpy as np
    >>> import _quorix_native as qn
    >>> t = np.arange(64.0)
    >>> x = np.cos(2 * np.pi * t / 8)
    >>> Z = qn.gabor_stft_rfft(x, 16, 4, 16, np.hanning(16))
    >>> Z.shape, Z.dtype
    ((13, 9), dtype('complex64'))
    >>> frame_starts = np.arange(Z.shape[0]) * 4
    >>> frame_starts[:4].tolist()
    [0, 4, 8, 12]
    >>> bin_frequencies = np.arange(Z.shape[1]) / 16
    >>> float(bin_frequencies[np.argmax(np.abs(Z[0]))])
    0.125
    """

def gabor_istft_rfft(
    Z: typing.Annotated[numpy.typing.ArrayLike, numpy.complex64],
    win_len: typing.SupportsInt | typing.SupportsIndex,
    hop: typing.SupportsInt | typing.SupportsIndex,
    n_fft: typing.SupportsInt | typing.SupportsIndex,
    window: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    length: typing.SupportsInt | typing.SupportsIndex,
) -> numpy.typing.NDArray[numpy.float64]:
    """Inverse of ``gabor_stft_rfft`` by weighted overlap-add.

    Each row of ``Z`` is completed to a conjugate-symmetric spectrum of ``n_fft``
    values and inverse transformed (scaled by ``1 / n_fft``); its first
    ``win_len`` samples are multiplied by ``window`` and added at sample
    ``i * hop``, and the sum is divided by the sum of the squared window values of
    all frames covering each sample. This is the least-squares inverse: it
    reproduces a series from its own spectrum, and gives the series whose spectrum
    is closest to a modified one (a masked or filtered ``Z``).

    Parameters
    ----------
    Z : array_like of complex64, shape (F, n_fft // 2 + 1)
        The spectrum, one row per frame, laid out as ``gabor_stft_rfft`` returns
        it. Other numeric types are cast to complex64, so a complex128 spectrum is
        rounded to single precision. The imaginary parts of bin 0 and of the
        Nyquist bin (even ``n_fft``) are ignored. F may be 0. The call works on
        a copy, so a signal handler that changes ``Z`` meanwhile does not change
        the result.
    win_len : int
        Frame length in samples, as given to the forward transform, ``> 0``.
    hop : int
        Frame step in samples, as given to the forward transform, ``> 0``.
    n_fft : int
        Transform length, as given to the forward transform, ``>= win_len``.
    window : array_like of float64, shape (win_len,)
        The window of the forward transform, used again for synthesis.
    length : int
        Number of output samples, ``>= 0``; usually the length of the original
        series. Frames reaching beyond it are cut; samples no frame reaches are 0.

    Returns
    -------
    x : numpy.ndarray of float64, shape (length,)
        The series, in the unit of the original. Sample p is
        ``numerator[p] / denominator[p]`` when the window square sum
        ``denominator[p]`` is above 1e-12, else 0.0.

    Raises
    ------
    ValueError
        "Gabor ISTFT spectrum must be 2D." when ``Z`` does not have two
        dimensions; "Gabor ISTFT requires valid win_len, hop, n_fft, and length."
        for ``win_len <= 0``, ``hop <= 0``, ``n_fft < win_len`` or
        ``length < 0``; "Gabor window must be 1D." and "Gabor window length must
        match win_len." for a window of another shape; "Gabor ISTFT spectrum bin
        count must equal n_fft / 2 + 1." when ``Z`` has another number of
        columns. The checks run in this order.
    TypeError
        An argument that cannot be converted (see the module docstring).
    MemoryError
        When the output cannot be allocated.
    KeyboardInterrupt
        On Ctrl-C during a long call.

    See Also
    --------
    gabor_stft_rfft : The forward transform and its frame layout.

    Notes
    -----
    **Round trip.** With the same ``win_len``, ``hop``, ``n_fft`` and ``window``
    and ``length`` equal to the series' length, the inverse of the forward
    transform gives the series back up to the single-precision rounding of the
    spectrum, at every sample whose window square sum S is above 1e-12: an error
    of a few 1e-8 of the series' magnitude where frames overlap fully, growing as
    ``1 / sqrt(S)`` towards the first and last covered samples, where only the
    thin end of one window covers a sample (1e-4 of the magnitude at the first
    covered sample with ``numpy.hanning(256)``). Every other
    sample comes back as 0.0: the tail after the last full frame (the last
    ``(length - win_len) % hop`` samples), and samples where the window is zero in
    every covering frame, such as the first and the last sample with
    ``numpy.hanning`` (whose ends are 0). Pad the series before the forward
    transform to avoid both.

    **Spectra from elsewhere.** A spectrum from ``scipy.signal.ShortTimeFFT``
    must first be brought to this layout and phase convention (see
    ``gabor_stft_rfft``); its default spectra give wrong results here.

    **Missing values.** A NaN in a row of ``Z`` makes the samples of that frame
    NaN. A NaN window value makes its samples' square sums NaN, which gives 0.0.

    **Cost.** F inverse transforms of ``n_fft`` values; a power of two is fast.
    Results are reproducible to the bit.

    Examples
    --------
    >>> import numpy as np
    >>> import _quorix_native as qn
    >>> x = np.arange(1.0, 12.0)
    >>> window = np.ones(4)
    >>> Z = qn.gabor_stft_rfft(x, 4, 3, 4, window)
    >>> Z.shape
    (3, 3)
    >>> qn.gabor_istft_rfft(Z, 4, 3, 4, window, x.size).tolist()
    [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 0.0]

    The last sample is in no frame and comes back as 0.0.
    """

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
    """Apply a cluster model to the Gabor spectrum of a series and rebuild each cluster.

    The spectrum ``Z = gabor_stft_rfft(x, win_len, hop, n_fft, window)`` has T
    frames and B bins. Every cell (frame t, bin f) is described by three features,
    standardised with the model's ``mu`` and ``sigma`` and labelled with the
    nearest of the model's ``centroids`` (squared Euclidean distance in the
    standardised space; the lower index wins a tie). The cells of each kept
    cluster are turned back into a series with ``gabor_istft_rfft`` (all other
    cells zero): its component. A component whose centroid lies at a frequency
    coordinate not above ``trend_freq_thr`` is added to the trend, any other to
    the season; the residual is ``x`` minus the sum of all components. The module
    applies the model; it never fits one (see Notes).

    Parameters
    ----------
    x : array_like of float64, shape (n,)
        The series, of any length. Anything NumPy can cast to float64 is accepted
        and copied; it must be one-dimensional.
    centroids : array_like of float32, shape (K, 3)
        The model's cluster centres, K >= 1, in the standardised feature space:
        columns are time, frequency and amplitude (see Notes). Cast to float32.
    mu : array_like of float32, shape (3,)
        Mean of each raw feature, in the same order; subtracted before scaling.
    sigma : array_like of float32, shape (3,)
        Scale of each raw feature; a value whose magnitude is not above 1e-12
        (zero, a tiny value, or NaN) is replaced by 1.0. A huge value (1e6, say) makes that feature irrelevant to
        the labelling.
    win_len : int
        Frame length in samples (``> 0``), as for ``gabor_stft_rfft``.
    hop : int
        Frame step in samples (``> 0``).
    n_fft : int
        Transform length (``>= win_len``); a power of two is fast.
    window : array_like of float64, shape (win_len,)
        The analysis and synthesis window.
    use_log_amp : bool
        True: the amplitude feature is ``log1p(|Z|)``; False: ``|Z|``. Required
        (no default); None counts as False, and so does a number equal to 0.
    max_clusters : int, default -1
        Negative: keep every cluster. Otherwise keep at most this many clusters,
        those with the largest energy (sum of ``|Z|**2`` over their cells, raw
        magnitudes even with ``use_log_amp``); 0 keeps none. The cells of the
        other clusters stay in the residual.
    trend_freq_thr : float, default 0.08
        Frequency threshold of the trend, in units of the raw frequency
        coordinate: 0 is the mean term and 1.0 the last bin (for an even
        ``n_fft`` the Nyquist frequency, 0.5 cycles per sample). A cluster is
        trend when ``trend_freq_thr >= sigma[1] * centroids[k, 1] + mu[1]`` (its
        centroid's frequency mapped back to raw units, with ``sigma[1]`` replaced
        as above when it is tiny); the default 0.08 is 0.04
        cycles per sample (a period of 25 samples) for an even ``n_fft``. A
        frequency of c cycles per sample has the coordinate
        ``c * n_fft / (n_fft // 2)`` (``2 * c`` for an even ``n_fft``): set the
        threshold between the coordinates of the trend and of the slowest
        seasonal frequency. A NaN frequency makes the cluster season.

    Returns
    -------
    result : dict
        A new dict with the layout of ``GaborClusterResult``, keys in this order:

        - ``"trend"``, ``"season"``, ``"residual"``: float64 arrays of shape
          (n,), in the unit of ``x``; ``residual = x - (sum of all components)``.
        - ``"components"``: dict mapping ``"Cluster_<k>"`` (k in decimal, no
          padding, ascending) to a float64 array of shape (n,), one for every
          kept cluster that received at least one cell.
        - ``"meta"``: dict with ``"method"`` ("GABOR_CLUSTER_NATIVE"),
          ``"n_clusters"`` (int, K), ``"used_clusters"`` (list of int, the
          clusters that produced a component, ascending) and ``"max_clusters"``
          (int as passed when it is 0 or more, even above K; None when negative).

    Raises
    ------
    ValueError
        In this order: "Input series must be a 1D float64 array." when ``x`` is
        not one-dimensional; "Gabor centroids must have shape (n_clusters, 3)."
        for centroids of another shape; "Gabor mu and sigma must have shape
        (3,)." for ``mu`` or ``sigma`` of another shape; "Gabor model must
        contain at least one centroid." for K = 0; "Gabor STFT requires
        win_len > 0, hop > 0, and n_fft >= win_len." for other frame values;
        "Gabor window must be 1D." and "Gabor window length must match win_len."
        for a window of another shape.
    TypeError
        An argument that cannot be converted (see the module docstring), for
        example a missing ``use_log_amp`` or text for it.
    MemoryError
        When the spectrum or a component cannot be allocated.
    KeyboardInterrupt
        On Ctrl-C during a long call.

    See Also
    --------
    gabor_stft_rfft : The spectrum whose cells are clustered.
    gabor_istft_rfft : The inverse that turns each cluster into a component.
    quorix.gabor_features : The raw features of every cell, to fit a model on.
    quorix.gabor_clusters : Fits a model and applies it.

    Notes
    -----
    **Features.** For the cell in frame t (of T) and bin f (of B), computed in
    single precision:

    - time: ``t / (T - 1)``, from 0 (first frame) to 1 (last frame); 0 when
      T = 1;
    - frequency: ``f / (B - 1)``, from 0 (mean term) to 1 (last bin), the
      fraction of the Nyquist frequency for an even ``n_fft``; 0 when B = 1.
      Bin f is ``f / n_fft`` cycles per sample;
    - amplitude: ``|Z[t, f]|``, or ``log1p(|Z[t, f]|)`` with ``use_log_amp``.

    Each is standardised as ``(raw - mu[i]) / sigma[i]``, and the centroids live
    in that standardised space; only ``trend_freq_thr`` is in raw units.

    **Fitting a model.** ``quorix.gabor_features(x, win_len, hop,
    n_fft, window, use_log_amp)`` returns exactly the raw features (float32, one
    row per cell in this function's order). Take ``mu`` and ``sigma`` as their
    mean and standard deviation, fit k-means on the standardised features
    (``scipy.cluster.vq.kmeans2`` or scikit-learn), and pass the centroids, ``mu``
    and ``sigma`` here. Unweighted k-means on all three features often splits by
    time or amplitude rather than by frequency, and can put a seasonal cycle into
    a cluster whose centroid frequency lies below ``trend_freq_thr``. Look at each
    centroid's raw frequency ``sigma[1] * centroids[k, 1] + mu[1]`` and at the
    components; give the time (and amplitude) features a large ``sigma`` to
    cluster by frequency alone, or place the centroids by hand as in the example.
    On the weekly Mauna Loa CO2 record with ``n_fft`` 256, for instance, the yearly
    cycle lies at coordinate 0.038, below the default threshold of 0.08, and
    k-means tends to put it in one cluster with the mean term: that cluster then
    carries the yearly cycle into the trend.

    **Edges.** The components inherit the edges of ``gabor_istft_rfft``: with all
    clusters kept the residual is zero up to rounding where the window square sum
    is above 1e-12, and equal to ``x`` elsewhere, for example after the last full
    frame. Near both ends a sample is seen by only part of the window, and the
    split between clusters is less reliable there.

    **Missing values.** A NaN in ``x`` makes the cells of the frames holding it
    NaN; a NaN distance never wins, so those cells go to cluster 0, whose
    component (and the residual) are NaN over those frames, and whose energy is
    NaN.

    **Cost.** ``T * B * K`` distance evaluations, plus one full inverse transform
    per cluster that produced a component: many small clusters multiply the cost
    of the inverse. Results are reproducible to the bit.

    Examples
    --------
    A slow rise plus a sine of period 16 samples; one centroid at the mean term and
    one at bin 2 of a 32-point transform (1/16 cycles per sample, frequency
    coordinate 2/16); time and amplitude get a huge scale so that only frequency
    decides:

    >>> import numpy as np
    >>> import _quorix_native as qn
    >>> t = np.arange(256.0)
    >>> x = 0.01 * t + np.sin(2 * np.pi * t / 16)
    >>> centroids = np.array([[0.0, 0.0, 0.0], [0.0, 0.125, 0.0]], dtype=np.float32)
    >>> mu = np.zeros(3, dtype=np.float32)
    >>> sigma = np.array([1e6, 1.0, 1e6], dtype=np.float32)
    >>> result = qn.gabor_cluster_decompose(
    ...     x, centroids, mu, sigma, 32, 8, 32, np.hanning(32), False, trend_freq_thr=0.05)
    >>> result["meta"]
    {'method': 'GABOR_CLUSTER_NATIVE', 'n_clusters': 2, 'used_clusters': [0, 1], 'max_clusters': None}
    >>> list(result["components"])
    ['Cluster_0', 'Cluster_1']
    >>> inner = slice(16, 240)
    >>> round(float(np.max(np.abs(result["season"][inner] - np.sin(2 * np.pi * t[inner] / 16)))), 1)
    0.2
    >>> bool(np.max(np.abs(result["residual"][1:-1])) < 1e-4)
    True
    """
