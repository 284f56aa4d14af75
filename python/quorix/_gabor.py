"""The Gabor transform, its inverse, and the cluster decomposition of its spectrum."""

from __future__ import annotations

import ctypes
import ctypes.util
import dataclasses
import functools
import sys
from collections.abc import Callable
from typing import TYPE_CHECKING, Any, Literal

import _quorix_native as qn
import numpy as np
import numpy.typing as npt

from quorix._pandas import Array, as_series, wrap_series
from quorix._period import resolve_period
from quorix._results import DecomposeResult, index_of
from quorix._scale import ORDINARY, from_unit, note, scale_exponent, to_unit
from quorix._validate import check_bool, check_choice, check_finite, check_float, check_int, check_length

if TYPE_CHECKING:
    import pandas as pd  # type: ignore[import-untyped,unused-ignore]  # pandas ships no type information
    from matplotlib.figure import Figure

# The kernel leaves a sample at 0.0 when its window square sum is not above this.
_COVERED = 1e-12
_BOUNDARIES = ("reflect", "zeros", None)
_CLUSTER_BOUNDARIES = ("odd", "reflect", "zeros", None)


@functools.lru_cache(maxsize=32)
def _named_window(name: str, win_len: int) -> Array:
    k = np.arange(win_len, dtype=np.float64)
    if name == "hann":
        values = 0.5 - 0.5 * np.cos(2.0 * np.pi * k / win_len)
    elif name == "hamming":
        values = 0.54 - 0.46 * np.cos(2.0 * np.pi * k / win_len)
    elif name == "boxcar":
        values = np.ones(win_len)
    else:
        values = np.exp(-0.5 * ((k - (win_len - 1) / 2.0) / (win_len / 6.0)) ** 2)
    values.flags.writeable = False  # shared by the calls that ask for the same window
    return values


def make_window(window: Any, win_len: int | None) -> Array:
    """The analysis window: by name ("hann", "hamming", "boxcar", "gaussian") or given.

    "hann" and "hamming" are the periodic windows (as ``scipy.signal.get_window``
    makes them, suited to overlap-add); "gaussian" has a standard deviation of
    ``win_len / 6``.

    Parameters
    ----------
    window : str or array_like
        A window name, or the window's values.
    win_len : int or None
        The window's length; required with a name, checked against given values.

    Returns
    -------
    numpy.ndarray
        The window as float64 values.
    """
    if isinstance(window, str):
        name = check_choice("window", window, ("hann", "hamming", "boxcar", "gaussian"))
        if win_len is None:
            raise ValueError(f"win_len is required with window={name!r}")
        return _named_window(name, win_len)
    values, _, _ = as_series(window, "window")
    if win_len is not None and values.shape[0] != win_len:
        raise ValueError(f"window must have win_len = {win_len} values, got {values.shape[0]}")
    if values.shape[0] < 1:
        raise ValueError("window must have at least one value")
    if not np.isfinite(values).all():
        raise ValueError("window must hold finite values")
    return values


@functools.lru_cache(maxsize=64)
def _uncovered(window: bytes, hop: int, frames: int, start: int, n: int) -> tuple[int, ...]:
    """The samples start ... start + n - 1 whose window square sum is not above 1e-12.

    Keyed on the window's bytes: a series of calls with the same settings (the
    usual case) computes it once.
    """
    sums = _square_sums(np.frombuffer(window), hop, frames, start + n)[start:]
    return tuple(np.flatnonzero(~(sums > _COVERED)).tolist())


@functools.lru_cache(maxsize=64)
def _nola(window: bytes, hop: int) -> bool:
    values = np.frombuffer(window)
    win_len = values.shape[0]
    if hop > win_len:
        return False
    squares = np.zeros(-(-win_len // hop) * hop)
    squares[:win_len] = values * values
    return bool(squares.reshape(-1, hop).sum(axis=0).min() > _COVERED)


def _square_sums(window: Array, hop: int, frames: int, length: int) -> Array:
    """Sum of the squared window over the frames covering each of `length` places."""
    win_len = window.shape[0]
    blocks = -(-win_len // hop)
    squares = np.zeros(blocks * hop)
    squares[:win_len] = window * window
    sums = np.zeros((frames + blocks) * hop)
    rows = sums.reshape(frames + blocks, hop)
    for b, block in enumerate(squares.reshape(blocks, hop)):
        rows[b:b + frames] += block
    return sums[:length]


def check_nola(window: npt.ArrayLike, hop: int) -> bool:
    """Whether a window and hop can be inverted: the nonzero-overlap-add (NOLA) condition.

    Parameters
    ----------
    window : array_like
        The window values.
    hop : int
        Samples from one frame to the next, at least 1.

    Returns
    -------
    bool
        True when every place away from the ends of a series is covered by
        frames whose squared window values add up to more than 1e-12, the
        threshold below which the inverse gives 0.0 (SciPy's ``check_NOLA``).
        A hop longer than the window is always False.

    Examples
    --------
    >>> import numpy as np
    >>> import quorix
    >>> quorix.check_nola(np.hanning(64), 16), quorix.check_nola(np.hanning(64), 64)
    (True, False)
    """
    values, _, _ = as_series(window, "window")
    return _nola(values.tobytes(), check_int("hop", hop, low=1))


def _padding(n: int, win_len: int, hop: int, boundary: str | None) -> tuple[int, int]:
    """Samples added before and after the series so that frames cover both ends fully."""
    if boundary is None:
        return 0, 0
    left = win_len // 2
    total = max(win_len, n + 2 * left)
    total += (-(total - win_len)) % hop
    return left, total - n - left


def _pad(values: Array, left: int, right: int, boundary: str | None) -> Array:
    if left == 0 and right == 0:
        return values
    n = values.shape[0]
    if boundary == "odd" and n > 1:
        # The point reflection 2 x[0] - x[j] about each end sample: the slope goes on.
        return np.pad(values, (left, right), mode="reflect", reflect_type="odd")
    if boundary == "reflect" and n > 1:
        if left < n and right < n:  # one mirror image each side: faster than numpy.pad
            return np.concatenate((values[left:0:-1], values, values[n - 2:n - 2 - right:-1] if right else values[:0]))
        return np.pad(values, (left, right), mode="reflect")
    return np.concatenate((np.zeros(left), values, np.zeros(right)))


# A spectrum is single precision: its cells must stay within float32's normal range.
_SINGLE_LOW, _SINGLE_HIGH = 2.0**-100, 2.0**127


_RESCALE = "multiply {name} by a power of ten first and divide the spectrum by it"


def _check_single_precision(name: str, values: Array, window: Array, remedy: str = _RESCALE) -> None:
    """Refuses a series whose spectrum would overflow complex64 (inf) or sink below its normal range (zeros).

    Every cell is at most ``max |x| * sum |window|`` in magnitude; that bound must lie
    within [2**-100, 2**127), so that the largest cells are finite and hold the series
    to single precision. A series of zeros passes.
    """
    finite = values[np.isfinite(values)]
    largest = float(np.abs(finite).max()) if finite.size else 0.0
    if largest == 0.0:
        return
    with np.errstate(over="ignore"):
        bound = largest * float(np.abs(window).sum())
    if not _SINGLE_LOW <= bound < _SINGLE_HIGH:
        raise ValueError(f"{name} must have max |{name}| * sum |window| within [2**-100, 2**127) (about 7.9e-31 to "
                         f"1.7e+38) for its spectrum to fit in single precision (complex64), got {largest:.3g} * "
                         f"{float(np.abs(window).sum()):.3g} = {bound:.3g}; {remedy.format(name=name)}")


class STFTResult:
    """Result of :func:`quorix.stft`: a spectrum with its time and frequency axes.

    Attributes
    ----------
    spectrum : numpy.ndarray
        complex64, shape ``(frames, bins)``: row i is frame i, column k the
        frequency ``f[k]``. The kernel's own array.
    t : numpy.ndarray
        Time of each frame's centre (the window's middle sample), in units of
        ``1 / fs`` from the first sample (with ``fs = 1``: sample positions).
        With a boundary the first frames are centred before the first sample.
    f : numpy.ndarray
        Frequency of each bin, ``k * fs / n_fft``: 0 is the mean, ``fs / 2``
        the Nyquist frequency.
    delta_t, delta_f : float
        Spacing of `t` (``hop / fs``) and of `f` (``fs / n_fft``).
    extent : tuple of float
        ``(t_lo, t_hi, f_lo, f_hi)`` of the cells' edges, for ``imshow``.
    window : numpy.ndarray
        The window, `win_len` values.
    win_len, hop, n_fft, fs, boundary, n
        The settings and the input's length.
    meta : dict
        The settings, "padding" (samples added before and after), "uncovered"
        (positions the inverse cannot recover, only without a boundary) and
        "adjustments".

    See Also
    --------
    quorix.stft
    """

    def __init__(self, spectrum: npt.NDArray[np.complex64], window: Array, win_len: int, hop: int, n_fft: int,
                 fs: float, boundary: str | None, n: int, padding: tuple[int, int], index: pd.Index | None,
                 name: Any, meta: dict[str, Any]) -> None:
        self.spectrum = spectrum
        self.window = window
        self.win_len, self.hop, self.n_fft, self.fs, self.boundary, self.n = win_len, hop, n_fft, fs, boundary, n
        self.padding = padding
        self.meta = meta
        self._index, self._name = index, name

    def __repr__(self) -> str:
        return (f"<STFTResult {self.spectrum.shape[0]} frames x {self.spectrum.shape[1]} bins, win_len={self.win_len},"
                f" hop={self.hop}, n_fft={self.n_fft}, boundary={self.boundary!r}>")

    @property
    def t(self) -> Array:
        """Time of each frame's centre, in units of ``1 / fs`` from the first sample."""
        starts = np.arange(self.spectrum.shape[0], dtype=np.float64) * self.hop
        times: Array = (starts + (self.win_len // 2 - self.padding[0])) / self.fs
        return times

    @property
    def f(self) -> Array:
        """Frequency of each bin, ``k * fs / n_fft``, in cycles per unit of ``1 / fs``."""
        frequencies: Array = np.arange(self.spectrum.shape[1], dtype=np.float64) * self.fs / self.n_fft
        return frequencies

    @property
    def delta_t(self) -> float:
        """Time between frames, ``hop / fs``."""
        return self.hop / self.fs

    @property
    def delta_f(self) -> float:
        """Spacing of the bins, ``fs / n_fft``."""
        return self.fs / self.n_fft

    @property
    def extent(self) -> tuple[float, float, float, float]:
        """``(t_lo, t_hi, f_lo, f_hi)``: the outer edges of the cells, for ``imshow(extent=...)``."""
        t, f = self.t, self.f
        return (float(t[0] - self.delta_t / 2), float(t[-1] + self.delta_t / 2),
                float(f[0] - self.delta_f / 2), float(f[-1] + self.delta_f / 2))

    def inverse(self, spectrum: npt.ArrayLike | None = None) -> Any:
        """The series back from the spectrum, exactly the input's length.

        Parameters
        ----------
        spectrum : array_like of complex, optional
            A spectrum of the same shape to invert (a filtered copy of
            ``self.spectrum``, say); by default ``self.spectrum``.

        Returns
        -------
        numpy.ndarray or pandas.Series
            n samples, on the input's index for a Series input. With a boundary
            every sample is recovered (up to the single-precision rounding of
            the spectrum); without one, the samples listed in
            ``meta["uncovered"]`` come back as 0.0.

        Raises
        ------
        ValueError
            For a spectrum of another shape.
        """
        Z = self.spectrum if spectrum is None else np.asarray(spectrum)
        if Z.shape != self.spectrum.shape:
            raise ValueError(f"spectrum must have shape {self.spectrum.shape}, got {Z.shape}")
        left, right = self.padding
        values = qn.gabor_istft_rfft(Z, self.win_len, self.hop, self.n_fft, self.window, self.n + left + right)
        if left or right:
            values = values[left:left + self.n]
        return wrap_series(values, self._index, self._name)

    def _dates(self) -> Array | None:
        """The input's dates as matplotlib date numbers, for a date or period index of 2 or more samples."""
        pd = sys.modules.get("pandas")
        index = self._index
        if pd is None or index is None or len(index) < 2 or not isinstance(index, (pd.DatetimeIndex, pd.PeriodIndex)):
            return None
        from matplotlib.dates import date2num

        if isinstance(index, pd.PeriodIndex):
            index = index.to_timestamp()
        numbers = date2num(index.to_pydatetime())  # type: ignore[no-untyped-call,unused-ignore]
        dates: Array = np.asarray(numbers, dtype=np.float64)
        return dates

    def plot(self, *, db: bool = True, ax: Any = None) -> Figure:
        """The spectrogram: magnitude of every cell over time and frequency.

        For a Series on a date (or period) index the time axis shows its dates;
        otherwise it shows `t`, in samples (or in units of ``1 / fs``).

        Parameters
        ----------
        db : bool, default True
            Magnitude in decibels (``20 log10 |Z|``, floored 120 dB below the
            largest) rather than linear.
        ax : matplotlib.axes.Axes, optional
            Where to draw; by default a new figure.

        Returns
        -------
        matplotlib.figure.Figure
        """
        import matplotlib.pyplot as plt

        db = check_bool("db", db)
        created = ax is None
        if ax is None:
            fig, ax = plt.subplots(figsize=(7.0, 3.6))
        else:
            fig = ax.figure
        magnitude = np.abs(self.spectrum).astype(np.float64)
        if db:
            top = magnitude.max() if magnitude.size and magnitude.max() > 0 else 1.0
            magnitude = 20.0 * np.log10(np.maximum(magnitude, top * 1e-6))
        extent = self.extent
        dates = self._dates()
        if dates is not None:
            # Sample positions mapped onto the index's dates, continued past its ends at the mean spacing.
            positions = np.arange(dates.shape[0], dtype=np.float64)
            step = (dates[-1] - dates[0]) / (dates.shape[0] - 1)
            edges = [float(np.interp(t * self.fs, positions, dates)) + step * min(0.0, t * self.fs)
                     + step * max(0.0, t * self.fs - (dates.shape[0] - 1)) for t in extent[:2]]
            extent = (edges[0], edges[1], extent[2], extent[3])
        image = ax.imshow(magnitude.T, origin="lower", aspect="auto", extent=extent, cmap="magma")
        if dates is not None:
            ax.xaxis_date()
            name = getattr(self._index, "name", None)
            ax.set_xlabel(str(name) if name is not None else "time")
        else:
            ax.set_xlabel(f"time [{'samples' if self.fs == 1.0 else 'time units'}]")
        ax.set_ylabel("frequency [cycles/sample]" if self.fs == 1.0 else "frequency [cycles per time unit]")
        fig.colorbar(image, ax=ax, label="|Z| [dB]" if db else "|Z|")
        if created:
            fig.tight_layout()  # the time label would otherwise fall below the figure's edge
        return fig


def stft(x: Any, win_len: int | None = None, hop: int | None = None, *, n_fft: int | None = None,
         window: Any = "hann", fs: float = 1.0,
         boundary: Literal["reflect", "zeros"] | None = "reflect") -> STFTResult:
    """Short-time Fourier (Gabor) transform of a real series.

    Frames of `win_len` samples, one every `hop` samples, are multiplied by the
    window, zero-padded to `n_fft` and transformed; the result holds the
    one-sided spectrum of every frame with its time and frequency axes, and
    inverts back to the series (:meth:`STFTResult.inverse`).

    Parameters
    ----------
    x : array_like or pandas.Series
        The series, at least one sample.
    win_len : int, optional
        Frame length in samples, ``1 <= win_len``; by default the window's length
        when it is given as values, else ``min(256, len(x))``.
    hop : int, optional
        Samples from one frame to the next, ``1 <= hop <= win_len``; by default
        ``win_len // 4`` (at least 1).
    n_fft : int, optional
        Transform length, ``n_fft >= win_len``; by default `win_len`. A power
        of two takes the fast transform.
    window : {"hann", "hamming", "boxcar", "gaussian"} or array_like, default "hann"
        The window, by name or as `win_len` values; the same window is used by
        the inverse.
    fs : float, default 1.0
        Sampling rate, samples per time unit: the unit of `t` and `f`.
    boundary : {"reflect", "zeros", None}, default "reflect"
        How the ends are covered. "reflect" and "zeros" add ``win_len // 2``
        samples before the series (its mirror image, or zeros) and enough after
        it that frames centred on the first and the last sample exist; every
        sample is then recovered by the inverse. None is the kernel's own
        framing: the first frame starts at the first sample, samples after the
        last whole frame are in no frame, and a window that is 0 at its first
        value (Hann) leaves the first sample unrecovered as well
        (``meta["uncovered"]`` lists them).

    Returns
    -------
    STFTResult
        ``spectrum``, ``t``, ``f``, ``extent``, ``inverse()``, ``plot()``.

    Raises
    ------
    ValueError
        When the window and the hop cannot be inverted (the squared window
        values of overlapping frames must add up to more than 1e-12 at every
        place: SciPy's NOLA condition), for settings out of range, and for a
        series whose single-precision spectrum would overflow to infinity or
        sink to zeros: ``max |x| * sum |window|`` must lie within
        ``[2**-100, 2**127)`` (about 7.9e-31 to 1.7e38).
    TypeError
        For settings of the wrong type.

    See Also
    --------
    quorix.gabor_clusters : decomposes a series by clusters of this spectrum.

    Notes
    -----
    The kernels are ``_quorix_native.gabor_stft_rfft`` and
    ``gabor_istft_rfft``. With ``boundary=None`` the spectrum is the kernel's
    for the series as given, bit for bit; with a boundary it is the kernel's
    for the padded series. The spectrum is single precision, so the round trip
    agrees with the series to about 1e-7 of its largest value.

    Examples
    --------
    >>> import numpy as np
    >>> import quorix
    >>> x = np.sin(2 * np.pi * np.arange(200) / 16)
    >>> result = quorix.stft(x, 64, 16)
    >>> result.spectrum.shape, result.f[np.argmax(np.abs(result.spectrum[4]))]
    ((14, 33), np.float64(0.0625))
    >>> back = result.inverse()
    >>> back.shape, bool(np.abs(back - x).max() < 1e-5)
    ((200,), True)
    """
    values, index, label = as_series(x, "x")
    n = values.shape[0]
    check_length("x", n, 1)
    boundary = check_choice("boundary", boundary, _BOUNDARIES)
    fs = check_float("fs", fs, low=0.0, low_open=True)
    adjustments: list[str] = []
    if win_len is None:
        win_len = len(window) if not isinstance(window, str) else min(256, n)
    win_len = check_int("win_len", win_len, low=1)
    w = make_window(window, win_len)
    if hop is None:
        hop = max(1, win_len // 4)
    hop = check_int("hop", hop, low=1, high=win_len, high_open=False, high_name="win_len")
    if n_fft is None:
        n_fft = win_len
    n_fft = check_int("n_fft", n_fft, low=win_len, low_name="win_len")
    key = w.tobytes()
    if not _nola(key, hop):
        raise ValueError(f"window and hop cannot be inverted: with hop = {hop} some places get a squared window "
                         f"sum of at most 1e-12 (the nonzero-overlap-add condition); use a smaller hop or a "
                         f"window without zeros")
    _check_single_precision("x", values, w)
    left, right = _padding(n, win_len, hop, boundary)
    padded = _pad(values, left, right, boundary)
    spectrum = qn.gabor_stft_rfft(padded, win_len, hop, n_fft, w)
    uncovered = _uncovered(key, hop, spectrum.shape[0], left, n)
    if boundary is not None and uncovered:
        raise ValueError(f"window and hop leave samples {list(uncovered[:5])} uncovered even with "
                         f"boundary={boundary!r}: use a smaller hop or another window")
    if left or right:
        adjustments.append(f"{left} samples added before and {right} after the series (boundary={boundary!r})")
    meta: dict[str, Any] = {"method": "GABOR_STFT", "win_len": win_len, "hop": hop, "n_fft": n_fft, "fs": fs,
                            "boundary": boundary, "padding": (left, right), "uncovered": list(uncovered),
                            "adjustments": adjustments}
    return STFTResult(spectrum, w, win_len, hop, n_fft, fs, boundary, n, (left, right), index, label, meta)


# --- the cell features of the cluster decomposition -----------------------------


@functools.cache
def _libm_float_functions() -> tuple[Callable[[float, float], float], Callable[[float], float]]:
    """hypotf and log1pf of the C library that the extension itself calls."""
    try:
        library = ctypes.CDLL("libm.so.6")
    except OSError:  # not glibc: ask the system where its C math library is
        library = ctypes.CDLL(ctypes.util.find_library("m") or ctypes.util.find_library("c"))
    hypotf = library.hypotf
    hypotf.argtypes = [ctypes.c_float, ctypes.c_float]
    hypotf.restype = ctypes.c_float
    log1pf = library.log1pf
    log1pf.argtypes = [ctypes.c_float]
    log1pf.restype = ctypes.c_float
    return hypotf, log1pf


def _unit_coordinates(count: int) -> npt.NDArray[np.float32]:
    """c / (count - 1) for c = 0 ... count - 1, both converted to single precision
    first and divided in single precision; zeros for a single position."""
    if count <= 1:
        return np.zeros(count, dtype=np.float32)
    coordinates: npt.NDArray[np.float32] = np.arange(count).astype(np.float32) / np.float32(count - 1)
    return coordinates


def gabor_features(x: npt.ArrayLike, win_len: int, hop: int, n_fft: int, window: npt.ArrayLike,
                   use_log_amp: bool) -> npt.NDArray[np.float32]:
    """The raw cell features that the cluster decomposition standardises.

    The cluster kernel (``_quorix_native.gabor_cluster_decompose``) describes
    every cell of the Gabor spectrum of `x` by three features, standardises
    them with the model's `mu` and `sigma` and gives each cell to the nearest
    centroid. This returns those features before standardisation, bit for bit
    as the kernel computes them, so that a model can be fitted on them
    (:func:`quorix.gabor_clusters` does so).

    Parameters
    ----------
    x : array_like or pandas.Series
        The series, at least one sample, finite; read as every entry point
        reads a series (text, dates and complex values are refused, a masked
        array's masked entries become NaN and are refused).
    win_len, hop, n_fft : int
        The Gabor settings: ``win_len >= 1``, ``hop >= 1``,
        ``n_fft >= win_len``.
    window : array_like
        The Gabor window, `win_len` finite values.
    use_log_amp : bool
        The amplitude feature is ``log1p`` of the magnitude when True, the
        magnitude itself when False (only True or False).

    Returns
    -------
    numpy.ndarray
        float32 array of shape ``(F * B, 3)``, one row per cell in the
        kernel's order: frame 0 bins 0 ... B - 1, then frame 1, and so on
        (row ``t * B + f`` is frame t, bin f; F frames and
        ``B = n_fft // 2 + 1`` bins). The columns are

        0. time: ``t / (F - 1)``, from 0 at the first frame to 1 at the last
           (0 when there is one frame);
        1. frequency: ``f / (B - 1)``, from 0 at the mean to 1 at the last bin
           (0 when ``B == 1``); the unit of the trend threshold;
        2. amplitude: the magnitude of the cell, ``hypot(re, im)`` of the
           single-precision spectrum value, or ``log1p`` of it.

    Raises
    ------
    TypeError
        For a series or window that is not numbers, settings that are not
        integers, a `use_log_amp` that is not True or False.
    ValueError
        For an empty or non-finite series, settings out of range, a window
        of another length than `win_len`, and a series whose single-precision
        spectrum would overflow or vanish (as for :func:`quorix.stft`).

    Notes
    -----
    Every value is computed in single precision with the operations of the
    kernel: the coordinates as a single-precision division, the magnitude
    with the C library's ``hypotf`` and its logarithm with ``log1pf`` (the
    same functions the extension calls). Standardising them with float32
    ``mu`` and ``sigma`` as ``(features - mu) / sigma`` in float32 (a scale of
    magnitude at most 1e-12 replaced by 1.0) gives the values the kernel
    compares with the centroids. The C functions are called from Python once
    per cell: a few microseconds per cell (about 2 s for 400 000 cells).

    Examples
    --------
    >>> import numpy as np
    >>> import quorix
    >>> x = np.sin(2 * np.pi * np.arange(64) / 8)
    >>> features = quorix.gabor_features(x, 16, 8, 16, np.hanning(16), False)
    >>> features.shape, features.dtype
    ((63, 3), dtype('float32'))
    >>> features[:9:2, 1]                        # bins 0, 2, 4, 6, 8 of frame 0
    array([0.  , 0.25, 0.5 , 0.75, 1.  ], dtype=float32)
    >>> int(np.argmax(features[:9, 2]))          # period 8 = bin 16 / 8 = 2
    2
    """
    values, _, _ = as_series(x, "x")
    check_length("x", values.shape[0], 1)
    check_finite("x", values, "the features of a frame holding NaN or an infinity are NaN",
                 remedy="fill the gaps first, for example with quorix.gapfill")
    win_len = check_int("win_len", win_len, low=1)
    hop = check_int("hop", hop, low=1)
    n_fft = check_int("n_fft", n_fft, low=win_len, low_name="win_len")
    if isinstance(window, str):
        raise TypeError(f"window must be the window's values (win_len = {win_len} numbers), got {window!r}; "
                        f"quorix.stft(...).window gives those of a named window")
    w = make_window(window, win_len)
    use_log_amp = check_bool("use_log_amp", use_log_amp)
    _check_single_precision("x", values, w)
    return _features(values, win_len, hop, n_fft, w, use_log_amp)


def _features(x: Array, win_len: int, hop: int, n_fft: int, window: Array,
              use_log_amp: bool) -> npt.NDArray[np.float32]:
    """gabor_features for checked arguments."""
    spectrum = qn.gabor_stft_rfft(x, win_len, hop, n_fft, window)
    frames, bins = spectrum.shape
    # The kernel calls the C library's hypotf and log1pf. NumPy's float32 hypot
    # and log1p may run code of their own (its log1p differs from log1pf in the
    # last bit on a few percent of the cells on this project's machines), so the
    # same C functions are called here, cell by cell. Each part of a cell is a
    # float32 value, passed to them unchanged.
    hypotf, log1pf = _libm_float_functions()
    cells = spectrum.reshape(-1)
    magnitude = [hypotf(re, im) for re, im in zip(cells.real.tolist(), cells.imag.tolist())]
    amplitude = [log1pf(m) for m in magnitude] if use_log_amp else magnitude
    features = np.empty((frames * bins, 3), dtype=np.float32)
    features[:, 0] = np.repeat(_unit_coordinates(frames), bins)
    features[:, 1] = np.tile(_unit_coordinates(bins), frames)
    features[:, 2] = np.asarray(amplitude, dtype=np.float32)
    return features


# --- the cluster decomposition ---------------------------------------------------


@dataclasses.dataclass(frozen=True, eq=False)  # compared by identity: its fields are arrays
class GaborClusterModel:
    """A cluster model of the Gabor spectrum, as :func:`quorix.gabor_clusters` fits it.

    Attributes
    ----------
    centroids : numpy.ndarray
        float32, shape (n_clusters, 3): the standardised time, frequency and
        amplitude of each cluster's centre.
    mu, sigma : numpy.ndarray
        float32, shape (3,): the standardisation, ``(feature - mu) / sigma``.
    win_len, hop, n_fft : int
        The Gabor settings.
    window : numpy.ndarray
        The window.
    use_log_amp : bool
        Whether the amplitude feature is ``log1p`` of the magnitude.
    trend_freq_thr : float
        Clusters whose centre lies at or below this frequency coordinate
        (1.0 = the last bin) are trend.
    """

    centroids: npt.NDArray[np.float32]
    mu: npt.NDArray[np.float32]
    sigma: npt.NDArray[np.float32]
    win_len: int
    hop: int
    n_fft: int
    window: Array
    use_log_amp: bool
    trend_freq_thr: float

    @property
    def cluster_frequencies(self) -> Array:
        """Each centroid's frequency in cycles per sample (as the kernel places it, in single precision)."""
        scale = np.where(np.abs(self.sigma[1]) > np.float32(1e-12), self.sigma[1], np.float32(1.0))
        coordinate = (scale * self.centroids[:, 1] + self.mu[1]).astype(np.float64)
        frequencies: Array = coordinate * (self.n_fft // 2) / self.n_fft
        return frequencies


def _fit_model(x: Array, n_clusters: int, win_len: int, hop: int, n_fft: int, window: Array, use_log_amp: bool,
               energy_quantile: float, use_time: bool, seed: int, trend_freq_thr: float) -> GaborClusterModel:
    from scipy.cluster.vq import kmeans2  # type: ignore[import-untyped,unused-ignore]

    features = _features(x, win_len, hop, n_fft, window, use_log_amp)
    mu = features.mean(axis=0, dtype=np.float64).astype(np.float32)
    sigma = features.std(axis=0, dtype=np.float64).astype(np.float32)
    sigma[sigma <= np.float32(1e-12)] = np.float32(1.0)
    if not use_time:
        sigma[0] = np.float32(1e6)  # the split is by frequency and amplitude, not by date
    standardised = (features - mu) / sigma
    strong = features[:, 2] >= np.quantile(features[:, 2], energy_quantile)
    cells = standardised[strong].astype(np.float64)
    if cells.shape[0] < n_clusters:
        raise ValueError(f"only {cells.shape[0]} cells above energy_quantile = {energy_quantile} for "
                         f"n_clusters = {n_clusters}: lower energy_quantile or n_clusters")
    centroids, _ = kmeans2(cells, n_clusters, rng=np.random.default_rng(seed), minit="++")
    return GaborClusterModel(centroids.astype(np.float32), mu, sigma, win_len, hop, n_fft, window, use_log_amp,
                             trend_freq_thr)


def gabor_clusters(y: Any, n_clusters: int = 4, *, period: int | None = None, model: GaborClusterModel | None = None,
                   win_len: int | None = None, hop: int | None = None, n_fft: int | None = None,
                   window: Any = "gaussian", trend_freq: float | None = None, energy_quantile: float = 0.95,
                   use_time: bool = False, use_log_amp: bool = True, max_clusters: int | None = None,
                   detrend: bool = True, boundary: Literal["odd", "reflect", "zeros"] | None = "odd",
                   seed: int = 0) -> DecomposeResult:
    """Decompose a series by clusters of its Gabor spectrum, fitting the cluster model.

    Every cell of the series' Gabor spectrum (a time, a frequency and an
    amplitude) is given to the nearest of `n_clusters` centroids; each cluster's
    cells are transformed back into one component, and the components whose
    centre lies at a low frequency form the trend, the others the seasonal
    part. The centroids are fitted here by k-means (SciPy's ``kmeans2``, seeded)
    on the standardised features of the cells that carry energy, unless a
    fitted `model` is given.

    Parameters
    ----------
    y : array_like or pandas.Series
        The series, at least 8 samples.
    n_clusters : int, default 4
        Number of clusters to fit, ``1 <= n_clusters <= 64``.
    period : int, optional
        The seasonal period, which sets the default Gabor settings and trend
        threshold. When not given: the index's frequency, else
        :func:`quorix.find_period`; ValueError when that finds none. Not used
        with a `model`.
    model : GaborClusterModel, optional
        A model from an earlier result (``result.meta["model"]``); it is
        applied as it is and nothing is fitted. It fixes `win_len`, `hop`,
        `n_fft`, the window, `use_log_amp` and the trend threshold: `period`,
        `win_len`, `hop`, `n_fft` and `trend_freq` cannot be given with it, and
        the fitting options (`n_clusters`, `energy_quantile`, `use_time`,
        `window`, `use_log_amp`, `seed`) are not used.
    win_len : int, optional
        Frame length, default ``3 * period`` (at most ``len(y)``).
    hop : int, optional
        Samples between frames, default ``max(1, period // 4)``.
    n_fft : int, optional
        Transform length, default the next power of two at least
        ``2 * win_len``.
    window : str or array_like, default "gaussian"
        As for :func:`quorix.stft`; the Gaussian has a standard deviation of
        ``win_len / 6``.
    trend_freq : float, optional
        Clusters centred at or below this frequency, in cycles per sample,
        are trend. Default ``0.5 / period``: half a cycle per season.
    energy_quantile : float, default 0.95
        k-means is fitted on the cells whose amplitude is at or above this
        quantile (the strongest 5 %): the many weak cells would otherwise pull
        the centroids into the noise. Every cell is labelled when the model is
        applied. ``0 <= energy_quantile < 1``.
    use_time : bool, default False
        False gives the time feature a scale of a million, so that clusters
        split by frequency and amplitude, not by date.
    use_log_amp : bool, default True
        Amplitude feature ``log1p(|Z|)`` rather than ``|Z|``.
    max_clusters : int, optional
        Keep only this many clusters, the most energetic; the others' cells stay
        in the residual. Default: all.
    detrend : bool, default True
        Subtract the least-squares line before the transform and add it back to
        the trend: the window would otherwise spread the large mean of every
        frame over the lowest bins.
    boundary : {"odd", "reflect", "zeros", None}, default "odd"
        Padding so that frames cover both ends. "odd" continues the
        (detrended) series by its point reflection about each end sample,
        ``2 x[0] - x[j]``, so that the trend keeps its slope through the ends
        (monthly CO2: the last 12 months of the trend within 0.28 ppm RMS of
        STL's, against 0.61 with "reflect"); "reflect" and "zeros" are as for
        :func:`quorix.stft` (an even mirror image, zeros). None is the kernel's
        framing (samples after the last frame stay in the residual).
    seed : int, default 0
        Seed of the k-means initialisation, ``0 <= seed``.

    Returns
    -------
    DecomposeResult
        ``observed``, ``trend``, ``seasonal``, ``resid`` on the input's index;
        ``components`` maps "Cluster_<k>" to each cluster's component;
        ``meta``: the kernel's ("method", "n_clusters", "used_clusters",
        "max_clusters"), "model" (the :class:`GaborClusterModel`, to apply to
        other series), "cluster_frequencies" (cycles per sample), "trend_freq",
        "period", "period_source", "boundary", "padding" (samples added before
        and after), "detrend", "adjustments", "scale" (1.0 for a series of
        ordinary scale; see Notes).

    Raises
    ------
    TypeError, ValueError
        For arguments of the wrong type or out of range, named in the message.
    ValueError
        For a series holding NaN or an infinity when a line (`detrend`) or a
        model is fitted on it.

    See Also
    --------
    quorix.gabor_features : the raw features the model is fitted on.
    quorix.stft : the spectrum itself.

    Notes
    -----
    The kernel is ``_quorix_native.gabor_cluster_decompose``; the features are
    those of :func:`quorix.gabor_features`, bit for bit the kernel's. With
    ``detrend=False`` and ``boundary=None`` every output is the kernel's for the
    series as given. A series far from unit scale (``max |y - mean|`` outside
    ``[2**-20, 2**21)``), whose single-precision spectrum would overflow or
    vanish, is divided by the power of two ``meta["scale"]`` that brings that
    spread into [1, 2) first, and the parts are multiplied back (listed in
    ``meta["adjustments"]``); the amplitude feature is then that of the scaled
    series. The energy quantile is a quantile of the series' own cells, so it
    is relative to the data. The features are computed in Python cell by cell (a few
    microseconds per cell) when a model is fitted.

    Examples
    --------
    >>> import numpy as np
    >>> import quorix
    >>> t = np.arange(360.0)
    >>> y = 0.05 * t + 2 * np.sin(2 * np.pi * t / 12)
    >>> result = quorix.gabor_clusters(y, period=12)
    >>> bool(np.ptp(result.seasonal[24:-24]) > 3.6)
    True
    """
    values, index, label = as_series(y)
    n = values.shape[0]
    check_length("y", n, 8)
    detrend = check_bool("detrend", detrend)
    boundary = check_choice("boundary", boundary, _CLUSTER_BOUNDARIES)
    if detrend or model is None:
        # One NaN would make the fitted line, the features' scales and every centroid NaN.
        fitted = "the line and the cluster model are" if model is None and detrend else (
            "the cluster model is" if model is None else "the line is")
        check_finite("y", values, f"{fitted} fitted on every sample")
    adjustments: list[str] = []
    meta_extra: dict[str, Any] = {}
    if model is None:
        n_clusters = check_int("n_clusters", n_clusters, low=1, high=64, high_open=False)
        p, source = resolve_period(period, index, values, high=n // 2, high_name="len(y) // 2")
        if p is None:
            raise ValueError("gabor_clusters needs a period and y has none: none was given, the index has no "
                             "usable frequency, and quorix.find_period found none at alpha = 0.01; give the "
                             "period, or a fitted model")
        meta_extra.update(period=p, period_source=source)
        if source != "argument":
            adjustments.append(f"period {p} " + ("read from the index's frequency" if source == "index"
                                                 else "estimated by quorix.find_period"))
        if win_len is None:
            win_len = min(3 * p, n)
            if win_len < 3 * p:
                adjustments.append(f"win_len {n}, the whole series: three periods ({3 * p}) do not fit in it")
        win_len = check_int("win_len", win_len, low=2, high=n, high_open=False, high_name="len(y)")
        if hop is None:
            hop = max(1, p // 4)
        hop = check_int("hop", hop, low=1, high=win_len, high_open=False, high_name="win_len")
        if n_fft is None:
            n_fft = 1 << (2 * win_len - 1).bit_length()
        n_fft = check_int("n_fft", n_fft, low=win_len, low_name="win_len")
        w = make_window(window, win_len)
        if trend_freq is None:
            trend_freq = 0.5 / p
        trend_freq = check_float("trend_freq", trend_freq, low=0.0, high=0.5)
        energy_quantile = check_float("energy_quantile", energy_quantile, low=0.0, high=1.0, high_open=True)
        seed = check_int("seed", seed, low=0, high=2**32 - 1, high_open=False)
        use_time = check_bool("use_time", use_time)
        use_log_amp = check_bool("use_log_amp", use_log_amp)
    else:
        if not isinstance(model, GaborClusterModel):
            raise TypeError(f"model must be a GaborClusterModel (result.meta['model']), got {type(model).__name__}")
        # The model fixes these; a value given beside it would otherwise be ignored without a word.
        given = {"period": period, "win_len": win_len, "hop": hop, "n_fft": n_fft, "trend_freq": trend_freq}
        for option, value in given.items():
            if value is not None:
                raise ValueError(f"{option} cannot be given with a model, got {option}={value!r}: the model fixes "
                                 f"the Gabor settings and the trend threshold (fit a new model instead)")
        win_len, hop, n_fft, w = model.win_len, model.hop, model.n_fft, model.window
        trend_freq = model.trend_freq_thr * (n_fft // 2) / n_fft
    if not _nola(w.tobytes(), hop):
        raise ValueError(f"window and hop = {hop} cannot be inverted (the nonzero-overlap-add condition)")
    if max_clusters is not None:
        max_clusters = check_int("max_clusters", max_clusters, low=0)
    # The log amplitude is not scale-free, so a series of ordinary scale is used as given;
    # one far from 1 (its spectrum would overflow or vanish in single precision) is
    # brought to unit scale by a power of two and the parts are multiplied back.
    e = scale_exponent(values)
    e = e if abs(e) > ORDINARY else 0
    unit = to_unit(values, e)
    trend_line = np.zeros(n)
    x = unit
    if detrend:
        t = np.arange(n, dtype=np.float64)
        slope, intercept = np.polyfit(t, unit, 1)
        trend_line = slope * t + intercept
        x = unit - trend_line
        adjustments.append("least-squares line subtracted before the transform and added back to the trend")
    left, right = _padding(n, win_len, hop, boundary)
    padded = _pad(x, left, right, boundary)
    if left or right:
        adjustments.append(f"{left} samples added before and {right} after the series (boundary={boundary!r})")
    # Reached only by a level far above the spread, kept by detrend=False.
    _check_single_precision("y", padded, w, "use detrend=True, which takes the level out first")
    if model is None:
        # The threshold is in the kernel's frequency coordinate: 1.0 is the last bin, n_fft // 2.
        thr = trend_freq * n_fft / (n_fft // 2)
        model = _fit_model(padded, n_clusters, win_len, hop, n_fft, w, use_log_amp, energy_quantile, use_time,
                           seed, thr)
    raw = qn.gabor_cluster_decompose(padded, model.centroids, model.mu, model.sigma, win_len, hop, n_fft, w,
                                     model.use_log_amp, -1 if max_clusters is None else max_clusters,
                                     model.trend_freq_thr)

    def part(array: Array) -> Array:
        return from_unit(array[left:left + n] if left or right else array, e)

    trend, seasonal, resid = part(raw["trend"]), part(raw["season"]), part(raw["residual"])
    if detrend:
        trend = trend + from_unit(trend_line, e)
    meta = raw["meta"]
    meta.update(meta_extra, model=model, cluster_frequencies=model.cluster_frequencies.tolist(),
                trend_freq=trend_freq, boundary=boundary, padding=(left, right), detrend=detrend,
                adjustments=adjustments)
    note(meta, adjustments, e)
    components = {key: wrap_series(part(array), index, key) for key, array in raw["components"].items()}
    return DecomposeResult(wrap_series(values, index, label), wrap_series(trend, index, "trend"),
                           wrap_series(seasonal, index, "seasonal"), wrap_series(resid, index, "resid"), meta,
                           components)
