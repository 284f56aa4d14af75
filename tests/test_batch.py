"""Batch decomposition on a Dask cluster of worker processes gives the serial
loop's results to the bit, in input order."""

import os

import numpy as np
import pytest

import _quorix_native as qn
from helpers import same_result

# The sanitizer stage checks native code; this suite only runs Python around it
# and would take far longer there (worker processes under the sanitizer runtime).
pytestmark = pytest.mark.skipif(bool(os.environ.get("QUORIX_SANITIZER")),
                                reason="worker processes under the sanitizer runtime")
quorix_batch = pytest.importorskip("quorix_batch")
pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")


def many_series(count=300, n=96):
    rng = np.random.default_rng(7)
    t = np.arange(n, dtype=float)
    phases = rng.uniform(0, 2 * np.pi, size=(count, 1))
    return 0.02 * t + np.sin(2 * np.pi * t / 12 + phases) + rng.normal(scale=0.3, size=(count, n))


CALLS = [
    ("ma_baseline_decompose", (13, 12), {}),
    ("std_decompose", (), {"period": 12, "variant": "STDR"}),
    ("gabor_stft_rfft", (16, 4, 32, np.hanning(16)), {}),
    ("ssa_decompose", (24, 4), {"speed_mode": "fast"}),
]
CALLS = [call for call in CALLS if hasattr(qn, call[0])]


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as local:
        yield local


@pytest.fixture(scope="module")
def client(cluster):
    with distributed.Client(cluster) as connected:
        yield connected


@pytest.mark.parametrize("name, args, kwargs", CALLS, ids=[call[0] for call in CALLS])
def test_cluster_results_are_the_serial_loop(client, name, args, kwargs):
    rows = many_series()
    serial = [getattr(qn, name)(row, *args, **kwargs) for row in rows]
    assert same_result(quorix_batch.decompose_rows_serial(name, rows, *args, **kwargs), serial)
    batched = quorix_batch.decompose_rows(client, getattr(qn, name), rows, *args, **kwargs)
    assert len(batched) == len(rows)
    assert same_result(batched, serial)


def test_scheduler_address_and_dask_array(cluster):
    import dask.array

    rows = many_series(count=200)
    serial = [qn.std_decompose(row, 12) for row in rows]
    # A scheduler's address, as for a remote cluster; blocks of uneven size.
    assert same_result(quorix_batch.decompose_rows(cluster.scheduler_address, "std_decompose", rows, 12,
                                                   rows_per_task=37), serial)
    with distributed.Client(cluster) as client:
        lazy = dask.array.from_array(rows, chunks=(45, 32))
        assert same_result(quorix_batch.decompose_rows(client, "std_decompose", lazy, 12), serial)


def test_items_with_more_than_one_dimension(client):
    # A batch of spectra: item i along the first axis is one two-dimensional input.
    window = np.hanning(16)
    spectra = np.stack([qn.gabor_stft_rfft(row, 16, 4, 32, window) for row in many_series(count=40)])
    serial = [qn.gabor_istft_rfft(Z, 16, 4, 32, window, 96) for Z in spectra]
    assert same_result(quorix_batch.decompose_rows(client, "gabor_istft_rfft", spectra, 16, 4, 32, window, 96),
                       serial)
    if hasattr(qn, "mssa_decompose"):
        # Two-channel series: item i is an (n, 2) array.
        channels = many_series(count=40).reshape(20, 2, 96).transpose(0, 2, 1)
        serial = [qn.mssa_decompose(item, 12, 4, speed_mode="fast") for item in channels]
        assert same_result(quorix_batch.decompose_rows(client, "mssa_decompose", channels, 12, 4,
                                                       speed_mode="fast"), serial)


def test_errors(client):
    rows = many_series(count=8)
    with pytest.raises(ValueError, match="not a function"):
        quorix_batch.decompose_rows(None, "load_series", rows)
    with pytest.raises(ValueError, match="rows_per_task"):
        quorix_batch.decompose_rows(client, "std_decompose", rows, rows_per_task=0)
    # A kernel's own error reaches the caller unchanged from the worker.
    with pytest.raises(ValueError, match="variant must be 'STD' or 'STDR'"):
        quorix_batch.decompose_rows(client, "std_decompose", rows, variant="X")
    assert quorix_batch.decompose_rows(client, "std_decompose", rows[:0]) == []
