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
    report.note(f"clusters with cells: {r['meta']['used_clusters']}")
