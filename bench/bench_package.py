"""The quorix package: what the wrapper adds to a native call, and exact SSA under
one BLAS thread against the default while other processes keep the CPUs busy."""

from __future__ import annotations

import multiprocessing
import os
import pathlib
import sys
import time

import numpy as np

import _quorix_native as qn

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))

import quorix  # noqa: E402
from harness import format_seconds, median_seconds  # noqa: E402
from quorix._blas import single_blas_thread  # noqa: E402


def co2_monthly() -> np.ndarray:
    from statsmodels.datasets import co2

    return co2.load_pandas().data["co2"].resample("MS").mean().interpolate().to_numpy()


def overhead(report, quick: bool) -> None:
    report.group("wrapper overhead: quorix call minus native call, 100-sample NumPy array (or a Series of it "
                 "on a monthly index), best of 15 rounds")
    import pandas as pd

    t = np.arange(100.0)
    y = 0.05 * t + np.sin(2 * np.pi * t / 12)
    series = pd.Series(y, index=pd.date_range("2000-01", periods=100, freq="MS"), name="y")
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(32) / 32)
    pairs = [
        ("std", lambda: qn.std_decompose(y, 12, "STD", 128, 1e-12), lambda: quorix.std(y, 12)),
        ("std, pandas", lambda: qn.std_decompose(y, 12, "STD", 128, 1e-12), lambda: quorix.std(series, 12)),
        ("baseline (ends='zeros')", lambda: qn.ma_baseline_decompose(y, 13, 12),
         lambda: quorix.baseline(y, 12, window=13, ends="zeros")),
        ("baseline (ends='nan', the default)", lambda: qn.ma_baseline_decompose(y, 13, 12),
         lambda: quorix.baseline(y, 12)),
        ("baseline (the default), pandas", lambda: qn.ma_baseline_decompose(y, 13, 12),
         lambda: quorix.baseline(series, 12)),
        # find_period has no kernel: its whole cost, test included, against an empty call.
        ("find_period (whole call)", lambda: None, lambda: quorix.find_period(y)),
        ("vmd (3 modes, 20 iterations)", lambda: qn.vmd_decompose(y, 2000.0, 0.0, 3, 0, 1, 1e-7, 21, 42),
         lambda: quorix.vmd(y, 3, max_iter=20)),
        ("stft (boundary=None)", lambda: qn.gabor_stft_rfft(y, 32, 8, 32, window),
         lambda: quorix.stft(y, 32, 8, window=window, boundary=None)),
        ("stft (boundary='reflect', the default)", lambda: qn.gabor_stft_rfft(y, 32, 8, 32, window),
         lambda: quorix.stft(y, 32, 8, window=window)),
    ]
    rounds = 5 if quick else 15
    for label, native, wrapped in pairs:
        # Native and wrapped batches alternate, so that a load that comes and goes
        # hits both; the best round of each is the cost without the load.
        number = max(1, int(0.02 / median_seconds(wrapped, repeat=1)))
        native_times, wrapped_times = [], []
        for _ in range(rounds):
            start = time.perf_counter()
            for _ in range(number):
                native()
            middle = time.perf_counter()
            for _ in range(number):
                wrapped()
            end = time.perf_counter()
            native_times.append((middle - start) / number)
            wrapped_times.append((end - middle) / number)
        best_native, best_wrapped = min(native_times), min(wrapped_times)
        print(f"{label:<44} native {format_seconds(best_native)}  quorix {format_seconds(best_wrapped)}  "
              f"added {(best_wrapped - best_native) * 1e6:7.1f} us", flush=True)


def spin() -> None:
    while True:
        pass


def busy_ssa(report, quick: bool) -> None:
    y = co2_monthly()
    report.group(f"exact SSA of CO2 (n={y.size}, window 36, rank 8), two CPU-bound processes running "
                 f"({os.cpu_count()} CPUs)")
    context = multiprocessing.get_context("spawn")
    spinners = [context.Process(target=spin, daemon=True) for _ in range(2)]
    for process in spinners:
        process.start()
    try:
        repeat = 3 if quick else 7

        def one_thread() -> object:
            with single_blas_thread():
                return qn.ssa_decompose(y, 36, 8)

        report.row("default BLAS threads", lambda: qn.ssa_decompose(y, 36, 8), repeat=repeat)
        report.row("one BLAS thread (quorix._blas.single_blas_thread)", one_thread, repeat=repeat)
    finally:
        for process in spinners:
            process.terminate()
            process.join(5)
    report.group("the cost of one BLAS thread on an idle machine")

    def limit_only() -> None:
        with single_blas_thread():
            pass

    report.row("entering and leaving single_blas_thread", limit_only)
    sizes = [(2000, 200)] if quick else [(2000, 200), (4000, 500)]
    rng = np.random.default_rng(0)
    for n, window in sizes:
        x = np.cumsum(rng.normal(size=n))

        def single(x=x, window=window) -> object:
            with single_blas_thread():
                return qn.ssa_decompose(x, window, 8)

        report.row(f"exact SSA n={n}, window {window}: default threads", lambda x=x, window=window:
                   qn.ssa_decompose(x, window, 8), repeat=3, reference=True)
        report.row(f"exact SSA n={n}, window {window}: one thread", single, repeat=3)


def run(report, quick: bool) -> None:
    overhead(report, quick)
    busy_ssa(report, quick)
