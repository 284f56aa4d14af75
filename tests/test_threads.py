"""Calls from several threads at once give the results of serial calls."""

import threading

import numpy as np
import pytest

import _quorix_native as qn
import quorix
from helpers import same_result


def _series(seed: int, n: int = 400) -> np.ndarray:
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    return 0.01 * t + np.sin(2 * np.pi * t / 12) + rng.normal(scale=0.2, size=n)


WINDOW = np.hanning(24)
CENTROIDS = np.array([[0.0, -1.0, 0.5], [0.5, 0.0, -0.5], [1.0, 1.0, 1.0]], np.float32)
MU = np.array([0.5, 0.5, 1.0], np.float32)
SIGMA = np.array([0.3, 0.3, 1.0], np.float32)


def _spectrum(y):
    return qn.gabor_stft_rfft(y, 24, 6, 30, WINDOW)


# One entry per module function: a call on the series of a given seed. The
# Gabor calls use both transform paths (30 points: direct; 32: radix-2).
CALLS = {
    "ma_baseline_decompose": lambda y: qn.ma_baseline_decompose(y, 13, 12),
    "std_decompose": lambda y: qn.std_decompose(y, 12, "STDR"),
    "std_decompose_estimated": lambda y: qn.std_decompose(y[:128]),
    "gabor_stft_rfft": _spectrum,
    "gabor_istft_rfft": lambda y: qn.gabor_istft_rfft(_spectrum(y), 24, 6, 30, WINDOW, y.size),
    "gabor_cluster_decompose": lambda y: qn.gabor_cluster_decompose(
        y, CENTROIDS, MU, SIGMA, 24, 5, 32, WINDOW, True, 2),
    "vmd_decompose": lambda y: qn.vmd_decompose(y[:120], 2000.0, 0.0, 3, 0, 2, 1e-7, 40, 7),
    "ssa_decompose_fast": lambda y: qn.ssa_decompose(y[:150], 24, 6, primary_period=12,
                                                     speed_mode="fast"),
    "ssa_decompose_exact": lambda y: qn.ssa_decompose(y[:150], 24, 6),
    "mssa_decompose": lambda y: qn.mssa_decompose(np.stack([y[:100], y[100:200]], axis=1), 12,
                                                  5, primary_period=12, speed_mode="fast"),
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


# --- one BLAS thread, shared by threads ---------------------------------------


def _blas_thread_counts(threadpoolctl):
    return [info["num_threads"] for info in threadpoolctl.threadpool_info() if info["user_api"] == "blas"]


def test_blas_limit_holds_until_the_last_thread_leaves():
    # Thread A enters, B enters, A leaves while B is still inside: B must keep
    # one BLAS thread (a per-thread restore would give it the full count back).
    threadpoolctl = pytest.importorskip("threadpoolctl")
    from quorix._blas import single_blas_thread

    with threadpoolctl.threadpool_limits(2, user_api="blas"):
        before = _blas_thread_counts(threadpoolctl)
        if not before or set(before) == {1}:
            pytest.skip("no BLAS library whose thread count can be raised above one")
        a_inside, b_inside, a_left = threading.Event(), threading.Event(), threading.Event()
        seen = {}

        def a():
            with single_blas_thread():
                a_inside.set()
                b_inside.wait(30)
            a_left.set()

        def b():
            a_inside.wait(30)
            with single_blas_thread():
                b_inside.set()
                a_left.wait(30)
                seen["b after a left"] = _blas_thread_counts(threadpoolctl)

        threads = [threading.Thread(target=a), threading.Thread(target=b)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
        assert set(seen["b after a left"]) == {1}
        assert _blas_thread_counts(threadpoolctl) == before


def _signal(seed: int, n: int = 160) -> np.ndarray:
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    return 0.01 * t + np.sin(2 * np.pi * t / 12 + seed) + rng.normal(scale=0.2, size=n)


def _gappy(seed: int) -> np.ndarray:
    y = _signal(seed)
    y[40:46] = np.nan
    return y


# The package's exact-mode entry points: NumPy's SVD under the shared one-thread limit.
PACKAGE_CALLS = {
    "mssa": lambda seed: quorix.mssa(np.stack([_signal(seed), _signal(seed + 50)], axis=1), 24, 6,
                                     period=12).trend,
    "gapfill": lambda seed: quorix.gapfill(_gappy(seed), 24, 4, period=12)[0],
}


@pytest.mark.parametrize("name", sorted(PACKAGE_CALLS))
def test_package_calls_from_eight_threads_keep_their_bits(name):
    call = PACKAGE_CALLS[name]
    expected = [call(seed) for seed in range(8)]
    results = [None] * 8
    errors = []
    barrier = threading.Barrier(8)

    def worker(slot: int) -> None:
        try:
            barrier.wait()
            for _ in range(3):
                results[slot] = call(slot)
                assert results[slot].tobytes() == expected[slot].tobytes(), slot
        except Exception as error:  # pragma: no cover - reported below
            errors.append(error)

    with pytest.importorskip("threadpoolctl").threadpool_limits(2, user_api="blas"):
        threads = [threading.Thread(target=worker, args=(slot,)) for slot in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert not errors, errors
