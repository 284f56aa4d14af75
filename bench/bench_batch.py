"""Many series at once: the serial loop against quorix_batch on a Dask
LocalCluster of two worker processes, in series per second."""

from __future__ import annotations

import time

import numpy as np

import _quorix_native as qn


def series_per_second(fn, count: int, repeat: int) -> float:
    """Best of `repeat` runs: start-up noise of the workers is not the figure."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return count / best


def run(report, quick: bool) -> None:
    try:
        import distributed
        import quorix_batch
    except ImportError as missing:
        print(f"\n## batch decomposition on Dask: skipped ({missing})")
        return

    count, n = (2000, 256) if quick else (20000, 256)
    rng = np.random.default_rng(0)
    t = np.arange(n, dtype=float)
    rows = 0.01 * t + np.sin(2 * np.pi * t / 12 + rng.uniform(0, 6.3, (count, 1))) + rng.normal(0, 0.3, (count, n))
    window = np.hanning(32)
    calls = [
        ("ma_baseline_decompose(row, 13, 12)", "ma_baseline_decompose", (13, 12)),
        ("std_decompose(row, 12, 'STDR')", "std_decompose", (12, "STDR")),
        ("gabor_stft_rfft(row, 32, 8, 64, hann)", "gabor_stft_rfft", (32, 8, 64, window)),
    ]
    if hasattr(qn, "ssa_decompose"):
        calls.append(("ssa_decompose(row, 24, 6)", "ssa_decompose", (24, 6)))
    if hasattr(qn, "vmd_decompose"):
        calls.append(("vmd_decompose(row, 2000, 0, 3, 0, 1, 1e-7)", "vmd_decompose",
                      (2000.0, 0.0, 3, 0, 1, 1e-7)))
    repeat = 2 if quick else 3

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        quorix_batch.decompose_rows(client, "ma_baseline_decompose", rows[:100], 13, 12)  # warm the workers
        for label, name, args in calls:
            subset = rows if name != "vmd_decompose" else rows[: count // 20]
            k = subset.shape[0]
            serial = series_per_second(lambda: quorix_batch.decompose_rows(None, name, subset, *args), k, repeat)
            parallel = series_per_second(lambda: quorix_batch.decompose_rows(client, name, subset, *args),
                                         k, repeat)
            print(f"\n## {label}: {k} series of {n} samples")
            print(f"{'case':<58} {'series/s':>11} {'speed-up':>9}")
            print(f"{'serial loop in this process':<58} {serial:>11.0f} {1.0:8.2f}x")
            print(f"{'quorix_batch, LocalCluster of 2 worker processes':<58} {parallel:>11.0f} "
                  f"{parallel / serial:8.2f}x", flush=True)
