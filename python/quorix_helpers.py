"""Helpers for working with the results of ``_quorix_native``.

- :func:`gabor_frame_times` and :func:`gabor_bin_frequencies` give the time and
  frequency axes of a spectrum from ``gabor_stft_rfft``;
- :func:`gabor_cluster_features` gives the cell features that
  ``gabor_cluster_decompose`` standardises, so that a cluster model (k-means,
  say) can be fitted on them and passed to it;
- :func:`result_to_frame` puts a decomposition result into a
  :class:`pandas.DataFrame` on the index of the input series.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import functools
from collections.abc import Callable, Mapping
from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt

import _quorix_native

if TYPE_CHECKING:
    import pandas  # type: ignore[import-untyped]  # pandas ships no type information

__all__ = ["gabor_bin_frequencies", "gabor_cluster_features", "gabor_frame_times", "result_to_frame"]

_STFT_PARAMETERS = "Gabor STFT requires win_len > 0, hop > 0, and n_fft >= win_len."


def _check_stft_parameters(win_len: int, hop: int, n_fft: int) -> None:
    # The kernel's own test and message, so that an axis is refused exactly when
    # the spectrum it describes would be.
    if win_len <= 0 or hop <= 0 or n_fft < win_len:
        raise ValueError(_STFT_PARAMETERS)


def gabor_frame_times(n: int, win_len: int, hop: int, n_fft: int, fs: float = 1.0) -> npt.NDArray[np.float64]:
    """Start times of the frames of a Gabor spectrum.

    ``gabor_stft_rfft`` cuts a series of `n` samples into frames of `win_len`
    samples, one every `hop` samples, starting at the first sample; this gives
    the time at which each frame starts, one value per row of the spectrum.

    Parameters
    ----------
    n : int
        Number of samples of the series (0 or more).
    win_len : int
        Window length in samples, as passed to ``gabor_stft_rfft`` (at least 1).
    hop : int
        Samples from one frame start to the next (at least 1).
    n_fft : int
        Transform length (at least `win_len`). It does not move the frames; it
        is checked as ``gabor_stft_rfft`` checks it.
    fs : float, default 1.0
        Sampling rate: samples per unit of time. With the default the times
        are sample positions.

    Returns
    -------
    numpy.ndarray
        float64 array of ``F`` start times ``i * hop / fs``, where ``F`` is 1
        when ``n < win_len`` (one zero-padded frame) and
        ``(n - win_len) // hop + 1`` otherwise.

    Raises
    ------
    ValueError
        "Gabor STFT requires win_len > 0, hop > 0, and n_fft >= win_len." when
        `win_len`, `hop` or `n_fft` is out of range, as ``gabor_stft_rfft``
        raises it; "n must be 0 or more." for a negative `n`.

    See Also
    --------
    gabor_bin_frequencies : the frequency of each column of the spectrum.

    Notes
    -----
    A frame covers the samples from its start to ``win_len - 1`` samples
    later; its centre lies ``(win_len - 1) / 2 / fs`` after its start. Samples
    after the last full frame belong to no frame.

    Examples
    --------
    >>> import quorix_helpers
    >>> quorix_helpers.gabor_frame_times(11, 4, 3, 8)
    array([0., 3., 6.])
    >>> quorix_helpers.gabor_frame_times(100, 32, 16, 64, fs=4.0)
    array([ 0.,  4.,  8., 12., 16.])
    """
    _check_stft_parameters(win_len, hop, n_fft)
    if n < 0:
        raise ValueError("n must be 0 or more.")
    frames = 1 if n < win_len else (n - win_len) // hop + 1
    return np.arange(frames, dtype=np.float64) * hop / fs


def gabor_bin_frequencies(n_fft: int, fs: float = 1.0) -> npt.NDArray[np.float64]:
    """Frequencies of the bins of a Gabor spectrum.

    Parameters
    ----------
    n_fft : int
        Transform length, as passed to ``gabor_stft_rfft`` (at least 1).
    fs : float, default 1.0
        Sampling rate: samples per unit of time. With the default the
        frequencies are in cycles per sample.

    Returns
    -------
    numpy.ndarray
        float64 array of the ``n_fft // 2 + 1`` bin frequencies
        ``k * fs / n_fft``, in cycles per unit of time: column k of the
        spectrum. Column 0 is the mean; for an even `n_fft` the last column is
        the Nyquist frequency ``fs / 2``.

    Raises
    ------
    ValueError
        "n_fft must be 1 or more." for a smaller `n_fft`.

    See Also
    --------
    gabor_frame_times : the start time of each row of the spectrum.

    Notes
    -----
    ``gabor_cluster_decompose`` measures frequency as a fraction of the last
    bin, ``k / (n_fft // 2)``; for an even `n_fft` that is the frequency in
    units of the Nyquist frequency ``fs / 2``.

    Examples
    --------
    >>> import quorix_helpers
    >>> quorix_helpers.gabor_bin_frequencies(8)
    array([0.   , 0.125, 0.25 , 0.375, 0.5  ])
    >>> quorix_helpers.gabor_bin_frequencies(5, fs=10.0)
    array([0., 2., 4.])
    """
    if n_fft < 1:
        raise ValueError("n_fft must be 1 or more.")
    return np.arange(n_fft // 2 + 1, dtype=np.float64) * fs / n_fft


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
    return np.arange(count).astype(np.float32) / np.float32(count - 1)


def gabor_cluster_features(x: npt.ArrayLike, win_len: int, hop: int, n_fft: int, window: npt.ArrayLike,
                           use_log_amp: bool) -> npt.NDArray[np.float32]:
    """The raw cell features that ``gabor_cluster_decompose`` standardises.

    ``gabor_cluster_decompose`` describes every cell of the Gabor spectrum of
    `x` by three features, standardises them with the caller's `mu` and
    `sigma` and gives each cell to the nearest centroid. This returns those
    features before standardisation, bit for bit as the kernel computes them,
    so that a cluster model can be fitted on them: for example k-means on
    ``(features - mu) / sigma``, whose centroids, `mu` and `sigma` then go to
    ``gabor_cluster_decompose`` as they are.

    Parameters
    ----------
    x : array_like
        The series, converted to float64 as ``gabor_stft_rfft`` converts it.
    win_len, hop, n_fft : int
        The Gabor settings, as passed to ``gabor_cluster_decompose``.
    window : array_like
        The Gabor window, `win_len` values.
    use_log_amp : bool
        The amplitude feature is ``log1p`` of the magnitude when true, the
        magnitude itself when false, as in ``gabor_cluster_decompose``.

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
           (0 when ``B == 1``); the unit of ``trend_freq_thr``;
        2. amplitude: the magnitude of the cell, ``hypot(re, im)`` of the
           single-precision spectrum value, or ``log1p`` of it.

    Raises
    ------
    ValueError
        The errors of ``gabor_stft_rfft`` for the same arguments, with its
        messages.

    See Also
    --------
    gabor_frame_times, gabor_bin_frequencies : the axes of the same cells.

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
    >>> import quorix_helpers
    >>> x = np.sin(2 * np.pi * np.arange(64) / 8)
    >>> features = quorix_helpers.gabor_cluster_features(x, 16, 8, 16, np.hanning(16), False)
    >>> features.shape, features.dtype
    ((63, 3), dtype('float32'))
    >>> features[:9:2, 1]                        # bins 0, 2, 4, 6, 8 of frame 0
    array([0.  , 0.25, 0.5 , 0.75, 1.  ], dtype=float32)
    >>> int(np.argmax(features[:9, 2]))          # period 8 = bin 16 / 8 = 2
    2
    """
    spectrum = _quorix_native.gabor_stft_rfft(x, win_len, hop, n_fft, window)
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


# Entries of "components" that do not run along the series.
_NOT_PER_SAMPLE = frozenset({"average_seasonal_shape", "modes"})


def _add_columns(name: str, values: npt.NDArray[Any], length: int,
                 columns: dict[str, npt.NDArray[np.float64]]) -> None:
    """Adds an array that runs along the series: a series of `length` values as
    one column, an (length, channels) array as one column per channel."""
    if values.ndim not in (1, 2) or values.shape[0] != length:
        raise ValueError(f'"{name}" has shape {values.shape}, which does not run along {length} samples.')
    if values.ndim == 1:
        columns[name] = values.astype(np.float64, copy=False)
    else:
        for channel in range(values.shape[1]):
            columns[f"{name}_{channel}"] = values[:, channel].astype(np.float64, copy=False)


def result_to_frame(result: Mapping[str, Any], index: Any) -> pandas.DataFrame:
    """A decomposition result as a :class:`pandas.DataFrame` on the series' index.

    Parameters
    ----------
    result : dict
        What one of the decompositions returned: ``ssa_decompose``,
        ``mssa_decompose``, ``std_decompose``, ``ma_baseline_decompose``,
        ``vmd_decompose`` or ``gabor_cluster_decompose``.
    index : pandas.Index or pandas.Series or array_like
        The index of the input series, one label per sample; a Series or
        DataFrame stands for its own index.

    Returns
    -------
    pandas.DataFrame
        One row per label of `index` and one float64 column per series of the
        result, in this order: "trend", "season", "residual"; the per-sample
        arrays of "components" under their own names ("dispersion",
        "seasonal_shape", "Cluster_0", ...); the modes as "mode_0",
        "mode_1", ... . For ``mssa_decompose`` each (n, channels) array gives
        one column per channel ("trend_0", "trend_1", ..., and
        "mode_<k>_<channel>"). ``vmd_decompose`` drops the last sample of a
        series of odd length: that row holds NaN in every mode. The result's
        "meta" dict is kept in ``frame.attrs["meta"]``; arrays that do not
        run along the series (STDR's "average_seasonal_shape", VMD's
        "omega") are left out.

    Raises
    ------
    TypeError
        "result must be a decomposition result (a dict with a "meta" entry)."
        for anything else, the output of the Gabor transforms included.
    ValueError
        When an array of the result does not run along `index` (a result of
        another series), for example '"trend" has shape (120,), which does not
        run along 96 samples.'

    Examples
    --------
    >>> import numpy as np
    >>> import pandas as pd
    >>> import _quorix_native as qn
    >>> import quorix_helpers
    >>> y = pd.Series(np.sin(np.arange(9.0)), index=pd.date_range("2024-01-01", periods=9, freq="D"))
    >>> frame = quorix_helpers.result_to_frame(qn.vmd_decompose(y.to_numpy(), 2000.0, 0.0, 2, 0, 1, 1e-7), y)
    >>> frame.columns.tolist()
    ['mode_0', 'mode_1']
    >>> frame.shape, bool(frame.iloc[-1].isna().all())
    ((9, 2), True)
    """
    import pandas as pd

    if not isinstance(result, Mapping) or "meta" not in result:
        raise TypeError('result must be a decomposition result (a dict with a "meta" entry).')
    if isinstance(index, (pd.Series, pd.DataFrame)):
        index = index.index
    index = pd.Index(index)
    n = len(index)
    columns: dict[str, npt.NDArray[np.float64]] = {}
    for key in ("trend", "season", "residual"):
        if key in result:
            _add_columns(key, np.asarray(result[key]), n, columns)
    components: Mapping[str, Any] = result.get("components", {})
    for key, values in components.items():
        if key not in _NOT_PER_SAMPLE:
            _add_columns(key, np.asarray(values), n, columns)
    modes = result.get("modes", components.get("modes"))
    # The variational mode decomposition works on an even number of samples.
    mode_length = n - n % 2 if "omega" in result else n
    for k, mode in enumerate(np.asarray(modes) if modes is not None else []):
        _add_columns(f"mode_{k}", mode, mode_length, columns)
    padded = {key: values if values.shape[0] == n else np.append(values, np.nan) for key, values in columns.items()}
    frame = pd.DataFrame(padded, index=index)
    frame.attrs["meta"] = result["meta"]
    return frame
