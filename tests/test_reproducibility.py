"""What is bit-identical, and under which condition.

Every kernel but NumPy's SVD fixes its order of operations, so its results do
not depend on the BLAS library's thread count. Exact-mode SSA and MSSA call
numpy.linalg.svd, whose last bits do: with one BLAS thread in every process
(OPENBLAS_NUM_THREADS=1, as Dask gives its workers), the batch results equal
the serial loop bit for bit. Each case runs in a fresh interpreter, since the
thread count is read when NumPy loads its BLAS."""

import os
import pathlib
import pickle
import subprocess
import sys

import pytest

from helpers import same_result

TESTS = pathlib.Path(__file__).resolve().parent
pytestmark = pytest.mark.skipif(bool(os.environ.get("QUORIX_SANITIZER")),
                                reason="fresh interpreters and worker processes under the sanitizer runtime")

RESULTS = """
import pickle, sys
import numpy as np
import _quorix_native as qn

rng = np.random.default_rng(11)
t = np.arange(400, dtype=float)
y = 0.03 * t + np.sin(2 * np.pi * t / 12) + rng.normal(0, 0.3, t.size)
window = np.hanning(32)
Z = qn.gabor_stft_rfft(y, 32, 8, 64, window)
results = {
    "ssa fast": qn.ssa_decompose(y, 48, 8, speed_mode="fast"),
    "mssa fast": qn.mssa_decompose(np.column_stack((y, y[::-1])), 24, 6, speed_mode="fast"),
    "std": qn.std_decompose(y, None, "STDR"),
    "ma baseline": qn.ma_baseline_decompose(y, 13, 12),
    "vmd": qn.vmd_decompose(y, 2000.0, 0.0, 3, 0, 1, 1e-7),
    "stft": Z,
    "istft": qn.gabor_istft_rfft(Z, 32, 8, 64, window, y.size),
    "cluster": qn.gabor_cluster_decompose(y, np.float32([[0, 0, 0], [0, 1, 0]]), np.zeros(3, np.float32),
                                          np.ones(3, np.float32), 32, 8, 64, window, True),
}
sys.stdout.buffer.write(pickle.dumps(results))
"""

BATCH = """
import pickle, sys
import numpy as np
from distributed import Client, LocalCluster
import _quorix_native as qn
import quorix
from quorix._blas import single_blas_thread

rng = np.random.default_rng(5)
t = np.arange(120, dtype=float)
rows = 0.02 * t + np.sin(2 * np.pi * t / 12 + rng.uniform(0, 6, (200, 1))) + rng.normal(0, 0.3, (200, t.size))
channels = np.stack((rows[:100], rows[100:]), axis=2)
calls = [("ssa_decompose", rows, (24, 6)), ("mssa_decompose", channels, (24, 4))]
serial = [[getattr(qn, name)(item, *args) for item in data] for name, data, args in calls]
with single_blas_thread():
    limited = [[getattr(qn, name)(item, *args) for item in data] for name, data, args in calls]
with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \\
        Client(cluster) as client:
    batched = [quorix.batch(getattr(qn, name), data, *args, client=client) for name, data, args in calls]
# Both loops against the stacked parts of the batch: one BLAS thread in this process
# (OPENBLAS_NUM_THREADS=1) and under the batch's own limit give the same bits.
differing = [sum(np.stack([one[part] for one in loop]).tobytes() != result.parts[part].tobytes()
                 for part in ("trend", "season", "residual"))
             for s, l, result in zip(serial, limited, batched) for loop in (s, l)]
assert all(result["meta"]["native_solver"] == "numpy-svd" for result in serial[0])
print(differing)
"""


def run(code: str, threads: str) -> subprocess.CompletedProcess:
    environment = dict(os.environ, OPENBLAS_NUM_THREADS=threads,
                       PYTHONPATH=os.pathsep.join([str(TESTS), *sys.path]))
    done = subprocess.run([sys.executable, "-c", code], env=environment, capture_output=True, timeout=600)
    assert done.returncode == 0, done.stderr.decode()[-3000:]
    return done


def test_results_do_not_depend_on_the_blas_thread_count():
    one, two = (pickle.loads(run(RESULTS, threads).stdout) for threads in ("1", "2"))
    for key in one:
        assert same_result(one[key], two[key]), key


def test_exact_batch_equals_the_serial_loop_with_one_blas_thread():
    pytest.importorskip("distributed")
    done = run(BATCH, "1")
    assert done.stdout.decode().split() == ["[0,", "0,", "0,", "0]"]
