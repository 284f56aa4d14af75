"""Timing helpers shared by the benchmark scripts.

Each benchmark family lives in bench/bench_<family>.py and defines
``run(report: Report, quick: bool)``; bench/run.py discovers and runs them.
"""

from __future__ import annotations

import statistics
import time
from typing import Callable


def median_seconds(fn: Callable[[], object], repeat: int = 7, min_time: float = 0.05) -> float:
    """Median wall time of one call of fn, over `repeat` timed batches.

    A batch repeats the call until it lasts at least `min_time`, so that short
    calls are not dominated by the clock's resolution.
    """
    fn()  # warm-up: imports, caches, page faults
    number = 1
    while True:
        start = time.perf_counter()
        for _ in range(number):
            fn()
        elapsed = time.perf_counter() - start
        if elapsed >= min_time or number >= 1 << 20:
            break
        number *= 2
    samples = [elapsed / number]
    for _ in range(repeat - 1):
        start = time.perf_counter()
        for _ in range(number):
            fn()
        samples.append((time.perf_counter() - start) / number)
    return statistics.median(samples)


def format_seconds(seconds: float) -> str:
    if seconds >= 1.0:
        return f"{seconds:8.3f} s "
    if seconds >= 1e-3:
        return f"{seconds * 1e3:8.3f} ms"
    return f"{seconds * 1e6:8.1f} us"


class Report:
    """Prints one table per group: a row per case, with the ratio of each case's
    median to the group's reference (the first row unless another is named)."""

    def __init__(self) -> None:
        self._group: str | None = None
        self._reference: float | None = None

    def group(self, title: str) -> None:
        self._group = title
        self._reference = None
        print(f"\n## {title}")
        print(f"{'case':<58} {'median':>11} {'vs first':>9}")

    def row(self, label: str, fn: Callable[[], object], repeat: int = 7, reference: bool = False) -> float:
        seconds = median_seconds(fn, repeat=repeat)
        if self._reference is None or reference:
            self._reference = seconds
        ratio = seconds / self._reference if self._reference else float("nan")
        print(f"{label:<58} {format_seconds(seconds):>11} {ratio:8.2f}x", flush=True)
        return seconds

    def note(self, text: str) -> None:
        print(f"   {text}", flush=True)
