"""Singular spectrum analysis: ssa_decompose (one series) and mssa_decompose
(several channels), both speed modes."""

import numpy as np
import pytest

import _quorix_native as qn
from helpers import run_child

INT = "typing.SupportsInt | typing.SupportsIndex"
FLOAT = "typing.SupportsFloat | typing.SupportsIndex"
PARAMETERS = (
    "(y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], "
    f"window: {INT}, rank: {INT}, "
    f"trend_components: collections.abc.Sequence[{INT}] = [], "
    f"season_components: collections.abc.Sequence[{INT}] = [], "
    f"fs: {FLOAT} = 1.0, primary_period: object = None, "
    f"season_freq_tol_ratio: {FLOAT} = 0.25, trend_freq_threshold: object = None, "
    f"speed_mode: str = 'exact', power_iterations: {INT} = 12, seed: {INT} = 42) -> dict\n"
)
MODES = ["exact", "fast"]

SERIES_ERROR = "Input series must be a 1D float64 array."
SSA_LENGTH = "SSA requires series length >= 4."
SSA_WINDOW = "SSA window must satisfy 2 <= window < len(y)."
SSA_MODE = "SSA native speed_mode must be 'exact' or 'fast'."
MSSA_INPUT = "MSSA native input must be a 2D float64 array."
MSSA_LENGTH = "MSSA requires length >= 4."
MSSA_CHANNELS = "MSSA requires at least two channels."
MSSA_WINDOW = "MSSA window must satisfy 2 <= window < len(y)."
MSSA_MODE = "MSSA native speed_mode must be 'exact' or 'fast'."


@pytest.fixture
def channels(trend_sine):
    """Three channels sharing the period-12 pattern, with different trends and noise."""
    rng = np.random.default_rng(3)
    t = np.arange(trend_sine.size, dtype=float)
    return np.column_stack(
        [trend_sine, 2.0 - 0.5 * trend_sine, np.cos(2 * np.pi * t / 12) + 0.01 * t]
    ) + 0.05 * rng.standard_normal((trend_sine.size, 3))


@pytest.fixture
def noisy(trend_sine):
    return trend_sine + 0.1 * np.random.default_rng(1).standard_normal(trend_sine.size)


def test_signatures_and_table_order():
    assert qn.ssa_decompose.__doc__ == "ssa_decompose" + PARAMETERS
    assert qn.mssa_decompose.__doc__ == "mssa_decompose" + PARAMETERS
    table = ["ssa_decompose", "std_decompose", "ma_baseline_decompose", "mssa_decompose"]
    assert [name for name in vars(qn) if name in table] == table


@pytest.mark.parametrize(
    "y, window, speed_mode, message",
    [
        (np.zeros((10, 1)), 1, "bad", SERIES_ERROR),
        (np.float64(3.0), 1, "bad", SERIES_ERROR),
        ([1.0, 2.0, 3.0], 99, "bad", SSA_LENGTH),
        (np.zeros(10), 1, "bad", SSA_WINDOW),
        (np.zeros(10), 10, "bad", SSA_WINDOW),
        (np.zeros(10), 11, "fast", SSA_WINDOW),
        (np.zeros(10), -3, "exact", SSA_WINDOW),
        (np.zeros(10), 2**31 - 1, "exact", SSA_WINDOW),
        (np.zeros(10), -(2**31), "exact", SSA_WINDOW),
        (np.zeros(10), 5, "Fast", SSA_MODE),
        (np.zeros(10), 5, "exact ", SSA_MODE),
        (np.zeros(10), 5, "", SSA_MODE),
    ],
    ids=["2d", "0d", "short", "w1", "w=n", "w>n", "w<0", "w=max", "w=min", "case", "blank",
         "empty"],
)
def test_ssa_errors_in_order(y, window, speed_mode, message):
    with pytest.raises(ValueError) as info:
        qn.ssa_decompose(y, window, 3, speed_mode=speed_mode, primary_period="abc")
    assert str(info.value) == message


@pytest.mark.parametrize(
    "y, window, speed_mode, message",
    [
        (np.zeros(100), 5, "bad", MSSA_INPUT),
        (np.zeros((4, 4, 2)), 5, "bad", MSSA_INPUT),
        (np.zeros((2, 100)), 5, "bad", MSSA_LENGTH),
        (np.zeros((3, 1)), 1, "bad", MSSA_LENGTH),
        (np.zeros((10, 1)), 1, "bad", MSSA_CHANNELS),
        (np.zeros((10, 0)), 5, "fast", MSSA_CHANNELS),
        (np.zeros((10, 2)), 10, "bad", MSSA_WINDOW),
        (np.zeros((10, 2)), 1, "fast", MSSA_WINDOW),
        (np.zeros((10, 2)), 2**31 - 1, "fast", MSSA_WINDOW),
        (np.zeros((10, 2)), 5, "EXACT", MSSA_MODE),
    ],
    ids=["1d", "3d", "2x100", "3x1", "10x1", "10x0", "w=n", "w1", "w=max", "case"],
)
def test_mssa_errors_in_order(y, window, speed_mode, message):
    with pytest.raises(ValueError) as info:
        qn.mssa_decompose(y, window, 3, speed_mode=speed_mode, primary_period="abc")
    assert str(info.value) == message


@pytest.mark.allocation_failure
def test_embedding_that_cannot_fit_is_memory_error_before_the_mode_check():
    # 10^6 x (10^6 + 1) doubles, and 2 * 10^6 x (10^6 + 1): terabytes.
    with pytest.raises(MemoryError):
        qn.ssa_decompose(np.zeros(2 * 10**6), 10**6, 2**31 - 1, speed_mode="bad")
    with pytest.raises(MemoryError):
        qn.mssa_decompose(np.zeros((2 * 10**6, 2)), 10**6, 5, speed_mode="bad")


@pytest.mark.parametrize("mode", MODES)
def test_ssa_result_layout_and_exact_residual(noisy, mode):
    y = noisy.copy()
    r = qn.ssa_decompose(y, 24, 6, speed_mode=mode)
    assert list(r) == ["trend", "season", "residual", "meta"]
    meta = r["meta"]
    assert list(meta) == ["method", "window", "rank", "components", "singular_values",
                          "trend_components", "season_components", "native_solver", "speed_mode"]
    solver = "power-iteration" if mode == "fast" else "numpy-svd"
    assert meta == {
        "method": "SSA_NATIVE", "window": 24, "rank": 6, "components": 6,
        "singular_values": meta["singular_values"], "trend_components": [0, 1],
        "season_components": [2, 3], "native_solver": solver, "speed_mode": mode,
    }
    assert np.array_equal(y, noisy)  # the input is not written
    for key in ("trend", "season", "residual"):
        assert r[key].dtype == np.float64 and r[key].shape == y.shape
    assert np.array_equal(r["residual"], (y - r["trend"]) - r["season"])
    # The first component of this series is well separated: both solvers agree.
    exact = qn.ssa_decompose(y, 24, 6)["meta"]["singular_values"]
    assert meta["singular_values"][0] == pytest.approx(exact[0], rel=1e-10)


@pytest.mark.parametrize("mode", MODES)
def test_mssa_result_layout_and_exact_residual(channels, mode):
    r = qn.mssa_decompose(channels, 24, 5, speed_mode=mode)
    assert list(r) == ["trend", "season", "residual", "components", "meta"]
    meta = r["meta"]
    assert list(meta) == ["method", "window", "rank", "n_channels", "singular_values",
                          "trend_components", "season_components", "dominant_frequencies",
                          "native_solver", "speed_mode"]
    assert meta["method"] == "MSSA_NATIVE" and meta["rank"] == 5 and meta["n_channels"] == 3
    modes = r["components"]["modes"]
    assert list(r["components"]) == ["modes"]
    assert modes.shape == (5, 96, 3) and modes.flags.c_contiguous
    for key in ("trend", "season", "residual"):
        assert r[key].shape == (96, 3) and r[key].flags.c_contiguous
    assert meta["trend_components"] == [0, 1] and meta["season_components"] == [2, 3]
    assert np.array_equal(r["trend"], modes[0] + modes[1])
    assert np.array_equal(r["season"], modes[2] + modes[3])
    assert np.array_equal(r["residual"], (channels - r["trend"]) - r["season"])
    assert len(meta["dominant_frequencies"]) == 5
    # The channel average of the season pair peaks at the period-12 bin.
    assert meta["dominant_frequencies"][2] == pytest.approx(1 / 12)


def test_mssa_full_rank_modes_reconstruct_the_input(channels):
    r = qn.mssa_decompose(channels, 8, 10**6)
    assert r["meta"]["rank"] == 24  # min(K = 89, C * L = 24, rank)
    np.testing.assert_allclose(r["components"]["modes"].sum(axis=0), channels, atol=1e-10)


@pytest.mark.parametrize("mode", MODES)
def test_effective_rank(mode):
    y = np.random.default_rng(5).standard_normal(20)
    for rank, expected in [(0, 1), (-4, 1), (-(2**31), 1), (100, 5), (2**31 - 1, 5), (3, 3)]:
        meta = qn.ssa_decompose(y, 5, rank, speed_mode=mode)["meta"]
        assert (meta["rank"], meta["components"]) == (rank, expected)
    y3 = np.random.default_rng(6).standard_normal((20, 3))
    r = qn.mssa_decompose(y3, 5, 100, speed_mode=mode)
    assert r["meta"]["rank"] == 15 and r["components"]["modes"].shape == (15, 20, 3)
    assert qn.mssa_decompose(y3, 5, -7, speed_mode=mode)["meta"]["rank"] == 1


@pytest.mark.parametrize("mode", MODES)
def test_zero_input_has_no_components(mode):
    y = np.zeros(8)
    r = qn.ssa_decompose(y, 3, 4, speed_mode=mode)
    assert r["meta"]["components"] == 0 and r["meta"]["singular_values"] == []
    assert r["meta"]["trend_components"] == [] and r["meta"]["season_components"] == []
    assert np.array_equal(r["trend"], y) and np.array_equal(r["residual"], y)
    m = qn.mssa_decompose(np.zeros((8, 2)), 3, 4, speed_mode=mode)
    assert m["components"]["modes"].shape == (0, 8, 2)
    assert m["meta"]["dominant_frequencies"] == [] and m["meta"]["singular_values"] == []
    assert np.array_equal(m["season"], np.zeros((8, 2)))
    assert np.array_equal(m["residual"], np.zeros((8, 2)))


def test_nan_input():
    y = np.arange(10.0)
    y[4] = np.nan
    r = qn.ssa_decompose(y, 4, 3, speed_mode="fast")
    assert r["meta"]["components"] == 0
    assert np.array_equal(r["residual"], y, equal_nan=True)
    with pytest.raises(np.linalg.LinAlgError):
        qn.ssa_decompose(y, 4, 3, speed_mode="exact")
    with pytest.raises(np.linalg.LinAlgError):
        qn.mssa_decompose(np.column_stack([y, y]), 4, 3)


INFINITE_SVD_INPUT = """
import numpy as np
import _quorix_native as qn

calls = []
svd = np.linalg.svd
np.linalg.svd = lambda *args, **kwargs: calls.append(1) or svd(*args, **kwargs)
y = np.sin(np.arange({n}) / 5.0)
if {channels} > 1:
    y = np.column_stack([y, np.cos(np.arange({n}) / 3.0)])
y[{at}] = {value}
call = qn.ssa_decompose if {channels} == 1 else qn.mssa_decompose
try:
    call(y, {window}, 6)
except np.linalg.LinAlgError as error:
    print(type(error).__name__, error, len(calls))
"""


@pytest.mark.parametrize("value", ["np.inf", "-np.inf"])
@pytest.mark.parametrize("channels, n, window", [(1, 200, 180), (1, 200, 24), (2, 40, 5)],
                         ids=["ssa-window-180", "ssa-window-24", "mssa"])
@pytest.mark.parametrize("where", ["first", "middle", "last"])
def test_exact_solver_refuses_an_infinite_value_before_numpy(where, channels, n, window, value):
    # LAPACK can loop forever on such a matrix: the call must return at once,
    # here within the child's generous timeout, without calling NumPy's svd.
    at = {"first": 0, "middle": n // 2, "last": n - 1}[where]
    if channels > 1:
        at = (at, 1 if where == "middle" else 0)
    child = run_child(INFINITE_SVD_INPUT.format(n=n, channels=channels, at=at, value=value,
                                                window=window))
    assert child.returncode == 0, child.stderr
    assert child.stdout == "LinAlgError SVD input holds an infinite value. 0\n"


def test_rank_one_series_both_solvers():
    # The trajectory matrix of 2^t is the rank-one product (2^i)(2^j).
    y = 2.0 ** np.arange(6)
    X = np.lib.stride_tricks.sliding_window_view(y, 4).T
    for mode in MODES:
        r = qn.ssa_decompose(y, 4, 3, speed_mode=mode)
        assert r["meta"]["components"] == 1
        assert r["meta"]["singular_values"][0] == pytest.approx(np.linalg.norm(X), rel=1e-14)
        np.testing.assert_allclose(r["trend"], y, rtol=1e-13)


def test_fast_mode_is_reproducible_and_seeded(noisy):
    def run(**kw):
        return qn.ssa_decompose(noisy, 24, 6, speed_mode="fast", **kw)

    first, again = run(), run()
    for key in ("trend", "season", "residual"):
        assert np.array_equal(first[key], again[key])
    assert first["meta"] == again["meta"]
    other = run(seed=2**32 - 1)
    assert other["meta"]["singular_values"] != first["meta"]["singular_values"]
    for seed in (-1, 2**32):
        with pytest.raises(TypeError):
            run(seed=seed)
    as_bytes = qn.ssa_decompose(noisy, 24, 6, speed_mode=b"fast")
    assert as_bytes["meta"]["speed_mode"] == "fast"
    assert np.array_equal(as_bytes["trend"], first["trend"])
    two = run(power_iterations=2)
    for iterations in (-5, 0, 1):
        same = run(power_iterations=iterations)
        assert same["meta"]["singular_values"] == two["meta"]["singular_values"]
        assert np.array_equal(same["trend"], two["trend"])
    m1 = qn.mssa_decompose(np.column_stack([noisy, noisy[::-1]]), 12, 4, speed_mode="fast")
    m2 = qn.mssa_decompose(np.column_stack([noisy, noisy[::-1]]), 12, 4, speed_mode="fast")
    assert np.array_equal(m1["components"]["modes"], m2["components"]["modes"])


@pytest.mark.parametrize("mode", MODES)
def test_explicit_lists(noisy, mode):
    # Used as given: out-of-range entries kept and skipped, repeats counted twice,
    # and the objects used by the frequency rule are never converted.
    r = qn.ssa_decompose(noisy, 24, 2, trend_components=[5], speed_mode=mode,
                         primary_period="abc", trend_freq_threshold="abc")
    assert (r["meta"]["trend_components"], r["meta"]["season_components"]) == ([5], [])
    assert np.array_equal(r["trend"], np.zeros(96)) and np.array_equal(r["residual"], noisy)
    once = qn.ssa_decompose(noisy, 24, 4, trend_components=[0], speed_mode=mode)
    twice = qn.ssa_decompose(noisy, 24, 4, trend_components=(0, 0), speed_mode=mode)
    assert np.array_equal(twice["trend"], 2 * once["trend"])
    assert twice["meta"]["season_components"] == []
    channels = np.column_stack([noisy, noisy[::-1]])
    m = qn.mssa_decompose(channels, 12, 2, [-1, 0, 7], [1, 1], speed_mode=mode)
    assert (m["meta"]["trend_components"], m["meta"]["season_components"]) == ([-1, 0, 7], [1, 1])
    assert np.array_equal(m["trend"], m["components"]["modes"][0])


@pytest.mark.parametrize("mode", MODES)
def test_positional_and_frequency_grouping(noisy, mode):
    three = qn.ssa_decompose(noisy, 24, 3, speed_mode=mode)["meta"]
    assert (three["trend_components"], three["season_components"]) == ([0, 1], [2])
    one = qn.ssa_decompose(noisy, 24, 1, speed_mode=mode)["meta"]
    assert (one["trend_components"], one["season_components"]) == ([0], [])
    by_frequency = qn.ssa_decompose(noisy, 24, 6, primary_period=12, speed_mode=mode)["meta"]
    # The sine pair (components 1 and 2) sits at 1/12, the two trend components at
    # the lowest bin; the two noise components at neither.
    assert by_frequency["trend_components"] == [0, 3]
    assert by_frequency["season_components"] == [1, 2]
    with pytest.raises(RuntimeError):
        qn.ssa_decompose(noisy, 24, 6, primary_period="abc", speed_mode=mode)
    with pytest.raises(RuntimeError):
        qn.ssa_decompose(noisy, 24, 6, primary_period=12, trend_freq_threshold="x", speed_mode=mode)
    assert qn.ssa_decompose(noisy, 24, 6, trend_freq_threshold="x", speed_mode=mode)


@pytest.mark.parametrize("mode", MODES)
def test_no_trend_component_keeps_zero_out_of_the_season(mode):
    # A pure period-12 sine: both components qualify as season, none as trend, so
    # component 0 becomes the trend and leaves the season.
    y = np.sin(2 * np.pi * np.arange(96) / 12)
    r = qn.ssa_decompose(y, 24, 2, primary_period=12, speed_mode=mode)
    assert (r["meta"]["trend_components"], r["meta"]["season_components"]) == ([0], [1])
    m = qn.mssa_decompose(np.column_stack([y, 2 * y]), 24, 2, primary_period=12, speed_mode=mode)
    assert (m["meta"]["trend_components"], m["meta"]["season_components"]) == ([0], [1])
    assert np.array_equal(m["residual"], (np.column_stack([y, 2 * y]) - m["trend"]) - m["season"])


LEVEL_T = np.arange(4096)
LEVEL_SINE = np.sin(2 * np.pi * LEVEL_T / 12)


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("level", [1e6, 1e9, 1e11, 1e13])
def test_level_component_joins_the_trend(mode, level):
    # The level component carries rounding noise (the solver's); it is a level
    # all the same, and the sine pair is the season at any level.
    r = qn.ssa_decompose(level + LEVEL_SINE, 24, 4, primary_period=12, speed_mode=mode)
    assert r["meta"]["trend_components"][0] == 0
    assert r["meta"]["season_components"][:2] == [1, 2]
    assert np.abs(r["residual"]).max() < 1e-6 * level
    y = np.column_stack([level + LEVEL_SINE, 2 * level + 2 * LEVEL_SINE])
    m = qn.mssa_decompose(y, 24, 4, primary_period=12, speed_mode=mode)
    assert m["meta"]["trend_components"][0] == 0
    assert m["meta"]["season_components"][:2] == [1, 2]
    assert np.abs(m["residual"]).max() < 1e-6 * level


@pytest.mark.parametrize("mode", MODES)
def test_small_sine_on_a_level_stays_season(mode):
    y = 1e9 + 1e-3 * LEVEL_SINE
    r = qn.ssa_decompose(y, 24, 4, primary_period=12, speed_mode=mode)["meta"]
    assert r["trend_components"][0] == 0
    assert r["season_components"] == [1, 2]
    m = qn.mssa_decompose(np.column_stack([y, y + 1e9]), 24, 4, primary_period=12,
                          speed_mode=mode)["meta"]
    assert m["season_components"] == [1, 2]


def test_mssa_frequencies_always_computed(channels):
    explicit = qn.mssa_decompose(channels, 24, 4, trend_components=[0])["meta"]
    assert explicit["dominant_frequencies"] == qn.mssa_decompose(channels, 24, 4)["meta"][
        "dominant_frequencies"]
    assert len(explicit["dominant_frequencies"]) == 4
    for fs in (0.0, -1.0):
        meta = qn.mssa_decompose(channels, 24, 4, fs=fs, primary_period=12)["meta"]
        assert meta["dominant_frequencies"] == [0.0] * 4
        assert (meta["trend_components"], meta["season_components"]) == ([0, 1, 2, 3], [])


@pytest.mark.parametrize(
    "result, error, message",
    [
        (lambda u, s, vt: [u, s, vt], None, None),
        (lambda u, s, vt: (u.astype(np.float32), list(s), vt), None, None),
        (lambda u, s, vt: (u, s), IndexError, None),
        (lambda u, s, vt: 42, TypeError, None),
        (lambda u, s, vt: (u, s[None, :], vt[0]), ValueError,
         "array has incorrect number of dimensions: 2; expected 1"),
        (lambda u, s, vt: (u[0], s, vt), ValueError,
         "array has incorrect number of dimensions: 1; expected 2"),
        (lambda u, s, vt: (u, s, vt[:1]), ValueError,
         "numpy.linalg.svd returned factors of unexpected shape."),
        (lambda u, s, vt: (u, s, "abc"), ValueError, None),
    ],
    ids=["list", "cast", "two-items", "not-a-sequence", "s-2d", "u-1d", "vt-small", "text"],
)
def test_exact_solver_reads_the_svd_result(monkeypatch, noisy, result, error, message):
    calls = []
    original = np.linalg.svd

    def fake(*args, **kwargs):
        (a,) = args  # the matrix is the only positional argument
        calls.append((a.shape, a.dtype, a.flags.c_contiguous, kwargs))
        return result(*original(a, full_matrices=False))

    monkeypatch.setattr(np.linalg, "svd", fake)
    if error is None:
        r = qn.ssa_decompose(noisy, 24, 3)
        X = np.lib.stride_tricks.sliding_window_view(noisy, 24).T
        expected = original(X, compute_uv=False)[:3]
        assert r["meta"]["singular_values"] == pytest.approx(expected, rel=1e-6)
    else:
        with pytest.raises(error) as info:
            qn.ssa_decompose(noisy, 24, 3)
        if message is not None:
            assert str(info.value) == message
    assert calls == [((24, 73), np.float64, True, {"full_matrices": False})]


def test_exact_solver_propagates_numpy_errors_unchanged(monkeypatch, channels):
    class Failure(Exception):
        pass

    def failing(a, **kwargs):
        raise Failure("from svd")

    monkeypatch.setattr(np.linalg, "svd", failing)
    with pytest.raises(Failure, match="from svd"):
        qn.mssa_decompose(channels, 24, 3)
    monkeypatch.delattr(np.linalg, "svd")
    with pytest.raises(AttributeError):
        qn.ssa_decompose(channels[:, 0], 24, 3)
    # The fast solver never touches NumPy.
    assert qn.ssa_decompose(channels[:, 0], 24, 3, speed_mode="fast")["meta"]["components"] == 3
