"""The Lanczos solver of quorix.ssa and quorix.mssa: agreement with the exact SVD,
the residual criterion, determinism, the budget's warning, solver="auto", and
Ctrl-C in a child interpreter."""

import gc
import signal
import subprocess
import sys
import textwrap
import time
import warnings
import weakref

import numpy as np
import pytest

import quorix
from quorix import _lanczos


def bits(a):
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


@pytest.fixture(scope="module")
def signal_and_noise():
    """A trend, a period-12 sine and a period-5 one, with noise: 3000 samples.

    Singular values (window 300): the trend, the pair of period 12, the pair of
    period 5, then the noise, each group far from the next.
    """
    rng = np.random.default_rng(11)
    t = np.arange(3000.0)
    return (5.0 + 0.002 * t + 3.0 * np.sin(2 * np.pi * t / 12) + np.sin(2 * np.pi * t / 5)
            + 0.05 * rng.standard_normal(t.size))


@pytest.fixture(scope="module")
def channels(signal_and_noise):
    rng = np.random.default_rng(12)
    t = np.arange(3000.0)
    second = 2.0 - 0.001 * t + np.cos(2 * np.pi * t / 12) + 0.05 * rng.standard_normal(t.size)
    return np.stack([signal_and_noise, second], axis=1)


# Complete groups, each separated from the next by a gap in the singular values.
GROUPS = {"trend": [0], "season": [1, 2, 3, 4]}


@pytest.mark.parametrize("decompose", ["ssa", "mssa"])
def test_lanczos_agrees_with_the_exact_solver(signal_and_noise, channels, decompose):
    y = signal_and_noise if decompose == "ssa" else channels
    run = getattr(quorix, decompose)
    kwargs = dict(window=300, rank=7, trend_components=GROUPS["trend"], season_components=GROUPS["season"])
    exact = run(y, solver="exact", **kwargs)
    fast = run(y, solver="lanczos", **kwargs)
    assert fast.meta["solver"] == "lanczos" and fast.meta["converged"]
    # The five signal values: 1e-10 relative to the largest (the solver's tolerance).
    np.testing.assert_allclose(fast.singular_values[:5], exact.singular_values[:5], rtol=1e-9, atol=0)
    scale = np.abs(y).max()
    for part in ("trend", "seasonal", "resid"):
        np.testing.assert_allclose(getattr(fast, part), getattr(exact, part), rtol=0, atol=1e-9 * scale)
    # A pair's sum is determined (its members are not): the oscillation of period 5.
    np.testing.assert_allclose(fast.reconstruct([3, 4]), exact.reconstruct([3, 4]), rtol=0, atol=1e-9 * scale)
    assert fast.components.shape == exact.components.shape
    assert fast.U.shape == exact.U.shape and fast.V.shape == exact.V.shape


def test_components_are_the_antidiagonal_averages_of_the_triplets(signal_and_noise):
    y = signal_and_noise[:500]
    result = quorix.ssa(y, window=60, rank=4, solver="lanczos", trend_components=[0])
    for f in range(4):
        matrix = result.singular_values[f] * np.outer(result.U[:, f], result.V[:, f])
        direct = np.array([np.fliplr(matrix).diagonal(offset).mean() for offset in range(matrix.shape[1] - 1,
                                                                                         -matrix.shape[0], -1)])
        np.testing.assert_allclose(result.components[f], direct, rtol=0, atol=1e-13 * result.singular_values[0])


@pytest.mark.parametrize("tol", [1e-4, 1e-8, 1e-12])
def test_every_returned_triplet_meets_the_residual_criterion(signal_and_noise, tol):
    y = signal_and_noise[:1200]
    window = 200
    result = quorix.ssa(y, window=window, rank=8, solver="lanczos", tol=tol, trend_components=[0])
    x = np.lib.stride_tricks.sliding_window_view(y, y.size - window + 1)
    s, u, v = result.singular_values, result.U, result.V
    largest = 0.0
    for f in range(s.size):
        largest = max(largest, np.linalg.norm(x @ v[:, f] - s[f] * u[:, f]),
                      np.linalg.norm(x.T @ u[:, f] - s[f] * v[:, f]))
    # The criterion, with room for the rounding of the dense products themselves.
    assert largest <= (tol + 1e-13) * s[0]
    assert result.meta["residual"] <= tol
    assert result.meta["products"] >= 2 and result.meta["solver_iterations"] >= 1
    np.testing.assert_allclose(u.T @ u, np.eye(s.size), atol=1e-12)
    np.testing.assert_allclose(v.T @ v, np.eye(s.size), atol=1e-12)


@pytest.mark.parametrize("decompose", ["ssa", "mssa"])
def test_same_inputs_give_the_same_bits(signal_and_noise, channels, decompose):
    y = signal_and_noise if decompose == "ssa" else channels
    run = getattr(quorix, decompose)
    first = run(y, window=250, rank=6, period=12, solver="lanczos")
    second = run(y, window=250, rank=6, period=12, solver="lanczos")
    for name in ("singular_values", "U", "V", "trend", "seasonal", "resid"):
        assert np.array_equal(bits(getattr(first, name)), bits(getattr(second, name))), name
    assert np.array_equal(bits(first.components), bits(second.components))
    assert first.meta == second.meta
    # Another seed starts elsewhere and ends at the same values.
    other = run(y, window=250, rank=6, period=12, solver="lanczos", seed=7)
    np.testing.assert_allclose(other.singular_values[:5], first.singular_values[:5], rtol=1e-9)


# A tolerance of 1e-14 goes to the bidiagonalization; 1e-10 on white noise (slow to converge)
# stays on X X^T, whose budget keeps room for the triplets' last products.
@pytest.mark.parametrize("noise, tol, budget", [(False, 1e-14, 30), (True, 1e-10, 110)])
def test_a_budget_too_small_warns_and_says_so(signal_and_noise, noise, tol, budget):
    y = np.random.default_rng(4).standard_normal(3000) if noise else signal_and_noise
    with pytest.warns(quorix.ConvergenceWarning, match=f"budget of {budget} matrix products"):
        result = quorix.ssa(y, window=300, rank=10, solver="lanczos", tol=tol, max_products=budget,
                            trend_components=[0])
    assert result.meta["converged"] is False
    assert result.meta["residual"] > tol and result.meta["products"] <= budget


@pytest.mark.parametrize("decompose", ["ssa", "mssa"])
def test_a_rank_deficient_series_keeps_only_its_triplets(decompose):
    # One sine has exactly two nonzero singular values; the rest are dropped as for the exact solver.
    t = np.arange(400.0)
    wave = np.sin(2 * np.pi * t / 10)
    y = wave if decompose == "ssa" else np.stack([wave, 2 * wave], axis=1)
    result = getattr(quorix, decompose)(y, window=40, rank=6, period=10, solver="lanczos")
    exact = getattr(quorix, decompose)(y, window=40, rank=6, period=10, solver="exact")
    assert result.meta["converged"]
    np.testing.assert_allclose(result.singular_values[:2], exact.singular_values[:2], rtol=1e-12)
    assert np.all(result.singular_values[2:] <= 1e-9 * result.singular_values[0])
    np.testing.assert_allclose(result.seasonal, exact.seasonal, atol=1e-10)


@pytest.mark.parametrize("n, window, ones", [(150, 38, [85, 108, 137]), (208, 92, [26, 45, 99]),
                                             (355, 30, [39, 44, 79, 89, 193])])
def test_repeated_singular_values_are_found_as_often_as_they_occur(n, window, ones):
    # Spikes of one height: a value held twice and three times, six times, five times.
    # A single Krylov space meets one direction of each.
    y = np.zeros(n)
    y[ones] = 1.0
    fast = quorix.ssa(y, window=window, rank=6, solver="lanczos", trend_components=[0])
    exact = quorix.ssa(y, window=window, rank=6, solver="exact", trend_components=[0])
    assert fast.meta["converged"] and fast.singular_values.size == 6
    np.testing.assert_allclose(fast.singular_values, exact.singular_values[:6], rtol=1e-12, atol=0)


@pytest.mark.parametrize("series", ["zeros", "one spike", "one sine"])
def test_listed_components_beyond_those_found_add_nothing(series):
    # As the exact solver: the lists are kept as given, a component that was not found is no part.
    t = np.arange(80.0)
    y = {"zeros": np.zeros(80), "one spike": np.r_[np.zeros(79), 1.0], "one sine": np.sin(2 * np.pi * t / 10)}[series]
    kwargs = dict(window=16, rank=6, trend_components=[0, 4], season_components=[1, 2, 5])
    lanczos = quorix.ssa(y, solver="lanczos", **kwargs)
    exact = quorix.ssa(y, solver="exact", **kwargs)
    assert lanczos.meta["trend_components"] == [0, 4] and lanczos.meta["season_components"] == [1, 2, 5]
    for part in ("trend", "seasonal", "resid"):
        np.testing.assert_allclose(getattr(lanczos, part), getattr(exact, part), rtol=0, atol=1e-12)


def test_vector_forecast_from_the_factors(signal_and_noise):
    y = signal_and_noise[:2400]
    kwargs = dict(window=240, rank=5, trend_components=[0], season_components=[1, 2, 3, 4])
    exact = quorix.ssa(y, solver="exact", **kwargs).forecast(60, method="vector")
    lanczos = quorix.ssa(y, solver="lanczos", **kwargs).forecast(60, method="vector")
    np.testing.assert_allclose(lanczos, exact, rtol=0, atol=1e-8)


def test_auto_keeps_the_exact_bits_where_exact_is_cheaper(signal_and_noise):
    y = signal_and_noise[:600]
    auto = quorix.ssa(y, window=60, rank=6, period=12)
    exact = quorix.ssa(y, window=60, rank=6, period=12, solver="exact")
    assert auto.meta == exact.meta and auto.meta["solver"] == "exact"
    assert np.array_equal(bits(auto.components), bits(exact.components))


# Three spikes on which LAPACK's SVD (gesdd) fails to converge here.
SPIKES = ((2386, 881), {1037: 0.486833642037625, 1449: 1.1931899534125747, 2078: 1.2264947326098559})


def test_when_the_exact_svd_fails_auto_takes_lanczos_and_exact_says_why(monkeypatch, signal_and_noise):
    (n, window), spikes = SPIKES
    y = np.zeros(n)
    y[list(spikes)] = list(spikes.values())
    # Where the SVD fails, the error names the way out; where it converges, nothing to see.
    try:
        quorix.ssa(y, window=window, rank=4, solver="exact", trend_components=[0])
    except np.linalg.LinAlgError as exc:
        assert "solver='lanczos'" in "\n".join(getattr(exc, "__notes__", []))
    fast = quorix.ssa(y, window=window, rank=4, solver="lanczos", trend_components=[0])
    matrix = np.lib.stride_tricks.sliding_window_view(y, n - window + 1)
    np.testing.assert_allclose(fast.singular_values, np.linalg.svd(matrix.T, compute_uv=False)[:4], rtol=1e-12)
    # auto on a short series takes the exact solver; when its SVD fails, the Lanczos one.
    def failing(*args):
        raise np.linalg.LinAlgError("SVD did not converge")

    monkeypatch.setattr(quorix._ssa.qs, "ssa_components", failing)
    short = signal_and_noise[:600]
    auto = quorix.ssa(short, window=60, rank=6, period=12)
    assert auto.meta["solver"] == "lanczos"
    assert any("exact solver's SVD failed" in text for text in auto.meta["adjustments"])
    np.testing.assert_allclose(auto.trend, quorix.ssa(short, window=60, rank=6, period=12, solver="lanczos").trend,
                               rtol=0, atol=0)
    with pytest.raises(np.linalg.LinAlgError):
        quorix.ssa(short, window=60, rank=6, period=12, solver="exact")


def test_auto_takes_lanczos_for_a_long_series_and_says_so():
    t = np.arange(200_000.0)
    y = np.sin(2 * np.pi * t / 24) + 1e-3 * t
    result = quorix.ssa(y, window=2400, rank=3, period=24)
    assert result.meta["solver"] == "lanczos" and result.meta["converged"]
    assert "solver 'lanczos' chosen by solver='auto'" in result.meta["adjustments"][-1]
    assert result.meta["trend_components"] == [0] and result.meta["season_components"] == [1, 2]


def test_fast_length_is_the_smallest_five_smooth_length():
    def smooth(m):
        for p in (2, 3, 5):
            while m % p == 0:
                m //= p
        return m == 1

    for n in [1, 2, 7, 97, 1000, 1001, 4099, 65537]:
        assert _lanczos.fast_length(n) == next(m for m in range(n, 2 * n + 2) if smooth(m))
    assert _lanczos.fast_length(10**6) == 10**6


# Layouts: one block; blocks of one column more than the window; a short last block;
# three channels in blocks. (n, window, channels, the largest single FFT, the block FFT.)
LAYOUTS = [(50, 7, 1, 1 << 17, 1 << 16), (50, 7, 1, 8, 8), (61, 20, 2, 16, 16), (64, 3, 3, 8, 8),
           (200, 13, 2, 16, 16), (37, 36, 1, 8, 8)]


@pytest.mark.parametrize("n, window, channels, single, block", LAYOUTS)
def test_products_in_blocks_match_the_trajectory_matrix(monkeypatch, n, window, channels, single, block):
    monkeypatch.setattr(_lanczos, "SINGLE_FFT_MAX", single)
    monkeypatch.setattr(_lanczos, "BLOCK_FFT", block)
    rng = np.random.default_rng(n + window)
    y = rng.standard_normal((n, channels))
    operator = _lanczos.HankelOperator(y, window)
    columns = n - window + 1
    matrix = np.vstack([np.lib.stride_tricks.sliding_window_view(y[:, c], columns) for c in range(channels)])
    v, u = rng.standard_normal(columns), rng.standard_normal(channels * window)
    product, transposed, convolution = np.empty(channels * window), np.empty(columns), np.empty(n)
    operator.matvec(v, product)
    operator.rmatvec(u, transposed)
    operator.convolve(u[:window], v, convolution)
    np.testing.assert_allclose(product, matrix @ v, rtol=0, atol=1e-13)
    np.testing.assert_allclose(transposed, matrix.T @ u, rtol=0, atol=1e-13)
    np.testing.assert_allclose(convolution, np.convolve(u[:window], v), rtol=0, atol=1e-13)
    # Blocks shared among threads: the same bits as one thread.
    for threads in (1, 3):
        other = _lanczos.HankelOperator(y, window, threads=threads)
        again = [np.empty(channels * window), np.empty(columns), np.empty(n)]
        other.matvec(v, again[0])
        other.rmatvec(u, again[1])
        other.convolve(u[:window], v, again[2])
        for first, second in zip((product, transposed, convolution), again):
            assert np.array_equal(bits(first), bits(second))


@pytest.mark.parametrize("n, window, channels, level", [
    (50, 7, 1, 0.0), (61, 20, 2, 0.0), (64, 3, 3, 1e3), (200, 13, 2, 1e6), (37, 36, 1, 0.0), (400, 2, 1, 0.0)])
def test_the_gram_product_matches_the_trajectory_matrix(monkeypatch, n, window, channels, level):
    # Both forms of X X^T q: the Toeplitz identity (a level included, where its terms are
    # largest against the result) and X (X^T q); one thread and two give the same bits.
    monkeypatch.setattr(_lanczos, "PARALLEL_FOLD_MIN", 1)
    rng = np.random.default_rng(n * window)
    y = level + rng.standard_normal((n, channels))
    columns = n - window + 1
    matrix = np.vstack([np.lib.stride_tricks.sliding_window_view(y[:, c], columns) for c in range(channels)])
    q = rng.standard_normal(channels * window)
    expected = matrix @ (matrix.T @ q)
    bound = 1e-14 * np.linalg.norm(matrix, 2) ** 2 * np.linalg.norm(q)
    for toeplitz in (True, False):
        monkeypatch.setattr(_lanczos, "toeplitz_gram_is_cheaper", lambda *shape, toeplitz=toeplitz: toeplitz)
        found = []
        for threads in (1, 2):
            operator = _lanczos.HankelOperator(y, window, threads=threads)
            out = np.empty(channels * window)
            operator.gram_product(q, out)
            # Two products, and one per channel to build the Toeplitz form's first columns.
            assert operator.products == 2 + (channels if toeplitz else 0)
            assert np.abs(out - expected).max() <= bound
            found.append(out)
        assert np.array_equal(bits(found[0]), bits(found[1]))


def test_an_operator_is_freed_as_soon_as_it_is_dropped(monkeypatch, signal_and_noise):
    # A reference cycle would keep its transforms until the collector ran: repeated calls
    # would then hold several at once.
    monkeypatch.setattr(_lanczos, "toeplitz_gram_is_cheaper", lambda *shape: True)
    operator = _lanczos.HankelOperator(signal_and_noise.reshape(-1, 1), 300, threads=2)
    operator.gram_product(np.ones(300), np.empty(300))
    alive = weakref.ref(operator)
    gc.disable()
    try:
        del operator
        assert alive() is None
    finally:
        gc.enable()


def test_the_toeplitz_form_is_taken_for_windows_well_below_half_the_length():
    for n, window, expected in ((10**6, 10**5, True), (10**5, 1000, True), (1000, 500, False), (3000, 300, True)):
        size, block = _lanczos.block_layout(n, window)
        blocks = -(-(n - window + 1) // block)
        assert _lanczos.toeplitz_gram_is_cheaper(window, 1, size, blocks) is expected


@pytest.mark.parametrize("decompose", ["ssa", "mssa"])
def test_one_thread_and_two_give_the_same_bits(monkeypatch, signal_and_noise, channels, decompose):
    # Blocks, and vectors long enough to be split, at a size a test affords.
    monkeypatch.setattr(_lanczos, "SINGLE_FFT_MAX", 1024)
    monkeypatch.setattr(_lanczos, "BLOCK_FFT", 512)
    monkeypatch.setattr(_lanczos, "SPLIT_ENTRIES", 256)
    monkeypatch.setattr(_lanczos, "PARALLEL_FOLD_MIN", 1)
    y = signal_and_noise if decompose == "ssa" else channels
    results = []
    for threads in (1, 2):
        monkeypatch.setattr(_lanczos, "fft_threads", lambda threads=threads: threads)
        results.append(getattr(quorix, decompose)(y, window=300, rank=7, solver="lanczos", trend_components=[0]))
    assert results[0].meta == results[1].meta
    for name in ("components", "U", "V", "singular_values"):
        assert np.array_equal(bits(getattr(results[0], name)), bits(getattr(results[1], name)))


def test_a_decomposition_in_blocks_agrees_with_the_exact_solver(monkeypatch, signal_and_noise):
    monkeypatch.setattr(_lanczos, "SINGLE_FFT_MAX", 1024)
    monkeypatch.setattr(_lanczos, "BLOCK_FFT", 512)
    kwargs = dict(window=300, rank=7, trend_components=GROUPS["trend"], season_components=GROUPS["season"])
    blocked = quorix.ssa(signal_and_noise, solver="lanczos", **kwargs)
    exact = quorix.ssa(signal_and_noise, solver="exact", **kwargs)
    np.testing.assert_allclose(blocked.singular_values[:5], exact.singular_values[:5], rtol=1e-9, atol=0)
    for part in ("trend", "seasonal", "resid"):
        np.testing.assert_allclose(getattr(blocked, part), getattr(exact, part), rtol=0,
                                   atol=1e-9 * np.abs(signal_and_noise).max())


@pytest.mark.parametrize("name, value, error, message", [
    ("tol", 0.0, ValueError, "tol must be a finite number with tol > 0, got 0.0"),
    ("max_products", 1, ValueError, "max_products must be an integer with max_products >= 2"),
    ("solver", "Lanczos", ValueError, "solver must be one of 'auto', 'exact', 'fast', 'lanczos', got 'Lanczos'"),
])
def test_arguments_are_checked(signal_and_noise, name, value, error, message):
    with pytest.raises(error, match=message):
        quorix.ssa(signal_and_noise, window=100, **{"solver": "lanczos", name: value})


CHILD = """
import signal
import sys
import numpy as np
import quorix

signal.signal(signal.SIGINT, signal.default_int_handler)
y = np.random.default_rng(5).normal(size=200_000)
print("calling", flush=True)
try:
    quorix.ssa(y, window=20_000, rank=10, solver="lanczos", tol=1e-300, max_products=10**9, trend_components=[0])
except KeyboardInterrupt:
    print("interrupted", flush=True)
else:
    print("returned", flush=True)
    sys.exit(1)
small = quorix.ssa(np.sin(np.arange(64) / 3.0), window=8, rank=2, solver="lanczos", trend_components=[0])
print("next call", len(small.resid), flush=True)
"""


def test_ctrl_c_interrupts_the_iteration():
    proc = subprocess.Popen([sys.executable, "-c", textwrap.dedent(CHILD)], text=True,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert proc.stdout.readline() == "calling\n"
        # Well inside the iteration: the call runs without end until the signal.
        time.sleep(2.0)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=120)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    assert out == "interrupted\nnext call 64\n", err
    assert proc.returncode == 0, err


@pytest.mark.parametrize("window, rank", [(2, 2), (98, 3), (50, 10)])
def test_small_dimensions_give_the_exact_values(signal_and_noise, window, rank):
    # When the rank reaches min(L, K) the bidiagonalization spans the whole space.
    y = signal_and_noise[:100]
    lanczos = quorix.ssa(y, window=window, rank=rank, solver="lanczos", trend_components=[0])
    exact = quorix.ssa(y, window=window, rank=rank, solver="exact", trend_components=[0])
    assert lanczos.meta["converged"]
    np.testing.assert_allclose(lanczos.singular_values, exact.singular_values, rtol=1e-10)
    np.testing.assert_allclose(lanczos.resid, exact.resid, atol=1e-9 * np.abs(y).max())


def test_gapfill_with_the_lanczos_solver_matches_the_exact_one(signal_and_noise):
    y = signal_and_noise[:1500].copy()
    y[[100, 101, 700, 1234]] = np.nan
    exact = quorix.gapfill(y, window=120, rank=5, solver="exact")
    lanczos = quorix.gapfill(y, window=120, rank=5, solver="lanczos")
    assert lanczos.converged and exact.converged
    np.testing.assert_allclose(lanczos.filled, exact.filled, atol=1e-8 * np.abs(signal_and_noise).max())


def _frequency_cases():
    rng = np.random.default_rng(5)
    t = np.arange(5000.0)
    return {
        "sine": np.sin(2 * np.pi * t / 12 + 0.3),
        "trend": 3.0 + 0.01 * t,
        "sine on a level": 1e3 + np.cos(2 * np.pi * t / 37),
        "noise": rng.standard_normal(t.size),
        "odd length": np.sin(2 * np.pi * t[:4999] / 7) + 0.1 * rng.standard_normal(4999),
        "level with rounding noise": 7.0 + 1e-14 * rng.standard_normal(t.size),
        "short": np.array([1.0, 2.0, 0.5]),
        "with a NaN": np.r_[np.sin(t[:100]), np.nan],
    }


@pytest.mark.parametrize("case", list(_frequency_cases()))
def test_the_frequency_by_fft_is_the_compiled_one(case):
    import _quorix_ssa as qs

    x = _frequency_cases()[case]
    compiled = qs.component_frequencies(x.reshape(1, -1), 1.0)
    assert np.array_equal(_lanczos.component_frequencies(x.reshape(1, -1)), compiled, equal_nan=True)


@pytest.mark.parametrize("decompose", ["ssa", "mssa"])
def test_grouping_by_frequency_matches_the_exact_solver(signal_and_noise, channels, decompose):
    y = signal_and_noise if decompose == "ssa" else channels
    run = getattr(quorix, decompose)
    exact = run(y, window=300, rank=7, period=12, solver="exact")
    lanczos = run(y, window=300, rank=7, period=12, solver="lanczos")
    for key in ("trend_components", "season_components"):
        assert lanczos.meta[key] == exact.meta[key]
    # The pairs' members split their powers arbitrarily, but each member peaks at its pair's bin.
    np.testing.assert_array_equal(lanczos.frequencies[:5], exact.frequencies[:5])
    # Frequencies measured on demand (explicit groups) come from the same function.
    given = run(y, window=300, rank=7, solver="lanczos", trend_components=[0], season_components=[1, 2])
    np.testing.assert_array_equal(given.frequencies, lanczos.frequencies)


def _iterations_run(monkeypatch):
    """The iterations a Lanczos call runs, in order, with whether each answered."""
    taken = []
    for name in ("_short_side_lanczos", "_bidiagonalize"):
        def spy(*args, real=getattr(_lanczos, name), name=name):
            found = real(*args)
            taken.append((name, found is not None))
            return found

        monkeypatch.setattr(_lanczos, name, spy)
    return taken


@pytest.mark.parametrize("series, iterations", [
    ("signal and noise", [("_short_side_lanczos", True)]),
    # Singular values over ten orders: through X X^T the residuals of the small ones cannot
    # fall below eps * s[0]**2 / s, far above tol * s[0]; the bidiagonalization meets it.
    ("level and faint noise", [("_short_side_lanczos", False), ("_bidiagonalize", True)]),
])
def test_each_iteration_runs_where_it_meets_the_tolerance(monkeypatch, signal_and_noise, series, iterations):
    rng = np.random.default_rng(5)
    y = signal_and_noise[:2000] if series == "signal and noise" else 1000.0 + 1e-6 * rng.standard_normal(2000)
    window = 200
    taken = _iterations_run(monkeypatch)
    lanczos = quorix.ssa(y, window=window, rank=6, solver="lanczos", trend_components=[0])
    assert taken == iterations
    assert lanczos.meta["converged"] and lanczos.meta["residual"] <= 1e-10
    x = np.lib.stride_tricks.sliding_window_view(y, y.size - window + 1)
    s, u, v = lanczos.singular_values, lanczos.U, lanczos.V
    for f in range(s.size):
        assert np.linalg.norm(x @ v[:, f] - s[f] * u[:, f]) <= (1e-10 + 1e-13) * s[0]
        assert np.linalg.norm(x.T @ u[:, f] - s[f] * v[:, f]) <= (1e-10 + 1e-13) * s[0]
    exact = quorix.ssa(y, window=window, rank=6, solver="exact", trend_components=[0])
    np.testing.assert_allclose(s, exact.singular_values[:6], rtol=0, atol=1e-10 * s[0])
    np.testing.assert_allclose(lanczos.resid, exact.resid, rtol=0, atol=1e-9 * np.abs(y).max())


@pytest.mark.parametrize("rank_deficient", [False, True])
def test_the_svd_of_a_wide_matrix(rank_deficient):
    rng = np.random.default_rng(8)
    wide = rng.standard_normal((5, 3000)) * np.logspace(0, -3, 5)[:, None]
    if rank_deficient:  # no Cholesky factor to trust: LAPACK's SVD answers
        wide[4] = wide[3]
    expected = np.linalg.svd(wide, compute_uv=False)
    z, s, pt = _lanczos._wide_svd(wide.copy())
    np.testing.assert_allclose(s, expected, rtol=1e-12, atol=1e-14 * expected[0])
    np.testing.assert_allclose((z * s) @ pt, wide, rtol=0, atol=1e-13 * expected[0])
    np.testing.assert_allclose(z.T @ z, np.eye(5), rtol=0, atol=1e-14)
    kept = 4 if rank_deficient else 5
    np.testing.assert_allclose(pt[:kept] @ pt[:kept].T, np.eye(kept), rtol=0, atol=1e-14)
