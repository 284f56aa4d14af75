"""Many series at once: the serial loop against quorix_batch on a Dask
LocalCluster of two worker processes, in series per second."""

from __future__ import annotations

import contextlib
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


def one_blas_thread():
    """Dask starts its workers with one BLAS thread each; the serial loop gets
    the same, so that the comparison is one of processes. (NumPy's SVD on small
    matrices with every core's BLAS threads can be many times slower on a busy
    machine.)"""
    try:
        from threadpoolctl import threadpool_limits
    except ImportError:
        return contextlib.nullcontext()
    return threadpool_limits(1)


def run(report, quick: bool) -> None:
    try:
        import distributed
        import quorix_batch
    except ImportError as missing:
        print(f"\n## batch decomposition on Dask: skipped ({missing})")
        return

    count, n = (2000, 256) if quick else (20000, 256)
    rng = np.random.default_rng(0)

    def make_rows(k: int, length: int) -> np.ndarray:
        t = np.arange(length, dtype=float)
        phases = rng.uniform(0, 6.3, (k, 1))
        return 0.01 * t + np.sin(2 * np.pi * t / 12 + phases) + rng.normal(0, 0.3, (k, length))

    short = make_rows(count, n)
    long = make_rows(count // 100, 1024)
    window = np.hanning(32)
    calls = [
        ("ma_baseline_decompose(row, 13, 12)", "ma_baseline_decompose", (13, 12), short),
        ("std_decompose(row, 12, 'STDR')", "std_decompose", (12, "STDR"), short),
        ("gabor_stft_rfft(row, 32, 8, 64, hann)", "gabor_stft_rfft", (32, 8, 64, window), short),
    ]
    if hasattr(qn, "ssa_decompose"):
        calls.append(("ssa_decompose(row, 24, 6)", "ssa_decompose", (24, 6), short))
        calls.append(("ssa_decompose(row, 128, 8)", "ssa_decompose", (128, 8), long))
    if hasattr(qn, "vmd_decompose"):
        calls.append(("vmd_decompose(row, 2000, 0, 3, 0, 1, 1e-7)", "vmd_decompose",
                      (2000.0, 0.0, 3, 0, 1, 1e-7), short[: count // 20]))
        calls.append(("vmd_decompose(row, 2000, 0, 3, 0, 1, 1e-7)", "vmd_decompose",
                      (2000.0, 0.0, 3, 0, 1, 1e-7), long))
    repeat = 2 if quick else 3

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        quorix_batch.decompose_rows(client, "ma_baseline_decompose", short[:100], 13, 12)  # warm the workers
        for label, name, args, subset in calls:
            k, length = subset.shape
            with one_blas_thread():
                serial = series_per_second(lambda: quorix_batch.decompose_rows(None, name, subset, *args), k,
                                           repeat)
            parallel = series_per_second(lambda: quorix_batch.decompose_rows(client, name, subset, *args),
                                         k, repeat)
            print(f"\n## {label}: {k} series of {length} samples")
            print(f"{'case':<58} {'series/s':>11} {'speed-up':>9}")
            print(f"{'serial loop in this process':<58} {serial:>11.0f} {1.0:8.2f}x")
            print(f"{'quorix_batch, LocalCluster of 2 worker processes':<58} {parallel:>11.0f} "
                  f"{parallel / serial:8.2f}x", flush=True)
