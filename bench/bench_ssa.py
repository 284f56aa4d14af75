"""SSA and MSSA against the NumPy and randomized-SVD versions a user would write."""

from __future__ import annotations

import numpy as np

import _quorix_native as qn


def hankel_index(L: int, K: int) -> np.ndarray:
    """Anti-diagonal index i + j of every element of an L x K matrix, row-major."""
    return (np.arange(L)[:, None] + np.arange(K)[None, :]).ravel()


def reconstruct(U: np.ndarray, s: np.ndarray, Vt: np.ndarray, L: int, K: int) -> np.ndarray:
    """Diagonal averages of the rank-one terms s_f u_f v_f^T, one row per component."""
    n = L + K - 1
    index = hankel_index(L, K)
    counts = np.bincount(index, minlength=n)
    rows = []
    for f in range(s.size):
        term = np.outer(s[f] * U[:, f], Vt[f])
        rows.append(np.bincount(index, weights=term.ravel(), minlength=n) / counts)
    return np.array(rows)


def numpy_ssa(y: np.ndarray, L: int, rank: int) -> tuple[np.ndarray, ...]:
    """Sliding-window trajectory, numpy.linalg.svd, vectorised diagonal averaging."""
    K = y.size - L + 1
    X = np.lib.stride_tricks.sliding_window_view(y, L).T
    U, s, Vt = np.linalg.svd(X, full_matrices=False)
    r = min(rank, s.size)
    components = reconstruct(U[:, :r], s[:r], Vt[:r], L, K)
    trend = components[:2].sum(axis=0)
    season = components[2:4].sum(axis=0)
    return trend, season, (y - trend) - season


def randomized_ssa(y: np.ndarray, L: int, rank: int) -> tuple[np.ndarray, ...]:
    """The same with sklearn's randomized SVD of the leading `rank` triplets."""
    from sklearn.utils.extmath import randomized_svd

    K = y.size - L + 1
    X = np.lib.stride_tricks.sliding_window_view(y, L).T
    U, s, Vt = randomized_svd(X, rank, random_state=0)
    components = reconstruct(U, s, Vt, L, K)
    trend = components[:2].sum(axis=0)
    season = components[2:4].sum(axis=0)
    return trend, season, (y - trend) - season


def series(n: int, channels: int | None = None) -> np.ndarray:
    rng = np.random.default_rng(0)
    t = np.arange(n, dtype=float)
    base = 0.002 * t + np.sin(2 * np.pi * t / 24) + 0.5 * np.sin(2 * np.pi * t / 168)
    if channels is None:
        return base + rng.normal(scale=0.3, size=n)
    gains = np.linspace(1.0, 2.0, channels)
    return base[:, None] * gains + rng.normal(scale=0.3, size=(n, channels))


def run(report, quick: bool) -> None:
    n, L, rank = (2000, 100, 10) if quick else (10**4, 500, 10)
    y = series(n)
    report.group(f"ssa_decompose, n = {n}, window {L}, rank {rank}")
    report.row("quorix ssa_decompose speed_mode='exact'", lambda: qn.ssa_decompose(y, L, rank),
               repeat=3)
    report.row("quorix ssa_decompose speed_mode='fast'",
               lambda: qn.ssa_decompose(y, L, rank, speed_mode="fast"), repeat=3)
    report.row("numpy: sliding window + linalg.svd + bincount averaging",
               lambda: numpy_ssa(y, L, rank), repeat=3)
    try:
        import sklearn  # noqa: F401
    except ImportError:
        report.note("scikit-learn not installed: randomized SVD skipped")
    else:
        report.row("sklearn randomized_svd + bincount averaging",
                   lambda: randomized_ssa(y, L, rank), repeat=3)

    n, C, L, rank = (1000, 4, 50, 8) if quick else (5000, 4, 200, 8)
    Y = series(n, C)
    report.group(f"mssa_decompose, n = {n}, {C} channels, window {L}, rank {rank}")
    report.row("quorix mssa_decompose speed_mode='exact'", lambda: qn.mssa_decompose(Y, L, rank),
               repeat=3)
    report.row("quorix mssa_decompose speed_mode='fast'",
               lambda: qn.mssa_decompose(Y, L, rank, speed_mode="fast"), repeat=3)
    report.row("quorix mssa_decompose speed_mode='fast', fs=0 (no periodogram)",
               lambda: qn.mssa_decompose(Y, L, rank, fs=0.0, speed_mode="fast"), repeat=3)
    report.note("every MSSA call measures each component's dominant frequency by a direct "
                f"periodogram: {rank} x {n // 2} x {n} sine/cosine pairs; fs=0 skips them")
