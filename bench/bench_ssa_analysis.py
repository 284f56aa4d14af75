"""SSA as an analysis tool: the components of one call against the native
decomposition with the same arguments, the w-correlation matrix, forecasts and
gap filling."""

from __future__ import annotations

import statistics
import time

import numpy as np

import _quorix_native as qn
import _quorix_ssa as qs
from bench_ssa import series
from harness import format_seconds
from quorix._blas import single_blas_thread


def one_thread(fn):
    """fn under one BLAS thread, as quorix runs every exact SVD."""
    def call():
        with single_blas_thread():
            return fn()
    return call


def interleaved(first, second, rounds: int) -> tuple[float, float, float]:
    """Medians of first and second called in turn, and the median of their ratio.

    On a busy machine the load changes between two timed blocks; taking the two
    calls in turn, round after round, exposes both to the same load.
    """
    first()
    second()
    times_first, times_second, ratios = [], [], []
    for _ in range(rounds):
        start = time.perf_counter()
        first()
        middle = time.perf_counter()
        second()
        end = time.perf_counter()
        times_first.append(middle - start)
        times_second.append(end - middle)
        ratios.append((end - middle) / (middle - start))
    return statistics.median(times_first), statistics.median(times_second), statistics.median(ratios)


def compare(report, title: str, native, kept, rounds: int) -> None:
    report.group(title)
    first, second, ratio = interleaved(native, kept, rounds)
    report.note(f"native decomposition (trend, season, residual)   {format_seconds(first)}")
    report.note(f"_quorix_ssa, the same call with its components   {format_seconds(second)}")
    report.note(f"median ratio of {rounds} interleaved pairs: {ratio:.3f} (goal <= 1.1)")


def run(report, quick: bool) -> None:
    cases = [(526, 120, 10, 41), (2000, 200, 10, 11)] if quick else [(526, 120, 10, 101), (5000, 500, 10, 15)]
    for n, L, rank, rounds in cases:
        y = series(n)
        for mode in ("exact", "fast"):
            compare(report, f"ssa, n = {n}, window {L}, rank {rank}, {mode}, grouping by period 24",
                    one_thread(lambda: qn.ssa_decompose(y, L, rank, primary_period=24, speed_mode=mode)),
                    one_thread(lambda: qs.ssa_components(y, L, rank, primary_period=24, speed_mode=mode)),
                    rounds)
    n, C, L, rank = (1000, 4, 50, 8) if quick else (3000, 4, 150, 8)
    Y = series(n, C)
    for mode in ("exact", "fast"):
        compare(report, f"mssa, n = {n}, {C} channels, window {L}, rank {rank}, {mode}",
                one_thread(lambda: qn.mssa_decompose(Y, L, rank, primary_period=24, speed_mode=mode)),
                one_thread(lambda: qs.mssa_components(Y, L, rank, primary_period=24, speed_mode=mode)),
                11)

    count, n = (50, 10**4) if quick else (50, 10**5)
    components = np.random.default_rng(0).standard_normal((count, n))
    t = np.arange(n)
    L = 1000
    weights = np.minimum.reduce([t + 1, np.full(n, L), np.full(n, n - L + 1), n - t]).astype(float)

    def numpy_wcorr():
        gram = (components * weights) @ components.T
        norms = np.sqrt(np.diag(gram))
        return gram / np.outer(norms, norms)

    report.group(f"w-correlation of {count} components of {n} samples (goal < 50 ms)")
    report.row("_quorix_ssa.w_correlation (ordered sums, tiled)", lambda: qs.w_correlation(components, L))
    report.row("numpy: weighted Gram matrix by BLAS matmul (unordered)", one_thread(numpy_wcorr))
    cpu = []
    for _ in range(9):
        start = time.process_time()
        qs.w_correlation(components, L)
        cpu.append(time.process_time() - start)
    report.note(f"w_correlation CPU time (less sensitive to other processes): median "
                f"{format_seconds(statistics.median(cpu)).strip()}, best {format_seconds(min(cpu)).strip()}")

    import quorix

    small = series(100)
    report.group("wrapper cost on 100 samples (window 24, rank 4, period 24, fast solver)")
    wrapped, raw, ratio = interleaved(
        lambda: quorix.ssa(small, 24, 4, period=24, solver="fast"),
        lambda: qs.ssa_components(small, 24, 4, [], [], 1.0, 24, 0.25, None, "fast", 12, 42), 301)
    report.note(f"quorix.ssa {format_seconds(wrapped).strip()}, the compiled call alone "
                f"{format_seconds(raw).strip()}: the wrapper adds {format_seconds(wrapped - raw).strip()}")

    rng = np.random.default_rng(1)
    y = series(526)
    result = quorix.ssa(y, window=120, rank=10, period=24)
    report.group("forecasts and gap filling, n = 526, window 120, rank 10")
    report.row("forecast 24 steps, recurrent", lambda: result.forecast(24, groups=range(10)))
    report.row("forecast 24 steps, vector", lambda: result.forecast(24, groups=range(10), method="vector"))
    gappy = y.copy()
    gappy[rng.choice(526, 26, replace=False)] = np.nan
    report.row("gapfill, 5 % missing (per call, all iterations)", lambda: quorix.gapfill(gappy, 120), repeat=3)
    report.note(f"iterations: {quorix.gapfill(gappy, 120).iterations}")
