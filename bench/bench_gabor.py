"""Gabor STFT/ISTFT against SciPy's ShortTimeFFT and NumPy rfft over sliding
frames; the cluster decomposition on its own."""

from __future__ import annotations

import numpy as np

import _quorix_native as qn


def numpy_stft(x: np.ndarray, win_len: int, hop: int, n_fft: int, window: np.ndarray) -> np.ndarray:
    """Frames from a strided view, windowed, zero-padded rfft (no centring)."""
    frames = np.lib.stride_tricks.sliding_window_view(x, win_len)[::hop]
    return np.fft.rfft(frames * window, n=n_fft, axis=1)


def numpy_istft(Z: np.ndarray, win_len: int, hop: int, n_fft: int, window: np.ndarray,
                length: int) -> np.ndarray:
    """irfft of every row, then weighted overlap-add in hop-wide column blocks."""
    F = Z.shape[0]
    y = np.fft.irfft(Z, n=n_fft, axis=1)[:, :win_len] * window
    size = F * hop + win_len + hop
    num = np.zeros(size)
    den = np.zeros(size)
    w2 = window * window
    for r in range(0, win_len, hop):
        width = min(hop, win_len - r)
        num[r:r + F * hop].reshape(F, hop)[:, :width] += y[:, r:r + width]
        den[r:r + F * hop].reshape(F, hop)[:, :width] += w2[r:r + width]
    num, den = num[:length], den[:length]
    out = np.zeros(length)
    ok = den > 1e-12
    out[ok] = num[ok] / den[ok]
    return out


def numpy_cluster(x: np.ndarray, centroids: np.ndarray, mu: np.ndarray, sigma: np.ndarray,
                  win_len: int, hop: int, n_fft: int, window: np.ndarray, use_log_amp: bool,
                  trend_freq_thr: float = 0.08) -> tuple[np.ndarray, ...]:
    """The cluster decomposition's steps in NumPy/SciPy: spectrum, standardised
    (time, frequency, amplitude) features, nearest centroid (scipy.cluster.vq),
    one masked inverse per cluster with cells."""
    from scipy.cluster.vq import vq

    Z = numpy_stft(x, win_len, hop, n_fft, window).astype(np.complex64)
    F, B = Z.shape
    scale = np.where(np.abs(sigma) > np.float32(1e-12), sigma, np.float32(1)).astype(np.float32)
    t = np.linspace(0, 1, F, dtype=np.float32) if F > 1 else np.zeros(1, np.float32)
    f = np.linspace(0, 1, B, dtype=np.float32)
    amp = np.abs(Z)
    if use_log_amp:
        amp = np.log1p(amp)
    features = np.empty((F, B, 3), np.float32)
    features[:, :, 0] = ((t - mu[0]) / scale[0])[:, None]
    features[:, :, 1] = ((f - mu[1]) / scale[1])[None, :]
    features[:, :, 2] = (amp - mu[2]) / scale[2]
    labels, _ = vq(features.reshape(-1, 3), centroids, check_finite=False)
    labels = labels.reshape(F, B)
    trend = np.zeros(x.size)
    season = np.zeros(x.size)
    Zd = Z.astype(np.complex128)
    for k in np.unique(labels):
        component = numpy_istft(np.where(labels == k, Zd, 0), win_len, hop, n_fft, window, x.size)
        place = scale[1] * centroids[k, 1] + mu[1]
        (trend if trend_freq_thr >= place else season)[:] += component
    return trend, season, (x - trend) - season


def long_direct_rows(report, quick: bool, window_of) -> None:
    """The direct transform where its terms no longer fit one table: blocks of
    outputs, each applied to every frame; no step in cost at any length."""
    try:
        from scipy.signal import ShortTimeFFT
    except ImportError:
        ShortTimeFFT = None
    rng = np.random.default_rng(1)
    cases = [(25_000 if quick else 250_000, 2047), (25_000 if quick else 250_000, 2049),
             (10**5 if quick else 10**6, 4097)]
    for n, n_fft in cases:
        x = rng.normal(size=n)
        win_len, hop = n_fft, (n_fft // 4 if n_fft < 4000 else 1024)
        window = window_of(win_len)
        frames = (n - win_len) // hop + 1
        report.group(f"direct transform, n = {n}, n_fft = win_len {n_fft}, hop {hop}, {frames} frames")
        report.row("quorix gabor_stft_rfft", lambda: qn.gabor_stft_rfft(x, win_len, hop, n_fft, window),
                   repeat=3)
        Z = qn.gabor_stft_rfft(x, win_len, hop, n_fft, window)
        if ShortTimeFFT is not None:
            sft = ShortTimeFFT(window, hop, fs=1.0, mfft=n_fft, scale_to=None, phase_shift=None)
            report.row("scipy ShortTimeFFT.stft (uncentred slices)",
                       lambda: sft.stft(x, p0=0, p1=frames, k_offset=win_len // 2), repeat=3)
        report.row("quorix gabor_istft_rfft", lambda: qn.gabor_istft_rfft(Z, win_len, hop, n_fft, window, n),
                   repeat=3)


def run(report, quick: bool) -> None:
    n = 10**5 if quick else 10**6
    win_len, hop = 256, 64
    rng = np.random.default_rng(0)
    t = np.arange(n, dtype=float)
    x = 0.001 * t + np.sin(2 * np.pi * t / 24) + rng.normal(scale=0.3, size=n)
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(win_len) / win_len)  # periodic Hann
    frames = (n - win_len) // hop + 1
    try:
        from scipy.signal import ShortTimeFFT
    except ImportError:
        ShortTimeFFT = None

    for n_fft, path in ((256, "radix-2"), (300, "direct DFT")):
        Z = qn.gabor_stft_rfft(x, win_len, hop, n_fft, window)
        report.group(f"gabor_stft_rfft, n = {n}, win_len {win_len}, hop {hop}, n_fft {n_fft} ({path}), "
                     f"{frames} frames")
        report.row("quorix gabor_stft_rfft", lambda: qn.gabor_stft_rfft(x, win_len, hop, n_fft, window))
        report.row("numpy rfft over sliding frames", lambda: numpy_stft(x, win_len, hop, n_fft, window))
        if ShortTimeFFT is not None:
            # Slices start at 0 (k_offset = win_len / 2 undoes the centring), none
            # before the first sample or after the last full frame; unscaled.
            sft = ShortTimeFFT(window, hop, fs=1.0, mfft=n_fft, scale_to=None, phase_shift=None)
            S = sft.stft(x, p0=0, p1=frames, k_offset=win_len // 2)
            assert np.abs(S.T - Z).max() <= 1e-5 * np.abs(Z).max()
            report.row("scipy ShortTimeFFT.stft (uncentred slices)",
                       lambda: sft.stft(x, p0=0, p1=frames, k_offset=win_len // 2))
        else:
            report.note("scipy not installed: ShortTimeFFT skipped")

        report.group(f"gabor_istft_rfft, same spectrum ({path}), length {n}")
        report.row("quorix gabor_istft_rfft", lambda: qn.gabor_istft_rfft(Z, win_len, hop, n_fft, window, n))
        Zd = Z.astype(np.complex128)
        report.row("numpy irfft + overlap-add", lambda: numpy_istft(Zd, win_len, hop, n_fft, window, n))
        if ShortTimeFFT is not None:
            # ShortTimeFFT.istft has no uncentred framing: it inverts its own
            # default (centred, padded) slices, a few more frames than ours.
            S_full = sft.stft(x)
            report.row("scipy ShortTimeFFT.istft (centred slices)", lambda: sft.istft(S_full, k1=n))

    # The direct transform on a short series (the spectrum of one call fits the caches).
    ns = 4096 if quick else 32768
    xs = x[:ns]
    report.group(f"gabor_stft_rfft, n = {ns}, win_len {win_len}, hop {hop}, n_fft 300 (direct DFT)")
    report.row("quorix gabor_stft_rfft", lambda: qn.gabor_stft_rfft(xs, win_len, hop, 300, window))
    report.row("numpy rfft over sliding frames", lambda: numpy_stft(xs, win_len, hop, 300, window))

    m = 2 * 10**4 if quick else 2 * 10**5
    xc = x[:m]
    centroids = np.array([[0.2, 0.0, 1.0], [0.8, 0.0, 1.0], [0.5, 0.05, 2.0], [0.5, 0.1, 0.5],
                          [0.3, 0.3, 0.0], [0.7, 0.5, 0.0], [0.5, 0.7, -0.5], [0.5, 0.9, -1.0]],
                         dtype=np.float32)
    mu = np.array([0.5, 0.5, 2.0], np.float32)
    sigma = np.array([0.3, 0.3, 3.0], np.float32)
    r = qn.gabor_cluster_decompose(xc, centroids, mu, sigma, win_len, hop, 256, window, True)
    report.group(f"gabor_cluster_decompose, n = {m}, 8 centroids, win_len {win_len}, hop {hop}, n_fft 256")
    report.row("quorix gabor_cluster_decompose (all clusters)",
               lambda: qn.gabor_cluster_decompose(xc, centroids, mu, sigma, win_len, hop, 256, window, True))
    report.row("quorix gabor_cluster_decompose (max_clusters 3)",
               lambda: qn.gabor_cluster_decompose(xc, centroids, mu, sigma, win_len, hop, 256, window, True, 3))
    report.row("   of which: gabor_stft_rfft",
               lambda: qn.gabor_stft_rfft(xc, win_len, hop, 256, window), repeat=7)
    try:
        import scipy  # noqa: F401
    except ImportError:
        report.note("scipy not installed: the NumPy/SciPy cluster decomposition skipped")
    else:
        report.row("numpy/scipy: rfft frames, vq labels, irfft + overlap-add per cluster",
                   lambda: numpy_cluster(xc, centroids, mu, sigma, win_len, hop, 256, window, True))
    report.note(f"clusters with cells: {r['meta']['used_clusters']}")

    long_direct_rows(report, quick,
                     lambda w: 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(w) / w))
