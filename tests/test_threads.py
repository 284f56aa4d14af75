"""Calls from several threads at once give the results of serial calls."""

import threading

import numpy as np
import pytest

import _quorix_native as qn
from helpers import same_result


def _series(seed: int, n: int = 400) -> np.ndarray:
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    return 0.01 * t + np.sin(2 * np.pi * t / 12) + rng.normal(scale=0.2, size=n)


# One entry per module function: a call on the series of a given seed.
CALLS = {
    "ma_baseline_decompose": lambda y: qn.ma_baseline_decompose(y, 13, 12),
    "std_decompose": lambda y: qn.std_decompose(y, 12, "STDR"),
    "std_decompose_estimated": lambda y: qn.std_decompose(y[:128]),
}


@pytest.mark.parametrize("name", sorted(CALLS))
def test_concurrent_calls_equal_serial_calls(name):
    call = CALLS[name]
    inputs = [_series(seed) for seed in range(8)]
    expected = [call(y) for y in inputs]
    results = [[None] * len(inputs) for _ in range(4)]
    errors = []
    barrier = threading.Barrier(4)

    def worker(slot: int) -> None:
        try:
            barrier.wait()
            for i in range(len(inputs)):
                # Each thread walks the inputs in its own order.
                j = (i + slot) % len(inputs)
                results[slot][j] = call(inputs[j])
        except Exception as error:  # pragma: no cover - reported below
            errors.append(error)

    threads = [threading.Thread(target=worker, args=(slot,)) for slot in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    for per_thread in results:
        for got, want in zip(per_thread, expected):
            assert same_result(got, want)
