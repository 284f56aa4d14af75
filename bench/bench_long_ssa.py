"""SSA of long series: the Lanczos solver (solver="lanczos") against the exact SVD
and against SciPy's svds on a LinearOperator with scipy.fft products, measured in
the same run; its peak memory; and the costs behind solver="auto".

Each timed case runs in a child interpreter of its own, so that its peak resident
memory (beyond the interpreter, the imports and the input) is its own.
"""

from __future__ import annotations

import json
import statistics
import subprocess
import sys
import textwrap

import numpy as np

from harness import format_seconds

# The child's timed calls: `call()` `repeat` times, the times and the peak memory in `out`.
TIMED = """
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
times, cpu = [], []
result = None
for _ in range(repeat):
    result = None  # the previous result's memory is not part of the next call's peak
    start, start_cpu = time.perf_counter(), time.process_time()
    result = call()
    times.append(time.perf_counter() - start)
    cpu.append(time.process_time() - start_cpu)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
out = dict(times=times, cpu=cpu, peak_mb=peak / 1024, growth_mb=(peak - before) / 1024)
"""

CHILD = """
import json, resource, sys, time, warnings
import numpy as np
sys.path.insert(0, {bench!r})
n, window, rank, channels, what, repeat = {n}, {window}, {rank}, {channels}, {what!r}, {repeat}
rng = np.random.default_rng(1)
t = np.arange(float(n))
def one(shift):
    return 1e-5 * t + np.sin(2 * np.pi * t / 365.25 + shift) + 0.5 * np.sin(2 * np.pi * t / 7 + shift) \\
        + 0.3 * rng.standard_normal(n)
y = one(0.0) if channels == 1 else np.stack([one(0.4 * c) for c in range(channels)], axis=1)
import quorix
from quorix._blas import single_blas_thread
if what == "svds":
    import scipy.fft, scipy.sparse.linalg
    K = n - window + 1
    size = scipy.fft.next_fast_len(n, real=True)
    spectrum = scipy.fft.rfft(y, size)
    def matvec(v):
        return scipy.fft.irfft(spectrum * scipy.fft.rfft(np.ravel(v)[::-1], size), size)[K - 1:n]
    def rmatvec(u):
        return scipy.fft.irfft(spectrum * scipy.fft.rfft(np.ravel(u)[::-1], size), size)[window - 1:n]
    op = scipy.sparse.linalg.LinearOperator((window, K), matvec=matvec, rmatvec=rmatvec, dtype=float)
    def call():
        with single_blas_thread():
            return scipy.sparse.linalg.svds(op, k=rank, tol=1e-10, random_state=0)[1][::-1]
else:
    run = quorix.ssa if channels == 1 else quorix.mssa
    def call():
        return run(y, window=window, rank=rank, solver=what, trend_components=[0])
""" + TIMED + """if what == "svds":
    out["s"] = [float(x) for x in result]
else:
    out["s"] = [float(x) for x in result.singular_values]
    out["meta"] = {{k: result.meta.get(k) for k in ("solver", "products", "solver_iterations", "residual",
                                                    "converged")}}
print(json.dumps(out))
"""


DEFAULTS_CHILD = """
import json, resource, time, warnings
import numpy as np
n, what, repeat = {n}, {what!r}, {repeat}
rng = np.random.default_rng(1)
t = np.arange(float(n))
if what == "gapfill":  # daily samples with a yearly season, 5 % missing
    y = 10 + 1e-4 * t + 3 * np.sin(2 * np.pi * t / 365.25) + np.sin(4 * np.pi * t / 365.25 + 1) \\
        + 0.5 * rng.standard_normal(n)
    y[rng.random(n) < 0.05] = np.nan
else:  # a period of 12 samples: the default window is 120
    y = 1e-5 * t + np.sin(2 * np.pi * t / 12) + 0.5 * np.sin(2 * np.pi * t / 7) + 0.3 * rng.standard_normal(n)
del t
import quorix
def call():
    if what == "gapfill":
        return quorix.gapfill(y, window=730, rank=10, period=365)
    if what == "explicit":
        return quorix.ssa(y, period=12, trend_components=[0], season_components=[1, 2])
    return quorix.ssa(y, period=12)
""" + TIMED + """if what == "gapfill":
    out["meta"] = dict(iterations=result.iterations, converged=bool(result.converged))
else:
    arrays = (result.trend, result.seasonal, result.resid, result.components, result.U, result.V)
    out["outputs_mb"] = sum(np.asarray(a).nbytes for a in arrays) / 2**20
    out["meta"] = {{k: result.meta.get(k) for k in ("solver", "window", "products", "solver_iterations",
                                                    "residual", "converged")}}
print(json.dumps(out))
"""


def measure_defaults(n: int, what: str, repeat: int = 1) -> dict:
    """One of "default" (ssa(y, period=12)), "explicit" (the same with the groups given) or "gapfill"."""
    code = DEFAULTS_CHILD.format(n=n, what=what, repeat=repeat)
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def measure(n: int, window: int, rank: int, what: str, channels: int = 1, repeat: int = 3) -> dict:
    import pathlib

    code = CHILD.format(bench=str(pathlib.Path(__file__).resolve().parent), n=n, window=window, rank=rank,
                        channels=channels, what=what, repeat=repeat)
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def line(report, label: str, result: dict, goal: str = "") -> float:
    median = statistics.median(result["times"])
    cpu = statistics.median(result["cpu"])
    extra = ""
    if "meta" in result and result["meta"].get("products") is not None:
        meta = result["meta"]
        extra = (f", {meta['products']} products, {meta['solver_iterations']} cycles, "
                 f"residual {meta['residual']:.1e}")
    report.note(f"{label:<44} {format_seconds(median)} (CPU {format_seconds(cpu)})  peak {result['peak_mb']:.0f} MB "
                f"(+{result['growth_mb']:.0f} MB){extra}{goal}")
    return median


def run(report, quick: bool) -> None:
    report.group("Lanczos solver: long series, 10 components")
    large = (2 * 10**5, 2 * 10**4) if quick else (10**6, 10**5)
    n, window = large
    lanczos = measure(n, window, 10, "lanczos", repeat=1 if quick else 3)
    seconds = line(report, f"ssa lanczos n={n}, window={window}", lanczos, " (goal <= 2.5 s, 400 MB)")
    svds = measure(n, window, 10, "svds", repeat=1)
    reference = line(report, "scipy svds, scipy.fft products, same case", svds)
    report.note(f"ratio lanczos / svds: 1/{reference / seconds:.1f} (goal <= 1/14)")
    report.note("singular values, relative difference to svds: "
                f"{np.max(np.abs(np.subtract(lanczos['s'], svds['s'])) / np.array(svds['s'])):.1e}")
    medium = measure(10**5, 1000, 10, "lanczos", repeat=3)
    line(report, "ssa lanczos n=100000, window=1000", medium, " (goal <= 0.4 s)")
    length, window = (2 * 10**4, 10**3) if quick else (25 * 10**4, 10**4)
    mssa = measure(length, window, 10, "lanczos", channels=4, repeat=1 if quick else 3)
    line(report, f"mssa lanczos 4 channels x {length}, window {window}", mssa, " (goal <= 3 s)")

    report.group("The default window (period 12: window 120, rank 10), peak memory against the outputs")
    for n in ((10**5,) if quick else (10**6, 10**7)):
        for what in ("default", "explicit"):
            result = measure_defaults(n, what)
            label = f"ssa n={n}, {'groups by frequency' if what == 'default' else 'groups given'}"
            line(report, label, result, f"; outputs {result['outputs_mb']:.0f} MB, growth / outputs "
                                        f"{result['growth_mb'] / result['outputs_mb']:.2f} (goal <= 2"
                                        f"{', 30 s' if n == 10**7 else ''})")

    report.group("gapfill(y, window=730, rank=10, period=365), daily samples with 5 % gaps")
    gaps = measure_defaults(2 * 10**4 if quick else 10**5, "gapfill")
    line(report, f"gapfill n={2 * 10**4 if quick else 10**5}", gaps,
         f"; {gaps['meta']['iterations']} iterations, converged {gaps['meta']['converged']} (goal <= 15 s)")

    report.group("Agreement with the exact SVD (n = 20000, window 1000, 10 components)")
    exact = measure(20000, 1000, 10, "exact", repeat=1)
    near = measure(20000, 1000, 10, "lanczos", repeat=1)
    difference = np.abs(np.subtract(near["s"], exact["s"])) / np.array(exact["s"])
    report.note(f"largest relative difference of the singular values: {difference.max():.1e} (goal <= 1e-9)")

    report.group("solver='auto': exact and lanczos over a grid (median of 5 each), the estimate's choice")
    grid = [(526, 120), (1000, 250), (2000, 200), (5000, 500), (10000, 1000), (20000, 500), (50000, 200),
            (100000, 100)]
    if quick:
        grid = grid[:4]
    from quorix import _lanczos

    for n, window in grid:
        # CPU time: on a shared machine the wall-clock time measures the neighbours' load.
        times = {what: statistics.median(measure(n, window, 10, what, repeat=5)["cpu"])
                 for what in ("exact", "lanczos")}
        chosen = _lanczos.choose_solver(n, window, 1, 10)
        estimate = _lanczos.estimated_seconds(n, window, 1, 10)
        excess = times[chosen] / min(times.values()) - 1
        report.note(f"n={n:>6} L={window:>5}: CPU exact {format_seconds(times['exact'])}, lanczos "
                    f"{format_seconds(times['lanczos'])}; estimated {estimate[0]:.3g} s / {estimate[1]:.3g} s; "
                    f"auto -> {chosen} ({100 * excess:.0f} % above the faster; goal <= 25 %)")
